// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/bookfile.h"
#include "book/history.h"
#include "commands/mainstate.h"
#include "tests/book/booktest.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Field = MainState::Field;
using Kind = UndoStep::Kind;

using namespace booktest;

char *toString(const FileState &f)
{
    // The returned buffer is allocated by QTest::toString and belongs to the caller; QCOMPARE
    // frees it after printing.
    return QTest::toString(f.BookFileName + (f.saveEnabled ? " (Save on)" : " (Save off)") +
                           (f.syncedWith.isEmpty() ? QString() : " synced with " + f.syncedWith));
}

namespace {

// The order is unsorted on purpose of the sort case: Пётр, Анна, иван becomes Анна, иван, Пётр,
// which also shows that the lower-case иван is not put after the capitals. The last comment is
// empty, so a record without one is covered too.
const Records kStart = {
    {cp("Пётр"), "112", cp("работа")}, {cp("Анна"), "+7-111", cp("сестра")}, {cp("иван"), "3", ""}};

/// A window state holding kStart, saved to a file of its own (so that Save is enabled and
/// the file name is set), with the model tester on each list.
struct Fixture
{
    // The member order matters: bookFile is built from dir, and the testers, declared after state,
    // are destroyed before the lists they watch.
    QTemporaryDir dir;
    MainState state;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    QString bookFile = dir.filePath("book.tlx");

    Fixture()
    {
        for (RecordList *l : {&state.book.names, &state.book.numbers, &state.book.comments})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                l, QAbstractItemModelTester::FailureReportingMode::QtTest));
        for (const auto &r : kStart)
            add(r[0], r[1], r[2]);
        state.saveAs(bookFile);
    }
    void type(const QByteArray &name, const QByteArray &number, const QByteArray &comment = {})
    {
        state.setEntryText(Field::Name, name);
        state.setEntryText(Field::Number, number);
        state.setEntryText(Field::Comment, comment);
    }
    void add(const QByteArray &name, const QByteArray &number, const QByteArray &comment = {})
    {
        type(name, number, comment);
        state.addOrChange();
    }
    void pick(int row)
    {
        state.book.names.setItemIndex(row);
        state.pick(state.book.names);
    }
    /// The row selected in all three lists, or -100 when they disagree.
    int selected() const
    {
        const Book &b = state.book;
        const int row = b.names.itemIndex();
        return b.numbers.itemIndex() == row && b.comments.itemIndex() == row ? row : -100;
    }
    FileState file() const
    {
        return {state.BookFileName, state.saveEnabled(), state.syncedWith(),
                state.isOtherProgramsBook() ? state.BookFileName : QString()};
    }
};

/// Runs the command @p kind on @p f the way the window does.
void run(Kind kind, Fixture &f)
{
    switch (kind) {
    case Kind::Add:
        f.add(cp("Олег"), "444", cp("друг"));
        break;
    case Kind::Change:
        f.pick(1);
        f.type(cp("Анна"), "+7-222", cp("сестра"));
        f.state.addOrChange();
        break;
    case Kind::Delete:
        f.pick(0);
        f.state.deleteRecord();
        break;
    case Kind::New:
        f.state.newBook();
        break;
    case Kind::Load: {
        const QString other = f.dir.filePath("other.tlx");
        writeFile(other, cp("Борис\r\n5\r\n\r\nВера\r\n6\r\nсоседка\r\n"));
        f.state.load(other);
        break;
    }
    case Kind::Import: {
        const QString cards = f.dir.filePath("phone.vcf");
        writeFile(cards, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gleb\r\nTEL:777\r\nEND:VCARD\r\n");
        f.state.importVCard(cards);
        break;
    }
    case Kind::Sort:
        f.state.sortByName();
        break;
    case Kind::Sync: {
        // As a sync leaves the book: a record changed, one taken out, one come in.
        const Records synced{kStart[0], {cp("Анна"), "+7-999", cp("сестра")}, {"Gleb", "777", ""}};
        // The rows the book has keep who they are; a book shorter than that gets new ones.
        const auto serialOf = [&f](int i) {
            return i < f.state.book.count() ? std::uint32_t(f.state.book.id(i).serial) : 0u;
        };
        const std::uint32_t serials[] = {serialOf(0), serialOf(1), 0};
        f.state.saveSynced(qsizetype(synced.size()), [&](qsizetype i) {
            const auto &r = synced[i];
            return MainState::RecordTexts{r[0], r[1], r[2], serials[i], int(i)};
        });
        // Written as Save writes it, before the book took it.
        Book saved;
        LoadBook(saved, f.bookFile);
        QCOMPARE(recordsOf(saved), synced);
        break;
    }
    case Kind::Merge:
        f.state.mergeRecords({0, 1, 2});
        break;
    }
}

/// What a test does to the book before asking whether it is its file's synced book.
enum class Op
{
    Sync,       ///< a sync's end, and the link told of the file
    Edit,       ///< a record added
    Save,       ///< Ctrl+S
    SaveAsBook, ///< Сохранить как onto the linked file
    SaveAsOther,
    New,
    LoadBook,  ///< Load of the linked file
    LoadOther, ///< Load of another book
    CopyOver,  ///< another program puts another book into the linked file
    Undo,
    Redo
};
using Ops = QList<Op>;

/// The file commands with a link that knows one file as a sync or a save left it.
struct LinkedFixture : Fixture
{
    QHash<QString, posixfile::FileIdentity> known;
    QHash<QString, std::vector<RecordId>> knownIds;
    std::vector<RecordId> saving;
    int told = 0; ///< saves of the synced book the link was told of
    QString other = dir.filePath("other.tlx");

    LinkedFixture()
    {
        writeFile(other, cp("Борис\r\n5\r\n\r\n"));
        MainState::SyncedFiles files;
        files.knownRows = [this](const QString &file, const posixfile::FileIdentity &id,
                                 const std::function<QByteArray()> &) {
            return known.contains(file) && known[file] == id
                       ? std::optional<std::vector<RecordId>>(knownIds[file])
                       : std::nullopt;
        };
        files.knowsABook = [this](const QString &file) { return known.contains(file); };
        files.replaced = [this](const QString &file) { known.remove(file); };
        files.saving = [this](const QString &file, const QByteArray &sha256,
                              const std::vector<RecordId> &ids) {
            QCOMPARE(file, bookFile); // only the linked file's synced book
            QCOMPARE(sha256.size(), 32);
            saving = ids;
        };
        files.saved = [this](const QString &file, const posixfile::FileIdentity &id,
                             const QByteArray &, const std::vector<RecordId> &ids) {
            QCOMPARE(file, bookFile);
            QVERIFY(ids == saving);
            known[file] = id;
            knownIds[file] = saving;
            ++told;
        };
        state.setSyncedFiles(files);
    }
    void apply(Op op)
    {
        switch (op) {
        case Op::Sync:
            run(Kind::Sync, *this);
            QCOMPARE(known[state.BookFileName], state.bookFileIdentity()); // told by the save
            --told; // counted apart from Ctrl+S
            break;
        case Op::Edit:
            add(cp("Олег"), "444");
            break;
        case Op::Save:
            state.save();
            break;
        case Op::SaveAsBook:
            state.saveAs(bookFile);
            break;
        case Op::SaveAsOther:
            state.saveAs(other);
            break;
        case Op::New:
            state.newBook();
            break;
        case Op::LoadBook:
            state.load(bookFile);
            break;
        case Op::LoadOther:
            state.load(other);
            break;
        case Op::CopyOver:
            QTest::qWait(5); // a later modification time, whatever the clock's grain
            writeFile(bookFile, cp("Чужой\r\n1\r\n\r\n"));
            break;
        case Op::Undo:
            state.undo();
            break;
        case Op::Redo:
            state.redo();
            break;
        }
    }
};

} // namespace

// Qt Test runs the private slots as tests and pairs each one ending in _data with the slot of the
// same name, which then runs once for every row. A new test needs a declaration here to be run.
class HistoryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void undoAndRedoEachCommand_data();
    void undoAndRedoEachCommand();
    void undoneCommandsReturnInOrder();
    void newCommandDropsTheRedoSteps();
    void nothingToUndoChangesNothing();
    void filesAreNotSteps();
    void keepsTheLastThousandEdits();
    void bigStepGoesOnceItIsNotTheLast();
    void undoneLoadGivesBackItsMemory();
    void recordOperationsAreAllOrNothing();
    void syncedBookFollowsTheBook_data();
    void syncedBookFollowsTheBook();
};

void HistoryTest::undoAndRedoEachCommand_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("named");
    QTest::addColumn<Records>("after");
    QTest::addColumn<int>("rowUndone"); // the record concerned after the undo, -1 for none
    QTest::addColumn<int>("rowRedone");
    QTest::addColumn<bool>("fileChanges"); // BookFileName or Save change with the command
    // Whose identity each row has afterwards: the row of kStart it is, -1 a new record.
    QTest::addColumn<QList<int>>("whose");

    const Records s = kStart;
    QTest::newRow("add") << Kind::Add << "добавление записи"
                         << Records{s[0], s[1], s[2], {cp("Олег"), "444", cp("друг")}} << -1 << 3
                         << false << QList<int>{0, 1, 2, -1};
    QTest::newRow("change") << Kind::Change << "изменение записи"
                            << Records{s[0], {cp("Анна"), "+7-222", cp("сестра")}, s[2]} << 1 << 1
                            << false << QList<int>{0, 1, 2};
    QTest::newRow("delete") << Kind::Delete << "удаление записи" << Records{s[1], s[2]} << 0 << -1
                            << false << QList<int>{1, 2};
    QTest::newRow("new") << Kind::New << "очистка книги" << Records{} << -1 << -1 << true
                         << QList<int>{};
    QTest::newRow("load")
        << Kind::Load << "загрузка"
        << Records{s[0], s[1], s[2], {cp("Борис"), "5", ""}, {cp("Вера"), "6", cp("соседка")}} << -1
        << 3 << true << QList<int>{0, 1, 2, -1, -1};
    QTest::newRow("import") << Kind::Import << "импорт"
                            << Records{s[0], s[1], s[2], {"Gleb", "777", ""}} << -1 << 3 << false
                            << QList<int>{0, 1, 2, -1};
    QTest::newRow("sort") << Kind::Sort << "сортировка" << Records{s[1], s[2], s[0]} << -1 << -1
                          << false << QList<int>{1, 2, 0};
    QTest::newRow("sync") << Kind::Sync << "синхронизация"
                          << Records{s[0],
                                     {cp("Анна"), "+7-999", cp("сестра")},
                                     {"Gleb", "777", ""}}
                          << -1 << -1 << true // the book is now the file's synced book
                          << QList<int>{0, 1, -1};
    // The merged record is the first one's, in its row: whoever that record was.
    QTest::newRow("merge") << Kind::Merge << "объединение записей"
                           << Records{{cp("Пётр"), "+7-111", cp("работа; сестра")}} << 0 << 0
                           << false << QList<int>{0};
}

void HistoryTest::undoAndRedoEachCommand()
{
    QFETCH(Kind, kind);
    QFETCH(QString, named);
    QFETCH(Records, after);
    QFETCH(int, rowUndone);
    QFETCH(int, rowRedone);
    QFETCH(bool, fileChanges);
    QFETCH(QList<int>, whose);
    Fixture f;
    const FileState fileBefore = f.file();
    const std::vector<RecordId> idsBefore = f.state.book.ids();
    run(kind, f);
    QCOMPARE(recordsOf(f.state.book), after);
    // Each record is who it was; a new one is no one the book had, and no two are one.
    const std::vector<RecordId> idsAfter = f.state.book.ids();
    QCOMPARE(qsizetype(idsAfter.size()), whose.size());
    QSet<std::uint32_t> serials;
    for (qsizetype k = 0; k < whose.size(); ++k) {
        const std::uint32_t serial = idsAfter[std::size_t(k)].serial;
        QVERIFY(serial != 0);
        serials.insert(serial);
        if (whose[k] >= 0)
            QCOMPARE(serial, idsBefore[std::size_t(whose[k])].serial);
        for (const RecordId &was : idsBefore)
            QVERIFY(whose[k] >= 0 || was.serial != serial);
    }
    QCOMPARE(serials.size(), whose.size());
    const FileState fileAfter = f.file();
    QCOMPARE(fileAfter == fileBefore, !fileChanges);
    QVERIFY(f.state.canUndo());
    QVERIFY(!f.state.canRedo());

    for (int round = 0; round < 2; ++round) {      // and once more: a step can be undone again
        f.type(cp("typed"), "9", cp("not lost?")); // the fields are emptied by both
        f.state.setDeleteEnabled(true);
        f.state.undo();
        QCOMPARE(recordsOf(f.state.book), kStart);
        QVERIFY(f.state.book.ids() == idsBefore);
        QCOMPARE(f.file(), fileBefore);
        QCOMPARE(f.state.statusText(), "Отменено: " + named);
        QCOMPARE(f.selected(), rowUndone);
        QCOMPARE(f.state.book.RecordIndex, rowUndone);
        QCOMPARE(f.state.entryText(Field::Name), QByteArray());
        QCOMPARE(f.state.entryText(Field::Comment), QByteArray());
        QVERIFY(!f.state.deleteEnabled());
        QVERIFY(f.state.canRedo());

        f.state.redo();
        QCOMPARE(recordsOf(f.state.book), after);
        QVERIFY(f.state.book.ids() == idsAfter);
        QCOMPARE(f.file(), fileAfter);
        QCOMPARE(f.state.statusText(), "Повторено: " + named);
        QCOMPARE(f.selected(), rowRedone);
        QVERIFY(!f.state.canRedo());
    }
    // A pick has ended: typing a new record after an undo adds it instead of changing one.
    f.state.undo();
    f.add(cp("Зоя"), "8");
    QCOMPARE(recordsOf(f.state.book), (kStart + Records{{cp("Зоя"), "8", ""}}));
}

void HistoryTest::undoneCommandsReturnInOrder()
{
    Fixture f;
    QList<Records> states{recordsOf(f.state.book)};
    // The record counts run 3, 4, 4, 4, 3, 5, 0, 1, so the steps include growing, shrinking,
    // reordering and emptying the book. Each step must work on the book exactly as its predecessor
    // left it.
    for (Kind kind :
         {Kind::Add, Kind::Change, Kind::Sort, Kind::Delete, Kind::Load, Kind::New, Kind::Import}) {
        run(kind, f);
        states << recordsOf(f.state.book);
    }
    // states holds the start and seven results. The last is the present book, so the first undo is
    // compared with index 6 and the seventh with index 0.
    for (qsizetype i = states.size() - 2; i >= 0; --i) {
        f.state.undo();
        QCOMPARE(recordsOf(f.state.book), states[i]);
    }
    QCOMPARE(f.state.history().done(), std::size_t(kStart.size())); // the typed records' adds
    QCOMPARE(f.state.BookFileName, f.bookFile);                     // the file of the first Save as
    for (qsizetype i = 1; i < states.size(); ++i) {
        f.state.redo();
        QCOMPARE(recordsOf(f.state.book), states[i]);
    }
}

void HistoryTest::newCommandDropsTheRedoSteps()
{
    Fixture f;
    f.add("A", "1");
    f.add("B", "2");
    f.state.undo();
    f.state.undo();
    // With A and B both undone, this add must discard two redo steps, not just the nearest one.
    f.add("C", "3");
    QVERIFY(!f.state.canRedo());
    f.state.undo();
    QCOMPARE(recordsOf(f.state.book), kStart);
    f.state.redo();
    QCOMPARE(recordsOf(f.state.book), (kStart + Records{{"C", "3", ""}}));
}

void HistoryTest::nothingToUndoChangesNothing()
{
    MainState state;
    state.setStatusText("start");
    // A real undo empties the fields and sets the status, so both are filled here to show that an
    // undo or redo without a step touches neither.
    state.setEntryText(Field::Name, "kept");
    state.undo();
    state.redo();
    QCOMPARE(state.statusText(), QString("start"));
    QCOMPARE(state.entryText(Field::Name), QByteArray("kept"));
}

void HistoryTest::filesAreNotSteps()
{
    Fixture f; // its Save as is no step
    const std::size_t steps = f.state.history().size();
    f.state.save();
    f.state.exportVCard(f.dir.filePath("out.vcf"), vcard::Version::V30);
    QCOMPARE(f.state.history().size(), steps);
    // And Save does not forget what can be undone.
    f.state.undo();
    QCOMPARE(f.state.book.count(), 2);
}

void HistoryTest::keepsTheLastThousandEdits()
{
    MainState state;
    constexpr int kEdits = 3000;
    for (int i = 0; i < kEdits; ++i) {
        state.setEntryText(Field::Name, QByteArray::number(i));
        state.setEntryText(Field::Number, "1");
        state.addOrChange();
    }
    // Every edit is one step, so the number kept also tells how many of the oldest adds can no
    // longer be undone.
    const std::size_t kept = state.history().size();
    QVERIFY2(kept >= UndoHistory::kMinSteps, qPrintable(QString::number(kept)));
    QVERIFY2(kept < kEdits, "the history never lets go"); // more memory than the book
    QVERIFY(state.history().bytes() <= state.book.bytes() + UndoHistory::kAllowance);
    while (state.canUndo())
        state.undo();
    // The dropped steps stay done. If 1000 steps were kept, undoing them would leave 2000 records,
    // the last one named 1999.
    QCOMPARE(state.book.count(), kEdits - static_cast<int>(kept));
    QCOMPARE(state.book.names.item(state.book.count() - 1),
             QByteArray::number(kEdits - static_cast<int>(kept) - 1));
}

void HistoryTest::bigStepGoesOnceItIsNotTheLast()
{
    QTemporaryDir dir;
    const QString big = dir.filePath("big.tlx");
    QByteArray bytes;
    // unused
    for (int i = 0; i < 100000; ++i)
        bytes += "Запись " + QByteArray::number(i) + "\r\n" + QByteArray::number(i) + "\r\n\r\n";
    writeFile(big, cp(QString::fromUtf8(bytes)));
    MainState state;
    state.load(big);
    // The load is the first step and this is the second. Emptying the book also shrinks the limit,
    // which grows with the book's own size.
    state.newBook(); // holds the whole old book: far more than the empty one
    QVERIFY(state.history().bytes() > state.book.bytes() + UndoHistory::kAllowance);
    QVERIFY(state.canUndo()); // the last step stays, whatever it holds
    state.setEntryText(Field::Name, "a");
    state.setEntryText(Field::Number, "1");
    state.addOrChange();
    // Now the old book's memory goes, and with it the steps before the add.
    QVERIFY(state.history().bytes() < UndoHistory::kAllowance);
    // The add is the only step left, so one undo uses up the history and the book is empty, as New
    // left it.
    state.undo();
    QVERIFY(!state.canUndo());
    QCOMPARE(state.book.count(), 0);
}

void HistoryTest::undoneLoadGivesBackItsMemory()
{
    Fixture f;
    // The store's size is compared rather than the record count, because texts could stay behind
    // in it after their records are gone.
    const std::uint64_t before = f.state.book.store()->size();
    run(Kind::Load, f);
    QVERIFY(f.state.book.store()->size() > before);
    f.state.undo();
    QCOMPARE(f.state.book.store()->size(), before);
    f.add(cp("Ян"), "7"); // the texts typed next take the released room
    f.state.undo();
    // Compares the texts themselves: if the undo had released too much, Ян would have been written
    // over a text that kStart still uses.
    QCOMPARE(recordsOf(f.state.book), kStart);
    f.state.undo(); // and the steps before the load are intact
    QCOMPARE(recordsOf(f.state.book), kStart.mid(0, 2));
    f.state.redo();
    QCOMPARE(recordsOf(f.state.book), kStart);
}

void HistoryTest::recordOperationsAreAllOrNothing()
{
    Book book;
    fill(book, kStart);
    // The three lists are separate, so an operation that failed halfway could leave them with
    // different lengths; the counts are checked besides the records.
    const auto same = [&] {
        QCOMPARE(recordsOf(book), kStart);
        QCOMPARE(book.numbers.count(), book.names.count());
        QCOMPARE(book.comments.count(), book.names.count());
    };
    // With three records, positions 0 to 3 are valid for an insert, 3 being the end. So 4 is the
    // first one refused, while replacing and removing already fail at 3.
    QCOMPARE(failureOf([&] { book.insertRecord(4, book.storeTexts("x", "1", "")); }),
             QString("Unable to insert a line"));
    same();
    QCOMPARE(failureOf([&] { book.insertRecord(-1, book.storeTexts("x", "1", "")); }),
             QString("Unable to insert a line"));
    same();
    QCOMPARE(failureOf([&] { book.replaceRecord(3, book.storeTexts("x", "1", "")); }),
             QString("List index out of bounds (3)"));
    same();
    QVERIFY(!book.removeRecord(3));
    QVERIFY(!book.removeRecord(-1));
    same();
    // Each operation and its inverse.
    const RecordRefs old = book.replaceRecord(1, book.storeTexts("x", "1", "y"));
    QCOMPARE(recordsOf(book)[1], (QList<QByteArray>{"x", "1", "y"}));
    // replaceRecord() gives back the references of the record it replaced, and passing them in
    // again is its own inverse.
    book.replaceRecord(1, old);
    same();
    const Book::Mark mark = book.mark();
    book.addRecord("a", "2", "");
    book.addRecord("b", "3", "");
    // Cuts off what was added since the mark, here a and b, and hands it over as a Tail. The Tail
    // is moved into restoreTail(), so it serves for one restore.
    Book::Tail tail = book.truncate(mark);
    same();
    book.restoreTail(std::move(tail));
    QCOMPARE(recordsOf(book), (kStart + Records{{"a", "2", ""}, {"b", "3", ""}}));
    std::vector<std::uint32_t> order = {4, 0, 3, 1, 2};
    // The order names the old row for each new row: order[0] is 4, so b, the fifth record, comes
    // first. unorder() takes the same list, not an inverted one.
    book.reorder(order);
    QCOMPARE(recordsOf(book)[0], (QList<QByteArray>{"b", "3", ""}));
    book.unorder(order);
    QCOMPARE(recordsOf(book), (kStart + Records{{"a", "2", ""}, {"b", "3", ""}}));
    // Two entries cannot order five records; the call must fail before any row is moved or lost.
    QCOMPARE(failureOf([&] { book.reorder({0, 1}); }), QString("Unable to insert a line"));
    QCOMPARE(book.count(), 5);
}

QTEST_GUILESS_MAIN(HistoryTest)
void HistoryTest::syncedBookFollowsTheBook_data()
{
    QTest::addColumn<Ops>("ops");
    QTest::addColumn<bool>("synced"); // the book is the one its file's link describes
    QTest::addColumn<int>("told");    // saves the link learnt of
    // The book is the file as another program left it: a sync pairs it by content.
    QTest::addColumn<bool>("otherProgram");

    using O = Op;
    QTest::newRow("never synced") << Ops{} << false << 0 << false;
    QTest::newRow("the sync's book") << Ops{O::Sync} << true << 0 << false;
    QTest::newRow("edited and saved") << Ops{O::Sync, O::Edit, O::Save} << true << 1 << false;
    QTest::newRow("saved, loaded again")
        << Ops{O::Sync, O::Edit, O::Save, O::New, O::LoadBook} << true << 1 << false;
    QTest::newRow("edited, not saved, loaded again")
        << Ops{O::Sync, O::Edit, O::New, O::LoadBook} << true << 0 << false;
    QTest::newRow("another book saved over it")
        << Ops{O::Sync, O::New, O::LoadOther, O::SaveAsBook} << false << 0 << false;
    QTest::newRow("another book saved over it, loaded again")
        << Ops{O::Sync, O::New, O::LoadOther, O::SaveAsBook, O::New, O::LoadBook} << false << 0
        << false;
    QTest::newRow("a new book saved over it")
        << Ops{O::Sync, O::New, O::Edit, O::SaveAsBook} << false << 0 << false;
    QTest::newRow("another program's book in the file")
        << Ops{O::Sync, O::CopyOver, O::New, O::LoadBook} << false << 0 << true;
    QTest::newRow("another program's book, undone")
        << Ops{O::Sync, O::CopyOver, O::New, O::LoadBook, O::Undo} << false << 0 << false;
    QTest::newRow("another program's book, synced")
        << Ops{O::Sync, O::CopyOver, O::New, O::LoadBook, O::Sync} << true << 0 << false;
    QTest::newRow("a never synced file loaded") << Ops{O::New, O::LoadBook} << false << 0 << false;
    QTest::newRow("another book appended and saved")
        << Ops{O::Sync, O::LoadOther, O::SaveAsBook} << true << 1 << false;
    QTest::newRow("saved under another name")
        << Ops{O::Sync, O::SaveAsOther} << false << 0 << false;
    QTest::newRow("saved under another name and back")
        << Ops{O::Sync, O::SaveAsOther, O::SaveAsBook} << true << 1 << false;
    QTest::newRow("sync undone") << Ops{O::Sync, O::Undo} << false << 0 << false;
    QTest::newRow("sync undone and redone") << Ops{O::Sync, O::Undo, O::Redo} << true << 0 << false;
    QTest::newRow("sync undone, saved, loaded again")
        << Ops{O::Sync, O::Undo, O::Save, O::New, O::LoadBook} << false << 0 << false;
    QTest::newRow("New undone") << Ops{O::Sync, O::New, O::Undo} << true << 0 << false;
    QTest::newRow("edit after the sync undone")
        << Ops{O::Sync, O::Edit, O::Undo} << true << 0 << false;
}

void HistoryTest::syncedBookFollowsTheBook()
{
    QFETCH(Ops, ops);
    QFETCH(bool, synced);
    QFETCH(int, told);
    QFETCH(bool, otherProgram);
    LinkedFixture f;
    for (Op op : ops)
        f.apply(op);
    QCOMPARE(f.state.isSyncedBook(), synced);
    QCOMPARE(f.told, told);
    QCOMPARE(f.state.isOtherProgramsBook(), otherProgram);
    // The synced book's rows are who the link knows them to be, loaded again too.
    if (synced)
        QVERIFY(f.state.book.ids() == f.knownIds[f.bookFile]);
}

#include "tst_history.moc"
