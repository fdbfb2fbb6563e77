// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <utility>
#include <vector>

class QStringDecoder;

/// vCard syntax, values: quoted-printable, character sets and text escapes.
namespace vcard {

/// Quoted-printable to bytes; an "=" not followed by two hex digits stays as it is.
void decodeQuotedPrintable(QByteArrayView in, QByteArray &out);

enum class CharSet
{
    Utf8,
    Windows1251,
    Other,
};

/// The CHARSET names that mean UTF-8 or Windows-1251 (both read by our own rules, so that
/// every Windows-1251 byte comes back as itself); Other for the rest.
CharSet charSetOf(QByteArrayView name);

/// The codecs for the CHARSET names a file names. The names met are kept (a few in any real
/// file); past that, a file of ever new names gets a codec for each value instead of an
/// ever longer list to search.
class Decoders
{
public:
    Decoders();
    ~Decoders();
    Decoders(const Decoders &) = delete;
    Decoders &operator=(const Decoders &) = delete;

    /// The codec for @p name, reset, or nullptr when none knows it.
    QStringDecoder *find(QByteArrayView name);

private:
    std::vector<std::pair<QByteArray, std::unique_ptr<QStringDecoder>>> m_known;
    std::unique_ptr<QStringDecoder> m_spare;
};

/// Appends the code points of @p bytes in @p set (through @p decoder for Other) to @p out.
void appendCodePoints(QByteArrayView bytes, CharSet set, QStringDecoder *decoder,
                      std::vector<char32_t> &out);

/// The character at @p cps[@p i] with a text escape undone (\n \N \, \; \\), @p i moved
/// onto the escape's last character.
char32_t unescaped(const std::vector<char32_t> &cps, std::size_t &i, std::size_t to);

/// The components of @p cps split at each ";" that no backslash escapes, spaces and tabs
/// at their ends left out: [begin, end) pairs.
std::vector<std::pair<std::size_t, std::size_t>> components(const std::vector<char32_t> &cps);

} // namespace vcard
