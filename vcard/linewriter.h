// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class BufferedWriter;

namespace vcard {

enum class Version
{
    V21, ///< Android's own style: non-ASCII values quoted-printable UTF-8.
    V30, ///< RFC 2426: UTF-8, lines folded at 75 octets.
};

/// How a 2.1 line longer than 76 characters goes: quoted-printable with soft line breaks
/// (Android's own style, for files), or on one line, as a server takes it (Radicale refuses
/// a soft line break; every server reads a long line).
enum class Breaks
{
    Soft,
    None,
};

/// Which characters of a value are escaped.
enum class Escapes
{
    Text,   ///< FN, N, NOTE: backslash, comma, semicolon and line ends
    Number, ///< TEL: only what would break the line
};

/// vCard syntax, writing: content lines made from book text (Windows-1251), in the style of
/// a version.
class LineWriter
{
public:
    LineWriter(BufferedWriter &out, Version version, Breaks breaks = Breaks::Soft)
        : m_out(out), m_version(version), m_breaks(breaks)
    {
    }

    /// One content line: @p head (group, name and parameters), ":", then @p before, the
    /// escaped @p value and @p after (both UTF-8 and escaped already, going as they are),
    /// and CR LF. 3.0: UTF-8, folded before a line would pass 75 octets, never inside a
    /// character or an escape. 2.1: a value that is plain ASCII and fits the line as it is,
    /// any other as quoted-printable UTF-8 (";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE"
    /// after the head) with soft line breaks at 76 characters; with Breaks::None a plain
    /// ASCII value as it is and any other quoted-printable, each on one line however long.
    void property(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                  QByteArrayView after, Escapes escapes);

    /// One content line of a value already in the card's own bytes (@p value, as it stood
    /// after the ":", unfolded, soft breaks joined): @p head, ":", the value, CR LF. 3.0:
    /// folded at 75 octets, never inside a UTF-8 character. 2.1: a quoted-printable value
    /// (@p quotedPrintable) with soft breaks again (Breaks::Soft), never inside an "=XX";
    /// any other as it is.
    void rawValue(QByteArrayView head, QByteArrayView value, bool quotedPrintable);

private:
    void folded(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                QByteArrayView after, Escapes escapes);
    /// folded() for a line longer than the output's buffer, piece by piece.
    void foldedLong(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                    QByteArrayView after, Escapes escapes);
    void android(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                 QByteArrayView after, Escapes escapes);

    BufferedWriter &m_out;
    Version m_version;
    Breaks m_breaks;
    QByteArray m_value;
};

} // namespace vcard
