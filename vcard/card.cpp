// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/card.h"

#include "book/text.h"
#include "fileio/bufferedwriter.h"
#include "vcard/lines.h"
#include "vcard/numbers.h"
#include "vcard/values.h"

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

QByteArrayView Card::nameView(int i, QByteArray &spare) const
{
    // The head is read off the line as it stands when its first physical line holds it
    // whole, as nearly every line does; a fold inside it needs the line unfolded.
    QByteArrayView raw = rawLine(i);
    if (raw.startsWith("\xEF\xBB\xBF"))
        raw = raw.sliced(3);
    qsizetype c = 0;
    qsizetype nameStart = 0;
    for (; c < raw.size() && raw[c] != ':' && raw[c] != ';' && raw[c] != '\r' && raw[c] != '\n';
         ++c) {
        if (raw[c] == '.')
            nameStart = c + 1;
    }
    bool whole = c < raw.size() && raw[c] == ':';
    if (c < raw.size() && raw[c] == ';') {
        bool quoted = false;
        for (qsizetype k = c + 1; k < raw.size() && raw[k] != '\r' && raw[k] != '\n'; ++k) {
            if (raw[k] == '"') {
                quoted = !quoted;
            } else if (raw[k] == ':' && !quoted) {
                whole = true;
                break;
            }
        }
    }
    if (whole)
        return trimmed(raw.sliced(nameStart, c - nameStart));
    spare = property(i).name;
    return spare;
}

QByteArray Card::name(int i) const
{
    QByteArray spare;
    return nameView(i, spare).toByteArray();
}

bool Card::is(int i, QByteArrayView name) const
{
    QByteArray spare;
    const QByteArrayView n = nameView(i, spare);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return !n.isEmpty() && n.size() == name.size() &&
           std::equal(n.begin(), n.end(), name.begin(),
                      [&upper](char a, char b) { return upper(a) == upper(b); });
}

int Card::find(QByteArrayView name, int from) const
{
    const QByteArray upper = name.toByteArray().toUpper();
    QByteArray spare;
    for (int i = std::max(from, 0); i < lineCount(); ++i) {
        const QByteArrayView n = nameView(i, spare);
        if (!n.isEmpty() && equalsAsciiText(n, upper))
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

bool Card::isVersion4() const
{
    const int v = find("VERSION");
    return v >= 0 && trimmed(property(v).value).startsWith('4');
}

template <typename Write> QByteArray Card::made(Write write) const
{
    QByteArray line;
    {
        BufferedWriter out(BufferedWriter::toBytes(line));
        // A server's card: a 2.1 value on one line, as every server reads it.
        LineWriter writer(out, version(), Breaks::None);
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

/// @p params without ENCODING and CHARSET (2.1's bare QUOTED-PRINTABLE, BASE64, 8BIT and
/// 7BIT too), and without VALUE when @p noValueType, each kept parameter after a ";".
QByteArray paramsWithoutCoding(QByteArrayView params, bool noValueType = false)
{
    QByteArray out;
    if (params.isEmpty())
        return out;
    forEachRawItem(params, ';', [&](QByteArrayView param) {
        const qsizetype eq = param.indexOf('=');
        const QByteArrayView key = trimmed(eq < 0 ? param : param.first(eq));
        if (equalsAscii(key, "ENCODING") || equalsAscii(key, "CHARSET") ||
            (eq < 0 && (equalsAscii(key, "QUOTED-PRINTABLE") || equalsAscii(key, "BASE64") ||
                        equalsAscii(key, "8BIT") || equalsAscii(key, "7BIT"))) ||
            (noValueType && eq >= 0 && equalsAscii(key, "VALUE")))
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
    const bool lower = isVersion4();
    forEachKind(kinds, [&](Kind k) {
        if (kindType(k))
            addType(lower ? QByteArray(kindType(k)).toLower() : QByteArray(kindType(k)));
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
    insertLine(at, made([&](LineWriter &w) { w.property(name, {}, text, {}, escapes); }));
}

int Card::insertLine(int at, QByteArray line)
{
    at = std::clamp(at, 0, lineCount());
    m_edits.push_back(std::move(line));
    m_lines.insert(m_lines.begin() + at, Line{-static_cast<qsizetype>(m_edits.size()), 0});
    if (!m_marks.empty())
        m_marks.insert(m_marks.begin() + at, -1);
    return at;
}

void Card::remove(int i)
{
    // An edit's bytes stay in m_edits unused: a card is edited a few times, not thousands.
    m_lines.erase(m_lines.begin() + i);
    if (!m_marks.empty())
        m_marks.erase(m_marks.begin() + i);
}

int Card::mark(int i) const
{
    return m_marks.empty() ? -1 : m_marks[static_cast<std::size_t>(i)];
}

void Card::setMark(int i, int mark)
{
    if (m_marks.empty()) {
        if (mark < 0)
            return;
        m_marks.assign(m_lines.size(), -1);
    }
    m_marks[static_cast<std::size_t>(i)] = mark;
}

std::vector<char32_t> Card::characters(const Property &p) const
{
    const Coding coding = codingOf(p.params);
    QByteArray decoded;
    QByteArrayView bytes = p.value;
    if (coding.encoding == Encoding::QuotedPrintable) {
        decodeQuotedPrintable(bytes, decoded);
        bytes = decoded;
    }
    CharSet set = coding.charset.isEmpty() ? CharSet::Other : charSetOf(coding.charset);
    Decoders decoders;
    QStringDecoder *decoder = nullptr;
    if (set == CharSet::Other && !coding.charset.isEmpty())
        decoder = decoders.find(coding.charset);
    if (set == CharSet::Other && !decoder) {
        // As the import reads it: 3.0 and 4.0 are UTF-8; 2.1 (or no VERSION) is UTF-8 when
        // its bytes are, else Windows-1251.
        const bool v30 = version() == Version::V30 && find("VERSION") >= 0;
        set = v30 || bytes.isValidUtf8() ? CharSet::Utf8 : CharSet::Windows1251;
    }
    std::vector<char32_t> cps;
    appendCodePoints(bytes, set, decoder, cps);
    return cps;
}

QByteArray Card::utf8(const std::vector<char32_t> &cps, std::size_t from, std::size_t to) const
{
    const bool v30 = version() == Version::V30;
    QByteArray out;
    for (std::size_t i = from; i < to; ++i) {
        if (v30 && (cps[i] == '\r' || cps[i] == '\n')) {
            if (cps[i] == '\r' && i + 1 < to && cps[i + 1] == '\n')
                ++i;
            out += "\\n";
            continue;
        }
        text::appendUtf8(out, cps[i]);
    }
    return out;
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
        // The family and additional names made up the old name and go with it; the new one
        // is the given name alone, so that no reader puts it together with them. The prefix
        // and suffix ("Dr.", "Jr.") are not the book's and stay.
        const std::vector<char32_t> cps = characters(property(n));
        const auto parts = components(cps);
        QByteArray tail = ";;";
        if (parts.size() > 3)
            tail += utf8(cps, parts[3].first, parts[3].second);
        tail += ';';
        if (parts.size() > 4)
            tail += utf8(cps, parts[4].first, parts[4].second);
        setText(n, name, Escapes::Text, ";", tail);
    } else {
        const int at = find("FN") + 1;
        insert(at, "N", {});
        setText(at, name, Escapes::Text, ";", ";;;");
    }
}

void Card::setNote(QByteArrayView note)
{
    const int i = find("NOTE");
    if (i < 0) {
        if (!note.isEmpty())
            insert(endLine(), "NOTE", note);
        return;
    }
    // The import ends the comment's note where the value's first line ends (an escaped or,
    // quoted-printable, a real line end): what follows is not the book's and stays.
    const std::vector<char32_t> cps = characters(property(i));
    std::size_t rest = cps.size();
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const std::size_t start = k;
        const char32_t c = unescaped(cps, k, cps.size());
        if (c == '\r' || c == '\n') {
            rest = start;
            break;
        }
    }
    if (rest == cps.size() && note.isEmpty())
        remove(i);
    else
        setText(i, note, Escapes::Text, {}, utf8(cps, rest, cps.size()));
}

void Card::setNumber(int i, QByteArrayView number)
{
    const Property p = property(i);
    const QByteArrayView value = trimmed(p.value);
    if (value.size() < 4 || !equalsAscii(value.first(4), "TEL:")) {
        setText(i, number, Escapes::Number);
        return;
    }
    if (!number.isEmpty() && std::all_of(number.begin(), number.end(),
                                         [](char c) { return isFieldCharacter(char32_t(c)); })) {
        // The scheme as it was written; the number needs no escape in a URI.
        setText(i, number, Escapes::Number, value.first(4));
        return;
    }
    // A pause, a wait or "#" would change what the URI says (";" begins its parameters):
    // the number goes as text, and the line says no more that it is a URI.
    const QByteArray head = headOf(p, paramsWithoutCoding(p.params, true));
    replaceLine(i, made([&](LineWriter &w) { w.property(head, {}, number, {}, Escapes::Number); }));
}

int Card::insertTel(QByteArrayView number, KindList kinds)
{
    int at = endLine();
    for (int i = find("TEL"); i >= 0; i = find("TEL", i + 1))
        at = i + 1;
    return insertTel(at, number, kinds);
}

int Card::insertTel(int at, QByteArrayView number, KindList kinds)
{
    QByteArray head("TEL");
    appendKindTypes(head, kinds, version(), isVersion4());
    return insertLine(
        at, made([&](LineWriter &w) { w.property(head, {}, number, {}, Escapes::Number); }));
}

int Card::insertTel(int at, QByteArrayView number, KindList kinds, QByteArrayView label)
{
    QByteArray apple = label.toByteArray();
    forEachKind(kinds, [&apple](Kind k) {
        if (apple.isEmpty() && !kindType(k))
            apple = appleLabel(k);
    });
    if (apple.isEmpty())
        return insertTel(at, number, kinds);
    const QByteArray group = newGroup() + '.';
    QByteArray head = group + "TEL";
    appendKindTypes(head, kinds, version(), isVersion4());
    const int tel = insertLine(
        at, made([&](LineWriter &w) { w.property(head, {}, number, {}, Escapes::Number); }));
    insert(tel + 1, QByteArray(group + "X-ABLABEL"), apple);
    return tel;
}

QByteArray Card::newGroup() const
{
    int last = 0;
    for (int i = 0; i < lineCount(); ++i) {
        const QByteArrayView line = rawLine(i);
        if (line.size() > 4 &&
            QByteArrayView(line.first(4)).compare("item", Qt::CaseInsensitive) == 0) {
            qsizetype d = 4;
            int n = 0;
            while (d < line.size() && line[d] >= '0' && line[d] <= '9' && n < 100000)
                n = n * 10 + (line[d++] - '0');
            if (d > 4 && d < line.size() && line[d] == '.')
                last = std::max(last, n);
        }
    }
    return "item" + QByteArray::number(last + 1);
}

int Card::labelOf(int i) const
{
    const QByteArray group = property(i).group;
    if (group.isEmpty())
        return -1;
    for (int l = 0; l < lineCount(); ++l) {
        if (l != i && is(l, "X-ABLABEL") &&
            QByteArrayView(property(l).group).compare(group, Qt::CaseInsensitive) == 0)
            return l;
    }
    return -1;
}

void Card::setLabel(int i, QByteArrayView label)
{
    if (const int l = labelOf(i); l >= 0) {
        if (label.isEmpty())
            remove(l);
        else
            setText(l, label);
        return;
    }
    if (label.isEmpty())
        return;
    Property p = property(i);
    if (p.group.isEmpty()) {
        // The TEL gets a group of its own for its label; its parameters and value stay.
        p.group = newGroup();
        const QByteArray head = headOf(p, p.params.isEmpty() ? QByteArray() : ';' + p.params);
        const Coding coding = codingOf(p.params);
        replaceLine(i, made([&](LineWriter &w) {
                        w.rawValue(head, p.value, coding.encoding == Encoding::QuotedPrintable);
                    }));
    }
    insert(i + 1, QByteArray(p.group + ".X-ABLABEL"), label);
}

QByteArray Card::toBytes() const
{
    // A card read on its own and never edited is its bytes, shared rather than copied.
    qsizetype end = 0;
    const bool whole = std::all_of(m_lines.begin(), m_lines.end(), [&end](const Line &l) {
        if (l.start != end)
            return false;
        end += l.size;
        return true;
    });
    if (whole && end == m_bytes.size())
        return m_bytes;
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
