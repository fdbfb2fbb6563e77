// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/segments.h"

#include "fileio/failures.h"
#include "fileio/fileread.h"
#include "vcard/reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace vcard {

int readingThreads()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u));
}

namespace {

/// One segment's records, and whether it ended outside every card.
struct Part
{
    Cards cards;
    int endDepth = 0;
    QByteArray bytes; // the segment's bytes, handed back for the next segment to be read into
};

Part readPart(QByteArray bytes, Cards out)
{
    Part part;
    {
        LineReader lines(bytes);
        part.cards = readCardsInto(lines, std::move(out), part.endDepth);
    }
    part.bytes = std::move(bytes);
    return part;
}

/// Where the last line of @p bytes that begins with BEGIN:VCARD starts, if after 0; else -1.
qsizetype lastCardStart(QByteArrayView bytes)
{
    static constexpr QByteArrayView kBegin = "BEGIN:VCARD";
    for (qsizetype at = bytes.size(); at > 0;) {
        at = bytes.lastIndexOf(kBegin, at - 1);
        if (at <= 0)
            return -1;
        if (bytes[at - 1] == '\n' || bytes[at - 1] == '\r')
            return at;
    }
    return -1;
}

} // namespace

Cards readSegments(const Refill &refill, qsizetype segment, int threads, qsizetype sizeHint,
                   bool &valid)
{
    valid = true;
    std::deque<std::future<Part>> running;
    std::vector<QByteArray> spare;
    // The records go into one block as each segment's come in, in order, while the later
    // segments are still being read.
    Cards all;
    qsizetype used = 0; // bytes of all.texts written
    int parts = 0;
    int lastDepth = 0;
    auto grow = [&](qsizetype needed) {
        if (static_cast<std::uint64_t>(needed) > TextStore::kCapacity)
            throw ListFailure::unableToInsert();
        if (needed <= all.texts.size())
            return;
        all.texts.resize(static_cast<qsizetype>(
            std::min<std::uint64_t>(std::max(needed, 2 * all.texts.size()), TextStore::kCapacity)));
        adviseHugePages(all.texts);
    };
    auto take = [&](Part part) {
        // Each segment begins with a card's first line; read on its own it gives what
        // reading the whole file gives there, as long as the one before ended outside
        // every card.
        if (parts++ > 0 && lastDepth != 0)
            valid = false;
        lastDepth = part.endDepth;
        spare.push_back(std::move(part.bytes));
        if (!valid)
            return;
        const Cards &c = part.cards;
        grow(used + c.texts.size());
        if (!c.texts.isEmpty())
            std::memcpy(all.texts.data() + used, c.texts.constData(),
                        static_cast<size_t>(c.texts.size()));
        for (const TextRef &r : c.refs)
            all.refs.push_back({static_cast<std::uint32_t>(used + r.start), r.length});
        used += c.texts.size();
        all.cards += c.cards;
        all.skippedCards += c.skippedCards;
        all.replacedCharacters += c.replacedCharacters;
    };

    QByteArray carry;
    qsizetype wanted = segment;
    for (bool atEnd = false; !atEnd && valid;) {
        // A buffer a segment was read in before, its pages in memory already, where one is
        // large enough; a fresh one costs a page fault every 4 KiB.
        QByteArray bytes;
        if (!spare.empty() && spare.back().capacity() >= carry.size() + wanted) {
            bytes = std::move(spare.back());
            spare.pop_back();
        }
        bytes.resize(carry.size() + wanted);
        if (!carry.isEmpty())
            std::memcpy(bytes.data(), carry.constData(), static_cast<size_t>(carry.size()));
        qsizetype filled = carry.size();
        while (filled < bytes.size()) {
            const qsizetype got = refill(bytes.data() + filled, bytes.size() - filled);
            if (got == 0) {
                atEnd = true;
                break;
            }
            filled += got;
        }
        bytes.truncate(filled);
        const qsizetype cut = atEnd ? filled : lastCardStart(bytes);
        if (cut < 0) {
            // No card begins in it after its start: the segment grows, twice as fast.
            carry = std::move(bytes);
            wanted = std::max(segment, carry.size());
            continue;
        }
        carry = bytes.sliced(cut);
        bytes.truncate(cut);
        wanted = segment;
        // The part's buffers are made here: memory that a thread of its own allocated would
        // stay with that thread's heap once freed, never going back to the system.
        Cards out;
        out.texts.resize(bytes.size() / 2 + 4096);
        out.refs.reserve(static_cast<std::size_t>(bytes.size() / 32));
        if (atEnd && parts == 0 && running.empty()) // one segment: no thread for it
            return readPart(bytes, std::move(out)).cards;
        if (parts == 0 && running.empty()) {
            // Room for the records of the whole file as far as its size tells; pages never
            // written to take no memory.
            // (At most 512 MiB at first, so that a huge file asks for no more than it needs.)
            const qsizetype room = std::min<qsizetype>(sizeHint, qsizetype(3) << 29);
            all.texts.resize(room / 3 + 65536);
            adviseHugePages(all.texts);
            all.refs.reserve(static_cast<std::size_t>(room / 48));
        }
        running.push_back(
            std::async(std::launch::async, readPart, std::move(bytes), std::move(out)));
        while (static_cast<int>(running.size()) > threads) {
            Part part = running.front().get();
            running.pop_front();
            take(std::move(part));
        }
    }
    for (; !running.empty(); running.pop_front())
        take(running.front().get());
    if (!valid)
        return {};
    all.texts.truncate(used);
    return all;
}

} // namespace vcard
