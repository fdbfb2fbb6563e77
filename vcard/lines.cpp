// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/lines.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vcard {
namespace {

/// The first CR or LF in [p, end), or end: sixteen bytes a step where the processor
/// compares them at once.
const char *findLineEnd(const char *p, const char *end)
{
#ifdef __SSE2__
    // The vector loop runs only while sixteen bytes remain, so no load reads past end; the byte
    // loop below handles the rest.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        // Bit i of hits stands for byte i, so the lowest set bit is the first line end: hits of 8
        // gives p + 3.
        if (hits != 0)
            return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

} // namespace

// Reads the caller's bytes in place, so they must outlive the reader; with m_atEnd set from the
// start, refill is not called.
LineReader::LineReader(QByteArrayView whole)
    : m_data(whole.data()), m_size(whole.size()), m_atEnd(true)
{
}

LineReader::LineReader(Refill refill, qsizetype chunk)
    : m_atEnd(false), m_refill(std::move(refill)), m_buffer(chunk, Qt::Uninitialized)
{
    m_data = m_buffer.constData();
}

bool LineReader::ensureMore(qsizetype n)
{
    // One refill may bring fewer bytes than asked for, hence the loop; the result is false only
    // when the input ends first.
    while (m_size - m_pos < n && !m_atEnd)
        refill();
    return m_size - m_pos >= n;
}

void LineReader::refill()
{
    // Called while the old bytes are still in place, before the move below overwrites them.
    if (m_beforeShift)
        m_beforeShift();
    // The line being read stays; what lies before it is done with.
    const qsizetype keep = m_lineStart;
    char *const bytes = m_buffer.data();
    if (keep > 0)
        std::memmove(bytes, bytes + keep, static_cast<size_t>(m_size - keep));
    // Grows by what is dropped, so m_offset plus a buffer position names the same input byte
    // before and after the shift.
    m_offset += keep;
    m_size -= keep;
    m_pos -= keep;
    m_lineStart = 0;
    // Doubling when over half full always leaves room to read into; with no room, a read of 0
    // bytes would pass for the end of the input.
    if (m_size > m_buffer.size() / 2) // a long line: room for as much again
        m_buffer.resize(m_buffer.size() * 2);
    m_data = m_buffer.constData();
    const qsizetype got = m_refill(m_buffer.data() + m_size, m_buffer.size() - m_size);
    if (got == 0)
        m_atEnd = true;
    m_size += got;
}

// b and e count from m_lineStart, not from the buffer's start, so they stay right when a refill
// moves the bytes.
void LineReader::physical(qsizetype &b, qsizetype &e)
{
    qsizetype scanned = 0; // bytes from m_pos known to hold no line end
    const char *eol = nullptr;
    for (;;) {
        eol = findLineEnd(m_data + m_pos + scanned, m_data + m_size);
        if (eol < m_data + m_size || m_atEnd)
            break;
        scanned = m_size - m_pos;
        refill();
    }
    qsizetype length = eol - (m_data + m_pos);
    // A CR may be the last byte held; without this, a CR LF split between two reads would count as
    // two line ends. It may refill and leave eol stale, so length is taken before and eol is not
    // used after.
    if (eol < m_data + m_size && *eol == '\r')
        ensure(length + 2); // whether an LF follows
    b = m_pos - m_lineStart;
    e = b + length;
    m_pos += length;
    if (m_pos < m_size) {
        if (m_data[m_pos] == '\r' && m_pos + 1 < m_size && m_data[m_pos + 1] == '\n')
            m_pos += 2;
        else
            ++m_pos;
    }
}

bool LineReader::next(QByteArrayView &line)
{
    // Set before ensure, so that a refill can drop the previous line; a view of that line may not
    // be used after this call.
    m_lineStart = m_pos;
    if (!ensure(1))
        return false;
    // The mark is skipped at the start of any line, not just the first; m_lineStart stays before
    // it, so b is then 3.
    if (static_cast<unsigned char>(m_data[m_pos]) == 0xEF && ensure(3) &&
        std::memcmp(m_data + m_pos, "\xEF\xBB\xBF", 3) == 0)
        m_pos += 3;
    qsizetype b = 0;
    qsizetype e = 0;
    physical(b, e);
    if (!continues()) {
        line = QByteArrayView(m_data + m_lineStart + b, e - b);
        return true;
    }
    // The pieces are copied because line ends lie between them; an unfolded line is returned above
    // as a view without a copy.
    m_fold.resize(0);
    m_fold.append(m_data + m_lineStart + b, e - b);
    while (continues()) {
        physical(b, e);
        // Leaves out the one leading character that marks the continuation: "AB", then " CD",
        // gives "ABCD".
        m_fold.append(m_data + m_lineStart + b + 1, e - b - 1);
    }
    line = m_fold;
    return true;
}

// Only a is folded, so upper must already be in capitals; bytes outside a to z have to match
// exactly.
bool equalsAsciiText(QByteArrayView a, QByteArrayView upper)
{
    const qsizetype n = upper.size();
    if (a.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

bool splitLine(QByteArrayView line, ContentLine &p)
{
    const char *const begin = line.data();
    const char *const end = begin + line.size();
    const char *c = begin;
    const char *nameStart = begin; // after the group: "item1.TEL"
    // The last dot before the first ';' or ':' ends the group: "a.b.TEL" has group "a.b" and name
    // "TEL".
    for (; c < end && *c != ';' && *c != ':'; ++c) {
        if (*c == '.')
            nameStart = c + 1;
    }
    if (c == end)
        return false;
    p.group = nameStart > begin ? QByteArrayView(begin, nameStart - 1) : QByteArrayView();
    p.name = QByteArrayView(nameStart, c);
    if (!p.name.isEmpty() && (p.name.front() <= ' ' || p.name.back() <= ' '))
        p.name = trimmed(p.name);
    p.params = {};
    if (*c == ';') {
        const char *const start = ++c;
        // A colon inside quotes does not end the parameters: in TEL;X="a:b":1 the value is 1. A
        // quote left open runs to the end of the line, and the split fails.
        bool quoted = false;
        for (; c < end && (quoted || *c != ':'); ++c) {
            if (*c == '"')
                quoted = !quoted;
        }
        if (c == end)
            return false;
        p.params = QByteArrayView(start, c);
    }
    p.value = QByteArrayView(c + 1, end);
    return true;
}

Coding codingOf(QByteArrayView params)
{
    Coding coding;
    // The callback does nothing, as only what forEachParam records in coding is wanted here.
    forEachParam(params, coding, [](QByteArrayView, QByteArrayView) {});
    return coding;
}

} // namespace vcard
