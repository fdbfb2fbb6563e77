// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "failures.h"
#include "recordlist.h"

#include <QByteArray>

#include <memory>

/// The phone book: three parallel lists whose row i together is record i, and the two
/// values that tie them to the entry fields. The three lists always have the same number
/// of rows.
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

    /// Appends the records given by @p n rows of text references into @p block to all
    /// three lists, all or nothing: @p fill receives three arrays of n entries to fill.
    /// Throws ListFailure "Unable to insert a line" (nothing appended) when they do not fit.
    template <typename Fill> void appendBlock(const QByteArray &block, qsizetype n, Fill fill);

    /// Removes every record and the texts behind them.
    void clear();

    const std::shared_ptr<TextStore> &store() const { return m_store; }

private:
    std::shared_ptr<TextStore> m_store;
};

template <typename Fill> void Book::appendBlock(const QByteArray &block, qsizetype n, Fill fill)
{
    if (n == 0)
        return;
    if (!m_store->canAdopt(block.size()))
        throw ListFailure::unableToInsert();
    names.reserveRows(n);
    numbers.reserveRows(n);
    comments.reserveRows(n);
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
