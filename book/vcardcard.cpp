// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcardcard.h"

#include "bufferedwriter.h"
#include "vcardlines.h"
#include "vcardreader.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <thread>
#include <utility>

namespace vcard {
namespace {

enum class Boundary
{
    None,
    Begin,
    End,
};

/// Whether @p line opens or closes a card, by the reader's own rule.
Boundary boundaryOf(QByteArrayView line)
{
    ContentLine p;
    if (!splitLine(line, p) || (p.name.size() != 3 && p.name.size() != 5) ||
        !equalsAscii(trimmed(p.value), "VCARD"))
        return Boundary::None;
    if (equalsAscii(p.name, "BEGIN"))
        return Boundary::Begin;
    if (equalsAscii(p.name, "END"))
        return Boundary::End;
    return Boundary::None;
}

/// True when the line's value goes on in the next line: quoted-printable ending in "=".
bool softBreak(QByteArrayView line)
{
    if (!line.endsWith('='))
        return false;
    ContentLine p;
    return splitLine(line, p) && codingOf(p.params).encoding == Encoding::QuotedPrintable;
}

/// The same, for a line inside a card, by the reader's rule: only for the properties it
/// reads, so that a card ends where the reader's does.
bool softBreakInCard(QByteArrayView line)
{
    if (!line.endsWith('='))
        return false;
    ContentLine p;
    return splitLine(line, p) && isReadProperty(p.name) &&
           codingOf(p.params).encoding == Encoding::QuotedPrintable;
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
            Kind k;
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

namespace {

/// Where each card of @p all begins and ends, offsets counted from @p base; returns how deep
/// in cards @p all ends (0: outside every card), its last card then cut short.
template <typename Entry>
int findCards(QByteArrayView all, qsizetype base, std::vector<Entry> &cards)
{
    LineReader lines(all);
    QByteArrayView line;
    qsizetype cardStart = 0;
    int depth = 0;
    while (lines.next(line)) {
        // Only a line whose value ends in VCARD can open or close a card: the few that do
        // are split, the rest are only looked at from their end.
        QByteArrayView tail = line;
        while (!tail.isEmpty() && (tail.back() == ' ' || tail.back() == '\t'))
            tail.chop(1);
        Boundary b = Boundary::None;
        if (tail.size() >= 9 && (tail.back() | 0x20) == 'd' && equalsAscii(tail.last(5), "VCARD"))
            b = boundaryOf(line);
        if (b == Boundary::None && depth == 1 && softBreakInCard(line)) {
            // A quoted-printable value the reader reads goes on in the next lines, which are
            // no boundary then.
            QByteArray joined = line.toByteArray();
            QByteArrayView more;
            while (joined.endsWith('=') && lines.next(more)) {
                joined.chop(1);
                joined.append(more);
            }
            continue;
        }
        const qsizetype s = base + lines.rawOffset();
        const qsizetype e = s + lines.raw().size();
        if (b == Boundary::Begin && depth++ == 0) {
            cardStart = s;
        } else if (b == Boundary::End && depth > 0 && --depth == 0) {
            cards.push_back({cardStart, e, nullptr});
        }
    }
    if (depth > 0) // cut short: the card goes to the end
        cards.push_back({cardStart, base + all.size(), nullptr});
    return depth;
}

/// Where the first line of @p bytes at or after @p from that begins with BEGIN:VCARD
/// starts, or the end of @p bytes.
qsizetype nextCardStart(QByteArrayView bytes, qsizetype from)
{
    static constexpr QByteArrayView kBegin = "BEGIN:VCARD";
    for (qsizetype at = std::max<qsizetype>(from, 1); at < bytes.size(); ++at) {
        at = bytes.indexOf(kBegin, at);
        if (at < 0)
            break;
        if (bytes[at - 1] == '\n' || bytes[at - 1] == '\r')
            return at;
    }
    return bytes.size();
}

} // namespace

CardFile::CardFile(QByteArray bytes) : m_bytes(std::move(bytes))
{
    const QByteArrayView all(m_bytes);
    // A large file is read in segments on a few threads, each cut where a line begins
    // with BEGIN:VCARD; as for the import, that gives what one pass gives whenever every
    // segment but the last ends outside every card, and one pass is made when one does not.
    constexpr qsizetype kSegmentAtLeast = qsizetype(8) << 20;
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (threads > 1 && all.size() >= 2 * kSegmentAtLeast) {
        std::vector<qsizetype> cuts{0};
        for (int k = 1; k < threads; ++k) {
            const qsizetype cut = nextCardStart(all, all.size() / threads * k);
            if (cut > cuts.back() && cut < all.size())
                cuts.push_back(cut);
        }
        cuts.push_back(all.size());
        const std::size_t n = cuts.size() - 1;
        std::vector<std::vector<Entry>> found(n);
        std::vector<int> depths(n, 0);
        {
            std::vector<std::future<void>> running;
            for (std::size_t i = 1; i < n; ++i) {
                running.push_back(std::async(std::launch::async, [&, i] {
                    depths[i] =
                        findCards(all.sliced(cuts[i], cuts[i + 1] - cuts[i]), cuts[i], found[i]);
                }));
            }
            depths[0] = findCards(all.first(cuts[1]), 0, found[0]);
            for (auto &r : running)
                r.get();
        }
        if (std::all_of(depths.begin(), depths.end() - 1, [](int d) { return d == 0; })) {
            std::size_t total = 0;
            for (const auto &f : found)
                total += f.size();
            m_cards.reserve(total);
            for (auto &f : found)
                std::move(f.begin(), f.end(), std::back_inserter(m_cards));
            return;
        }
    }
    findCards(all, 0, m_cards);
}

CardFile::~CardFile() = default;
CardFile::CardFile(CardFile &&) noexcept = default;
CardFile &CardFile::operator=(CardFile &&) noexcept = default;

const Card &CardFile::card(int i) const
{
    const Entry &e = m_cards[static_cast<std::size_t>(i)];
    if (!e.card)
        e.card.reset(new Card(m_bytes, e.start, e.end));
    return *e.card;
}

Card &CardFile::card(int i)
{
    return const_cast<Card &>(std::as_const(*this).card(i));
}

QByteArray CardFile::toBytes() const
{
    QByteArray bytes;
    bytes.reserve(m_bytes.size());
    BufferedWriter out(BufferedWriter::toBytes(bytes));
    writeTo(out);
    out.finish();
    return bytes;
}

void CardFile::writeTo(BufferedWriter &out) const
{
    qsizetype from = 0; // the bytes read that are still to go out
    for (const Entry &e : m_cards) {
        if (!e.card)
            continue;
        out.put(QByteArrayView(m_bytes.constData() + from, e.start - from));
        e.card->writeTo(out);
        from = e.end;
    }
    out.put(QByteArrayView(m_bytes.constData() + from, m_bytes.size() - from));
}

} // namespace vcard
