// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcardcard.h"

#include "bufferedwriter.h"
#include "vcardlines.h"

#include <algorithm>
#include <utility>

namespace vcard {
namespace {

/// True when the line's value goes on in the next line: quoted-printable ending in "=".
bool softBreak(QByteArrayView line)
{
    if (!line.endsWith('='))
        return false;
    ContentLine p;
    return splitLine(line, p) && codingOf(p.params).encoding == Encoding::QuotedPrintable;
}

/// Reads the content lines of @p bytes [begin, end), a soft-broken value's lines as one,
/// calling @p each(raw start, raw end, unfolded line) for each.
template <typename Each> void forEachLine(QByteArrayView bytes, Each each)
{
    LineReader lines(bytes);
    QByteArrayView line;
    QByteArray joined;
    while (lines.next(line)) {
        const qsizetype start = lines.rawOffset();
        qsizetype end = start + lines.raw().size();
        if (softBreak(line)) {
            joined = line.toByteArray();
            QByteArrayView more;
            while (joined.endsWith('=') && lines.next(more)) {
                joined.chop(1);
                joined.append(more);
                end = lines.rawOffset() + lines.raw().size();
            }
            each(start, end, QByteArrayView(joined));
            continue;
        }
        each(start, end, line);
    }
}

} // namespace

Card::Card(QByteArray bytes) : m_bytes(std::move(bytes))
{
    split(0, m_bytes.size());
}

Card::Card(const QByteArray &bytes, qsizetype begin, qsizetype end) : m_bytes(bytes)
{
    split(begin, end);
}

void Card::split(qsizetype begin, qsizetype end)
{
    const QByteArrayView all(m_bytes.constData() + begin, end - begin);
    forEachLine(all, [&](qsizetype s, qsizetype e, QByteArrayView) {
        m_lines.push_back({begin + s, e - s});
    });
}

QByteArrayView Card::rawLine(int i) const
{
    const Line &l = m_lines[static_cast<std::size_t>(i)];
    if (l.start < 0)
        return m_edits[static_cast<std::size_t>(-1 - l.start)];
    return QByteArrayView(m_bytes.constData() + l.start, l.size);
}

Card::Property Card::property(int i) const
{
    Property out;
    forEachLine(rawLine(i), [&](qsizetype, qsizetype, QByteArrayView line) {
        ContentLine p;
        if (out.valid || !splitLine(line, p))
            return;
        out = {p.group.toByteArray(), p.name.toByteArray(), p.params.toByteArray(),
               p.value.toByteArray(), true};
    });
    return out;
}

int Card::find(QByteArrayView name, int from) const
{
    const QByteArray upper = name.toByteArray().toUpper();
    for (int i = std::max(from, 0); i < lineCount(); ++i) {
        const Property p = property(i);
        if (p.valid && equalsAsciiText(p.name, upper))
            return i;
    }
    return -1;
}

int Card::tel(int n) const
{
    for (int i = find("TEL"); i >= 0; i = find("TEL", i + 1)) {
        if (n-- == 0)
            return i;
    }
    return -1;
}

Version Card::version() const
{
    const int v = find("VERSION");
    return v >= 0 && trimmed(property(v).value).startsWith('2') ? Version::V21 : Version::V30;
}

template <typename Write> QByteArray Card::made(Write write) const
{
    QByteArray line;
    {
        BufferedWriter out(BufferedWriter::toBytes(line));
        LineWriter writer(out, version());
        write(writer);
        out.finish();
    }
    return line;
}

void Card::replaceLine(int i, QByteArray line)
{
    Line &l = m_lines[static_cast<std::size_t>(i)];
    if (l.start < 0) {
        m_edits[static_cast<std::size_t>(-1 - l.start)] = std::move(line);
        return;
    }
    m_edits.push_back(std::move(line));
    l = {-static_cast<qsizetype>(m_edits.size()), 0};
}

namespace {

/// The head of a property: [group.]name, then @p params.
QByteArray headOf(const Card::Property &p, QByteArrayView params)
{
    QByteArray head;
    if (!p.group.isEmpty())
        head.append(p.group).append('.');
    head.append(p.name).append(params);
    return head;
}

/// @p params without ENCODING and CHARSET (bare QUOTED-PRINTABLE and BASE64 too), each
/// kept parameter after a ";".
QByteArray paramsWithoutCoding(QByteArrayView params)
{
    QByteArray out;
    if (params.isEmpty())
        return out;
    forEachRawItem(params, ';', [&](QByteArrayView param) {
        const qsizetype eq = param.indexOf('=');
        const QByteArrayView key = trimmed(eq < 0 ? param : param.first(eq));
        if (equalsAscii(key, "ENCODING") || equalsAscii(key, "CHARSET") ||
            (eq < 0 && (equalsAscii(key, "QUOTED-PRINTABLE") || equalsAscii(key, "BASE64"))))
            return;
        out += ';';
        out += param;
    });
    return out;
}

} // namespace

void Card::setText(int i, QByteArrayView text, Escapes escapes, QByteArrayView before,
                   QByteArrayView after)
{
    const Property p = property(i);
    const QByteArray head = headOf(p, paramsWithoutCoding(p.params));
    replaceLine(i, made([&](LineWriter &w) { w.property(head, before, text, after, escapes); }));
}

void Card::setKinds(int i, KindList kinds)
{
    const Property p = property(i);
    const bool v21 = version() == Version::V21;
    // The types that name no kind (VOICE, pref ...) stay after the kinds.
    QByteArray types;
    auto addType = [&types](QByteArrayView t) {
        if (!types.isEmpty())
            types += ',';
        types += t;
    };
    forEachKind(kinds, [&](Kind k) {
        if (kindType(k))
            addType(kindType(k));
    });
    QByteArray others;
    forEachRawItem(p.params, ';', [&](QByteArrayView param) {
        const qsizetype eq = param.indexOf('=');
        const bool bare = eq < 0;
        const QByteArrayView key = bare ? QByteArrayView() : trimmed(param.first(eq));
        if (!bare && !equalsAscii(key, "TYPE")) {
            others += ';';
            others += param;
            return;
        }
        if (bare && (equalsAscii(trimmed(param), "QUOTED-PRINTABLE") ||
                     equalsAscii(trimmed(param), "BASE64"))) {
            others += ';';
            others += param;
            return;
        }
        QByteArrayView values = trimmed(bare ? param : param.sliced(eq + 1));
        if (values.size() >= 2 && values.front() == '"' && values.back() == '"')
            values = values.sliced(1, values.size() - 2);
        forEachItem(values, ',', [&](QByteArrayView t) {
            // A type that would need quotes to stand unquoted is left out.
            Kind k = Kind::Cell;
            const bool plain = std::none_of(t.begin(), t.end(), [](char c) {
                return c == '"' || c == ';' || c == ':' || c == ',' || c == '\r' || c == '\n';
            });
            if (!t.isEmpty() && plain && !kindOfType(t, k))
                addType(t);
        });
    });
    QByteArray params;
    if (!types.isEmpty()) {
        if (v21)
            params = QByteArray(";").append(types.replace(',', ';'));
        else
            params = QByteArray(";TYPE=").append(types);
    }
    params += others;
    const QByteArray head = headOf(p, params);
    const Coding coding = codingOf(p.params);
    replaceLine(i, made([&](LineWriter &w) {
                    w.rawValue(head, p.value, coding.encoding == Encoding::QuotedPrintable);
                }));
}

void Card::insert(int at, QByteArrayView name, QByteArrayView text, Escapes escapes)
{
    QByteArray line = made([&](LineWriter &w) { w.property(name, {}, text, {}, escapes); });
    at = std::clamp(at, 0, lineCount());
    m_edits.push_back(std::move(line));
    m_lines.insert(m_lines.begin() + at, Line{-static_cast<qsizetype>(m_edits.size()), 0});
}

void Card::remove(int i)
{
    // An edit's bytes stay in m_edits unused: a card is edited a few times, not thousands.
    m_lines.erase(m_lines.begin() + i);
}

int Card::endLine() const
{
    for (int i = lineCount() - 1; i >= 0; --i) {
        const Property p = property(i);
        if (p.valid && equalsAscii(p.name, "END") && equalsAscii(trimmed(p.value), "VCARD"))
            return i;
    }
    return lineCount();
}

void Card::setName(QByteArrayView name)
{
    int after = find("VERSION");
    if (after < 0)
        after = find("BEGIN");
    const int fn = find("FN");
    if (fn >= 0)
        setText(fn, name);
    else
        insert(after + 1, "FN", name);
    const int n = find("N");
    if (n >= 0) {
        setText(n, name, Escapes::Text, ";", ";;;");
    } else {
        const int at = find("FN") + 1;
        insert(at, "N", {});
        setText(at, name, Escapes::Text, ";", ";;;");
    }
}

void Card::setNote(QByteArrayView note)
{
    const int i = find("NOTE");
    if (i >= 0 && note.isEmpty())
        remove(i);
    else if (i >= 0)
        setText(i, note);
    else if (!note.isEmpty())
        insert(endLine(), "NOTE", note);
}

void Card::setNumber(int i, QByteArrayView number)
{
    setText(i, number, Escapes::Number);
}

int Card::insertTel(QByteArrayView number, KindList kinds)
{
    int at = endLine();
    for (int i = find("TEL"); i >= 0; i = find("TEL", i + 1))
        at = i + 1;
    insert(at, "TEL", number, Escapes::Number);
    if (kinds != 0)
        setKinds(at, kinds);
    return at;
}

QByteArray Card::toBytes() const
{
    QByteArray bytes;
    BufferedWriter out(BufferedWriter::toBytes(bytes));
    writeTo(out);
    out.finish();
    return bytes;
}

void Card::writeTo(BufferedWriter &out) const
{
    // Untouched lines that follow each other go out as one piece of the bytes read.
    qsizetype runStart = 0;
    qsizetype runEnd = 0;
    for (const Line &l : m_lines) {
        if (l.start >= 0 && l.start == runEnd) {
            runEnd += l.size;
            continue;
        }
        out.put(QByteArrayView(m_bytes.constData() + runStart, runEnd - runStart));
        if (l.start >= 0) {
            runStart = l.start;
            runEnd = l.start + l.size;
        } else {
            out.put(m_edits[static_cast<std::size_t>(-1 - l.start)]);
            runStart = runEnd = 0;
        }
    }
    out.put(QByteArrayView(m_bytes.constData() + runStart, runEnd - runStart));
}

} // namespace vcard
