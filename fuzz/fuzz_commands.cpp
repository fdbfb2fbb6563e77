// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's commands and the list operations in any order, on any texts. A command
// may fail (a row outside the list), but then only where the rules say it may, and never at
// the price of a record: after every step the three lists are in step, every selection is a
// row or none, IndexOf and the search find what a plain scan finds, and the rows are what
// the step may leave.
//
// Every command can be undone and done again: after each undo or redo the rows are those the
// command found or left, and at the end undoing every step gives back the book the steps
// started from, byte for byte, and redoing them all the book they made.
//
// Input: a sequence of steps. Each begins with one byte naming the operation (see Op),
// followed by what the operation needs: a row or a choice as one byte each, a text as a
// length byte (0-7) and that many letter bytes (a byte from 0xF0 up takes the next byte as
// it is). After each step, one text and one row to look up with IndexOf.

#include "book/book.h"
#include "book/collation.h"
#include "book/text.h"
#include "commands/mainstate.h"
#include "fileio/failures.h"
#include "fuzz/fuzzsupport.h"

#include <QAbstractItemModelTester>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using fuzz::check;
using fuzz::difference;
using fuzz::Row;
using fuzz::Rows;
using Field = MainState::Field;

namespace {

/// The fuzz input read from the front, one byte at a time; past its end every byte is 0.
class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    /// A number from @p low to @p high.
    int number(int low, int high) { return low + byte() % (high - low + 1); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

enum class Op : std::uint8_t
{
    SetEntry,      // field, text
    PickName,      // row: the user selects it in the names list
    PickNumber,    // row: the user selects it in the numbers list
    AddOrChange,   //
    Delete,        //
    New,           //
    SearchNames,   // text
    SearchNumbers, // text
    InsertRow,     // row, three texts: into the three lists
    RemoveRow,     // row: from the three lists
    SetItemIndex,  // list, row
    AlignLists,    // row
    SaveAndLoad,   // Save as, then Load the same file: the book twice
    Undo,          //
    Redo,          //
    Sort,          // by name
    Count
};

constexpr int kMaxSteps = 256;
// Save and load doubles the book; past this it is not worth the time.
constexpr int kMaxRowsToDouble = 512;

/// Texts drawn mostly from a few letters in both cases (Latin and Cyrillic, Ё and ё
/// included) so that equal-ignoring-case names and shared prefixes are common.
QByteArray consumeText(Input &in)
{
    static constexpr std::array<char, 16> kLetters = {
        'a',          'A',          'b',          'B',          '\xC0' /*А*/, '\xE0' /*а*/,
        '\xC1' /*Б*/, '\xE1' /*б*/, '\xA8' /*Ё*/, '\xB8' /*ё*/, '1',          '+',
        ' ',          '\0',         '\x98',       '\xFF'};
    const int length = in.number(0, 7);
    QByteArray t;
    for (int i = 0; i < length && !in.atEnd(); ++i) {
        const std::uint8_t b = in.byte();
        t.append(b < 0xF0 ? kLetters[b % kLetters.size()] : static_cast<char>(in.byte()));
    }
    return t;
}

/// A row number around the list: -2 up to count + 1, so both edges and beyond are tried.
int consumeRow(Input &in, int count)
{
    return in.number(-2, count + 1);
}

/// @p t with the case of every Latin and Cyrillic letter turned round.
QByteArray otherCase(QByteArray t)
{
    for (char &c : t) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))
            c = static_cast<char>(b ^ 0x20);
        else if (b >= 0xC0)
            c = static_cast<char>(b ^ 0x20);
        else if (b == 0xA8 || b == 0xB8)
            c = static_cast<char>(b ^ 0x10);
    }
    return t;
}

int indexOfByScan(const RecordList &list, const QByteArray &t)
{
    for (int i = 0; i < list.count(); ++i) {
        if (text::equalsIgnoringCase(list.itemView(i), t))
            return i;
    }
    return -1;
}

/// The select-string search by a plain scan: the rows after @p start, then from the top
/// round to @p start itself.
int searchByScan(const RecordList &list, int start, const QByteArray &prefix)
{
    const int n = list.count();
    const int first = start >= 0 && start < n ? start + 1 : 0;
    for (int step = 0; step < n; ++step) {
        const int row = (first + step) % n;
        if (text::startsWithIgnoringCase(list.itemView(row), prefix))
            return row;
    }
    return -1;
}

Rows without(Rows rows, int i)
{
    rows.removeAt(i);
    return rows;
}

Rows with(Rows rows, int i, const Row &row)
{
    rows.insert(i, row);
    return rows;
}

bool holdsLineEnds(const Rows &rows)
{
    for (const Row &r : rows) {
        for (const QByteArray *t : {&r.name, &r.number, &r.comment}) {
            if (t->contains('\r') || t->contains('\x1a'))
                return true;
        }
    }
    return false;
}

class Run
{
public:
    Run()
    {
        for (RecordList *list : lists())
            m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
                list, QAbstractItemModelTester::FailureReportingMode::Fatal));
        m_states.push_back({});
    }

    /// Undoes every step, which must give back the book the steps started from, and does
    /// every step again, those undone before included, which must give the book they made.
    void undoAndRedoAll()
    {
        while (m_state.canUndo())
            m_state.undo();
        checkRows(m_states.front(), "undoing every step");
        std::size_t redone = 0;
        while (m_state.canRedo() && redone++ <= m_states.size())
            m_state.redo();
        check(m_state.history().done() + 1 == m_states.size(), "not every step could be redone");
        checkRows(m_states.back(), "redoing every step");
    }

    void step(Input &in)
    {
        const auto op = static_cast<Op>(in.byte() % static_cast<int>(Op::Count));
        Book &book = m_state.book;
        const Rows before = fuzz::rowsOf(book);
        const int n = book.count();
        const std::size_t stepsBefore = m_state.history().size();
        const std::size_t doneBefore = m_state.history().done();
        // A marker, so that a step's own status message can be told apart.
        m_state.setStatusText(QStringLiteral("-"));
        std::optional<std::string> failure;
        auto attempt = [&](auto &&action) {
            try {
                action();
            } catch (const Failure &e) {
                failure = e.what();
            }
        };
        auto mustNotFail = [&](const char *what) { check(!failure, what, failure.value_or("")); };

        switch (op) {
        case Op::SetEntry: {
            const auto field = static_cast<Field>(in.number(0, 2));
            const QByteArray t = consumeText(in);
            m_state.setEntryText(field, t);
            check(m_state.entryText(field) == t, "an entry field did not take its text");
            break;
        }
        case Op::PickName:
        case Op::PickNumber: {
            RecordList &list = op == Op::PickName ? book.names : book.numbers;
            list.setItemIndex(consumeRow(in, n));
            const int row = list.itemIndex();
            attempt([&] { m_state.pick(list); });
            checkRows(before, "pick");
            check(book.RecordIndex == row, "pick did not make the selected row current");
            checkAllSelect(row, "pick");
            if (row < 0) {
                check(failure == "List index out of bounds (-1)", "pick without a selection",
                      failure.value_or("no failure"));
                break;
            }
            mustNotFail("pick of a selected row failed");
            check(entries() == before[row], "pick did not fill the fields from the row");
            check(book.PickedName == before[row].name, "pick did not remember the name");
            check(m_state.deleteEnabled(), "pick did not enable Delete");
            break;
        }
        case Op::AddOrChange: {
            const Row typed = entries();
            const int current = book.RecordIndex;
            attempt([&] { m_state.addOrChange(); });
            check(!m_state.deleteEnabled(), "Add or change left Delete enabled");
            if (failure) {
                // Only the current record's name can be out of reach, and then nothing moved.
                check(current < 0 || current >= n, "Add or change failed on a row that exists",
                      *failure);
                check(*failure == "List index out of bounds (" + std::to_string(current) + ")",
                      "Add or change failed with the wrong text", *failure);
                checkRows(before, "failed Add or change");
                break;
            }
            const QString status = m_state.statusText();
            if (status == QStringLiteral("Запись изменена")) {
                check(current >= 0 && current < n, "changed a record that is not there");
                checkRows(with(without(before, current), current, typed), "change");
            } else if (status == QStringLiteral("Запись добавлена")) {
                check(!typed.name.isEmpty() && !typed.number.isEmpty(),
                      "added a record without name or number");
                checkRows(before + Rows{typed}, "add");
            } else {
                check(status == QStringLiteral("-"), "Add or change wrote an unknown status");
                checkRows(before, "Add or change that did nothing");
            }
            if (status != QStringLiteral("-")) {
                check(book.RecordIndex == indexOfByScan(book.names, typed.name),
                      "after Add or change the current row is not the first of that name");
                checkAllSelect(book.RecordIndex, "Add or change");
            }
            if (status == QStringLiteral("-"))
                check(entries() == typed, "Add or change threw away what was typed");
            else
                check(entries() == Row{}, "Add or change left text in the fields");
            break;
        }
        case Op::Delete: {
            const int current = book.RecordIndex;
            attempt([&] { m_state.deleteRecord(); });
            mustNotFail("Delete failed");
            checkRows(current >= 0 && current < n ? without(before, current) : before, "Delete");
            check(book.RecordIndex == current, "Delete moved RecordIndex");
            check(!m_state.deleteEnabled(), "Delete left itself enabled");
            check(entries() == Row{}, "Delete left text in the fields");
            break;
        }
        case Op::New:
            attempt([&] { m_state.newBook(); });
            mustNotFail("New failed");
            checkRows({}, "New");
            checkAllSelect(-1, "New");
            check(book.store()->size() == 0, "New kept the texts of the old book");
            check(!m_state.saveEnabled() && !m_state.deleteEnabled(),
                  "New left Save or Delete enabled");
            check(entries() == Row{}, "New left text in the fields");
            break;
        case Op::SearchNames:
        case Op::SearchNumbers: {
            const bool names = op == Op::SearchNames;
            const RecordList &list = names ? book.names : book.numbers;
            const QByteArray prefix = consumeText(in);
            const int want = searchByScan(list, list.itemIndex(), prefix);
            const Row fields = entries();
            const QByteArray picked = book.PickedName;
            const bool deleteEnabled = m_state.deleteEnabled();
            attempt([&] {
                m_state.search(names ? MainState::SearchedList::Names
                                     : MainState::SearchedList::Numbers,
                               prefix);
            });
            mustNotFail("a search failed");
            checkRows(before, "search");
            check(book.RecordIndex == want, "the search found another row than a scan",
                  std::to_string(book.RecordIndex) + " instead of " + std::to_string(want));
            checkAllSelect(want, "search");
            for (const RecordList *l : lists())
                check(l->topIndex() == want, "the search did not scroll every list to its row");
            check(entries() == fields && book.PickedName == picked &&
                      m_state.deleteEnabled() == deleteEnabled,
                  "the search touched the fields, PickedName or Delete");
            check(m_state.statusText() == QStringLiteral("-"), "the search wrote a status");
            break;
        }
        case Op::InsertRow: {
            const int at = consumeRow(in, n);
            const Row row{consumeText(in), consumeText(in), consumeText(in)};
            const std::array<QByteArray, 3> selected = selectedTexts();
            attempt(
                [&] { book.insertRecord(at, book.storeTexts(row.name, row.number, row.comment)); });
            forgetSteps(); // the book changed outside the commands
            if (at < 0 || at > n) {
                check(failure == "Unable to insert a line", "inserting outside the list",
                      failure.value_or("no failure"));
                checkRows(before, "failed insert");
                break;
            }
            mustNotFail("inserting into the list failed");
            checkRows(with(before, at, row), "insert");
            check(selectedTexts() == selected, "an insert moved a selection off its text");
            break;
        }
        case Op::RemoveRow: {
            const int at = consumeRow(in, n);
            std::array<QByteArray, 3> selected = selectedTexts();
            std::array<bool, 3> loses{};
            for (std::size_t i = 0; i < 3; ++i)
                loses[i] = lists()[i]->itemIndex() == at;
            attempt([&] { book.removeRecord(at); });
            forgetSteps();
            mustNotFail("removing a row failed");
            checkRows(at >= 0 && at < n ? without(before, at) : before, "remove");
            const std::array<QByteArray, 3> after = selectedTexts();
            for (std::size_t i = 0; i < 3; ++i) {
                if (at >= 0 && at < n && loses[i])
                    check(lists()[i]->itemIndex() == -1,
                          "removing the selected row kept a selection");
                else
                    check(after[i] == selected[i], "a remove moved a selection off its text");
            }
            break;
        }
        case Op::SetItemIndex: {
            RecordList &list = *lists()[static_cast<std::size_t>(in.number(0, 2))];
            const int row = consumeRow(in, n);
            list.setItemIndex(row);
            check(list.itemIndex() == (row >= 0 && row < n ? row : -1), "ItemIndex := row");
            checkRows(before, "ItemIndex := row");
            break;
        }
        case Op::AlignLists: {
            const int row = consumeRow(in, n);
            book.AlignLists(row);
            checkAllSelect(row >= 0 && row < n ? row : -1, "AlignLists");
            for (const RecordList *l : lists())
                check(l->topIndex() == row, "AlignLists did not scroll every list");
            checkRows(before, "AlignLists");
            break;
        }
        case Op::SaveAndLoad: {
            if (n > kMaxRowsToDouble)
                break;
            const QString path = fuzz::ScratchFolder::instance().filePath("book.tlx");
            attempt([&] {
                m_state.saveAs(path);
                m_state.load(path);
            });
            mustNotFail("saving or loading a book in a scratch folder failed");
            check(m_state.saveEnabled() && m_state.BookFileName == path,
                  "Save as and Load did not set Save and the file");
            check(m_state.statusText() == QStringLiteral("База загружена"), "Load did not report");
            const Rows after = fuzz::rowsOf(book);
            check(after.mid(0, n) == before, "Load changed the rows it found",
                  difference(after.mid(0, n), before));
            // Texts that hold a CR or a byte 26 cannot come back the same (only list
            // operations put them there; the entry fields never take them).
            if (!holdsLineEnds(before))
                checkRows(before + before, "Load after Save as");
            break;
        }
        case Op::Undo:
        case Op::Redo: {
            const bool undo = op == Op::Undo;
            const bool could = undo ? m_state.canUndo() : m_state.canRedo();
            const Row fields = entries();
            attempt([&] { undo ? m_state.undo() : m_state.redo(); });
            mustNotFail(undo ? "Undo failed" : "Redo failed");
            if (!could) {
                checkRows(before, "undo or redo with nothing to do");
                check(entries() == fields && m_state.statusText() == QStringLiteral("-"),
                      "undo or redo with nothing to do changed the window");
                break;
            }
            checkRows(m_states[m_state.history().done()], undo ? "Undo" : "Redo");
            check(entries() == Row{} && !m_state.deleteEnabled(),
                  "undo or redo left text in the fields or Delete enabled");
            const int row = book.RecordIndex;
            check(row >= -1 && row < book.count(),
                  "undo or redo made a row current that is not there");
            checkAllSelect(row, "undo or redo");
            break;
        }
        case Op::Sort: {
            Rows sorted = before;
            const NameCollation &collation = NameCollation::russian();
            std::stable_sort(sorted.begin(), sorted.end(), [&](const Row &a, const Row &b) {
                return collation.compare(a.name, b.name) < 0;
            });
            attempt([&] { m_state.sortByName(); });
            mustNotFail("sort failed");
            checkRows(sorted, "sort");
            checkAllSelect(-1, "sort");
            break;
        }
        case Op::Count:
            break;
        }
        noteStep(op, stepsBefore, doneBefore);
        checkInvariants(in);
    }

private:
    /// After step @p op, which found the history at @p sizeBefore steps with @p doneBefore
    /// done: a command that made a step has its rows kept, as what redoing it gives.
    void noteStep(Op op, std::size_t sizeBefore, std::size_t doneBefore)
    {
        const UndoHistory &h = m_state.history();
        if (op == Op::InsertRow || op == Op::RemoveRow)
            return; // the history began again
        if (op == Op::Undo || op == Op::Redo) {
            check(h.size() == sizeBefore, "undo or redo changed the number of steps");
            return;
        }
        if (h.size() == sizeBefore && h.done() == doneBefore)
            return; // no step: the command changed nothing
        check(h.done() == doneBefore + 1 && h.size() == h.done(),
              "a command made other than one step, or kept steps to redo");
        m_states.resize(doneBefore + 1);
        m_states.push_back(fuzz::rowsOf(m_state.book));
    }
    void forgetSteps()
    {
        m_state.forgetHistory();
        m_states.assign(1, fuzz::rowsOf(m_state.book));
    }

    std::array<RecordList *, 3> lists()
    {
        return {&m_state.book.names, &m_state.book.numbers, &m_state.book.comments};
    }
    Row entries() const
    {
        return {m_state.entryText(Field::Name), m_state.entryText(Field::Number),
                m_state.entryText(Field::Comment)};
    }
    std::array<QByteArray, 3> selectedTexts()
    {
        std::array<QByteArray, 3> out;
        for (std::size_t i = 0; i < 3; ++i) {
            const RecordList &l = *lists()[i];
            out[i] =
                l.itemIndex() >= 0 ? l.itemView(l.itemIndex()).toByteArray() : QByteArray("<none>");
        }
        return out;
    }
    void checkRows(const Rows &want, const char *step) const
    {
        const Rows got = fuzz::rowsOf(m_state.book);
        check(got == want, step, "rows not as the step leaves them: " + difference(got, want));
    }
    void checkAllSelect(int row, const char *step)
    {
        for (const RecordList *l : lists())
            check(l->itemIndex() == row, step, "a list does not select row " + std::to_string(row));
    }

    void checkInvariants(Input &in)
    {
        const Book &book = m_state.book;
        const int n = book.names.count();
        check(book.numbers.count() == n && book.comments.count() == n,
              "the three lists differ in length");
        for (const RecordList *l : lists())
            check(l->itemIndex() >= -1 && l->itemIndex() < n, "a selection outside the list");
        // IndexOf against a plain scan, for the texts a command would look up and a few more.
        std::vector<QByteArray> probes = {m_state.entryText(Field::Name), book.PickedName,
                                          otherCase(book.PickedName), consumeText(in)};
        if (n > 0) {
            const int row = consumeRow(in, n);
            const QByteArray t = book.names.itemView(std::clamp(row, 0, n - 1)).toByteArray();
            probes.push_back(t);
            probes.push_back(otherCase(t));
        }
        for (const QByteArray &p : probes) {
            const int got = book.names.indexOf(p);
            const int want = indexOfByScan(book.names, p);
            check(got == want, "IndexOf differs from a scan",
                  std::to_string(got) + " instead of " + std::to_string(want));
        }
    }

    MainState m_state;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
    /// The rows after each step done or undone since the history began: m_states[k] after
    /// k steps.
    std::vector<Rows> m_states;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in(data, size);
    Run run;
    for (int steps = 0; steps < kMaxSteps && !in.atEnd(); ++steps)
        run.step(in);
    run.undoAndRedoAll();
    return 0;
}
