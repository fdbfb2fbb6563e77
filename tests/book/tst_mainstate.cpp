/*
 * Drives MainState the way the main window would, without a window, and checks what each command
 * leaves behind. A test builds a Fixture, whose records go in through addOrChange, then picks,
 * types, searches, deletes or empties the book. It then compares the stored records, the entry
 * fields, the row selected in the three lists, RecordIndex, PickedName and the status text. Those
 * last few are separate state that can disagree on purpose, for example after a search or a
 * delete, and many tests pin down exactly which of them a command may touch.
 */
#include "mainstate.h"
#include "text.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Field = MainState::Field;
using Searched = MainState::SearchedList;

namespace {

// Entry fields, PickedName and search prefixes hold encoded bytes, so literals must pass through
// here before they are set or compared.
QByteArray cp(const QString &s)
{
    return text::encode(s);
}

/// A main window state with a few records, the model tester watching each list.
struct Fixture
{
    MainState state;
    // Declared after state, so the testers are destroyed before the lists they watch.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    explicit Fixture(const QList<QStringList> &records = {})
    {
        // The testers attach before the first record goes in, so the insertions made below are
        // checked too; in QtTest mode a broken model rule fails the running test.
        for (RecordList *l : lists())
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                l, QAbstractItemModelTester::FailureReportingMode::QtTest));
        // value() gives an empty string past the end of the list, so a record may be written with
        // fewer than three texts.
        for (const QStringList &r : records)
            add(r.value(0), r.value(1), r.value(2));
        // Set last, because adding records writes its own status. A test that still reads "start"
        // afterwards knows that its command left the status line alone.
        state.setStatusText("start");
    }
    std::array<RecordList *, 3> lists()
    {
        return {&state.book.names, &state.book.numbers, &state.book.comments};
    }
    void type(const QString &name, const QString &number, const QString &comment = {})
    {
        state.setEntryText(Field::Name, cp(name));
        state.setEntryText(Field::Number, cp(number));
        state.setEntryText(Field::Comment, cp(comment));
    }
    // Takes the same path as the user's Enter, so it adds only while no selected row still carries
    // the picked name; otherwise addOrChange would overwrite that row.
    void add(const QString &name, const QString &number, const QString &comment = {})
    {
        type(name, number, comment);
        state.addOrChange();
    }
    /// The user selects @p row in the names list.
    void pick(int row)
    {
        // pick() is given a list and no row, so the row has to be selected in that list first.
        state.book.names.setItemIndex(row);
        state.pick(state.book.names);
    }
    QList<QStringList> records() const
    {
        QList<QStringList> out;
        const Book &b = state.book;
        for (int i = 0; i < b.count(); ++i)
            out << QStringList{text::decode(b.names.item(i)), text::decode(b.numbers.item(i)),
                               text::decode(b.comments.item(i))};
        return out;
    }
    QStringList entries() const
    {
        return {text::decode(state.entryText(Field::Name)),
                text::decode(state.entryText(Field::Number)),
                text::decode(state.entryText(Field::Comment))};
    }
    /// The row selected in all three lists, or a failure when they disagree.
    int selected()
    {
        // -1 means no selection, so disagreement needs another value: -100 matches neither a real
        // row nor the -1 that several tests expect.
        const int row = state.book.names.itemIndex();
        for (RecordList *l : lists())
            if (l->itemIndex() != row)
                return -100;
        return row;
    }
};

const QStringList kEmptyEntries = {"", "", ""};
// Chosen for the searches: rows 0 and 2 both begin with "ив" once case is ignored, and every
// number but 112 begins with "+7". The tests refer to these records by row, so a reordering
// changes their expected values.
const QList<QStringList> kBook = {{"Иван", "+7-111", "друг"},
                                  {"Пётр", "112", "работа"},
                                  {"ивлев", "+7-222", ""},
                                  {"Анна", "+7-333", "соседка"}};

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name plus
// _data. Every test makes its own state, so none depends on another having run.
class MainStateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsEmpty();
    void addAppendsAndSelects();
    void addNeedsNameAndNumber_data();
    void addNeedsNameAndNumber();
    void addSelectsTheFirstRecordOfThatName();
    void pickFillsTheFields();
    void changeReplacesThePickedRecord_data();
    void changeReplacesThePickedRecord();
    void secondEnterAfterAChangeKeepsTheRecord();
    void changeNeedsThePickedNameUnchanged();
    void deleteRemovesThePickedRecord();
    void deleteAfterAFailedSearchReportsNothing();
    void addAfterDeleteAddsANewRecord();
    void newEmptiesTheBook();
    void countsRecords_data();
    void countsRecords();
    void searchWalksTheMatches_data();
    void searchWalksTheMatches();
    void searchWithoutMatchClearsTheSelection();
    void searchLeavesFieldsAndDeleteAlone();
    void searchInAnEmptyBookFindsNothing();
};

// Uses a bare MainState, since the fixture's adds would already have moved these values.
// RecordIndex starts at 0 although there is no row 0 yet, so it is no proof that a record exists.
void MainStateTest::startsEmpty()
{
    MainState state;
    QCOMPARE(state.book.RecordIndex, 0);
    QVERIFY(state.book.PickedName.isEmpty());
    QVERIFY(!state.deleteEnabled());
    QVERIFY(!state.saveEnabled());
    QCOMPARE(state.book.count(), 0);
}

void MainStateTest::addAppendsAndSelects()
{
    Fixture f(kBook);
    // Created after the fixture, so the four adds that fill the book are not counted and exactly
    // one request is expected.
    QSignalSpy focus(&f.state, &MainState::nameFocusRequested);
    f.add("Олег", "+7-444", "");
    QCOMPARE(f.records().last(), (QStringList{"Олег", "+7-444", ""}));
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
    // Four records occupy rows 0 to 3, so the appended one is row 4; topIndex shows that the lists
    // also scrolled to it.
    QCOMPARE(f.state.book.RecordIndex, 4);
    QCOMPARE(f.selected(), 4);
    QCOMPARE(f.state.book.names.topIndex(), 4);
    QCOMPARE(f.entries(), kEmptyEntries);
    QCOMPARE(focus.count(), 1);
}

void MainStateTest::addNeedsNameAndNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("comment");
    QTest::newRow("no number") << "Олег"
                               << ""
                               << "друг";
    QTest::newRow("no name") << ""
                             << "+7-444"
                             << "друг";
    QTest::newRow("nothing") << ""
                             << ""
                             << "";
}

// A refused add still clears the fields, but stores nothing and says nothing in the status line.
void MainStateTest::addNeedsNameAndNumber()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, comment);
    Fixture f(kBook);
    f.type(name, number, comment);
    f.state.addOrChange();
    QCOMPARE(f.records(), kBook);
    QCOMPARE(f.state.statusText(), QString("start"));
    QCOMPARE(f.entries(), kEmptyEntries);
}

// After an add the selection is looked up by name, not set to the new row: "ИВАН" is stored as row
// 4, yet row 0 is selected.
void MainStateTest::addSelectsTheFirstRecordOfThatName()
{
    Fixture f(kBook);
    f.add("ИВАН", "+7-999");
    QCOMPARE(f.state.book.count(), 5);
    QCOMPARE(f.state.book.RecordIndex, 0); // the older Иван, case ignored
    QCOMPARE(f.selected(), 0);
}

void MainStateTest::pickFillsTheFields()
{
    Fixture f(kBook);
    f.state.book.numbers.setItemIndex(1);
    f.state.pick(f.state.book.numbers); // picking from the numbers list works alike
    QCOMPARE(f.entries(), (QStringList{"Пётр", "112", "работа"}));
    QCOMPARE(f.state.book.RecordIndex, 1);
    QCOMPARE(f.selected(), 1);
    QCOMPARE(f.state.book.comments.topIndex(), 1);
    QVERIFY(f.state.deleteEnabled());
    QCOMPARE(f.state.book.PickedName, cp("Пётр"));
    QCOMPARE(f.state.statusText(), QString("start"));
}

void MainStateTest::changeReplacesThePickedRecord_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<int>("selectedAfter");
    QTest::newRow("new number") << 1 << QStringList{"Пётр", "113", "работа"} << 1;
    QTest::newRow("unchanged") << 1 << QStringList{"Пётр", "112", "работа"} << 1;
    QTest::newRow("empty number and comment") << 1 << QStringList{"Пётр", "", ""} << 1;
    QTest::newRow("empty name") << 1 << QStringList{"", "112", "работа"} << 1;
    // The change is stored in row 3, but the selection then goes to the first record of that name,
    // ignoring case, which is row 0.
    QTest::newRow("renamed to an earlier name") << 3 << QStringList{"иван", "+7-333", ""} << 0;
}

// Once a record is picked, an empty name or an empty number is accepted, unlike when adding. The
// row is replaced where it stands, so the order of the book does not change.
void MainStateTest::changeReplacesThePickedRecord()
{
    QFETCH(int, row);
    QFETCH(QStringList, typed);
    QFETCH(int, selectedAfter);
    Fixture f(kBook);
    f.pick(row);
    f.type(typed[0], typed[1], typed[2]);
    f.state.addOrChange();
    QList<QStringList> expected = kBook;
    expected[row] = typed;
    QCOMPARE(f.records(), expected);
    QCOMPARE(f.state.statusText(), QString("Запись изменена"));
    QCOMPARE(f.state.book.RecordIndex, selectedAfter);
    QCOMPARE(f.selected(), selectedAfter);
    QCOMPARE(f.entries(), kEmptyEntries);
    QVERIFY(!f.state.deleteEnabled());
}

// Row and picked name still match here, so the second Enter would count as a change and blank the
// record; with all three fields empty it must do nothing.
void MainStateTest::secondEnterAfterAChangeKeepsTheRecord()
{
    Fixture f(kBook);
    f.pick(0);
    f.state.setEntryText(Field::Number, cp("+7-000"));
    f.state.addOrChange();
    f.state.setStatusText("after the change");
    // The fields are empty now and the row is still selected under the picked name.
    f.state.addOrChange();
    QList<QStringList> expected = kBook;
    expected[0] = {"Иван", "+7-000", "друг"};
    QCOMPARE(f.records(), expected);
    QCOMPARE(f.state.statusText(), QString("after the change"));
    QCOMPARE(f.entries(), kEmptyEntries);
    QVERIFY(!f.state.deleteEnabled());
}

void MainStateTest::changeNeedsThePickedNameUnchanged()
{
    // Picked "Пётр", then the row was renamed under it: the exact, case-sensitive compare
    // fails and the typed record is added instead.
    Fixture f(kBook);
    f.pick(1);
    // The typed name equals the row's own name, so only the difference between PickedName and the
    // row can turn this change into an add.
    f.state.book.PickedName = cp("пётр");
    f.type("Пётр", "999");
    f.state.addOrChange();
    QCOMPARE(f.state.book.count(), 5);
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
}

void MainStateTest::deleteRemovesThePickedRecord()
{
    Fixture f(kBook);
    f.pick(2);
    f.state.deleteRecord();
    QList<QStringList> expected = kBook;
    expected.removeAt(2);
    QCOMPARE(f.records(), expected);
    QCOMPARE(f.state.statusText(), QString("Запись удалена"));
    QCOMPARE(f.entries(), kEmptyEntries);
    QVERIFY(!f.state.deleteEnabled());
    QCOMPARE(f.selected(), -1);
    // RecordIndex and PickedName keep their old values after a delete: 2 is now the row of "Анна",
    // while PickedName still says "ивлев". Only the cleared selection shows that nothing is
    // picked.
    QCOMPARE(f.state.book.RecordIndex, 2);
    QCOMPARE(f.state.book.PickedName, cp("ивлев"));
}

// A failed search sets RecordIndex to -1 but leaves Delete enabled. Deleting then must remove no
// record and keep the status, while still clearing the fields and disabling Delete.
void MainStateTest::deleteAfterAFailedSearchReportsNothing()
{
    Fixture f(kBook);
    f.pick(1);
    f.state.search(Searched::Names, cp("нет такого"));
    QCOMPARE(f.state.book.RecordIndex, -1);
    QVERIFY(f.state.deleteEnabled());
    f.state.deleteRecord();
    QCOMPARE(f.records(), kBook);
    QCOMPARE(f.state.statusText(), QString("start"));
    QCOMPARE(f.entries(), kEmptyEntries);
    QVERIFY(!f.state.deleteEnabled());
}

// PickedName is still "Иван" after the delete and the same name is typed again; without a selected
// row this has to append, giving three records plus one.
void MainStateTest::addAfterDeleteAddsANewRecord()
{
    Fixture f(kBook);
    f.pick(0);
    f.state.deleteRecord();
    f.add("Иван", "+7-555");
    QCOMPARE(f.state.book.count(), 4);
    QCOMPARE(f.records().last(), (QStringList{"Иван", "+7-555", ""}));
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
}

void MainStateTest::newEmptiesTheBook()
{
    Fixture f(kBook);
    f.pick(1);
    f.state.setSaveEnabled(true);
    f.state.BookFileName = "/tmp/book.tlx";
    f.state.setEntryText(Field::Comment, cp("typed"));
    f.state.newBook();
    QCOMPARE(f.state.book.count(), 0);
    QCOMPARE(f.selected(), -1);
    QCOMPARE(f.entries(), kEmptyEntries);
    QVERIFY(!f.state.saveEnabled());
    QVERIFY(!f.state.deleteEnabled());
    QCOMPARE(f.state.statusText(), QString("База обнулена"));
    // Emptying the book resets neither RecordIndex, PickedName nor the file name, so RecordIndex
    // can lie past the end of the book: 1 with no records.
    QCOMPARE(f.state.book.RecordIndex, 1);
    QCOMPARE(f.state.book.PickedName, cp("Пётр"));
    QCOMPARE(f.state.BookFileName, QString("/tmp/book.tlx"));
    f.add("Олег", "1"); // the emptied book takes new records
    QCOMPARE(f.records(), (QList<QStringList>{{"Олег", "1", ""}}));
}

void MainStateTest::countsRecords_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << 0 << "Записей в телефонной книге: 0";
    QTest::newRow("one") << 1 << "Записей в телефонной книге: 1";
    QTest::newRow("many") << 12345 << "Записей в телефонной книге: 12345";
}

void MainStateTest::countsRecords()
{
    QFETCH(int, records);
    QFETCH(QString, text);
    MainState state;
    for (int i = 0; i < records; ++i) {
        // Fills the lists directly, which is quicker for 12345 records. All three must grow
        // together, as a record is one row across them.
        state.book.names.add("n");
        state.book.numbers.add("1");
        state.book.comments.add("");
    }
    state.setStatusText("start");
    QCOMPARE(state.countText(), text);
    QCOMPARE(state.statusText(), QString("start"));
}

void MainStateTest::searchWalksTheMatches_data()
{
    // The enum travels through the data table as an int and is cast back to Searched in the test.
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("selectedBefore");
    // Results of repeating the same search. Each starts after the selected row and wraps: for
    // "ив", row 0 leads to 2, then past the end back to 0. The selected row is tried last, so a
    // lone match finds itself.
    QTest::addColumn<QList<int>>("found");
    // The book: 0 Иван +7-111, 1 Пётр 112, 2 ивлев +7-222, 3 Анна +7-333
    const int names = int(Searched::Names), numbers = int(Searched::Numbers);
    QTest::newRow("walks and wraps") << names << "ив" << -1 << QList<int>{0, 2, 0, 2};
    QTest::newRow("from the selected row") << names << "ив" << 1 << QList<int>{2, 0, 2};
    QTest::newRow("case ignored") << names << "ИВЛ" << -1 << QList<int>{2, 2};
    QTest::newRow("lone match finds itself") << names << "анна" << 3 << QList<int>{3, 3};
    QTest::newRow("beginning only") << names << "ван" << -1 << QList<int>{-1, -1};
    QTest::newRow("numbers") << numbers << "+7" << -1 << QList<int>{0, 2, 3, 0};
    // Every text begins with the empty prefix, so the search simply steps on from row 1: 2, 3,
    // then round to 0.
    QTest::newRow("empty text takes the next row") << names << "" << 1 << QList<int>{2, 3, 0};
}

void MainStateTest::searchWalksTheMatches()
{
    QFETCH(int, list);
    QFETCH(QString, prefix);
    QFETCH(int, selectedBefore);
    QFETCH(QList<int>, found);
    Fixture f(kBook);
    // Replaces the selection left by filling the book, which is row 3. From there "ив" would find
    // row 0 first, not the 2 expected when starting from row 1.
    f.state.book.AlignLists(selectedBefore);
    for (int expected : found) {
        f.state.search(Searched(list), cp(prefix));
        QCOMPARE(f.selected(), expected);
        QCOMPARE(f.state.book.RecordIndex, expected);
        // Without a match there is no row to scroll to, so topIndex is compared only for a hit.
        if (expected >= 0)
            QCOMPARE(f.state.book.numbers.topIndex(), expected);
    }
}

void MainStateTest::searchWithoutMatchClearsTheSelection()
{
    Fixture f(kBook);
    f.pick(1);
    f.state.search(Searched::Numbers, cp("9"));
    QCOMPARE(f.selected(), -1);
    QCOMPARE(f.state.book.RecordIndex, -1);
    // With no selection, the next Add adds, whatever was picked before.
    f.add("Пётр", "113");
    QCOMPARE(f.state.book.count(), 5);
    QCOMPARE(f.records().at(1), kBook.at(1));
}

void MainStateTest::searchLeavesFieldsAndDeleteAlone()
{
    Fixture f(kBook);
    f.pick(0);
    // Matches only "Анна" in row 3, because "Иван" contains "ан" but does not begin with it. The
    // fields go on showing row 0 while the selection has moved, and Delete follows the selection.
    f.state.search(Searched::Names, cp("ан"));
    QCOMPARE(f.entries(), kBook.at(0));
    QCOMPARE(f.state.book.PickedName, cp("Иван"));
    QVERIFY(f.state.deleteEnabled());
    QCOMPARE(f.state.statusText(), QString("start"));
    // Delete now removes the row the search found.
    f.state.deleteRecord();
    QList<QStringList> expected = kBook;
    expected.removeAt(3);
    QCOMPARE(f.records(), expected);
}

// An empty prefix matches any row, so it is the case most likely to return one that does not
// exist. RecordIndex starts at 0, so the first search must actively set it to -1.
void MainStateTest::searchInAnEmptyBookFindsNothing()
{
    Fixture f;
    for (Searched list : {Searched::Names, Searched::Numbers}) {
        for (const char *prefix : {"", "а"}) {
            f.state.search(list, cp(prefix));
            QCOMPARE(f.state.book.RecordIndex, -1);
            QCOMPARE(f.selected(), -1);
        }
    }
}

// Starts a QCoreApplication only, so the tests run without a display. The include below it is
// needed because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(MainStateTest)
#include "tst_mainstate.moc"
