// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileio/failures.h"
#include "book/recordlist.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/// Where one record's three texts lie in the book's text store.
struct RecordRefs
{
    TextRef name;
    TextRef number;
    TextRef comment;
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
    /// Where the texts of record @p i (which exists) lie.
    RecordRefs record(int i) const { return {names.ref(i), numbers.ref(i), comments.ref(i)}; }
    /// Copies three texts into the book's store, ready for insertRecord or replaceRecord.
    /// Throws ListFailure "Unable to insert a line" when the store is full.
    RecordRefs storeTexts(QByteArrayView name, QByteArrayView number, QByteArrayView comment);
    /// Appends a record and returns its row. Throws ListFailure "Unable to insert a line".
    int addRecord(QByteArrayView name, QByteArrayView number, QByteArrayView comment);
    /// Inserts record @p r before row @p i (i == count() appends); the rows from i on move
    /// down. Throws ListFailure "Unable to insert a line" for a row outside 0 … count() or
    /// when the lists cannot take one more row. Inverse: removeRecord(i).
    void insertRecord(int i, const RecordRefs &r);
    /// Record @p i becomes @p r in its row; returns what it was (the inverse's argument).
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
    /// three lists, all or nothing: @p fill receives three arrays of n entries to fill.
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
};

template <typename Fill> void Book::appendBlock(const QByteArray &block, qsizetype n, Fill fill)
{
    if (n == 0)
        return;
    if (!m_store->canAdopt(block.size()))
        throw ListFailure::unableToInsert();
    reserveRows(n);
    const std::uint32_t base = m_store->adopt(block);
    names.beginAppend(n);
    numbers.beginAppend(n);
    comments.beginAppend(n);
    fill(base, [this](TextRef name, TextRef number, TextRef comment) noexcept {
        names.appendRow(name);
        numbers.appendRow(number);
        comments.appendRow(comment);
    });
    names.endAppend();
    numbers.endAppend();
    comments.endAppend();
}
