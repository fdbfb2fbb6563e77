// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/recordtable.h"

#include <algorithm>
#include <limits>

namespace cardsync {
namespace {

/// The room of a block: large enough that blocks are few, small enough that the last
/// one's unused room does not count.
constexpr qsizetype kBlock = qsizetype(64) * 1024;

} // namespace

RecordTable::RecordTable(std::initializer_list<Record> records)
{
    reserve(qsizetype(records.size()));
    for (const Record &r : records)
        *this << r;
}

RecordTable::RecordTable(const QList<Record> &records)
{
    reserve(records.size());
    for (const Record &r : records)
        *this << r;
}

Record RecordTable::operator[](qsizetype i) const
{
    return {name(i).toByteArray(), number(i).toByteArray(), comment(i).toByteArray()};
}

void RecordTable::reserve(qsizetype records)
{
    // Only the spans get room ahead; the blocks are made as texts come in.
    m_spans.reserve(records);
}

RecordTable &RecordTable::operator<<(const Record &r)
{
    const qsizetype n = r.name.size() + r.number.size() + r.comment.size();
    // A record's texts are bounded by a card's (megabytes), far below a span's reach.
    Q_ASSERT(n < qsizetype(std::numeric_limits<quint32>::max()));
    // A record is never split over two blocks, so text() can step from one size to the next. Room
    // left in the old last block stays unused.
    if (m_blocks.isEmpty() || m_blocks.last().capacity() - m_blocks.last().size() < n) {
        QByteArray block;
        // A record longer than kBlock gets a block with room for all of it: 70000 bytes of text
        // reserve 70000, not 65536.
        block.reserve(std::max(kBlock, n));
        m_blocks << block;
    }
    QByteArray &block = m_blocks.last();
    // Taken before the append, while the block's size is still the record's start: with 100 bytes
    // in the block and texts of 5, 3 and 0, at is 100 and the number is read from 105.
    const Span s{quint32(m_blocks.size() - 1),
                 quint32(block.size()),
                 {quint32(r.name.size()), quint32(r.number.size()), quint32(r.comment.size())}};
    block.append(r.name).append(r.number).append(r.comment);
    m_spans << s;
    return *this;
}

QList<Record> RecordTable::toList() const
{
    QList<Record> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        out << (*this)[i];
    return out;
}

// Compares texts, not spans: equal records may stand in different blocks or at different places.
bool operator==(const RecordTable &a, const RecordTable &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a.same(i, b, i))
            return false;
    }
    return true;
}

bool operator==(const RecordTable &a, const QList<Record> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a.is(i, b[i]))
            return false;
    }
    return true;
}

} // namespace cardsync
