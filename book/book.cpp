// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/book.h"

#include <algorithm>
#include <new>
#include <numeric>

// Keeps phone book records as three parallel lists of text references and a vector of identities,
// where row i is the same record in all four. The texts lie in one store that the lists share;
// names creates it, so names must be declared before the members initialised from it. Texts are
// stored first and rows inserted afterwards, while truncate, takeAll and permute move references
// and leave the texts uncopied. Methods that need memory get it before they change a row, so a
// failure cannot leave the four out of step.
Book::Book()
    : names(std::make_shared<TextStore>()), numbers(names.store()), comments(names.store()),
      m_store(names.store())
{
}

void Book::AlignLists(int i)
{
    names.setTopIndex(i);
    numbers.setTopIndex(i);
    comments.setTopIndex(i);
    names.setItemIndex(i);
    numbers.setItemIndex(i);
    comments.setItemIndex(i);
}

// Identities grow by at least half their capacity, so adding rows one at a time does not
// reallocate each time: with 100 rows in a capacity of 100, one more asks for 150. A failure
// leaves at most spare room behind.
void Book::reserveRows(qsizetype extra)
{
    // Room first in all three, so that the rows can then go in without a failure between.
    names.reserveRows(extra);
    numbers.reserveRows(extra);
    comments.reserveRows(extra);
    const std::size_t wanted = m_ids.size() + static_cast<std::size_t>(extra);
    if (wanted <= m_ids.capacity())
        return;
    try {
        m_ids.reserve(std::max(wanted, m_ids.capacity() + m_ids.capacity() / 2));
    } catch (const std::exception &) {
        throw ListFailure::unableToInsert();
    }
}

// Serials only go up, and at kLastSerial the call fails instead of wrapping round to one already
// in use. A serial taken for a record that is then not inserted is not given back.
RecordId Book::newId(bool fromCard)
{
    if (m_lastSerial >= kLastSerial)
        throw ListFailure::unableToInsert();
    return {++m_lastSerial, fromCard ? 1u : 0u};
}

// Replaces the identities row for row; with a different count it changes nothing and returns
// false. The last serial is raised to the highest adopted one: at 10, adopting 7 and 15 makes it
// 15, so newId continues with 16.
bool Book::adoptIds(const std::vector<RecordId> &ids) noexcept
{
    if (ids.size() != m_ids.size())
        return false;
    std::copy(ids.begin(), ids.end(), m_ids.begin());
    for (const RecordId &id : ids)
        m_lastSerial = std::max<std::uint32_t>(m_lastSerial, id.serial);
    return true;
}

RecordRefs Book::storeTexts(QByteArrayView name, QByteArrayView number, QByteArrayView comment)
{
    // A text stored before a later one fails stays unused in the store; no row points at it.
    const RecordId id = newId();
    return {m_store->append(name), m_store->append(number), m_store->append(comment), id};
}

// The new record shares the stored name of the given row by reference; only its number and comment
// are added to the store.
RecordRefs Book::storeInCard(int row, QByteArrayView number, QByteArrayView comment)
{
    const RecordId id = newId(true);
    return {names.ref(row), m_store->append(number), m_store->append(comment), id};
}

int Book::addRecord(QByteArrayView name, QByteArrayView number, QByteArrayView comment)
{
    const RecordRefs r = storeTexts(name, number, comment);
    const int row = count();
    insertRecord(row, r);
    return row;
}

// An index equal to count() appends. The record may carry an identity that was not just made by
// newId, so the last serial is raised to cover it.
void Book::insertRecord(int i, const RecordRefs &r)
{
    if (i < 0 || i > count())
        throw ListFailure::unableToInsert();
    reserveRows(1);
    m_ids.insert(m_ids.begin() + i, r.id); // room reserved: cannot throw
    m_lastSerial = std::max<std::uint32_t>(m_lastSerial, r.id.serial);
    names.insertRow(i, r.name);
    numbers.insertRow(i, r.number);
    comments.insertRow(i, r.comment);
}

// The row keeps its identity: r.id is not used, and the id returned is the one already at row i.
RecordRefs Book::replaceRecord(int i, const RecordRefs &r)
{
    if (i < 0 || i >= count())
        throw ListFailure::indexOutOfBounds(i);
    return {names.replaceRow(i, r.name), numbers.replaceRow(i, r.number),
            comments.replaceRow(i, r.comment), m_ids[std::size_t(i)]};
}

// m_lastSerial stays as it is, so the identity of a removed record is not handed out again and the
// record can be reinserted with it.
bool Book::removeRecord(int i) noexcept
{
    if (i < 0 || i >= count())
        return false;
    m_ids.erase(m_ids.begin() + i);
    names.removeRow(i);
    numbers.removeRow(i);
    comments.removeRow(i);
    return true;
}

namespace {
// Memory is counted by capacity, not by size, so room reserved but not yet filled is included.
std::uint64_t idBytes(const std::vector<RecordId> &ids)
{
    return ids.capacity() * sizeof(RecordId);
}
std::uint64_t rowBytes(const std::array<std::vector<TextRef>, 3> &rows)
{
    return std::accumulate(rows.begin(), rows.end(), std::uint64_t(0),
                           [](std::uint64_t n, const std::vector<TextRef> &r) {
                               return n + r.capacity() * sizeof(TextRef);
                           });
}
} // namespace

std::uint64_t Book::Tail::bytes() const
{
    return texts.bytes() + rowBytes(rows) + idBytes(ids);
}

Book::Tail Book::truncate(const Mark &mark)
{
    Tail tail;
    // With 5 rows, a mark of 3 moves rows 3 and 4 into the tail; a mark of 9 is clamped to 5 and
    // moves none.
    const int first = std::clamp(mark.rows, 0, count());
    // The copies are the only step that can fail; the book changes after all three exist.
    tail.rows[0] = names.copyRows(first);
    tail.rows[1] = numbers.copyRows(first);
    tail.rows[2] = comments.copyRows(first);
    try {
        tail.ids.assign(m_ids.begin() + first, m_ids.end());
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    m_ids.resize(static_cast<std::size_t>(first));
    names.truncateRows(first);
    numbers.truncateRows(first);
    comments.truncateRows(first);
    // The texts are released last, when the rows that refer to them have already left the lists.
    tail.texts = m_store->release(mark.textEnd);
    return tail;
}

void Book::restoreTail(Tail &&tail)
{
    // This comes before anything is taken out of the tail, so if it throws, the tail is still
    // whole and the book has no new rows.
    reserveRows(static_cast<qsizetype>(tail.rows[0].size()));
    m_store->restore(std::move(tail.texts));
    m_ids.insert(m_ids.end(), tail.ids.begin(), tail.ids.end()); // room reserved
    // Swapping with an empty vector gives the memory back at once, which clear() would not do; the
    // tail object itself belongs to the caller and may live on.
    std::vector<RecordId>().swap(tail.ids);
    names.appendRows(tail.rows[0]);
    numbers.appendRows(tail.rows[1]);
    comments.appendRows(tail.rows[2]);
    for (auto &r : tail.rows)
        std::vector<TextRef>().swap(r);
}

std::uint64_t Book::Contents::bytes() const
{
    return (store ? store->size() : 0) + rowBytes(rows) + idBytes(ids);
}

// The new store is made first because it is the step that can fail; after the swap the local holds
// the old contents, despite its name.
Book::Contents Book::takeAll()
{
    Contents empty;
    try {
        empty.store = std::make_shared<TextStore>();
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    swapContents(empty);
    return empty;
}

// Calling this twice with the same contents puts the book back. contents.store must not be null,
// because the book uses m_store without checking. The store is exchanged first, so that the lists
// receive it together with the rows that refer to it.
void Book::swapContents(Contents &contents) noexcept
{
    m_store.swap(contents.store);
    m_ids.swap(contents.ids);
    // Identities given out elsewhere (a synced book made beside this one) stay taken.
    for (const RecordId &id : m_ids)
        m_lastSerial = std::max<std::uint32_t>(m_lastSerial, id.serial);
    names.swapRows(contents.rows[0], m_store);
    numbers.swapRows(contents.rows[1], m_store);
    comments.swapRows(contents.rows[2], m_store);
}

void Book::clear()
{
    Contents old = takeAll();
    (void)old; // dropped here, with every text
}

// Forward, new row k takes old row order[k]; inverse, row k goes back to row order[k]. With rows A
// B C and order 2 0 1, forward gives C A B, and inverse turns that into A B C again. The order
// must hold each row number from 0 to n - 1 exactly once.
void Book::permute(const std::vector<std::uint32_t> &order, bool inverse)
{
    const std::size_t n = static_cast<std::size_t>(count());
    if (order.size() != n)
        throw ListFailure::unableToInsert();
    RecordList *const lists[3] = {&names, &numbers, &comments};
    std::array<std::vector<TextRef>, 3> moved;
    std::vector<RecordId> movedIds;
    try {
        for (auto &m : moved)
            m.resize(n);
        movedIds.resize(n);
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (inverse)
            movedIds[order[k]] = m_ids[k];
        else
            movedIds[k] = m_ids[order[k]];
    }
    m_ids.swap(movedIds);
    for (int l = 0; l < 3; ++l) {
        for (std::size_t k = 0; k < n; ++k) {
            if (inverse)
                moved[l][order[k]] = lists[l]->ref(static_cast<int>(k));
            else
                moved[l][k] = lists[l]->ref(static_cast<int>(order[k]));
        }
    }
    // The lists are exchanged only after all three new columns are filled. The store stays the
    // same, since only references have moved.
    for (int l = 0; l < 3; ++l)
        lists[l]->swapRows(moved[l], m_store);
}

void Book::reorder(const std::vector<std::uint32_t> &order)
{
    permute(order, false);
}

// Undoes reorder when given the same order, so callers need not compute an inverse.
void Book::unorder(const std::vector<std::uint32_t> &order)
{
    permute(order, true);
}

// The store is counted once, although all three lists share it.
std::uint64_t Book::bytes() const
{
    return m_store->size() + names.rowBytes() + numbers.rowBytes() + comments.rowBytes() +
           idBytes(m_ids);
}
