// SPDX-License-Identifier: GPL-3.0-or-later
// The merge's rules, one row for each cell of the tables in mergerules.h.

#include "sync/mergerules.h"

#include <QTest>

using namespace cardsync::mergerules;

namespace {

/// Which table a row is a cell of.
enum class Table
{
    Tel,       ///< a number: book side × server side
    Field,     ///< a number's field both sides may have changed
    CardField, ///< a card's name or note
    CardGone,  ///< a card gone from the server
    CardStays, ///< a card whose numbers the book took away
};

/// One cell: the table, what the book and the server did, and what the rule says.
struct Cell
{
    // Decides which rule eachCell() calls, and so how the numbers in book and server are to be
    // read.
    Table table;
    int book = 0;           ///< BookSide, CardFieldChange, or a flag as 0/1
    int server = 0;         ///< ServerSide, or a flag as 0/1
    bool sameValue = false; ///< the server changed it to what the book did
    bool isName = false;    ///< the card's name (else its note)
    // The rule's answer cast to int. Each table has its own answer type, so the number means
    // something only together with table.
    int expected = 0;
};

} // namespace

// Lets a Cell travel through QVariant, which addColumn() and QFETCH rely on. The macro has to
// stand at global scope, after the full definition of the type.
Q_DECLARE_METATYPE(Cell)

class TestMergeRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with eachCell() by the _data suffix, runs it first and then calls
    // eachCell() once for each row.
    void eachCell_data()
    {
        QTest::addColumn<Cell>("cell");
        using B = BookSide;
        using S = ServerSide;
        using T = TelRule;
        // telRule() takes neither sameValue nor isName, so both stay false in these rows.
        auto tel = [](const char *row, B b, S s, T t) {
            QTest::newRow(row) << Cell{Table::Tel, int(b), int(s), false, false, int(t)};
        };
        // Without a record in the book the server alone decides: these three rows give the same
        // answers as the three for an unchanged record.
        tel("tel: no record, server unchanged", B::None, S::Unchanged, T::AsTheServerHasIt);
        tel("tel: no record, server changed", B::None, S::Changed, T::AsTheServerHasIt);
        tel("tel: no record, server deleted", B::None, S::Deleted, T::Gone);
        tel("tel: unchanged, unchanged", B::Unchanged, S::Unchanged, T::AsTheServerHasIt);
        tel("tel: unchanged, server changed", B::Unchanged, S::Changed, T::AsTheServerHasIt);
        tel("tel: unchanged, server deleted", B::Unchanged, S::Deleted, T::Gone);
        // A change in the book leads to MergeFields whether or not the server changed the number
        // too. Only a deletion on the server turns it into PutBack, so the book's edit is not
        // dropped as Gone.
        tel("tel: book changed, unchanged", B::Changed, S::Unchanged, T::MergeFields);
        tel("tel: book changed, server changed", B::Changed, S::Changed, T::MergeFields);
        tel("tel: book changed, server deleted", B::Changed, S::Deleted, T::PutBack);
        tel("tel: book deleted, unchanged", B::Deleted, S::Unchanged, T::Remove);
        // A deletion in the book gives Remove only while the server's number is unchanged. Once
        // the server changed it, the server's version wins over the deletion.
        tel("tel: book deleted, server changed", B::Deleted, S::Changed, T::AsTheServerHasIt);
        tel("tel: book deleted, server deleted", B::Deleted, S::Deleted, T::Gone);

        // The flags are stored as 0 or 1 in the int members, and eachCell() turns them back with
        // != 0.
        auto field = [](const char *row, bool book, bool server, bool same, FieldRule f) {
            QTest::newRow(row) << Cell{Table::Field, book, server, same, false, int(f)};
        };
        // Five rows stand for eight combinations of flags: same can be true only where both sides
        // changed the field, which rules out three.
        field("field: neither", false, false, false, FieldRule::Keep);
        field("field: server only", false, true, false, FieldRule::Keep);
        field("field: book only", true, false, false, FieldRule::TakeBook);
        field("field: both, the same", true, true, true, FieldRule::Keep);
        field("field: both, differently", true, true, false, FieldRule::Conflict);

        using C = CardFieldChange;
        using R = CardFieldRule;
        // The parameters come in another order than Cell's members, where isName is next to last.
        // Several neighbours are bools, so a swapped pair would still compile and test the wrong
        // cell.
        auto card = [](const char *row, bool isName, C c, bool server, bool same, R r) {
            QTest::newRow(row) << Cell{Table::CardField, int(c), server, same, isName, int(r)};
        };
        // Name and note share these seven cells. The SomeRowsAlike cells stand after the loop
        // because there the two get different answers.
        for (bool isName : {true, false}) {
            const QByteArray what = isName ? "name: " : "note: ";
            // Naming QByteArray makes the lambda return a string that owns its bytes, even where +
            // yields a lazy QStringBuilder. The temporary lives until the card() call ends, and
            // newRow() copies the tag.
            auto row = [&what](const char *s) { return QByteArray(what + s); };
            card(row("book unchanged, server unchanged"), isName, C::None, false, false, R::Keep);
            card(row("book unchanged, server changed"), isName, C::None, true, false, R::Keep);
            card(row("all rows alike, server unchanged"), isName, C::AllRowsAlike, false, false,
                 R::TakeBook);
            card(row("all rows alike, server the same"), isName, C::AllRowsAlike, true, true,
                 R::Keep);
            card(row("all rows alike, server another"), isName, C::AllRowsAlike, true, false,
                 R::BookRowsApart);
            card(row("rows differ, server unchanged"), isName, C::Differ, false, false,
                 R::RowsLeave);
            card(row("rows differ, server changed"), isName, C::Differ, true, false, R::RowsLeave);
        }
        // For a name, partly alike rows count like rows that differ: RowsLeave, whatever the
        // server did.
        card("name: some rows alike, server unchanged", true, C::SomeRowsAlike, false, false,
             R::RowsLeave);
        card("name: some rows alike, server changed", true, C::SomeRowsAlike, true, false,
             R::RowsLeave);
        // For a note, partly alike rows get the same three answers as AllRowsAlike does in the
        // loop above.
        card("note: some rows alike, server unchanged", false, C::SomeRowsAlike, false, false,
             R::TakeBook);
        card("note: some rows alike, server the same", false, C::SomeRowsAlike, true, true,
             R::Keep);
        card("note: some rows alike, server another", false, C::SomeRowsAlike, true, false,
             R::BookRowsApart);

        // cardGoneRule() asks only whether the book changed, so server stays 0 in both rows.
        QTest::newRow("card gone, book unchanged")
            << Cell{Table::CardGone, 0, 0, false, false, int(CardGoneRule::RecordsGo)};
        QTest::newRow("card gone, book changed")
            << Cell{Table::CardGone, 1, 0, false, false, int(CardGoneRule::UpAsANewCard)};
        // In this table the two ints are flags for what the card still holds: numbers in book,
        // unshown lines in server. Either one is enough to keep the card; only 0 and 0 give 0.
        QTest::newRow("card with numbers") << Cell{Table::CardStays, 1, 0, false, false, 1};
        QTest::newRow("card with unshown lines only")
            << Cell{Table::CardStays, 0, 1, false, false, 1};
        QTest::newRow("card with numbers and unshown lines")
            << Cell{Table::CardStays, 1, 1, false, false, 1};
        QTest::newRow("card with nothing left") << Cell{Table::CardStays, 0, 0, false, false, 0};
    }
    void eachCell()
    {
        QFETCH(Cell, cell);
        // Starting from 0 would let a table without a case below pass wherever 0 is expected, as
        // in "card with nothing left".
        int actual = -1;
        // There is no default, so a compiler that warns about unhandled enumerators can point here
        // when Table grows.
        switch (cell.table) {
        case Table::Tel:
            actual = int(telRule(BookSide(cell.book), ServerSide(cell.server)));
            break;
        case Table::Field:
            actual = int(fieldRule(cell.book != 0, cell.server != 0, cell.sameValue));
            break;
        case Table::CardField:
            actual = int(cardFieldRule(cell.isName, CardFieldChange(cell.book), cell.server != 0,
                                       cell.sameValue));
            break;
        case Table::CardGone:
            actual = int(cardGoneRule(cell.book != 0));
            break;
        case Table::CardStays:
            actual = cardStays(cell.book != 0, cell.server != 0) ? 1 : 0;
            break;
        }
        // A mismatch is reported as two bare numbers, so the row's name has to tell which cell
        // failed.
        QCOMPARE(actual, cell.expected);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMergeRules)
#include "tst_mergerules.moc"
