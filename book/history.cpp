// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/history.h"

#include <new>

namespace {

/// Add, change and delete: one record and where its texts lie.
class RecordStep final : public UndoStep
{
public:
    // An add leaves before empty and a delete leaves after empty; undo and redo read only the side
    // that their kind fills.
    RecordStep(Kind kind, int row, const RecordRefs &before, const RecordRefs &after)
        : UndoStep(kind), m_row(row), m_before(before), m_after(after)
    {
    }

    int undo(Book &book) override
    {
        switch (kind()) {
        case Kind::Add:
            book.removeRecord(m_row);
            return -1;
        case Kind::Delete:
            // The record goes back to the row it had, from its references alone: its texts never
            // left the book's store.
            book.insertRecord(m_row, m_before);
            return m_row;
        default:
            // Change is the one kind left for the default, since only added, changed and deleted
            // build this step.
            book.replaceRecord(m_row, m_before);
            return m_row;
        }
    }

    int redo(Book &book) override
    {
        switch (kind()) {
        case Kind::Add:
            book.insertRecord(m_row, m_after);
            return m_row;
        case Kind::Delete:
            book.removeRecord(m_row);
            return -1;
        default:
            book.replaceRecord(m_row, m_after);
            return m_row;
        }
    }

    // A fixed size, because the texts behind the references belong to the book's store and are not
    // counted here.
    std::uint64_t bytes() const override { return sizeof(*this); }

private:
    // The row as it was when the step was made. It fits the book only while steps are undone and
    // redone strictly in turn.
    int m_row;
    RecordRefs m_before;
    RecordRefs m_after;
};

/// A step that changes the book's file too: New and Load.
class FileStep : public UndoStep
{
public:
    FileStep(Kind kind, const FileState &before, const FileState &after)
        : UndoStep(kind), m_before(before), m_after(after)
    {
    }
    const FileState *fileBefore() const override { return &m_before; }
    const FileState *fileAfter() const override { return &m_after; }

protected:
    std::uint64_t fileBytes() const
    {
        const qsizetype chars = m_before.BookFileName.capacity() + m_before.syncedWith.capacity() +
                                m_after.BookFileName.capacity() + m_after.syncedWith.capacity();
        return sizeof(FileState) * 2 + static_cast<std::uint64_t>(chars) * sizeof(QChar);
    }

private:
    FileState m_before;
    FileState m_after;
};

/// New and a sync: the other book's records and texts, moved here whole. Undo and redo
/// exchange them with the book's, so neither copies a record.
class ExchangedStep final : public FileStep
{
public:
    ExchangedStep(Kind kind, Book::Contents &&other, const FileState &before,
                  const FileState &after)
        : FileStep(kind, before, after), m_other(std::move(other))
    {
    }
    int undo(Book &book) override
    {
        // One swap serves both directions: a second one restores what the first exchanged. The
        // step's size changes with it, as it then holds the other book.
        book.swapContents(m_other);
        return -1;
    }
    int redo(Book &book) override
    {
        book.swapContents(m_other);
        return -1;
    }
    std::uint64_t bytes() const override { return sizeof(*this) + fileBytes() + m_other.bytes(); }

private:
    Book::Contents m_other; // the book the book's records are not: the old one while done
};

/// Load and import: the records after the mark came in. Undone, they and their texts wait
/// here to come back.
class AppendedStep final : public FileStep
{
public:
    AppendedStep(Kind kind, const Book::Mark &mark, const FileState &before, const FileState &after,
                 bool changesFile)
        : FileStep(kind, before, after), m_mark(mark), m_changesFile(changesFile)
    {
    }
    int undo(Book &book) override
    {
        // The cut records must be kept here, since redo has no other source for them.
        m_tail = book.truncate(m_mark);
        return -1;
    }
    int redo(Book &book) override
    {
        // Asked before the move below, which gives the tail away.
        const bool any = !m_tail.rows[0].empty();
        book.restoreTail(std::move(m_tail));
        m_tail = {};
        // The first record to come back: with 40 rows at the mark, that is row 40, counting from
        // 0.
        return any ? m_mark.rows : -1;
    }
    std::uint64_t bytes() const override { return sizeof(*this) + fileBytes() + m_tail.bytes(); }
    const FileState *fileBefore() const override
    {
        // A null answer tells the caller that the book's file stays as it is, though both states
        // are still stored.
        return m_changesFile ? FileStep::fileBefore() : nullptr;
    }
    const FileState *fileAfter() const override
    {
        return m_changesFile ? FileStep::fileAfter() : nullptr;
    }

private:
    Book::Mark m_mark;
    Book::Tail m_tail;
    bool m_changesFile;
};

/// The sort: the order it gave, four bytes a record.
class SortedStep final : public UndoStep
{
public:
    explicit SortedStep(std::vector<std::uint32_t> &&order)
        : UndoStep(Kind::Sort), m_order(std::move(order))
    {
    }
    int undo(Book &book) override
    {
        // The inverse of reorder. With order {2, 0, 1}, redo turns A B C into C A B, and this
        // gives A B C again.
        book.unorder(m_order);
        return -1;
    }
    int redo(Book &book) override
    {
        book.reorder(m_order);
        return -1;
    }
    std::uint64_t bytes() const override
    {
        return sizeof(*this) + m_order.capacity() * sizeof(std::uint32_t);
    }

private:
    std::vector<std::uint32_t> m_order;
};

template <typename Step, typename... Args> std::unique_ptr<UndoStep> make(Args &&...args)
{
    // Callers see running out of memory as a ListFailure. The allocation comes before the
    // constructor runs, so contents or an order passed as an rvalue are not yet moved from when it
    // fails.
    try {
        return std::make_unique<Step>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
}

} // namespace

std::unique_ptr<UndoStep> UndoStep::added(int row, const RecordRefs &r)
{
    return make<RecordStep>(Kind::Add, row, RecordRefs{}, r);
}

std::unique_ptr<UndoStep> UndoStep::changed(int row, const RecordRefs &before,
                                            const RecordRefs &after)
{
    return make<RecordStep>(Kind::Change, row, before, after);
}

std::unique_ptr<UndoStep> UndoStep::deleted(int row, const RecordRefs &r)
{
    return make<RecordStep>(Kind::Delete, row, r, RecordRefs{});
}

std::unique_ptr<UndoStep> UndoStep::emptied(const FileState &before, const FileState &after)
{
    // Redo swaps this into the book, so it brings a text store of its own, and the old store
    // leaves with the old records.
    Book::Contents empty;
    try {
        empty.store = std::make_shared<TextStore>();
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    return make<ExchangedStep>(Kind::New, std::move(empty), before, after);
}

std::unique_ptr<UndoStep> UndoStep::exchanged(Kind kind, Book::Contents &&other,
                                              const FileState &before, const FileState &after)
{
    return make<ExchangedStep>(kind, std::move(other), before, after);
}

std::unique_ptr<UndoStep> UndoStep::appended(Kind kind, const Book::Mark &mark,
                                             const FileState &before, const FileState &after)
{
    // Of the kinds passed here, only a load reports a change of the book's file.
    return make<AppendedStep>(kind, mark, before, after, kind == Kind::Load);
}

std::unique_ptr<UndoStep> UndoStep::sorted(std::vector<std::uint32_t> &&order)
{
    return make<SortedStep>(std::move(order));
}

void UndoHistory::push(std::unique_ptr<UndoStep> &&step, std::uint64_t bookBytes)
{
    try {
        // Done first, as the one step that may run out of memory: if it throws, neither the list
        // nor the counts have changed.
        m_steps.push_back(std::move(step));
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    // The steps undone before go, and with them what they kept.
    while (m_steps.size() - 1 > m_done) {
        // With 5 steps of which 3 are done, the push makes 6; the steps at index 3 and 4 go, and
        // the new one ends at index 3. The size is taken off while the step still exists.
        m_bytes -= m_steps[m_done]->bytes();
        m_steps.erase(m_steps.begin() + static_cast<std::ptrdiff_t>(m_done));
    }
    m_bytes += m_steps.back()->bytes();
    m_done = m_steps.size();
    trim(bookBytes);
}

void UndoHistory::trim(std::uint64_t bookBytes)
{
    const auto tooMuch = [&] {
        // For a book of 5 MiB, a history of 6.5 MiB is cut whatever its length, one of 5.5 MiB
        // only while it has more than 1000 steps, and one of 5 MiB not at all.
        return m_bytes > bookBytes + kAllowance ||
               (m_steps.size() > kMinSteps && m_bytes > bookBytes);
    };
    // The newest step survives even when it alone is too big. The test of m_done keeps the
    // decrement below from wrapping past zero.
    while (m_steps.size() > 1 && m_done > 0 && tooMuch()) {
        m_bytes -= m_steps.front()->bytes();
        m_steps.pop_front();
        --m_done;
    }
}

UndoHistory::Outcome UndoHistory::undo(Book &book)
{
    if (!canUndo())
        return {};
    UndoStep *step = m_steps[m_done - 1].get();
    const std::uint64_t before = step->bytes();
    const int row = step->undo(book);
    // Measured again because undoing can move records into or out of the step. Nothing is trimmed
    // here, so the total may pass the limits until the next push.
    m_bytes = m_bytes - before + step->bytes();
    // Reached only if the step did not throw, so a failed undo stays the next one to undo.
    --m_done;
    // The history still owns the step; the pointer is good until a push, or clear, drops it.
    return {step, row};
}

UndoHistory::Outcome UndoHistory::redo(Book &book)
{
    if (!canRedo())
        return {};
    // The first undone step sits at m_done, just after the last one done.
    UndoStep *step = m_steps[m_done].get();
    const std::uint64_t before = step->bytes();
    const int row = step->redo(book);
    m_bytes = m_bytes - before + step->bytes();
    ++m_done;
    return {step, row};
}

void UndoHistory::clear()
{
    m_steps.clear();
    m_done = 0;
    m_bytes = 0;
}
