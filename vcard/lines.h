// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <functional>

/// vCard syntax, reading: a file's content lines, unfolded, and each line's parts.
namespace vcard {

/// More of a file: puts up to @p size bytes at @p data and returns how many, 0 at its end.
/// Throws FileFailure when reading fails.
using Refill = std::function<qsizetype(char *data, qsizetype size)>;

/// A file's content lines, unfolded: a line that starts with a space or a tab continues the
/// one before it, without its line end and that one character. CR LF, LF or CR end a line;
/// a byte order mark at the start of a line is skipped (files joined one after another).
/// The file comes whole or in parts; in parts, only the line being read is kept.
class LineReader
{
public:
    /// Reads @p whole, which must outlive the reader.
    explicit LineReader(QByteArrayView whole);
    /// Reads in parts of at least @p chunk bytes from @p refill.
    LineReader(Refill refill, qsizetype chunk);

    /// Called before the bytes read so far move or go: a view into them ends then.
    void setBeforeShift(std::function<void()> beforeShift)
    {
        m_beforeShift = std::move(beforeShift);
    }

    /// The next line, unfolded; false at the end of the file. The view lasts until the next
    /// call or the next shift.
    bool next(QByteArrayView &line);

    /// The bytes of the line next() gave last, as they stand in the file: its byte order
    /// mark, its folds and its line end included. Lasts as the line does.
    QByteArrayView raw() const { return QByteArrayView(m_data + m_lineStart, m_pos - m_lineStart); }
    /// Where raw() begins in the file.
    qsizetype rawOffset() const { return m_offset + m_lineStart; }

    /// True when @p p points into the bytes the reader holds (so a view of it ends at the
    /// next shift).
    bool holds(const char *p) const { return p >= m_data && p < m_data + m_size; }
    const char *data() const { return m_data; }

private:
    /// At least @p n bytes from m_pos on, or all there are; false when there are fewer.
    bool ensure(qsizetype n) { return m_size - m_pos >= n || ensureMore(n); }
    bool ensureMore(qsizetype n);
    void refill();
    /// The next physical line, as offsets from m_lineStart; m_pos goes past its line end.
    void physical(qsizetype &b, qsizetype &e);
    bool continues() { return ensure(1) && (m_data[m_pos] == ' ' || m_data[m_pos] == '\t'); }

    const char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_pos = 0;
    qsizetype m_lineStart = 0;
    qsizetype m_offset = 0; // where m_data begins in the file
    bool m_atEnd = true;
    Refill m_refill;
    QByteArray m_buffer;
    QByteArray m_fold;
    std::function<void()> m_beforeShift;
};

/// True when @p a is @p upper (a literal), ASCII letters' case ignored.
template <std::size_t N> bool equalsAscii(QByteArrayView a, const char (&upper)[N])
{
    if (a.size() != qsizetype(N - 1))
        return false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        char c = a[qsizetype(i)];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}
/// The same for @p upper of any length.
bool equalsAsciiText(QByteArrayView a, QByteArrayView upper);

/// @p v without the spaces and tabs at either end.
QByteArrayView trimmed(QByteArrayView v);

/// One content line: [group.]name[;params]:value.
struct ContentLine
{
    QByteArrayView group;
    QByteArrayView name;
    QByteArrayView params;
    QByteArrayView value;
};

/// Splits @p line into @p p; false when it is no content line (it has no ":" after its name).
bool splitLine(QByteArrayView line, ContentLine &p);

/// How a value is written.
enum class Encoding : std::uint8_t
{
    Plain,
    QuotedPrintable,
    Binary, ///< BASE64 or b: photos and sounds, never decoded
};

/// What the parameters say about the value's bytes.
struct Coding
{
    Encoding encoding = Encoding::Plain;
    QByteArrayView charset;
};

/// Calls @p each for every item of a @p separator-separated list, spaces around it and
/// quotes taken off, a separator inside quotes not counting.
template <typename Each> void forEachItem(QByteArrayView list, char separator, Each each)
{
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '"') {
            quoted = !quoted;
            continue;
        }
        if (i == list.size() || (!quoted && list[i] == separator)) {
            QByteArrayView item = trimmed(list.sliced(start, i - start));
            if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
                item = item.sliced(1, item.size() - 2);
            else if (item.startsWith('"'))
                item = item.sliced(1);
            each(item);
            start = i + 1;
        }
    }
}

/// Calls @p each for every item of a @p separator-separated list as it stands, quotes and
/// spaces kept, a separator inside quotes not counting: the items joined again by the
/// separator are the list.
template <typename Each> void forEachRawItem(QByteArrayView list, char separator, Each each)
{
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '"') {
            quoted = !quoted;
            continue;
        }
        if (i == list.size() || (!quoted && list[i] == separator)) {
            each(list.sliced(start, i - start));
            start = i + 1;
        }
    }
}

/// Calls @p each(key, value) for every parameter, in both styles: "TYPE=cell,voice",
/// "type=CELL;type=pref", quoted values, and 2.1's bare "CELL;VOICE;QUOTED-PRINTABLE" (the
/// key empty). The value's quotes are taken off. ENCODING and CHARSET go into @p coding
/// (as does 2.1's bare QUOTED-PRINTABLE or BASE64) and not to @p each.
template <typename Each> void forEachParam(QByteArrayView params, Coding &coding, Each each)
{
    if (params.isEmpty())
        return;
    forEachItem(params, ';', [&](QByteArrayView param) {
        const qsizetype eq = param.indexOf('=');
        if (eq < 0) {
            if (equalsAscii(param, "QUOTED-PRINTABLE"))
                coding.encoding = Encoding::QuotedPrintable;
            else if (equalsAscii(param, "BASE64"))
                coding.encoding = Encoding::Binary;
            else
                each(QByteArrayView(), param);
            return;
        }
        const QByteArrayView key = trimmed(param.first(eq));
        QByteArrayView value = trimmed(param.sliced(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        if (equalsAscii(key, "ENCODING")) {
            if (equalsAscii(value, "QUOTED-PRINTABLE") || equalsAscii(value, "QP"))
                coding.encoding = Encoding::QuotedPrintable;
            else if (equalsAscii(value, "BASE64") || equalsAscii(value, "B"))
                coding.encoding = Encoding::Binary;
        } else if (equalsAscii(key, "CHARSET")) {
            coding.charset = value;
        } else {
            each(key, value);
        }
    });
}

/// Only the coding of @p params.
Coding codingOf(QByteArrayView params);

} // namespace vcard
