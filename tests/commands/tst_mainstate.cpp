// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/bookfile.h"
#include "book/text.h"
#include "commands/mainstate.h"
#include "fileio/failures.h"
#include "tests/book/booktest.h"
#include "vcard/kinds.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Field = MainState::Field;
using Searched = MainState::SearchedList;

using namespace booktest;

namespace {

/// A main window state with a few records, the model tester watching each list.
struct Fixture
{
    // Declared before the testers, which hold pointers to the lists inside it: members are
    // destroyed in reverse order, so the testers go first.
    MainState state;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

    // The testers are attached before the first record goes in, so they watch the filling too. A
    // record may have fewer than three texts, as value() gives an empty string for a missing one.
    explicit Fixture(const QList<QStringList> &records = {})
    {
        for (RecordList *l : lists())
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                l, QAbstractItemModelTester::FailureReportingMode::QtTest));
        for (const QStringList &r : records)
            add(r.value(0), r.value(1), r.value(2));
        // Filling the book leaves the status of the last add behind. This marker replaces it, so a
        // test that still finds "start" knows that its command wrote no status.
        state.setStatusText("start");
    }
    std::array<RecordList *, 3> lists()
    {
        return {&state.book.names, &state.book.numbers, &state.book.comments};
    }
    // Overwrites all three fields, so leaving out the comment empties one that a pick has filled
    // in.
    void type(const QString &name, const QString &number, const QString &comment = {})
    {
        state.setEntryText(Field::Name, cp(name));
        state.setEntryText(Field::Number, cp(number));
        state.setEntryText(Field::Comment, cp(comment));
    }
    // Goes through the same command as Enter, so it appends while no pick is in force. On a row
    // just picked it would change that record instead.
    void add(const QString &name, const QString &number, const QString &comment = {})
    {
        type(name, number, comment);
        state.addOrChange();
    }
    /// The user selects @p row in the names list.
    void pick(int row)
    {
        // The order matters: the row is selected in the list first, then pick() is told which list
        // to take the row from.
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
        // The three lists show columns of the same records, so their selections must agree. The
        // failure value -100 is neither a row nor the -1 of an empty selection, so no expected
        // value in the tests equals it.
        const int row = state.book.names.itemIndex();
        for (RecordList *l : lists())
            if (l->itemIndex() != row)
                return -100;
        return row;
    }
};

/// Runs @p action where file permissions count: as an unprivileged user in a child process
/// when we are root (root reads every file). Returns what @p action returned.
QString asUser(const std::function<QString()> &action)
{
    // An ordinary user is already subject to file permissions, so the action runs in this process.
    if (geteuid() != 0)
        return action();
    // A child process has its own copy of memory, so the text the action returns has to come back
    // through a pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return "<no pipe>";
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        // The group is changed first, because after setuid() the process no longer has the right
        // to change it. If either call fails the child leaves with code 2, and the caller gets
        // "<child failed>" rather than a result obtained as root.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const QByteArray out = action().toUtf8();
        [[maybe_unused]] auto n = ::write(fds[1], out.constData(), size_t(out.size()));
        // Ends the child on the spot. Returning would run the rest of the tests a second time in
        // the copy, and a plain exit() would run exit handlers and flush buffers inherited from
        // the parent.
        _exit(0);
    }
    ::close(fds[1]);
    // The loop ends when the pipe has no writer left, which is why the parent closed its own write
    // end above; with it open, read() would wait forever. Reading comes before waitpid(), because
    // a child with more output than the pipe holds could not finish until someone reads.
    QByteArray out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A non-zero exit code and death by a signal give the same text, so a broken child shows up as
    // a failed comparison and not as an empty result.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(out)
                                                         : "<child failed>";
}

// The ways a load can fail. The switch in the test prepares the path for each of them, and a value
// added here needs a case there and a row in the table.
enum class LoadFault
{
    MissingFile,
    MissingFolder,
    Folder,
    TooLarge,
    EndlessDevice,
    ReadError,
    Unreadable,
    FileAsFolder,
};

const QStringList kEmptyEntries = {"", "", ""};
// The search tests depend on these texts and their order: "ив" begins the names in rows 0 and 2
// once case is ignored, "+7" begins the numbers in rows 0, 2 and 3, and row 1 is the one without
// it. Changing a row shifts the expected indexes.
const QList<QStringList> kBook = {{"Иван", "+7-111", "друг"},
                                  {"Пётр", "112", "работа"},
                                  {"ивлев", "+7-222", ""},
                                  {"Анна", "+7-333", "соседка"}};

} // namespace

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
    void changeEndsThePick_data();
    void changeEndsThePick();
    void changeNeedsThePickedNameUnchanged();
    void deleteRemovesThePickedRecord();
    void deleteAfterAFailedSearchReportsNothing();
    void addAfterDeleteAddsANewRecord();
    void aRecordTypedAfterThePickIsNew_data();
    void aRecordTypedAfterThePickIsNew();
    void newEmptiesTheBook();
    void countsRecords_data();
    void countsRecords();
    void searchWalksTheMatches_data();
    void searchWalksTheMatches();
    void searchWithoutMatchClearsTheSelection();
    void searchLeavesFieldsAndDeleteAlone();
    void searchInAnEmptyBookFindsNothing();
    void failedLoadKeepsTheSaveTargetOnlyForAMissingFile_data();
    void failedLoadKeepsTheSaveTargetOnlyForAMissingFile();
    void exportGivesTheImportedCardsBack_data();
    void exportGivesTheImportedCardsBack();
};

namespace {

/// What the book's commands do to an imported book before it is exported.
enum class CardEdit
{
    // The control case: whatever the import alone does to the cards shows here, apart from the
    // effect of an edit.
    Nothing,
    AddUnderTheLastName, ///< a number typed for the last card's name: it joins that card
    AddAnotherName,      ///< a new person: a card of its own
    ChangeComment,       ///< one number of a card gets another kind: it stays in the card
    ChangeNumber,        ///< one number of a card changed: it stays in the card
    Sort,
    TypedBook, ///< no import: records typed, one name twice in a row
};

/// The numbers of each card of a vCard file, card by card.
QList<QStringList> numbersByCard(const QByteArray &file)
{
    // A BEGIN line opens a new list and the TEL lines after it go into that list, so the result
    // shows both the order of the numbers and where one card ends and the next begins.
    QList<QStringList> out;
    for (const QByteArray &line : file.split('\n')) {
        // The number is what follows the first colon, and trimming drops the "\r" that splitting
        // at "\n" leaves: "TEL;TYPE=CELL:1\r" gives "1". A grouped number is recognised under
        // item1 alone, the one group the test's phone file uses.
        if (line.startsWith("BEGIN:VCARD"))
            out << QStringList();
        else if ((line.startsWith("TEL") || line.startsWith("item1.TEL")) && !out.isEmpty())
            out.last() << QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    }
    return out;
}

} // namespace
// The macro specialises a Qt template, so it stands at global scope, after the unnamed namespace
// with CardEdit has been closed.
Q_DECLARE_METATYPE(CardEdit)

void MainStateTest::exportGivesTheImportedCardsBack_data()
{
    QTest::addColumn<CardEdit>("edit");
    QTest::addColumn<QList<QStringList>>("cards");
    using L = QList<QStringList>;
    // The digits follow the order of the phone file, so a number tells which card it came from,
    // and number n sits in row n - 1 of the imported book.
    const QStringList anna{"1", "2"};
    const QStringList otherAnna{"3"};
    const QStringList boris{"4", "5", "6"};
    QTest::newRow("as imported") << CardEdit::Nothing << L{anna, otherAnna, boris};
    // The new record follows Boris's last number and bears his name, so 7 is expected as a fourth
    // number of his card and not as a fourth card.
    QTest::newRow("a number added under the last name")
        << CardEdit::AddUnderTheLastName << L{anna, otherAnna, {"4", "5", "6", "7"}};
    QTest::newRow("another person added")
        << CardEdit::AddAnotherName << L{anna, otherAnna, boris, {"8"}};
    QTest::newRow("a comment changed") << CardEdit::ChangeComment << L{anna, otherAnna, boris};
    // Row 1 held number 2. The 9 is expected in the same place of the same card, so a change must
    // not cut the record loose from its card.
    QTest::newRow("a number changed") << CardEdit::ChangeNumber << L{{"1", "9"}, otherAnna, boris};
    QTest::newRow("sorted") << CardEdit::Sort << L{anna, otherAnna, boris};
    // Without an import there are no card boundaries to go by: neighbouring records of one name
    // form a card, so 1 and 2 go together under Oleg and 3 stands alone.
    QTest::newRow("typed, no import") << CardEdit::TypedBook << L{{"1", "2"}, {"3"}};
}

void MainStateTest::exportGivesTheImportedCardsBack()
{
    QFETCH(CardEdit, edit);
    QFETCH(QList<QStringList>, cards);
    QTemporaryDir dir;
    const QString phone = dir.filePath("phone.vcf");
    const QString exported = dir.filePath("out.vcf");
    // Two people of one name, one of them with two numbers, and one with three, one of
    // them under a label of its own.
    writeFile(phone, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nTEL;TYPE=CELL:1\r\n"
                     "TEL;TYPE=HOME:2\r\nEND:VCARD\r\n"
                     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nTEL;TYPE=CELL:3\r\nEND:VCARD\r\n"
                     "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Boris\r\nTEL:4\r\n"
                     "item1.TEL:5\r\nitem1.X-ABLABEL:Dacha\r\nTEL;TYPE=CELL:6\r\n"
                     "END:VCARD\r\n");
    Fixture f;
    if (edit == CardEdit::TypedBook) {
        f.add("Oleg", "1");
        f.add("Oleg", "2");
        f.add("Vera", "3");
    } else {
        f.state.importVCard(phone);
    }
    switch (edit) {
    case CardEdit::AddUnderTheLastName:
        // Nothing has been picked since the import, so this appends a record.
        f.add("Boris", "7");
        break;
    case CardEdit::AddAnotherName:
        f.add("Vera", "8");
        break;
    case CardEdit::ChangeComment:
        // Row 0 is Anna's number 1. Name and number are retyped as they were, so the comment, now
        // the word for the Work kind, is all that differs.
        f.pick(0);
        f.type("Anna", "1", text::decode(kindWord(vcard::Kind::Work)));
        f.state.addOrChange();
        break;
    case CardEdit::ChangeNumber:
        // Row 1 is Anna's number 2, listed as HOME in the phone file. The comment is retyped with
        // the Home word, because type() would otherwise empty it.
        f.pick(1);
        f.type("Anna", "9", text::decode(kindWord(vcard::Kind::Home)));
        f.state.addOrChange();
        break;
    // The three Anna records compare equal by name. The expected cards come out only if sorting
    // leaves 1, 2, 3 in that order and still keeps the second Anna apart from the first.
    case CardEdit::Sort:
        f.state.sortByName();
        break;
    case CardEdit::Nothing:
    case CardEdit::TypedBook:
        break;
    }
    // The result counts cards, not numbers: the untouched import gives 3, though the file holds
    // six numbers.
    QCOMPARE(f.state.exportVCard(exported, vcard::Version::V30), qsizetype(cards.size()));
    QCOMPARE(numbersByCard(readFile(exported)), cards);
    // The label of its own goes back as Apple's, on the number's group.
    if (edit != CardEdit::TypedBook)
        QVERIFY(readFile(exported).contains("item1.TEL:5\r\nitem1.X-ABLABEL:Dacha\r\n"));
}

// RecordIndex starts at 0 even though the book is empty, while a search without a match sets it to
// -1. An index of 0 therefore does not prove that there is a record.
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
    // Created after the fixture has added its four records, so the single signal counted below
    // belongs to this add.
    QSignalSpy focus(&f.state, &MainState::focusRequested);
    f.add("Олег", "+7-444", "");
    QCOMPARE(f.records().last(), (QStringList{"Олег", "+7-444", ""}));
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
    // The four records of kBook take rows 0 to 3, so the new one lands in row 4. No other record
    // is called Олег, so the selection goes to the new row.
    QCOMPARE(f.state.book.RecordIndex, 4);
    QCOMPARE(f.selected(), 4);
    QCOMPARE(f.state.book.names.topIndex(), 4);
    QCOMPARE(f.entries(), kEmptyEntries);
    QCOMPARE(focus.count(), 1);
    QCOMPARE(focus.at(0).at(0).value<MainState::Field>(), MainState::Field::Name);
}

void MainStateTest::addNeedsNameAndNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<int>("focused"); // the field asked for the keyboard, -1 for none
    QTest::newRow("no number") << "Олег"
                               << ""
                               << "друг" << int(MainState::Field::Number);
    QTest::newRow("no name") << ""
                             << "+7-444"
                             << "друг" << int(MainState::Field::Name);
    // With both texts missing, the name is asked for first.
    QTest::newRow("comment only") << ""
                                  << ""
                                  << "друг" << int(MainState::Field::Name);
    // Enter on three empty fields is no attempt to add, so the focus stays where it is.
    QTest::newRow("nothing") << ""
                             << ""
                             << "" << -1;
}

void MainStateTest::addNeedsNameAndNumber()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, comment);
    QFETCH(int, focused);
    Fixture f(kBook);
    f.type(name, number, comment);
    QSignalSpy focus(&f.state, &MainState::focusRequested);
    // Taken after the typing, so the comparison at the end measures addOrChange() alone.
    const std::size_t steps = f.state.history().size();
    f.state.addOrChange();
    QCOMPARE(f.records(), kBook);
    QCOMPARE(f.state.statusText(), QString("start"));
    // Nothing stored, so nothing typed is lost.
    QCOMPARE(f.entries(), (QStringList{name, number, comment}));
    // Reading the first signal is guarded by the same condition, because the spy is empty when no
    // focus is expected.
    QCOMPARE(focus.count(), focused < 0 ? 0 : 1);
    if (focused >= 0)
        QCOMPARE(int(focus.at(0).at(0).value<MainState::Field>()), focused);
    QCOMPARE(f.state.history().size(), steps); // and nothing to undo
}

void MainStateTest::addSelectsTheFirstRecordOfThatName()
{
    Fixture f(kBook);
    // The record itself is appended as row 4. The selection is looked up by name afterwards and
    // stops at the first match, so the new record need not be the selected one.
    f.add("ИВАН", "+7-999");
    QCOMPARE(f.state.book.count(), 5);
    QCOMPARE(f.state.book.RecordIndex, 0); // the older Иван, case ignored
    QCOMPARE(f.selected(), 0);
}

void MainStateTest::pickFillsTheFields()
{
    Fixture f(kBook);
    // Selects the row in the numbers list alone. The checks below show pick() carrying row 1 over
    // to the other two lists and to their scroll position.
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
    // A change accepts an empty number, and the next row an empty name, though
    // addNeedsNameAndNumber() shows that a new record is refused without them.
    QTest::newRow("empty number and comment") << 1 << QStringList{"Пётр", "", ""} << 1;
    QTest::newRow("empty name") << 1 << QStringList{"", "112", "работа"} << 1;
    // Row 3 becomes "иван" and stays where it is, but the selection goes to the first record of
    // that name with case ignored, which is row 0.
    QTest::newRow("renamed to an earlier name") << 3 << QStringList{"иван", "+7-333", ""} << 0;
}

// The typed name may differ from the picked one and the record is still changed: what has to match
// is PickedName and the name stored in the selected row, not the text in the field.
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

// Since a change accepts empty texts, a pick that outlived the first Enter would let the second
// one overwrite row 0 with three empty strings.
void MainStateTest::secondEnterAfterAChangeKeepsTheRecord()
{
    Fixture f(kBook);
    f.pick(0);
    f.state.setEntryText(Field::Number, cp("+7-000"));
    f.state.addOrChange();
    // A fresh marker: the first change has already written its own status, so a repeated one could
    // not be told apart without it.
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

void MainStateTest::changeEndsThePick_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("changed");
    QTest::newRow("new number") << 1 << QStringList{"Иван", "2229", ""};
    QTest::newRow("unchanged") << 1 << QStringList{"Иван", "222", ""};
    // An empty name must not match a cleared PickedName.
    QTest::newRow("name emptied") << 2 << QStringList{"", "333", ""};
}

void MainStateTest::changeEndsThePick()
{
    QFETCH(int, row);
    QFETCH(QStringList, changed);
    // All three names differ, so the row found by name after the change is the changed row itself,
    // also when its name has been emptied.
    const QList<QStringList> book = {{"Анна", "111", ""}, {"Иван", "222", ""}, {"Пётр", "333", ""}};
    Fixture f(book);
    f.pick(row);
    f.type(changed[0], changed[1], changed[2]);
    f.state.addOrChange();
    QCOMPARE(f.state.statusText(), QString("Запись изменена"));
    QVERIFY(f.state.book.PickedName.isEmpty());
    QVERIFY(f.state.book.names.itemIndex() >= 0); // the changed row stays selected
    // New texts are a new record: the changed one stays.
    f.add("Олег", "444");
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
    QList<QStringList> expected = book;
    // The changed record keeps its row and Олег follows as the fourth. Had the pick survived, Олег
    // would have replaced the changed row and the book would still hold three records.
    expected[row] = changed;
    expected << QStringList{"Олег", "444", ""};
    QCOMPARE(f.records(), expected);
    // A new pick can change again.
    f.pick(0);
    f.type("Анна", "999");
    f.state.addOrChange();
    QCOMPARE(f.state.statusText(), QString("Запись изменена"));
    QCOMPARE(f.records().first(), (QStringList{"Анна", "999", ""}));
    // Still four: three from the start and Олег. The second change replaced row 0 and added
    // nothing.
    QCOMPARE(f.state.book.count(), 4);
}

void MainStateTest::changeNeedsThePickedNameUnchanged()
{
    // Picked "Пётр", then the row was renamed under it: the exact, case-sensitive compare
    // fails and the typed record is added instead.
    Fixture f(kBook);
    f.pick(1);
    // Sets PickedName directly, leaving the selection in row 1, so the two names differ in the
    // case of one letter. The search by name ignores case, this comparison does not.
    f.state.book.PickedName = cp("пётр");
    f.type("Пётр", "999");
    f.state.addOrChange();
    QCOMPARE(f.state.book.count(), 5);
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
}

// Delete takes away the selection but leaves RecordIndex and PickedName as they were. Index 2 now
// belongs to Анна, who moved up from row 3, so neither value may be taken as a sign that a pick is
// still in force.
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
    QCOMPARE(f.state.book.RecordIndex, 2);
    QCOMPARE(f.state.book.PickedName, cp("ивлев"));
}

// A failed search sets RecordIndex to -1 but leaves Delete enabled. The command then removes
// nothing and writes no status, yet it still empties the fields and turns Delete off.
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

// PickedName is still "Иван" after the delete and the same name is typed again. With no row
// selected that is not enough for a change, so the record is appended: 4 - 1 + 1 = 4.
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

void MainStateTest::aRecordTypedAfterThePickIsNew_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("delete") << "delete";
    QTest::newRow("new") << "new";
    // The pick still stands, but no row is selected: the first Add adds, and the old Иван,
    // the first of that name, becomes the selected row.
    QTest::newRow("failed search") << "failed search";
}

void MainStateTest::aRecordTypedAfterThePickIsNew()
{
    // Pick Иван, leave his row, then type Иван anew: the selected row bears the picked name,
    // yet the next record typed is a new one, not a change of that Иван.
    QFETCH(QString, command);
    Fixture f(kBook);
    f.pick(0);
    if (command == "delete")
        f.state.deleteRecord();
    else if (command == "new")
        f.state.newBook();
    else
        f.state.search(Searched::Names, cp("нет такого"));
    // Counted after the command, since the three start from different sizes: 3 records after the
    // delete, 0 after New, 4 after the failed search.
    const int before = f.state.book.count();
    f.add("Иван", "555");
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
    // Makes sure the hard case has been reached: a selected row named Иван while PickedName may
    // still say Иван. Without a selection the next add would append anyway and prove nothing.
    QVERIFY(f.selected() >= 0);
    f.add("Олег", "444");
    QCOMPARE(f.state.statusText(), QString("Запись добавлена"));
    QCOMPARE(f.state.book.count(), before + 2);
    // Skips the records that were there before, so both typed ones must be at the end, in the
    // order of typing.
    QCOMPARE(f.records().mid(before),
             (QList<QStringList>{{"Иван", "555", ""}, {"Олег", "444", ""}}));
}

void MainStateTest::newEmptiesTheBook()
{
    Fixture f(kBook);
    f.pick(1);
    // Save is turned on by hand, so that the check below can see New turn it off.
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
    // New keeps the last RecordIndex, PickedName and file name, though row 1 no longer exists. The
    // cleared selection is what makes the next record an add.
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

// Works on a bare MainState and fills the book directly. In a Fixture the model testers would
// react to the insertions, which adds up over 12345 records.
void MainStateTest::countsRecords()
{
    QFETCH(int, records);
    QFETCH(QString, text);
    MainState state;
    for (int i = 0; i < records; ++i) {
        state.book.addRecord("n", "1", "");
    }
    state.setStatusText("start");
    QCOMPARE(state.countText(), text);
    // The count is returned as text and the status line stays as it was; showing it is up to the
    // caller.
    QCOMPARE(state.statusText(), QString("start"));
}

void MainStateTest::searchWalksTheMatches_data()
{
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("selectedBefore");
    QTest::addColumn<QList<int>>("found");
    // The book: 0 Иван +7-111, 1 Пётр 112, 2 ивлев +7-222, 3 Анна +7-333
    const int names = int(Searched::Names), numbers = int(Searched::Numbers);
    // A walk starts at the row after the selected one. From -1 that is row 0, then row 2, and
    // after the end it begins again at 0.
    QTest::newRow("walks and wraps") << names << "ив" << -1 << QList<int>{0, 2, 0, 2};
    QTest::newRow("from the selected row") << names << "ив" << 1 << QList<int>{2, 0, 2};
    QTest::newRow("case ignored") << names << "ИВЛ" << -1 << QList<int>{2, 2};
    // Starting after row 3, the walk wraps through 0, 1 and 2 and reaches row 3 last, so the
    // selected row is searched too and a lone match is found again.
    QTest::newRow("lone match finds itself") << names << "анна" << 3 << QList<int>{3, 3};
    // "ван" occurs inside Иван but does not begin it, and the second search, starting with nothing
    // selected, fails in the same way.
    QTest::newRow("beginning only") << names << "ван" << -1 << QList<int>{-1, -1};
    // Row 1 holds 112, without the plus, and is passed over.
    QTest::newRow("numbers") << numbers << "+7" << -1 << QList<int>{0, 2, 3, 0};
    // Empty text is a beginning of any name, so each search moves one row on: from 1 to 2, then 3,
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
    // Replaces the selection left by the fixture's last add, row 3. Starting from there, the case
    // that expects row 2 after row 1 would wrap round and find row 0.
    f.state.book.AlignLists(selectedBefore);
    // The searches build on each other: the row found by one is the starting point of the next, so
    // the list is a path and not a set of separate results.
    for (int expected : found) {
        f.state.search(Searched(list), cp(prefix));
        QCOMPARE(f.selected(), expected);
        QCOMPARE(f.state.book.RecordIndex, expected);
        if (expected >= 0)
            QCOMPARE(f.state.book.numbers.topIndex(), expected);
    }
}

void MainStateTest::searchWithoutMatchClearsTheSelection()
{
    Fixture f(kBook);
    f.pick(1);
    // No number in the book begins with 9, though the name picked before stays valid.
    f.state.search(Searched::Numbers, cp("9"));
    QCOMPARE(f.selected(), -1);
    QCOMPARE(f.state.book.RecordIndex, -1);
    // With no selection, the next Add adds, whatever was picked before.
    f.add("Пётр", "113");
    QCOMPARE(f.state.book.count(), 5);
    QCOMPARE(f.records().at(1), kBook.at(1));
}

// The search moves the selection from row 0 to row 3, since "ан" begins Анна with case ignored.
// The fields go on showing the picked Иван, so what Delete removes follows the search and not the
// fields.
void MainStateTest::searchLeavesFieldsAndDeleteAlone()
{
    Fixture f(kBook);
    f.pick(0);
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

void MainStateTest::searchInAnEmptyBookFindsNothing()
{
    Fixture f;
    for (Searched list : {Searched::Names, Searched::Numbers}) {
        // Empty text matches any row of a filled book, so it is the case where an empty book could
        // be mistaken for a match.
        for (const char *prefix : {"", "а"}) {
            f.state.search(list, cp(prefix));
            QCOMPARE(f.state.book.RecordIndex, -1);
            QCOMPARE(f.selected(), -1);
        }
    }
}

void MainStateTest::failedLoadKeepsTheSaveTargetOnlyForAMissingFile_data()
{
    QTest::addColumn<LoadFault>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("keepsName");
    QTest::newRow("missing file") << LoadFault::MissingFile << "File not found" << true;
    // Nothing exists at either of the first two paths, and they are the ones that become the new
    // save target.
    QTest::newRow("missing folder") << LoadFault::MissingFolder << "Invalid filename" << true;
    QTest::newRow("a folder") << LoadFault::Folder << "File access denied" << false;
    QTest::newRow("too large") << LoadFault::TooLarge << "File too large" << false;
    QTest::newRow("a device that never ends")
        << LoadFault::EndlessDevice << "File too large" << false;
    QTest::newRow("a read error") << LoadFault::ReadError << "I/O error 5" << false;
    QTest::newRow("writable but not readable")
        << LoadFault::Unreadable << "File access denied" << false;
    // The message is the same as for a missing folder, but the outcome is not: a regular file
    // stands in the way, so the path does not become the save target. The message alone cannot
    // tell the two apart.
    QTest::newRow("a file where a folder should be")
        << LoadFault::FileAsFolder << "Invalid filename" << false;
}

void MainStateTest::failedLoadKeepsTheSaveTargetOnlyForAMissingFile()
{
    QFETCH(LoadFault, fault);
    QFETCH(QString, message);
    QFETCH(bool, keepsName);
    QTemporaryDir dir;
    // QTemporaryDir opens its folder to the owner alone. The child process of asUser() runs as
    // another user and would be stopped at the folder, before it reached the permissions of the
    // file under test.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    QString path = dir.filePath("book.tlx");
    // One record in three lines: name, number and an empty comment. With real content on disk, the
    // failure comes from the path or the permissions and not from an empty file.
    const QByteArray onDisk = cp("Пётр\r\n112\r\n\r\n");
    auto write = [&](const QString &p) {
        QFile f(p);
        return f.open(QIODevice::WriteOnly) && f.write(onDisk) == onDisk.size();
    };
    switch (fault) {
    case LoadFault::MissingFile:
        break;
    case LoadFault::MissingFolder:
        path = dir.filePath("none/book.tlx");
        break;
    case LoadFault::Folder:
        // A folder takes the very name the book file would have.
        QVERIFY(QDir(dir.path()).mkdir("book.tlx"));
        break;
    case LoadFault::TooLarge: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that must be refused.
        QVERIFY(f.resize(kMaxBookFileSize + 1)); // holes: no disk used
        break;
    }
    case LoadFault::EndlessDevice:
        // The device reports no useful size and delivers bytes without end, so the limit has to
        // hold while reading; a check of the size beforehand would let it through.
        path = "/dev/zero";
        break;
    case LoadFault::ReadError:
        path = "/proc/self/mem"; // opens, but reading at its start fails with EIO
        break;
    case LoadFault::Unreadable:
        QVERIFY(write(path));
        // Everyone may write and nobody may read, so the path could serve for saving, yet it must
        // not become the save target, because a book that could not be read is stored there.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0222) == 0);
        break;
    case LoadFault::FileAsFolder:
        QVERIFY(write(path));
        path += "/inner.tlx";
        break;
    }

    // Before: a book saved to another file, then New, which turned Save off.
    const QString earlier = dir.filePath("earlier.tlx");
    // Builds its own MainState and returns all that matters as one string. For the unreadable file
    // it runs in a child process, from which neither a changed variable nor a failed QCOMPARE
    // would reach this one.
    const auto run = [&]() -> QString {
        MainState state;
        state.BookFileName = earlier;
        state.setSaveEnabled(false);
        state.setStatusText("start");
        QString failure;
        // load() reports failure by throwing. If it returned normally, the message would stay
        // empty and the comparison below would fail.
        try {
            state.load(path);
        } catch (const Failure &e) {
            failure = QString::fromUtf8(e.what());
        }
        return failure + " | " + state.BookFileName + " | " +
               (state.saveEnabled() ? "save on" : "save off") + " | " + state.statusText();
    };
    // Root reads every file; /proc/self/mem is readable only by the process itself.
    const QString outcome = fault == LoadFault::Unreadable ? asUser(run) : run();
    // For a missing file or folder, BookFileName moves to the path that failed and Save is turned
    // on. In the other cases both stay as set before the load: the earlier file, with Save off.
    const QString target = keepsName ? path : earlier;
    QCOMPARE(outcome, message + " | " + target + " | " + (keepsName ? "save on" : "save off") +
                          " | Загрузка не выполнена");
}

// Starts the tests with a QCoreApplication, so they need no display; the state and its lists are
// exercised without a window.
QTEST_GUILESS_MAIN(MainStateTest)
#include "tst_mainstate.moc"
