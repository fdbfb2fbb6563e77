// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/recordlist.h"
#include "fileio/failures.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

/// Who a record is, whatever its texts: a serial that no other record of the book has had
/// (edits, the sort, undo and redo keep it; new records, loads and imports get new ones), and
/// whether it belongs to a vCard card. The rows of one card (the import's, a record added
/// right after them under their name, a synced card's) share their name's text in the store
/// as well, so that the export and the sync give them back as that one card. Four bytes a
/// row, held by the book beside its three lists.
struct RecordId
{
    std::uint32_t serial : 31 = 0;
    std::uint32_t fromCard : 1 = 0;
    friend bool operator==(const RecordId &, const RecordId &) = default;
};
static_assert(sizeof(RecordId) == 4);

/// Where one record's three texts lie in the book's text store, and who it is.
struct RecordRefs
{
    TextRef name;
    TextRef number;
    TextRef comment;
    RecordId id;
};

/// The phone book: three parallel lists whose row i together is record i, and the two
/// values that tie them to the entry fields. The three lists always have the same number
/// of rows: records change only through the operations below, each of which either does
/// all it says or, when it throws, changes nothing.
class Book
{
public:
    Book();
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

    RecordList names;
    RecordList numbers;
    RecordList comments;

    /// The row the commands treat as the current record; may be -1 or past the last row.
    int RecordIndex = 0;
    /// The name that the last Pick put into the name field.
    QByteArray PickedName;

    int count() const { return names.count(); }

    /// Lines the three lists up on row @p i: scrolls each so that the row is at the top,
    /// then selects it in each (-1 removes every selection).
    void AlignLists(int i);

    /// @name Single records
    /// @{
    /// Where the texts of record @p i (which exists) lie, and who it is.
    RecordRefs record(int i) const
    {
        return {names.ref(i), numbers.ref(i), comments.ref(i), m_ids[std::size_t(i)]};
    }
    /// Who record @p i (which exists) is.
    RecordId id(int i) const { return m_ids[std::size_t(i)]; }
    /// Who every record is, by row.
    const std::vector<RecordId> &ids() const { return m_ids; }
    /// Copies three texts into the book's store, ready for insertRecord or replaceRecord,
    /// with a new identity. Throws ListFailure "Unable to insert a line" when the store is
    /// full.
    RecordRefs storeTexts(QByteArrayView name, QByteArrayView number, QByteArrayView comment);
    /// A new record of the card of row @p row (which exists): its name's text, a new number
    /// and comment. Throws as storeTexts.
    RecordRefs storeInCard(int row, QByteArrayView number, QByteArrayView comment);
    /// True when rows @p a and @p b (which exist) are of one vCard card.
    bool sameCard(int a, int b) const
    {
        const TextRef x = names.ref(a);
        const TextRef y = names.ref(b);
        return id(a).fromCard && id(b).fromCard && x.start == y.start && x.length == y.length;
    }
    /// A serial no record of the book has had yet. Throws ListFailure "Unable to insert a
    /// line" once the 31-bit serials are used up.
    RecordId newId(bool fromCard = false);
    /// The records become @p ids, row by row (as many as there are rows), and no new
    /// identity will be one of them: a linked book loaded again gets back the identities
    /// its link kept. Returns false, changing nothing, when the count differs.
    bool adoptIds(const std::vector<RecordId> &ids) noexcept;
    /// Appends a record and returns its row. Throws ListFailure "Unable to insert a line".
    int addRecord(QByteArrayView name, QByteArrayView number, QByteArrayView comment);
    /// Inserts record @p r (with its identity) before row @p i (i == count() appends); the
    /// rows from i on move down. Throws ListFailure "Unable to insert a line" for a row outside 0 …
    /// count() or when the lists cannot take one more row. Inverse: removeRecord(i).
    void insertRecord(int i, const RecordRefs &r);
    /// Record @p i takes the texts of @p r in its row and stays who it was; returns what it
    /// was (the inverse's argument).
    /// Throws ListFailure "List index out of bounds (i)" for a row that is not there.
    RecordRefs replaceRecord(int i, const RecordRefs &r);
    /// Removes record @p i; the rows after it move up. A row outside the book removes
    /// nothing and returns false. Inverse: insertRecord(i, what record(i) was).
    bool removeRecord(int i) noexcept;
    /// @}

    /// @name Blocks of records
    /// @{
    /// The end of the book: its rows and the end of its texts.
    struct Mark
    {
        int rows = 0;
        std::uint64_t textEnd = 0;
    };
    Mark mark() const { return {count(), m_store->size()}; }
    /// Records and texts taken off the end of the book by truncate.
    struct Tail
    {
        std::array<std::vector<TextRef>, 3> rows;
        std::vector<RecordId> ids;
        TextStore::Tail texts;
        /// Bytes the tail holds.
        std::uint64_t bytes() const;
    };
    /// Takes every record after @p mark off the book, with the texts stored since, which
    /// gives the book back as it was at the mark. Throws ListFailure "Unable to insert a
    /// line" (nothing taken) when memory runs out. Inverse: restoreTail.
    Tail truncate(const Mark &mark);
    /// Puts back what truncate took, while the book still ends where truncate left it.
    /// Throws ListFailure "Unable to insert a line" (nothing put back) when memory runs out.
    void restoreTail(Tail &&tail);

    /// Appends the records given by @p n rows of text references into @p block to all
    /// three lists, all or nothing, each with a new identity: @p fill receives the block's
    /// offset and a function put(name, number, comment[, fromCard]) to call once a record
    /// (the records of one card share their name's text).
    /// Throws ListFailure "Unable to insert a line" (nothing appended) when they do not fit.
    /// Inverse: truncate(the mark before).
    template <typename Fill> void appendBlock(const QByteArray &block, qsizetype n, Fill fill);
    /// @}

    /// @name The whole book
    /// @{
    /// Every record of a book with the texts behind them, moved out of it.
    struct Contents
    {
        std::shared_ptr<TextStore> store;
        std::array<std::vector<TextRef>, 3> rows;
        std::vector<RecordId> ids;
        /// Bytes the records and texts hold.
        std::uint64_t bytes() const;
    };
    /// Moves every record and its texts out and leaves an empty book. Throws ListFailure
    /// "Unable to insert a line" (nothing moved) when memory runs out. Inverse: swapContents
    /// with what it returned.
    Contents takeAll();
    /// Exchanges the book's records and texts with @p contents; cannot fail.
    void swapContents(Contents &contents) noexcept;
    /// Removes every record and the texts behind them.
    void clear();

    /// Puts the rows in the order @p order gives: row k takes what row order[k] was.
    /// @p order holds each row once. Throws ListFailure "Unable to insert a line" (nothing
    /// moved) when memory runs out. Inverse: unorder(order).
    void reorder(const std::vector<std::uint32_t> &order);
    /// Undoes reorder(@p order).
    void unorder(const std::vector<std::uint32_t> &order);
    /// @}

    const std::shared_ptr<TextStore> &store() const { return m_store; }
    /// Bytes the records and their texts take in memory.
    std::uint64_t bytes() const;

private:
    void reserveRows(qsizetype extra);
    void permute(const std::vector<std::uint32_t> &order, bool inverse);

    std::shared_ptr<TextStore> m_store;
    std::vector<RecordId> m_ids; // by row, beside the three lists
    std::uint32_t m_lastSerial = 0;
    static constexpr std::uint32_t kLastSerial = 0x7fffffff;
};

template <typename Fill> void Book::appendBlock(const QByteArray &block, qsizetype n, Fill fill)
{
    if (n == 0)
        return;
    if (!m_store->canAdopt(block.size()))
        throw ListFailure::unableToInsert();
    reserveRows(n);
    if (std::uint64_t(m_lastSerial) + std::uint64_t(n) > kLastSerial)
        throw ListFailure::unableToInsert();
    const std::uint32_t base = m_store->adopt(block);
    names.beginAppend(n);
    numbers.beginAppend(n);
    comments.beginAppend(n);
    fill(base,
         [this](TextRef name, TextRef number, TextRef comment, bool fromCard = false) noexcept {
             names.appendRow(name);
             numbers.appendRow(number);
             comments.appendRow(comment);
             m_ids.push_back({++m_lastSerial, fromCard ? 1u : 0u});
         });
    names.endAppend();
    numbers.endAppend();
    comments.endAppend();
}
