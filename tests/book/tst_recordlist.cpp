// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/book.h"
#include "book/recordlist.h"
#include "book/text.h"
#include "fileio/failures.h"
#include "tests/book/booktest.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace booktest;

namespace {

/// A book whose names list holds @p rows, with the model tester watching that list. Rows
/// change through the book's record operations, which change all three lists alike.
struct Fixture
{
    // The book has to be declared first: list refers into it and tester watches list. Members are
    // destroyed in reverse order, so the tester goes before the model it watches.
    Book book;
    RecordList &list = book.names;
    // In QtTest mode a breach of the model rules, such as a row count that does not fit the
    // announced insert, is reported as a failure of the running test.
    QAbstractItemModelTester tester{&list, QAbstractItemModelTester::FailureReportingMode::QtTest};
    // Rows are added one at a time after the tester is attached, so filling the list is itself
    // checked.
    explicit Fixture(const QStringList &rows)
    {
        for (const QString &r : rows)
            add(cp(r));
    }
    void add(QByteArrayView text) { book.addRecord(text, text, text); }
    void insert(int i, QByteArrayView text)
    {
        // The texts are stored first, and insertRecord then places what storeTexts returned at row
        // i.
        book.insertRecord(i, book.storeTexts(text, text, text));
    }
    // Reads the rows back through item() and decodes them, so tests can compare with plain string
    // lists.
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < list.count(); ++i)
            out << text::decode(list.item(i));
        return out;
    }
};

// Rows 0 to 4. The tests lean on this size: 5 is the first row that does not exist, yet still a
// valid place to insert.
const QStringList kFive = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                           QStringLiteral("d"), QStringLiteral("e")};

} // namespace

// Tests mostly go through Fixture: change the book, then read rows, selection and signals from its
// names list. Data slots pair with the slot of the same name, and each row of data gets a new
// Fixture, so no state passes between rows.
class RecordListTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addAndInsert();
    void itemOutsideTheListFails_data();
    void itemOutsideTheListFails();
    void insertOutsideTheListFails();
    void deleteKeepsTheSelectionOnItsText_data();
    void deleteKeepsTheSelectionOnItsText();
    void insertKeepsTheSelectionOnItsText();
    void clearRemovesRowsAndSelection();
    void indexOf_data();
    void indexOf();
    void itemIndexAssignment_data();
    void itemIndexAssignment();
    void topIndexRequestsOnlyChanges();
    void selectString_data();
    void selectString();
    void textsSurviveManyEdits();
    void alignListsLinesUpAllThree();
    void displaysDecodedText();
};

void RecordListTest::addAndInsert()
{
    Fixture f({QStringLiteral("b")});
    f.add(cp(QStringLiteral("d")));
    f.insert(0, cp(QStringLiteral("a")));
    f.insert(2, cp(QStringLiteral("c")));
    // Inserting at count() is allowed and appends. By now the list is a, b, c, d, so e goes in at
    // 4.
    f.insert(f.list.count(), cp(QStringLiteral("e")));
    // A null array makes a real row with empty text; it is not skipped.
    f.add(QByteArray());
    f.add(cp(QStringLiteral("a"))); // the same text may stand twice
    QCOMPARE(f.rows(), (QStringList{"a", "b", "c", "d", "e", "", "a"}));
}

void RecordListTest::itemOutsideTheListFails_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("message");
    // The message carries the row that was asked for, so each expected text repeats its index.
    QTest::newRow("-1") << -1 << QStringLiteral("List index out of bounds (-1)");
    QTest::newRow("count") << 5 << QStringLiteral("List index out of bounds (5)");
    QTest::newRow("far") << 1000000 << QStringLiteral("List index out of bounds (1000000)");
}

void RecordListTest::itemOutsideTheListFails()
{
    QFETCH(int, row);
    QFETCH(QString, message);
    Fixture f(kFive);
    try {
        f.list.item(row);
        // Reached only when item() returns normally. Without it a missing exception would pass
        // unnoticed.
        QFAIL("no failure");
    } catch (const ListFailure &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
}

void RecordListTest::insertOutsideTheListFails()
{
    Fixture f(kFive);
    // With five rows, 5 would still append; 6 is the first position past the end.
    QVERIFY_THROWS_EXCEPTION(ListFailure, f.insert(6, "x"));
    QVERIFY_THROWS_EXCEPTION(ListFailure, f.insert(-1, "x"));
    // storeTexts has already run when insertRecord refuses the position, and even so no row may
    // appear.
    QCOMPARE(f.rows(), kFive);
    try {
        f.insert(7, "x");
    } catch (const ListFailure &e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("Unable to insert a line"));
    }
}

void RecordListTest::deleteKeepsTheSelectionOnItsText_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<QStringList>("rowsAfter");
    // Deleting the selected row clears the selection; it does not pass to the row that moves up
    // into its place.
    QTest::newRow("selected row") << 2 << 2 << -1 << QStringList{"a", "b", "d", "e"};
    // The selection follows c from row 2 to row 1 when a goes.
    QTest::newRow("row above") << 2 << 0 << 1 << QStringList{"b", "c", "d", "e"};
    QTest::newRow("row below") << 2 << 4 << 2 << QStringList{"a", "b", "c", "d"};
    QTest::newRow("no selection") << -1 << 1 << -1 << QStringList{"a", "c", "d", "e"};
    // Unlike insert, a removal outside the list is ignored without an exception, and the selection
    // stays.
    QTest::newRow("-1 removes nothing") << 2 << -1 << 2 << kFive;
    QTest::newRow("count removes nothing") << 2 << 5 << 2 << kFive;
}

void RecordListTest::deleteKeepsTheSelectionOnItsText()
{
    QFETCH(int, selected);
    QFETCH(int, removed);
    QFETCH(int, selectedAfter);
    QFETCH(QStringList, rowsAfter);
    Fixture f(kFive);
    f.list.setItemIndex(selected);
    // Removal goes through the book, so the names list has to correct its selection as part of a
    // change to all three lists.
    f.book.removeRecord(removed);
    QCOMPARE(f.rows(), rowsAfter);
    QCOMPARE(f.list.itemIndex(), selectedAfter);
}

void RecordListTest::insertKeepsTheSelectionOnItsText()
{
    Fixture f(kFive);
    f.list.setItemIndex(2);
    // A row put in above the selection pushes c from 2 to 3. The next insert, at 4, lies below it
    // and moves nothing.
    f.insert(1, "x");
    QCOMPARE(f.list.itemIndex(), 3);
    f.insert(4, "y");
    QCOMPARE(f.list.itemIndex(), 3);
    // Checks the text as well as the number, since the selection is meant to stay on c and not
    // merely on a row.
    QCOMPARE(f.list.item(3), QByteArray("c"));
}

void RecordListTest::clearRemovesRowsAndSelection()
{
    Fixture f(kFive);
    f.list.setItemIndex(3);
    f.book.clear();
    QCOMPARE(f.list.count(), 0);
    QCOMPARE(f.list.itemIndex(), -1);
    // A cleared book must take new rows, starting again from row 0.
    f.add("after");
    QCOMPARE(f.rows(), QStringList{"after"});
}

void RecordListTest::indexOf_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("row");
    // Иван stands at rows 2 and 5, with Иванов between them, so both the lowest match and the
    // whole-text rule can be told apart.
    const QStringList names = {QStringLiteral("Пётр"), QStringLiteral("Анна"),
                               QStringLiteral("Иван"), QStringLiteral("Иванов"),
                               QStringLiteral("ЁЛКА"), QStringLiteral("Иван")};
    QTest::newRow("lowest of two") << names << QStringLiteral("Иван") << 2;
    QTest::newRow("case ignored") << names << QStringLiteral("иван") << 2;
    QTest::newRow("yo ignores case") << names << QStringLiteral("ёлка") << 4;
    QTest::newRow("whole text only") << names << QStringLiteral("Ива") << -1;
    QTest::newRow("absent") << names << QStringLiteral("Олег") << -1;
    // An empty text finds only a row that is itself empty, here row 1. In selectString an empty
    // text matches the next row, whatever it holds.
    QTest::newRow("empty text") << (QStringList{"a", "", "b"}) << QString() << 1;
    QTest::newRow("empty list") << QStringList{} << QStringLiteral("a") << -1;
}

void RecordListTest::indexOf()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, wanted);
    QFETCH(int, row);
    Fixture f(rows);
    QCOMPARE(f.list.indexOf(cp(wanted)), row);
}

void RecordListTest::itemIndexAssignment_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("assigned");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("signalCount");
    QTest::newRow("select") << -1 << 3 << 3 << 1;
    QTest::newRow("same value does nothing") << 3 << 3 << 3 << 0;
    QTest::newRow("-1 clears") << 3 << -1 << -1 << 1;
    // 5 is one past the last row. It clears the selection and is not pulled back to row 4.
    QTest::newRow("past the end clears") << 3 << 5 << -1 << 1;
    QTest::newRow("below -1 clears") << 3 << -7 << -1 << 1;
}

void RecordListTest::itemIndexAssignment()
{
    QFETCH(int, before);
    QFETCH(int, assigned);
    QFETCH(int, after);
    QFETCH(int, signalCount);
    Fixture f(kFive);
    f.list.setItemIndex(before);
    // The spy is attached after the starting selection is set, so only the assignment under test
    // is counted.
    QSignalSpy spy(&f.list, &RecordList::itemIndexChanged);
    f.list.setItemIndex(assigned);
    QCOMPARE(f.list.itemIndex(), after);
    QCOMPARE(spy.count(), signalCount);
}

void RecordListTest::topIndexRequestsOnlyChanges()
{
    Fixture f(kFive);
    QSignalSpy spy(&f.list, &RecordList::topIndexRequested);
    f.list.setTopIndex(3);
    f.list.setTopIndex(3);
    // The second call asks for the row already on record and sends no request.
    QCOMPARE(spy.count(), 1);
    // Once the user has scrolled away by hand, the same row is asked for again.
    f.list.noteTopIndex(0);
    f.list.setTopIndex(3);
    // Still only two: noteTopIndex changes the row on record without sending a request, which
    // keeps a view's report of its own scrolling from coming back to it as an order.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 3);
}

void RecordListTest::selectString_data()
{
    // The search begins at the row after start, wraps at the end and looks at start itself last.
    // From 1 the order is 2, 3, 4, 0, 1, and -1 begins at row 0.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("found");
    // rows: 0 Иван, 1 Пётр, 2 ивлев, 3 Анна, 4 Иванов
    QTest::newRow("from the top") << -1 << QStringLiteral("ив") << 0;
    QTest::newRow("after the selection") << 0 << QStringLiteral("ив") << 2;
    QTest::newRow("next after that") << 2 << QStringLiteral("ив") << 4;
    QTest::newRow("wraps round") << 4 << QStringLiteral("ив") << 0;
    QTest::newRow("finds the selected row last") << 1 << QStringLiteral("пёт") << 1;
    QTest::newRow("beginning only") << -1 << QStringLiteral("ван") << -1;
    // Every text begins with the empty one, so the first row looked at wins.
    QTest::newRow("empty text takes the next row") << 1 << QString() << 2;
    QTest::newRow("empty text wraps") << 4 << QString() << 0;
}

void RecordListTest::selectString()
{
    QFETCH(int, start);
    QFETCH(QString, prefix);
    QFETCH(int, found);
    Fixture f({QStringLiteral("Иван"), QStringLiteral("Пётр"), QStringLiteral("ивлев"),
               QStringLiteral("Анна"), QStringLiteral("Иванов")});
    // The selection is put on the same row that is passed as start, so the last check can use
    // start as the value a failed search must leave behind.
    f.list.setItemIndex(start);
    QCOMPARE(f.list.selectString(start, cp(prefix)), found);
    QCOMPARE(f.list.itemIndex(), found >= 0 ? found : start); // no match leaves it alone
}

void RecordListTest::textsSurviveManyEdits()
{
    // Typed texts fill blocks of their own; every row must keep its bytes as blocks
    // are added, rows move and the list is cleared and filled again. (No model tester:
    // it rechecks the whole model on every insert.)
    struct
    {
        Book book;
        RecordList &list = book.names;
        // The same text goes to names and comments, and numbers stay empty, so rows() can check
        // the two filled lists against each other.
        void add(QByteArrayView text) { book.addRecord(text, "", text); }
        void insert(int i, QByteArrayView text)
        {
            book.insertRecord(i, book.storeTexts(text, "", text));
        }
        QStringList rows() const
        {
            QStringList out;
            for (int i = 0; i < list.count(); ++i) {
                out << text::decode(list.item(i));
                // A difference adds an extra entry to the result, which makes the comparison with
                // the expected list fail and shows where it happened.
                if (book.comments.item(i) != list.item(i))
                    out << QStringLiteral("<comment differs>");
            }
            return out;
        }
    } f;
    QStringList expected;
    // The second round fills the list after clear(), so storage left over or used again from the
    // first round would show up as wrong bytes.
    for (int round = 0; round < 2; ++round) {
        expected.clear();
        for (int i = 0; i < 20000; ++i) {
            // The length varies from one to seven repeats: i = 9 gives 9 % 7 = 2, so three copies.
            // Texts of uneven length end at differing places in a block.
            const QString s = QStringLiteral("Запись %1 ").arg(i).repeated(1 + i % 7);
            // Every third text goes to the front, which moves all the rows before it in the list,
            // and the others go to the end.
            f.insert(i % 3 == 0 ? 0 : f.list.count(), cp(s));
            if (i % 3 == 0)
                expected.prepend(s);
            else
                expected.append(s);
        }
        f.add(cp(QString(70000, QLatin1Char('x')))); // longer than a block
        expected.append(QString(70000, QLatin1Char('x')));
        QCOMPARE(f.rows(), expected);
        f.book.clear();
    }
}

void RecordListTest::alignListsLinesUpAllThree()
{
    Book book;
    for (int i = 0; i < 5; ++i) {
        book.addRecord(QByteArray::number(i), QByteArray::number(i), QByteArray::number(i));
    }
    // One call has to set both the selection and the top row in each list, so that the three stay
    // level on screen.
    book.AlignLists(3);
    for (RecordList *l : {&book.names, &book.numbers, &book.comments}) {
        QCOMPARE(l->itemIndex(), 3);
        QCOMPARE(l->topIndex(), 3);
    }
    // No row to line up on: the selection is cleared in all three lists.
    book.AlignLists(-1);
    for (RecordList *l : {&book.names, &book.numbers, &book.comments})
        QCOMPARE(l->itemIndex(), -1);
}

void RecordListTest::displaysDecodedText()
{
    Fixture f({QStringLiteral("Пётр №1")});
    QCOMPARE(f.list.data(f.list.index(0), Qt::DisplayRole).toString(), QStringLiteral("Пётр №1"));
    // The model answers the display role with text but gives an invalid QVariant for editing, so
    // an editor gets no text from it.
    QVERIFY(!f.list.data(f.list.index(0), Qt::EditRole).isValid());
}

QTEST_GUILESS_MAIN(RecordListTest)
#include "tst_recordlist.moc"
