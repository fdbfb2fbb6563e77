// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/bookfile.h"
#include "book/duplicates.h"
#include "commands/mainstate.h"
#include "fileio/filework.h"
#include "tests/book/booktest.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using duplicates::Group;
using namespace booktest;

using Groups = QList<QList<int>>;

namespace {

/// The book of the window's check: one person written three ways, two records of one
/// Moscow landline, a Petersburg number with the same last seven digits, a local number
/// and a toll-free number written two ways.
Records doneWhenBook()
{
    // The tests refer to these records by row: 0 to 2 are one mobile number, 3 and 4 the landline,
    // 7 and 8 the toll-free number, while 5 and 6 match nothing. A changed order would break their
    // expected groups.
    return {
        {cp("Иван Петров"), "8 (916) 123-45-67", cp("работа")},
        {cp("Петров Иван"), "+7-916-123-45-67", ""},
        {cp("Ваня Петров"), "89161234567", cp("дача")},
        {cp("Мама"), "8 (495) 123-45-67", ""},
        {cp("Папа"), "+7 495 123-45-67", cp("дом")},
        {cp("Сосед"), "8 (812) 123-45-67", ""},
        {cp("Вахта"), "123-45-67", ""},
        {cp("Горячая линия"), "8-800-555-35-35", ""},
        {cp("линия горячая"), "+7 800 555 35 35", cp("бесплатно")},
    };
}

Groups rowsOf(const std::vector<Group> &groups)
{
    Groups out;
    for (const Group &g : groups)
        out << QList<int>(g.rows.begin(), g.rows.end());
    return out;
}

// Keeps the order of the groups, as rowsOf() does, so the same position in both lists describes
// the same group.
QList<bool> differentOf(const std::vector<Group> &groups)
{
    QList<bool> out;
    for (const Group &g : groups)
        out << g.differentNames;
    return out;
}

const phonenumber::Reader &russian()
{
    // Made on the first call and shared by all tests. The region is what lets a leading 8 and a
    // leading +7 be read as the same number.
    static const phonenumber::Reader reader(QStringLiteral("RU"));
    return reader;
}

} // namespace

// Follows a group of duplicates through its life: find() collects the rows with one number,
// merge() works out the record they become, mergeRecords() puts it into the book as one undo step,
// and afterMerge() renumbers the groups still waiting. The last step must follow each merge,
// because removed rows shift those below them.
class TestDuplicates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void grouping_data();
    void grouping();
    void sharedWords_data();
    void sharedWords();
    void mergeRule_data();
    void mergeRule();
    void mergeIsOneUndoStep();
    void mergeRefusesBadRows_data();
    void mergeRefusesBadRows();
    void rowsAfterMerge();
    void cancelledSearch();
    void dismissedGroupsKeptPerFile();
    void manySpellingsMergeToOnePerNumber();
};

void TestDuplicates::grouping_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<Groups>("groups");
    QTest::addColumn<QList<bool>>("different");
    // {7, 8} stands before {3, 4} although its rows come later: Мама and Папа share no word, and
    // groups with different names go last.
    QTest::newRow("the window's check")
        << doneWhenBook() << Groups{{0, 1, 2}, {7, 8}, {3, 4}} << QList<bool>{false, false, true};
    QTest::newRow("no number twice")
        << Records{{"a", "+7 916 123-45-67", ""}, {"a", "+7 916 123-45-68", ""}} << Groups{}
        << QList<bool>{};
    // All three end in 1234567, but two carry different city codes and the third has none, so no
    // two are taken as the same number.
    QTest::newRow("same last seven digits, two cities") << Records{{"a", "+7 495 123-45-67", ""},
                                                                   {"a", "8 (812) 123-45-67", ""},
                                                                   {"a", "123-45-67", ""}}
                                                        << Groups{} << QList<bool>{};
    // Without a city code the digits must be the same: the hyphens in row 0 do not matter, while
    // the leading 0 in row 2 and the +7 in row 3 make other numbers.
    QTest::newRow("local numbers by their very digits") << Records{{"a", "123-45-67", ""},
                                                                   {"a", "1234567", ""},
                                                                   {"a", "0123-45-67", ""},
                                                                   {"a", "+7 123 45 67", ""}}
                                                        << Groups{{0, 1}} << QList<bool>{false};
    QTest::newRow("no digits match nothing")
        << Records{{"a", "", ""}, {"a", "", ""}, {"a", "---", ""}, {"a", "abc", ""}} << Groups{}
        << QList<bool>{};
    // Both ways of writing the extension are understood, so rows 0 and 1 match. Extension 13 and
    // the number without one stay apart from them and from each other.
    QTest::newRow("extensions part one landline")
        << Records{{cp("Офис"), cp("+7 495 123-45-67 доб. 12"), ""},
                   {cp("офис"), "+74951234567 ext. 12", ""},
                   {cp("Офис"), cp("+7 495 123-45-67 доб. 13"), ""},
                   {cp("Офис"), "+7 495 123-45-67", ""}}
        << Groups{{0, 1}} << QList<bool>{false};
    // These have 19 digits and rows 0 and 1 differ in the last one alone. A comparison by the
    // final digits or through a floating-point number could confuse such values.
    QTest::newRow("long numbers compared whole") << Records{{"a", "1234567890123456789", ""},
                                                            {"a", "1234567890123456788", ""},
                                                            {"a", "12345-67890-12345-6789", ""}}
                                                 << Groups{{0, 2}} << QList<bool>{false};
    // By first row the groups would come as 0, 1, 4, 6. Those with a common name, 1 and 4, move
    // ahead, and within each part the book's order stays.
    QTest::newRow("different names last, each part in book order")
        << Records{{cp("Мама"), "+74951111111", ""}, {"x", "+79160000001", ""},
                   {cp("Папа"), "84951111111", ""},  {"x", "89160000001", ""},
                   {"y", "+79160000002", ""},        {"y", "89160000002", ""},
                   {"z", "+79160000003", ""},        {"w", "89160000003", ""}}
        << Groups{{1, 3}, {4, 5}, {0, 2}, {6, 7}} << QList<bool>{false, false, true, true};
    QTest::newRow("Ё as Е, case aside")
        << Records{{cp("Пётр"), "+79161234567", ""}, {cp("ПЕТР"), "89161234567", ""}}
        << Groups{{0, 1}} << QList<bool>{false};
}

void TestDuplicates::grouping()
{
    QFETCH(Records, records);
    QFETCH(Groups, groups);
    QFETCH(QList<bool>, different);
    Book book;
    fill(book, records);
    const std::vector<Group> found = duplicates::find(book, russian());
    QCOMPARE(rowsOf(found), groups);
    QCOMPARE(differentOf(found), different);
}

void TestDuplicates::sharedWords_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("share");
    QTest::newRow("one word in all") << QStringList{"Иван Петров", "Петров", "петров И."} << true;
    // "Петров" joins the first two and "Иван" the first and third, but one word has to be in every
    // name.
    QTest::newRow("pairs, no word in all") << QStringList{"Иван Петров", "Петров", "Иван"} << false;
    QTest::newRow("Мама and Папа") << QStringList{"Мама", "Папа"} << false;
    QTest::newRow("Ё and Е, case") << QStringList{"Фёдор", "ФЕДОР"} << true;
    QTest::newRow("punctuation between words") << QStringList{"Петров,Иван", "Иван-Петров"} << true;
    // Words are compared whole, so a surname that merely begins like another does not count as
    // shared.
    QTest::newRow("a part of a word is not a word") << QStringList{"Петров", "Петровский"} << false;
    // An empty name has no words, so no word can be in all the names.
    QTest::newRow("an empty name") << QStringList{"", "Иван"} << false;
    QTest::newRow("Latin") << QStringList{"John Smith", "SMITH J"} << true;
}

void TestDuplicates::sharedWords()
{
    QFETCH(QStringList, names);
    QFETCH(bool, share);
    // Owns the encoded names. The views passed below only point into them, so this list must
    // outlive the call.
    std::vector<QByteArray> bytes;
    for (const QString &n : names)
        bytes.push_back(cp(n));
    QCOMPARE(duplicates::shareWord(std::vector<QByteArrayView>(bytes.begin(), bytes.end())), share);
}

void TestDuplicates::mergeRule_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QList<QByteArray>>("merged");
    // The three names are equally long, 11 letters each, so the first one stays. The number is the
    // first one written with a plus, from the second record, and the empty comment leaves no
    // separator behind.
    QTest::newRow("one person three ways")
        << Records{doneWhenBook()[0], doneWhenBook()[1], doneWhenBook()[2]}
        << QList<QByteArray>{cp("Иван Петров"), "+7-916-123-45-67", cp("работа; дача")};
    QTest::newRow("longest name wins")
        << Records{{"Ann", "1", ""}, {"Ann Lee", "1", ""}, {"Ann L", "1", ""}}
        << QList<QByteArray>{"Ann Lee", "1", ""};
    QTest::newRow("no + : the first record's number")
        << Records{{"a", "8 916 123 45 67", ""}, {"a", "89161234567", ""}}
        << QList<QByteArray>{"a", "8 916 123 45 67", ""};
    // The records after the first plus no longer matter, and the number is taken over as it was
    // typed, spaces included.
    QTest::newRow("the first + of several")
        << Records{{"a", "89161234567", ""}, {"a", "+7 916 1234567", ""}, {"a", "+79161234567", ""}}
        << QList<QByteArray>{"a", "+7 916 1234567", ""};
    // The second "x" is dropped although it does not directly follow the first: a comment is
    // compared with all those already taken.
    QTest::newRow("comments: equal ones once, empty ones out, book order")
        << Records{{"a", "1", "x"}, {"a", "1", ""}, {"a", "1", "y"}, {"a", "1", "x"}}
        << QList<QByteArray>{"a", "1", "x; y"};
    QTest::newRow("comments differing in case are different")
        << Records{{"a", "1", "Work"}, {"a", "1", "work"}}
        << QList<QByteArray>{"a", "1", "Work; work"};
}

void TestDuplicates::mergeRule()
{
    QFETCH(Records, records);
    QFETCH(QList<QByteArray>, merged);
    Book book;
    fill(book, records);
    std::vector<int> rows;
    for (int i = 0; i < book.count(); ++i)
        rows.push_back(i);
    const duplicates::Merged m = duplicates::merge(book, rows);
    QCOMPARE((QList<QByteArray>{m.name, m.number, m.comment}), merged);
}

// Each merge is one step: the merged record in the first one's row, the status, and undo
// and redo of three merges in a row give the book back and forth record for record.
void TestDuplicates::mergeIsOneUndoStep()
{
    QTemporaryDir dir;
    MainState state;
    // Qt's model testers watch the three lists and fail the test if a merge, undo or redo
    // announces its row changes wrongly. They are declared after the state, so they are destroyed
    // before the lists they watch.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (RecordList *l : {&state.book.names, &state.book.numbers, &state.book.comments})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(l));
    // Filling the book directly leaves no undo steps, so the history below holds the three merges
    // alone.
    fill(state.book, doneWhenBook());
    const Records start = recordsOf(state.book);

    std::vector<Group> groups = duplicates::find(state.book, russian());
    QCOMPARE(groups.size(), std::size_t(3));
    std::vector<Records> after;
    while (!groups.empty()) {
        // A copy, since the next line erases the original and its rows are needed three more
        // times.
        const Group g = groups.front();
        groups.erase(groups.begin());
        state.mergeRecords(g.rows);
        // The first merge keeps row 0 and removes 1 and 2, so the waiting groups {7, 8} and {3, 4}
        // become {5, 6} and {1, 2}. Without this call the next merge would join unrelated records.
        duplicates::afterMerge(groups, g.rows);
        QCOMPARE(state.statusText(), QString("Записи объединены: %1").arg(g.rows.size()));
        QCOMPARE(state.book.RecordIndex, g.rows.front());
        QCOMPARE(state.book.names.itemIndex(), g.rows.front());
        after.push_back(recordsOf(state.book));
    }
    // Two rows went with the first merge and one with each of the others: 9 - 2 - 1 - 1 = 5. Each
    // merged record stands where the first of its group stood.
    QCOMPARE(recordsOf(state.book),
             (Records{{cp("Иван Петров"), "+7-916-123-45-67", cp("работа; дача")},
                      {cp("Мама"), "+7 495 123-45-67", cp("дом")},
                      {cp("Сосед"), "8 (812) 123-45-67", ""},
                      {cp("Вахта"), "123-45-67", ""},
                      {cp("Горячая линия"), "+7 800 555 35 35", cp("бесплатно")}}));
    QVERIFY(duplicates::find(state.book, russian()).empty());

    // Walks back from the last merge: the book must match the state after merge k before the undo
    // that leads to the one before it.
    for (int k = 2; k >= 0; --k) {
        QCOMPARE(recordsOf(state.book), after[std::size_t(k)]);
        state.undo();
        QCOMPARE(state.statusText(), QString("Отменено: объединение записей"));
    }
    QCOMPARE(recordsOf(state.book), start);
    for (int k = 0; k < 3; ++k) {
        state.redo();
        QCOMPARE(state.statusText(), QString("Повторено: объединение записей"));
        QCOMPARE(recordsOf(state.book), after[std::size_t(k)]);
    }

    // The undone merges give the book file back byte for byte.
    for (int k = 0; k < 3; ++k)
        state.undo();
    const QString original = dir.filePath("original.tlx");
    const QString again = dir.filePath("again.tlx");
    Book book;
    fill(book, doneWhenBook());
    SaveBook(book, original);
    SaveBook(state.book, again);
    QCOMPARE(readFile(again), readFile(original));
}

void TestDuplicates::mergeRefusesBadRows_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("none") << QList<int>{};
    QTest::newRow("one") << QList<int>{1};
    // The book has three rows, so 3 is the first invalid one. The valid 0 beside it checks that
    // every row is looked at before anything is changed.
    QTest::newRow("past the end") << QList<int>{0, 3};
    QTest::newRow("negative") << QList<int>{-1, 1};
    // Rows have to rise strictly: this row and the next break that rule once by order and once by
    // an equal pair.
    QTest::newRow("out of order") << QList<int>{2, 1};
    QTest::newRow("twice") << QList<int>{1, 1};
}

void TestDuplicates::mergeRefusesBadRows()
{
    QFETCH(QList<int>, rows);
    MainState state;
    fill(state.book, {{"a", "1", ""}, {"a", "1", ""}, {"a", "1", ""}});
    const Records start = recordsOf(state.book);
    const QString failure = failureOf([&] { state.mergeRecords({rows.begin(), rows.end()}); });
    QVERIFY(failure.startsWith("List index out of bounds"));
    QCOMPARE(recordsOf(state.book), start);
    // A refused merge must not leave an empty step in the undo history either.
    QVERIFY(!state.canUndo());
}

void TestDuplicates::rowsAfterMerge()
{
    std::vector<Group> groups = {{{1, 4}, false}, {{3, 7, 9}, true}, {{0, 10}, false}};
    // Rows 5 and 8 disappear, so a row moves up by one for each of them above it: 7 becomes 6, 9
    // becomes 7 and 10 becomes 8, while 1, 3 and 4 stay.
    duplicates::afterMerge(groups, {2, 5, 8});
    // 2 stays: the merged record; 5 and 8 go.
    QCOMPARE(rowsOf(groups), (Groups{{1, 4}, {3, 6, 7}, {0, 8}}));
}

void TestDuplicates::cancelledSearch()
{
    Book book;
    // The remainder gives each number to two records, i and i + 50000, which makes 50000 pairs.
    // The constant needs 64 bits.
    for (int i = 0; i < 100000; ++i)
        book.addRecord("a", QByteArray::number(79160000000LL + i % 50000), "");
    FileWork work;
    // Cancelled before it starts, the search must end with the exception and not return a part of
    // the groups as if it were complete.
    work.cancel();
    bool cancelled = false;
    try {
        duplicates::find(book, russian(), {}, &work);
    } catch (const WorkCancelled &) {
        cancelled = true;
    }
    QVERIFY(cancelled);
    FileWork counted;
    QCOMPARE(duplicates::find(book, russian(), {}, &counted).size(), std::size_t(50000));
    // The work counts one unit per record, and a finished search has reached its announced total.
    QCOMPARE(counted.done(), qint64(100000));
    QCOMPARE(counted.total(), qint64(100000));
}

// "Не повторы" is kept for the book file, found again by every name of it, and a group that
// changes is offered again.
void TestDuplicates::dismissedGroupsKeptPerFile()
{
    QTemporaryDir dir;
    // Sends the stored choices to the temporary folder, so the test neither reads nor changes
    // those of the user running it.
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));
    const QString file = dir.filePath("book.tlx");
    const QString link = dir.filePath("link.tlx");
    writeFile(file, "");
    QVERIFY(QFile::link(file, link));
    QVERIFY(duplicates::loadDismissed(file).isEmpty());

    Book book;
    fill(book, doneWhenBook());
    std::vector<Group> groups = duplicates::find(book, russian());
    QCOMPARE(groups.size(), std::size_t(3));
    // The third group is Мама and Папа, rows 3 and 4: two people with one landline.
    duplicates::Dismissed dismissed{duplicates::fingerprint(book, groups[2])};
    duplicates::saveDismissed(file, dismissed);
    // Saved under the file's name and found through the link, so the choice belongs to the file
    // itself and not to the path it was opened by.
    QCOMPARE(duplicates::loadDismissed(link), dismissed);
    QCOMPARE(rowsOf(duplicates::find(book, russian(), duplicates::loadDismissed(file))),
             (Groups{{0, 1, 2}, {7, 8}}));

    // Another book file keeps its own.
    const QString other = dir.filePath("other.tlx");
    writeFile(other, "");
    QVERIFY(duplicates::loadDismissed(other).isEmpty());

    // A changed record makes it another group.
    book.replaceRecord(4, book.storeTexts(cp("Папа"), "+7 495 123-45-67", cp("дача")));
    // The new comment is the one difference in row 4, with name and number as before. That is
    // enough for another fingerprint, so the old choice no longer hides the group.
    QCOMPARE(rowsOf(duplicates::find(book, russian(), dismissed)),
             (Groups{{0, 1, 2}, {7, 8}, {3, 4}}));
    qunsetenv("XDG_STATE_HOME");
}

// A few thousand spellings of a few hundred numbers, merged group by group as the window
// does: one record is left per number as the library counts them, none merged across cities.
void TestDuplicates::manySpellingsMergeToOnePerNumber()
{
    const char *const cities[] = {"495", "812", "343", "383", "916", "903", "800"};
    // A fixed seed gives the same numbers on every run, so a failure can be repeated.
    QRandomGenerator random(2029);
    MainState state;
    QSet<QByteArray> numbers;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray city = cities[random.bounded(int(std::size(cities)))];
        // Few enough local parts that every one stands in several cities.
        const QByteArray local = QByteArray::number(1234500 + random.bounded(40));
        // Splits the seven digits 3-2-2: 1234507 becomes 123, 45 and 07.
        const QByteArray a = local.left(3), b = local.mid(3, 2), c = local.mid(5);
        QByteArray number;
        switch (random.bounded(5)) {
        case 0:
            number = "8 (" + city + ") " + a + "-" + b + "-" + c;
            break;
        case 1:
            number = "+7-" + city + "-" + a + "-" + b + "-" + c;
            break;
        case 2:
            number = "8" + city + local;
            break;
        case 3:
            number = "+7 " + city + " " + local;
            break;
        default:
            number = "7" + city + local + " ext. " + QByteArray::number(random.bounded(2));
            break;
        }
        // Collects the distinct numbers as the reader sees them, before any merge. This set is
        // what the final book is measured against.
        numbers.insert(russian().read(number).text);
        // The common first word keeps the names of any group from counting as different, and the
        // city code after it shows later which city a record came from.
        state.book.addRecord(cp("Абонент ") + city, number, QByteArray::number(i % 7));
    }
    std::vector<Group> groups = duplicates::find(state.book, russian());
    // Makes sure that there is real work for the loop; with no groups at all it would prove
    // nothing about merging.
    QVERIFY(groups.size() > 100);
    while (!groups.empty()) {
        const Group g = groups.front();
        groups.erase(groups.begin());
        state.mergeRecords(g.rows);
        duplicates::afterMerge(groups, g.rows);
    }
    QCOMPARE(state.book.count(), int(numbers.size()));
    QSet<QByteArray> left;
    for (int i = 0; i < state.book.count(); ++i) {
        const QByteArray reading = russian().read(state.book.numbers.item(i)).text;
        // A number met twice would mean that a group was missed, or that its rows were wrong after
        // an earlier merge.
        QVERIFY2(!left.contains(reading), reading);
        left.insert(reading);
        // The name says the city the record was written in: no merge took in another's.
        const QByteArray city = state.book.names.item(i).mid(8);
        // "Абонент " takes 8 bytes in the book's code page, so the rest of the name is the city.
        // In the reading it follows the two characters "+7": "+7495..." gives "495".
        QVERIFY2(reading.mid(2, 3) == city, reading + " " + city);
    }
    // The same set and not just the same count: no number was lost and none was made up.
    QCOMPARE(left, numbers);
}

// Needs no display: the merges and their undo run on the state alone, without a window.
QTEST_GUILESS_MAIN(TestDuplicates)
#include "tst_duplicates.moc"
