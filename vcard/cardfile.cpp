// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/card.h"

#include "fileio/bufferedwriter.h"
#include "fileio/fileread.h"
#include "vcard/lines.h"
#include "vcard/reader.h"
#include "vcard/segments.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <numeric>
#include <utility>

// The card file: where its cards begin and end, found on a few threads for a large file.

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
    const int threads = readingThreads();
    if (threads > 1 && all.size() >= 2 * kSegmentAtLeast) {
        std::vector<qsizetype> cuts{0};
        qsizetype last = 0;
        for (int k = 1; k < threads; ++k) {
            const qsizetype cut = nextCardStart(all, all.size() / threads * k);
            if (cut > last && cut < all.size())
                cuts.push_back(last = cut);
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
            m_cards.reserve(
                std::accumulate(found.begin(), found.end(), std::size_t(0),
                                [](std::size_t n, const auto &f) { return n + f.size(); }));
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
    // Room for the bytes read, in 2 MB pages where the system offers them (edits change the
    // size by little).
    QByteArray bytes;
    bytes.resize(m_bytes.size());
    adviseHugePages(bytes);
    bytes.resize(0);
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
