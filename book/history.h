// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/book.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

/// The book's file as the file commands leave it: what Save writes to, and whether it may.
struct FileState
{
    QString BookFileName;
    bool saveEnabled = false;
    /// The book file whose link's last sync the book comes from, "" for none.
    QString syncedWith;
    /// The linked book file whose book, as another program left it there, the book comes
    /// from, "" for none.
    QString otherProgramsBookIn;
    friend bool operator==(const FileState &, const FileState &) = default;
};

/// One command's change of the book, which can be undone and done again. A step keeps only
/// where the texts lie (they stay in the book's store) or, for a command that empties or
/// fills the book wholesale, the records it moved out of the book.
class UndoStep
{
public:
    /// The command a step comes from, as the status line names it.
    enum class Kind
    {
        Add,
        Change,
        Delete,
        New,
        Load,
        Import,
        Sort,
        Sync,
        Merge
    };

    virtual ~UndoStep() = default;
    Kind kind() const { return m_kind; }
    /// Undoes the step on @p book and returns the row of the record concerned, or -1 when
    /// none is left. Throws ListFailure, changing nothing, when memory runs out.
    virtual int undo(Book &book) = 0;
    /// Does the step again; returns as undo does.
    virtual int redo(Book &book) = 0;
    /// Memory the step holds.
    virtual std::uint64_t bytes() const = 0;
    /// The book's file before and after the step, for a step that changes it.
    virtual const FileState *fileBefore() const { return nullptr; }
    virtual const FileState *fileAfter() const { return nullptr; }

    /// The steps of the commands. A command makes its step first and then does it with
    /// redo, so that a step that cannot be made (memory) leaves the book untouched.
    static std::unique_ptr<UndoStep> added(int row, const RecordRefs &r);
    static std::unique_ptr<UndoStep> changed(int row, const RecordRefs &before,
                                             const RecordRefs &after);
    static std::unique_ptr<UndoStep> deleted(int row, const RecordRefs &r);
    /// New: an empty book for redo to exchange with the book's records; @p before and
    /// @p after are its file.
    static std::unique_ptr<UndoStep> emptied(const FileState &before, const FileState &after);
    /// A sync: @p other is the book as the sync left it, for redo to exchange with the
    /// book's records; @p before and @p after are its file.
    static std::unique_ptr<UndoStep> exchanged(Kind kind, Book::Contents &&other,
                                               const FileState &before, const FileState &after);
    /// Load or import: the records after @p mark came in (made after the fact: redo is
    /// for doing it again).
    static std::unique_ptr<UndoStep> appended(Kind kind, const Book::Mark &mark,
                                              const FileState &before, const FileState &after);
    /// The sort: row k took what row order[k] was.
    static std::unique_ptr<UndoStep> sorted(std::vector<std::uint32_t> &&order);
    /// A merge of the records in @p rows (sorted, at least two, @p before their texts) into
    /// @p after in the first row: that row replaced, the others removed.
    static std::unique_ptr<UndoStep>
    merged(std::vector<int> &&rows, std::vector<RecordRefs> &&before, const RecordRefs &after);

protected:
    explicit UndoStep(Kind kind) : m_kind(kind) {}

private:
    Kind m_kind;
};

/// The steps done and undone, oldest first. The oldest go when the history holds more
/// memory than the book itself plus kAllowance, or more than kMinSteps steps and more memory
/// than the book, so that the last kMinSteps record edits always stay; the last step stays
/// whatever it holds.
class UndoHistory
{
public:
    static constexpr std::size_t kMinSteps = 1000;
    static constexpr std::uint64_t kAllowance = std::uint64_t(1) << 20;

    /// A step undone or done again, and the row of its record (-1 when none is left).
    struct Outcome
    {
        const UndoStep *step = nullptr;
        int row = -1;
    };

    /// A new command's step: the steps undone before it can no longer be done again.
    /// @p bookBytes is what the book takes in memory now. Throws ListFailure when memory
    /// runs out, with the history as it was and @p step still the caller's.
    void push(std::unique_ptr<UndoStep> &&step, std::uint64_t bookBytes);
    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    /// Undoes the last step done on @p book (which must be the book the steps were done on).
    /// Throws ListFailure, with the book and the history as they were.
    Outcome undo(Book &book);
    /// Does the last step undone again; as undo.
    Outcome redo(Book &book);
    /// Forgets every step.
    void clear();

    std::size_t size() const { return m_steps.size(); }
    std::size_t done() const { return m_done; }
    std::uint64_t bytes() const { return m_bytes; }

private:
    void trim(std::uint64_t bookBytes);

    std::deque<std::unique_ptr<UndoStep>> m_steps;
    std::size_t m_done = 0; // m_steps[0 … m_done) are done, the rest undone
    std::uint64_t m_bytes = 0;
};
