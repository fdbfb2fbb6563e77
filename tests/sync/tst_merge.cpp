// SPDX-License-Identifier: GPL-3.0-or-later
// The three-way merge: each rule on a small book and server, then random edits on both
// sides synced twice.

#include "sync/cardrecords.h"
#include "sync/merge.h"
#include "tests/sync/synctest.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <QRandomGenerator>
#include <QTest>

#include <numeric>

using namespace cardsync;
using namespace synctest;

namespace {

// Carries what the book does not show, an e-mail, an X- line and a second note line, so the tests
// can tell whether a sync kept them. It makes two book rows, kIvanCell and kIvanHome.
const QByteArray kIvan = vcf(
    {QStringLiteral("VERSION:3.0"), QStringLiteral("UID:a"), QStringLiteral("FN:Иван Петров"),
     QStringLiteral("N:Петров;Иван;;;"), QStringLiteral("TEL;TYPE=CELL,PREF:+7 900 111-22-33"),
     QStringLiteral("TEL;TYPE=HOME:84951234567"), QStringLiteral("EMAIL:ivan@example.org"),
     QStringLiteral("X-PHONETIC-FIRST-NAME:Ivan"), QStringLiteral("NOTE:Друг\\nвторая строка")});
// Nothing here but a name and a number, so once the number is deleted in the book nothing is left
// to keep the card for.
const QByteArray kAnna =
    vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:b"), QStringLiteral("FN:Анна"),
         QStringLiteral("N:;Анна;;;"), QStringLiteral("TEL:123")});
// The first letter has no place in the book's code page, so the row reads ?mile Zola.
const QByteArray kEmile = vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:e"),
                               QStringLiteral("FN:Émile Zola"), QStringLiteral("TEL:555")});

const QString kA = QStringLiteral("/book/a.vcf");
const QString kB = QStringLiteral("/book/b.vcf");
const QString kE = QStringLiteral("/book/e.vcf");

// How the import shows the first TEL: spaces in the number become hyphens, CELL becomes the kind,
// and the note's first line follows after "; ". The second note line and PREF are not shown, which
// is why an edit in the book must leave them on the card.
const Record kIvanCell = rec(QStringLiteral("Иван Петров"), QStringLiteral("+7-900-111-22-33"),
                             QStringLiteral("мобильный; Друг"));
const Record kIvanHome = rec(QStringLiteral("Иван Петров"), QStringLiteral("84951234567"),
                             QStringLiteral("домашний; Друг"));
const Record kAnnaRec = rec(QStringLiteral("Анна"), QStringLiteral("123"));

/// The edits a case makes after the first sync, on one side or both.
enum class Edit
{
    Nothing,
    BookNumber,       // Ivan's cell number changed in the book
    BookName,         // both of Ivan's records renamed
    BookOneName,      // one of Ivan's records renamed: it leaves the card
    BookKinds,        // the cell number becomes a work number
    BookNote,         // the note's first line
    BookNewSameName,  // a record under Ivan's last row with his name and note
    BookNewOtherName, // a record of a new person
    BookDeleteOneTel, // Ivan's home number deleted
    BookDeleteAnna,   // Anna's only record deleted: her card goes
    BookDeleteIvan,   // both of Ivan's records deleted: his card keeps its e-mail
    ServerNumber,     // the phone changes Anna's number
    ServerNewCard,    // the phone adds a card
    ServerDeleteAnna, // the phone deletes Anna
    ServerDeleteAnnaBookChanged,
    BothSameRecord,  // Anna's number changed differently on each side
    BothOtherFields, // the book changes Ivan's cell number, the phone its kinds
    ServerChangedBookDeleted,
    ServerTelGoneBookChanged,
    BothRenamed, // Anna renamed differently on each side
    EmileNumber, // a name the code page cannot hold, its number changed in the book
    BookSorted,  // the book's rows in another order, nothing else
};

// Expects the world as the first sync of the case's cards left it, since rows are found by the
// content they have then. A case that changes several rows looks each one up separately, so an
// earlier removal does not spoil a later index.
void edit(World &w, Edit e)
{
    // Compares the whole record, so a row already changed by the same case is no longer found
    // under its old constant.
    auto row = [&w](const Record &r) {
        const qsizetype i = w.book.indexOf(r);
        if (i < 0)
            qWarning() << "no row" << show({r});
        return i;
    };
    // The text is checked first because a replace that finds nothing changes nothing, and the case
    // would then test no edit. QVERIFY2 returns from the lambda alone: the failure is recorded,
    // but edit() goes on.
    auto serverEdit = [&w](const QString &href, const QByteArray &from, const QByteArray &to) {
        QByteArray &bytes = w.server.cards[href];
        QVERIFY2(bytes.contains(from), from.constData());
        bytes.replace(from, to);
    };
    switch (e) {
    case Edit::Nothing:
        break;
    case Edit::BookNumber:
        w.book[row(kIvanCell)].number = "+79009999999";
        break;
    case Edit::BookName:
        w.book[row(kIvanCell)].name = text::encode(QStringLiteral("Иван Сидоров"));
        w.book[row(kIvanHome)].name = text::encode(QStringLiteral("Иван Сидоров"));
        break;
    case Edit::BookOneName:
        w.book[row(kIvanHome)].name = text::encode(QStringLiteral("Мария Петрова"));
        break;
    case Edit::BookKinds:
        w.book[row(kIvanCell)].comment = text::encode(QStringLiteral("рабочий; Друг"));
        break;
    case Edit::BookNote:
        w.book[row(kIvanCell)].comment = text::encode(QStringLiteral("мобильный; Коллега"));
        w.book[row(kIvanHome)].comment = text::encode(QStringLiteral("домашний; Коллега"));
        break;
    case Edit::BookNewSameName:
        // The row is added through World and not in w.book directly, because w.ids holds an
        // identity for the row of the same index and the two must stay in step.
        w.insert(row(kIvanHome) + 1, rec(QStringLiteral("Иван Петров"), QStringLiteral("777"),
                                         QStringLiteral("факс; Друг")));
        break;
    case Edit::BookNewOtherName:
        w.append(rec(QStringLiteral("Олег"), QStringLiteral("888"), QStringLiteral("рабочий")));
        break;
    case Edit::BookDeleteOneTel:
        w.removeAt(row(kIvanHome));
        break;
    case Edit::BookDeleteAnna:
        w.removeAt(row(kAnnaRec));
        break;
    case Edit::BookDeleteIvan:
        w.removeAt(row(kIvanHome));
        w.removeAt(row(kIvanCell));
        break;
    case Edit::ServerNumber:
        serverEdit(kB, "TEL:123", "TEL:456");
        break;
    case Edit::ServerNewCard:
        w.server.cards[QStringLiteral("/book/new.vcf")] =
            vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:n"), QStringLiteral("FN:Борис"),
                 QStringLiteral("TEL;TYPE=WORK:999")});
        break;
    case Edit::ServerDeleteAnna:
        w.server.cards.erase(kB);
        break;
    case Edit::ServerDeleteAnnaBookChanged:
        w.server.cards.erase(kB);
        w.book[row(kAnnaRec)].number = "124";
        break;
    case Edit::BothSameRecord:
        serverEdit(kB, "TEL:123", "TEL:456");
        w.book[row(kAnnaRec)].number = "789";
        break;
    case Edit::BothOtherFields:
        w.book[row(kIvanCell)].number = "+79009999999";
        serverEdit(kA, "TEL;TYPE=CELL,PREF:", "TEL;TYPE=WORK,PREF:");
        break;
    case Edit::ServerChangedBookDeleted:
        serverEdit(kB, "TEL:123", "TEL:456");
        w.removeAt(row(kAnnaRec));
        break;
    case Edit::ServerTelGoneBookChanged:
        // The line goes together with its CRLF, or an empty line would stay in the card.
        serverEdit(kA, "TEL;TYPE=HOME:84951234567\r\n", "");
        w.book[row(kIvanHome)].number = "84950000000";
        break;
    case Edit::BothRenamed:
        serverEdit(kB, "FN:Анна", "FN:Анна Ким");
        w.book[row(kAnnaRec)].name = text::encode(QStringLiteral("Анюта"));
        break;
    case Edit::EmileNumber:
        w.book[row(rec(QStringLiteral("?mile Zola"), QStringLiteral("555")))].number = "556";
        break;
    case Edit::BookSorted:
        w.reverse();
        break;
    }
}

/// The field of a record that the book changes, for the lines the server receives.
enum class BookField
{
    Number,
    Kinds,
    Note,
    Name,
    NewRecord, // another record of the card's name and note
};

/// The two everyday edits that used to move one person's card to another.
enum class Everyday
{
    DeleteChangeBelow, ///< a record deleted, the number of the one below it changed
    AddSortChange,     ///< a record added, the book sorted by name, a number changed
};

/// What the book does to a person's card in numbersStayOnTheirCard.
enum class NumberEdit
{
    Comment,           ///< row `row` gets comment `value`
    AddAfter,          ///< a new record of row `row`'s name, number `value`, right after it
    DeleteAndAddAfter, ///< row `row` deleted, then a new record "Дача" `value` after the last row
    AddAndDeleteAll,   ///< a new record of row `row`'s name, then every row of that name deleted
};

/// A card of @p name with an e-mail, the TELs @p tels (each line as a phone writes it) and
/// then @p labels.
QByteArray personCard(const QString &uid, const QString &name, const QStringList &tels,
                      const QStringList &labels = {})
{
    // The e-mail is not shown in the book, so it keeps the card alive when its numbers go, and
    // finding it later shows that the card was edited and not made anew.
    QStringList lines{QStringLiteral("VERSION:3.0"), QStringLiteral("UID:") + uid,
                      QStringLiteral("FN:") + name};
    lines << tels << labels << QStringLiteral("EMAIL:%1@example.org").arg(uid);
    return vcf(lines);
}

/// Every record the server's cards make, sorted.
QStringList serverRecords(const World &w)
{
    // Sorted, so that two servers compare equal by what they hold, whatever the order of their
    // cards or of the numbers in a card. Duplicates stay in the list, so a number held twice shows
    // up.
    QStringList out;
    for (const auto &[href, bytes] : w.server.cards)
        for (const Record &r : recordsOf(vcard::Card(bytes)).records)
            out << show({r});
    out.sort();
    return out;
}

} // namespace

// Lets the enums be columns of a test table and be fetched again by QFETCH.
Q_DECLARE_METATYPE(Everyday)
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(BookField)
Q_DECLARE_METATYPE(NumberEdit)

class TestMerge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstSyncLinksWhatBothHave()
    {
        // There is no state from an earlier sync here, so rows and cards can be matched by their
        // content alone.
        World w;
        w.server.cards = {{kA, kIvan}, {kB, kAnna}};
        // Ivan's cell number is in the book as typed, with other spacing.
        w.book = {rec(QStringLiteral("Олег"), QStringLiteral("1"), QStringLiteral("рабочий")),
                  rec(QStringLiteral("Иван Петров"), QStringLiteral("+7 900 111-22-33"),
                      QStringLiteral("мобильный; Друг")),
                  rec(QStringLiteral("Олег"), QStringLiteral("2")),
                  rec(QStringLiteral("Олег"), QStringLiteral("3"))};
        w.sync();
        // Ivan's card is linked, not sent again; Олег's records make two cards, the first
        // apart from the others, Ivan's home number and Anna come in.
        QCOMPARE(w.server.cards.at(kA), kIvan);
        // These are the two cards of Олег. Ivan's is not counted, though the book spells his
        // number differently.
        QCOMPARE(w.last.counts.sent, 2);
        // The missing home number goes in right under Ivan's other row and not at the end, where
        // Anna, new to the book, is added. The number the user typed keeps its spaces although the
        // card would give it with hyphens.
        QCOMPARE(show(w.book),
                 show({rec(QStringLiteral("Олег"), QStringLiteral("1"), QStringLiteral("рабочий")),
                       rec(QStringLiteral("Иван Петров"), QStringLiteral("+7 900 111-22-33"),
                           QStringLiteral("мобильный; Друг")),
                       kIvanHome, rec(QStringLiteral("Олег"), QStringLiteral("2")),
                       rec(QStringLiteral("Олег"), QStringLiteral("3")), kAnnaRec}));
        // Two that were there before and two made from the book.
        QCOMPARE(w.server.cards.size(), std::size_t(4));
        w.sync();
        QVERIFY(w.changedNothing());
    }

    void rules_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QList<Record>>("book");
        // Lines that must be on the server afterwards ("href:+line"), must not ("href:-line"),
        // or cards that must be gone ("href:gone").
        QTest::addColumn<QStringList>("server");
        // Counts the changes made on both sides that one record or card cannot hold together.
        // Changes to different fields of one record merge and count 0.
        QTest::addColumn<int>("conflicts");

        const Record cellChanged =
            rec(QStringLiteral("Иван Петров"), QStringLiteral("+79009999999"),
                QStringLiteral("мобильный; Друг"));
        // "=" is one more kind of check: the card's bytes are the same as they were after the
        // first sync.
        QTest::newRow("nothing") << Edit::Nothing << QList<Record>{kIvanCell, kIvanHome, kAnnaRec}
                                 << QStringList{kA + ":=", kB + ":="} << 0;
        // The TEL line keeps its parameters and gets a new value. The lines the book does not show
        // are looked for one by one, since a card written afresh from the book's rows would lack
        // them.
        QTest::newRow("book: number")
            << Edit::BookNumber << QList<Record>{cellChanged, kIvanHome, kAnnaRec}
            << QStringList{kA + ":+TEL;TYPE=CELL,PREF:+79009999999",
                           kA + ":+FN:Иван Петров",
                           kA + ":+EMAIL:ivan@example.org",
                           kA + ":+X-PHONETIC-FIRST-NAME:Ivan",
                           kA + ":+NOTE:Друг\\nвторая строка",
                           kA + ":-+7 900 111-22-33",
                           kB + ":="}
            << 0;
        // The book has one name field and cannot say which word is the surname, so N gets the
        // whole name as its given name and an empty family name.
        QTest::newRow("book: name of the whole card")
            << Edit::BookName
            << QList<Record>{rec(QStringLiteral("Иван Сидоров"), QStringLiteral("+7-900-111-22-33"),
                                 QStringLiteral("мобильный; Друг")),
                             rec(QStringLiteral("Иван Сидоров"), QStringLiteral("84951234567"),
                                 QStringLiteral("домашний; Друг")),
                             kAnnaRec}
            << QStringList{kA + ":+FN:Иван Сидоров", kA + ":+N:;Иван Сидоров;;;",
                           kA + ":+TEL;TYPE=CELL,PREF:+7 900 111-22-33",
                           kA + ":+EMAIL:ivan@example.org"}
            << 0;
        // A card has one name, so the renamed record moves to a new card and takes its TYPE along.
        // The note goes with it as the book knows it, the first line alone: the check wants the
        // line to end after that word. uid-1 is the UID of the first card the sync makes.
        QTest::newRow("book: name of one record")
            << Edit::BookOneName
            << QList<Record>{kIvanCell,
                             rec(QStringLiteral("Мария Петрова"), QStringLiteral("84951234567"),
                                 QStringLiteral("домашний; Друг")),
                             kAnnaRec}
            << QStringList{kA + ":+FN:Иван Петров",
                           kA + ":-TEL;TYPE=HOME:84951234567",
                           kA + ":+EMAIL:ivan@example.org",
                           "/book/uid-1.vcf:+FN:Мария Петрова",
                           "/book/uid-1.vcf:+TEL;TYPE=HOME:84951234567",
                           "/book/uid-1.vcf:+NOTE:Друг"}
            << 0;
        // The kind is replaced inside TYPE, while PREF, which the book does not show, stays beside
        // it.
        QTest::newRow("book: kinds")
            << Edit::BookKinds
            << QList<Record>{rec(QStringLiteral("Иван Петров"), QStringLiteral("+7-900-111-22-33"),
                                 QStringLiteral("рабочий; Друг")),
                             kIvanHome, kAnnaRec}
            << QStringList{kA + ":+TEL;TYPE=WORK,PREF:+7 900 111-22-33"} << 0;
        // Only the first line of the note is in the book, so that line is replaced and the second
        // one is kept after it. Both rows are edited because they share the card's one note.
        QTest::newRow("book: note")
            << Edit::BookNote
            << QList<Record>{rec(QStringLiteral("Иван Петров"), QStringLiteral("+7-900-111-22-33"),
                                 QStringLiteral("мобильный; Коллега")),
                             rec(QStringLiteral("Иван Петров"), QStringLiteral("84951234567"),
                                 QStringLiteral("домашний; Коллега")),
                             kAnnaRec}
            << QStringList{kA + ":+NOTE:Коллега\\nвторая строка", kA + ":+FN:Иван Петров"} << 0;
        // The row has the person's name and stands directly under their other rows, so its number
        // joins the card those rows belong to.
        QTest::newRow("book: new record under the same name")
            << Edit::BookNewSameName
            << QList<Record>{kIvanCell, kIvanHome,
                             rec(QStringLiteral("Иван Петров"), QStringLiteral("777"),
                                 QStringLiteral("факс; Друг")),
                             kAnnaRec}
            << QStringList{kA + ":+TEL;TYPE=FAX:777", kA + ":+EMAIL:ivan@example.org"} << 0;
        QTest::newRow("book: new record of a new name")
            << Edit::BookNewOtherName
            << QList<Record>{kIvanCell, kIvanHome, kAnnaRec,
                             rec(QStringLiteral("Олег"), QStringLiteral("888"),
                                 QStringLiteral("рабочий"))}
            << QStringList{kA + ":=",
                           kB + ":=",
                           "/book/uid-1.vcf:+TEL;TYPE=WORK:888",
                           "/book/uid-1.vcf:+FN:Олег",
                           "/book/uid-1.vcf:+UID:uid-1",
                           "/book/uid-1.vcf:+VERSION:3.0"}
            << 0;
        QTest::newRow("book: one of two numbers deleted")
            << Edit::BookDeleteOneTel << QList<Record>{kIvanCell, kAnnaRec}
            << QStringList{kA + ":-TEL;TYPE=HOME:84951234567",
                           kA + ":+TEL;TYPE=CELL,PREF:+7 900 111-22-33"}
            << 0;
        // This row and the next show when a card is deleted. Anna's holds nothing beyond what the
        // book shows, so it goes with her last record; Ivan's still has an e-mail, so it loses its
        // TEL lines and stays.
        QTest::newRow("book: the last number of a plain card")
            << Edit::BookDeleteAnna << QList<Record>{kIvanCell, kIvanHome}
            << QStringList{kB + ":gone", kA + ":="} << 0;
        QTest::newRow("book: the last number of a card with more")
            << Edit::BookDeleteIvan << QList<Record>{kAnnaRec}
            << QStringList{kA + ":-TEL", kA + ":+EMAIL:ivan@example.org", kA + ":+FN:Иван Петров"}
            << 0;
        QTest::newRow("server: number")
            << Edit::ServerNumber
            << QList<Record>{kIvanCell, kIvanHome,
                             rec(QStringLiteral("Анна"), QStringLiteral("456"))}
            << QStringList{kB + ":+TEL:456"} << 0;
        QTest::newRow("server: new card")
            << Edit::ServerNewCard
            << QList<Record>{kIvanCell, kIvanHome, kAnnaRec,
                             rec(QStringLiteral("Борис"), QStringLiteral("999"),
                                 QStringLiteral("рабочий"))}
            << QStringList{} << 0;
        QTest::newRow("server: card deleted")
            << Edit::ServerDeleteAnna << QList<Record>{kIvanCell, kIvanHome}
            << QStringList{kB + ":gone"} << 0;
        // A change outlives a deletion on the other side. The old href is gone for good, so the
        // record goes up as a new card.
        QTest::newRow("server: card deleted, book changed it")
            << Edit::ServerDeleteAnnaBookChanged
            << QList<Record>{kIvanCell, kIvanHome,
                             rec(QStringLiteral("Анна"), QStringLiteral("124"))}
            << QStringList{kB + ":gone", "/book/uid-1.vcf:+TEL:124"} << 0;
        // Neither number is dropped: the book's stays in its row, the phone's is added below it,
        // both end up on the one card, and a conflict is reported.
        QTest::newRow("both: one record differently")
            << Edit::BothSameRecord
            << QList<Record>{kIvanCell, kIvanHome,
                             rec(QStringLiteral("Анна"), QStringLiteral("789")),
                             rec(QStringLiteral("Анна"), QStringLiteral("456"))}
            << QStringList{kB + ":+TEL:789", kB + ":+TEL:456"} << 1;
        // Fields are merged one at a time against the last synced record: the number changed in
        // the book and the kind on the phone, so both changes stand and there is no conflict.
        QTest::newRow("both: other fields of one record")
            << Edit::BothOtherFields
            << QList<Record>{rec(QStringLiteral("Иван Петров"), QStringLiteral("+79009999999"),
                                 QStringLiteral("рабочий; Друг")),
                             kIvanHome, kAnnaRec}
            << QStringList{kA + ":+TEL;TYPE=WORK,PREF:+79009999999"} << 0;
        // The phone's change brings the row back that the book had deleted, with the new number.
        QTest::newRow("server change beats book delete")
            << Edit::ServerChangedBookDeleted
            << QList<Record>{kIvanCell, kIvanHome,
                             rec(QStringLiteral("Анна"), QStringLiteral("456"))}
            << QStringList{kB + ":+TEL:456"} << 0;
        // The phone removed the TEL and the book changed it, so the line returns to the same card
        // with its kind and the new number.
        QTest::newRow("book change beats server delete")
            << Edit::ServerTelGoneBookChanged
            << QList<Record>{kIvanCell,
                             rec(QStringLiteral("Иван Петров"), QStringLiteral("84950000000"),
                                 QStringLiteral("домашний; Друг")),
                             kAnnaRec}
            << QStringList{kA + ":+TEL;TYPE=HOME:84950000000"} << 0;
        // A card cannot have two names. The phone's name stays on the card it was written to, and
        // the book's goes to a card of its own with a copy of the number, so neither name is lost.
        QTest::newRow("both: one card renamed differently")
            << Edit::BothRenamed
            << QList<Record>{kIvanCell, kIvanHome,
                             rec(QStringLiteral("Анюта"), QStringLiteral("123")),
                             rec(QStringLiteral("Анна Ким"), QStringLiteral("123"))}
            << QStringList{kB + ":+FN:Анна Ким", kB + ":+TEL:123", "/book/uid-1.vcf:+FN:Анюта",
                           "/book/uid-1.vcf:+TEL:123"}
            << 1;
        // The order of the rows means nothing to the server, so the cards must stay as they are,
        // and the sync must not put the rows back in their old order either.
        QTest::newRow("sorted book")
            << Edit::BookSorted << QList<Record>{kAnnaRec, kIvanHome, kIvanCell}
            << QStringList{kA + ":=", kB + ":="} << 0;
    }
    void rules()
    {
        QFETCH(Edit, edit);
        QFETCH(QList<Record>, book);
        QFETCH(QStringList, server);
        QFETCH(int, conflicts);
        // The table has to hold with the server's reserialise off and on, and both passes start
        // from a fresh World so that nothing carries over.
        for (bool reserialise : {false, true}) {
            World w;
            w.server.reserialise = reserialise;
            w.server.cards = {{kA, kIvan}, {kB, kAnna}};
            w.sync();
            QCOMPARE(show(w.book), show({kIvanCell, kIvanHome, kAnnaRec}));
            QVERIFY(w.changedNothing());
            // Taken after the first sync, as the reference for the "=" checks. The call below
            // needs its :: because the local variable edit hides the function.
            const auto before = w.server.cards;
            ::edit(w, edit);
            w.sync();
            QCOMPARE(show(w.book), show(book));
            QCOMPARE(w.last.counts.conflicts, conflicts);
            for (const QString &check : server) {
                // Splits at the first colon only, as the text to look for may hold more:
                // "/book/b.vcf:+TEL:456" gives the href /book/b.vcf and the check +TEL:456.
                const qsizetype colon = check.indexOf(QLatin1Char(':'));
                const QString href = check.left(colon);
                const QString what = check.mid(colon + 1);
                const auto it = w.server.cards.find(href);
                // Has to come before the check that the card exists, which the other kinds need
                // before they read its bytes.
                if (what == QLatin1String("gone")) {
                    QVERIFY2(it == w.server.cards.end(), qPrintable(check));
                    continue;
                }
                QVERIFY2(it != w.server.cards.end(), qPrintable(check));
                const QByteArray bytes = it->second;
                // A + check adds CRLF, so the text must reach the end of a line: +TEL:45 would not
                // pass for TEL:456. A - check looks for the text anywhere, so -TEL means no TEL
                // line at all, whatever its parameters.
                if (what == QLatin1String("="))
                    QVERIFY2(bytes == before.at(href), qPrintable(check));
                else if (what.startsWith(QLatin1Char('+')))
                    QVERIFY2(bytes.contains(QByteArray(what.mid(1).toUtf8() + "\r\n")),
                             qPrintable(check + QStringLiteral("\n") + QString::fromUtf8(bytes)));
                else
                    QVERIFY2(!bytes.contains(what.mid(1).toUtf8()),
                             qPrintable(check + QStringLiteral("\n") + QString::fromUtf8(bytes)));
            }
            // A further sync without edits must find nothing to do. If the state recorded by the
            // last one differed from what the book or the server really holds, something would be
            // sent or changed again here.
            w.sync();
            QVERIFY2(w.changedNothing(), qPrintable(show(w.book)));
            QCOMPARE(show(w.book), show(book));
        }
    }

    void whatTheServerReceives_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<BookField>("field");
        // The whole card, byte for byte, so a line that was moved, folded or respelled fails even
        // where its meaning is the same.
        QTest::addColumn<QByteArray>("received");
        // Has a prefix in the fourth part of N and a second line in the note, two things that an
        // edit in the book must carry over although the book does not show them.
        const QByteArray v30 =
            vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:x"), QStringLiteral("FN:Пётр"),
                 QStringLiteral("N:Петров;Пётр;;Д-р;"), QStringLiteral("TEL;TYPE=CELL:+7 900 1"),
                 QStringLiteral("NOTE:друг\\nещё строка"), QStringLiteral("EMAIL:p@example.org")});
        // Has no N line, which 4.0 allows, and gives its number as a tel: URI.
        const QByteArray v40 = vcf(
            {QStringLiteral("VERSION:4.0"), QStringLiteral("UID:x"), QStringLiteral("FN:Пётр"),
             QStringLiteral("TEL;VALUE=uri;TYPE=cell:tel:+7-900-1"), QStringLiteral("NOTE:друг")});
        // Text is quoted-printable with its charset named, and the kind is a bare parameter
        // without TYPE=.
        const QByteArray v21 = vcf(
            {QStringLiteral("VERSION:2.1"),
             QStringLiteral("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D1=91=D1=82=D1=80"),
             QStringLiteral("TEL;CELL:+79001"),
             QStringLiteral(
                 "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=B4=D1=80=D1=83=D0=B3")});
        // Each edit rewrites the one line that carries the field, in the card's own style;
        // every other line is as the server had it.
        auto with = [](const QByteArray &card, const QByteArray &from, const QString &to) {
            // Works on a copy, so the original card stays usable for the next row. A text that is
            // not found leaves the card as it was, and the row then fails, because the edit does
            // change the card.
            QByteArray out = card;
            return out.replace(from, to.toUtf8());
        };
        QTest::newRow("3.0: number")
            << v30 << BookField::Number
            << with(v30, "TEL;TYPE=CELL:+7 900 1", QStringLiteral("TEL;TYPE=CELL:+79009999999"));
        QTest::newRow("3.0: kinds")
            << v30 << BookField::Kinds
            << with(v30, "TEL;TYPE=CELL:", QStringLiteral("TEL;TYPE=WORK:"));
        // A comma in a text value is escaped, so the note typed as "сосед, коллега" goes out with
        // a backslash before its comma.
        QTest::newRow("3.0: note, its second line kept")
            << v30 << BookField::Note
            << with(v30, "NOTE:" + QStringLiteral("друг").toUtf8(),
                    QStringLiteral("NOTE:сосед\\, коллега"));
        // One edit changes two lines: FN gets the new name, and N gets it as the given name with
        // the family name emptied. The prefix stays in its place.
        QTest::newRow("3.0: name, N's prefix kept")
            << v30 << BookField::Name
            << with(with(v30, "FN:" + QStringLiteral("Пётр").toUtf8(), QStringLiteral("FN:Павел")),
                    QStringLiteral("N:Петров;Пётр;;Д-р;").toUtf8(),
                    QStringLiteral("N:;Павел;;Д-р;"));
        // The new TEL goes straight after the last one and not to the end of the card.
        QTest::newRow("3.0: a new record")
            << v30 << BookField::NewRecord
            << with(v30, "TEL;TYPE=CELL:+7 900 1\r\n",
                    QStringLiteral("TEL;TYPE=CELL:+7 900 1\r\nTEL;TYPE=HOME:+7-495-1\r\n"));
        QTest::newRow("4.0: number, a tel: URI still")
            << v40 << BookField::Number
            << with(v40, "tel:+7-900-1", QStringLiteral("tel:+79009999999"));
        // The parameters are written anew and come out with TYPE before VALUE; the URI after the
        // colon is untouched.
        QTest::newRow("4.0: kinds in lower case")
            << v40 << BookField::Kinds
            << with(v40, "TEL;VALUE=uri;TYPE=cell:", QStringLiteral("TEL;TYPE=work;VALUE=uri:"));
        QTest::newRow("4.0: note") << v40 << BookField::Note
                                   << with(v40, "NOTE:" + QStringLiteral("друг").toUtf8(),
                                           QStringLiteral("NOTE:сосед\\, коллега"));
        // The card had no N, so one is added right after FN.
        QTest::newRow("4.0: name, N added") << v40 << BookField::Name
                                            << with(v40, "FN:" + QStringLiteral("Пётр").toUtf8(),
                                                    QStringLiteral("FN:Павел\r\nN:;Павел;;;"));
        QTest::newRow("4.0: a new record")
            << v40 << BookField::NewRecord
            << with(v40, "tel:+7-900-1\r\n",
                    QStringLiteral("tel:+7-900-1\r\nTEL;TYPE=home:+7-495-1\r\n"));
        QTest::newRow("2.1: number")
            << v21 << BookField::Number
            << with(v21, "TEL;CELL:+79001", QStringLiteral("TEL;CELL:+79009999999"));
        QTest::newRow("2.1: kinds, bare")
            << v21 << BookField::Kinds << with(v21, "TEL;CELL:", QStringLiteral("TEL;WORK:"));
        // Quoted-printable on one line: Radicale refuses soft line breaks.
        QTest::newRow("2.1: note, quoted-printable on one line")
            << v21 << BookField::Note
            << with(v21, "=D0=B4=D1=80=D1=83=D0=B3",
                    QStringLiteral("=D1=81=D0=BE=D1=81=D0=B5=D0=B4\\, "
                                   "=D0=BA=D0=BE=D0=BB=D0=BB=D0=B5=D0=B3=D0=B0"));
        // The added N names its charset and encoding as FN does. The semicolons between its parts
        // stay unencoded, since they are structure and not text.
        QTest::newRow("2.1: name, N added")
            << v21 << BookField::Name
            << with(v21, "=D0=9F=D1=91=D1=82=D1=80",
                    QStringLiteral("=D0=9F=D0=B0=D0=B2=D0=B5=D0=BB\r\nN;CHARSET=UTF-8;ENCODING="
                                   "QUOTED-PRINTABLE:;=D0=9F=D0=B0=D0=B2=D0=B5=D0=BB;;;"));
        // The kind is written bare, as HOME, in the style of the TEL already on the card.
        QTest::newRow("2.1: a new record")
            << v21 << BookField::NewRecord
            << with(v21, "TEL;CELL:+79001\r\n",
                    QStringLiteral("TEL;CELL:+79001\r\nTEL;HOME:+7-495-1\r\n"));
    }
    void whatTheServerReceives()
    {
        QFETCH(QByteArray, card);
        QFETCH(BookField, field);
        QFETCH(QByteArray, received);
        World w;
        const QString href = QStringLiteral("/book/x.vcf");
        w.server.cards = {{href, card}};
        w.sync();
        QCOMPARE(w.book.size(), 1);
        // The edits go straight into the row the sync made. For NewRecord the name is copied into
        // a new Record before the book grows, and r is not used after that, so it does not matter
        // if the rows move.
        Record &r = w.book[0];
        switch (field) {
        case BookField::Number:
            r.number = "+79009999999";
            break;
        case BookField::Kinds:
            r.comment = text::encode(QStringLiteral("рабочий; друг"));
            break;
        case BookField::Note:
            r.comment = text::encode(QStringLiteral("мобильный; сосед, коллега"));
            break;
        case BookField::Name:
            r.name = text::encode(QStringLiteral("Павел"));
            break;
        case BookField::NewRecord:
            w.append(Record{r.name, "+7-495-1", text::encode(QStringLiteral("домашний; друг"))});
            break;
        }
        // The book as the user left it. The sync writes the card but must hand the rows back
        // unchanged, in number and in spelling.
        const QList<Record> typed = w.book;
        w.sync();
        QCOMPARE(w.last.uploads.size(), 1);
        QCOMPARE(w.server.cards.at(href), received);
        QCOMPARE(show(w.book), show(typed));
        w.sync();
        QVERIFY(w.changedNothing());
    }

    void aNameTheCodePageLacksIsNeverOverwritten()
    {
        World w;
        w.server.cards = {{kE, kEmile}};
        w.sync();
        QCOMPARE(show(w.book), show({rec(QStringLiteral("?mile Zola"), QStringLiteral("555"))}));
        ::edit(w, Edit::EmileNumber);
        // The book's name still equals the one last synced, so the merge must see a change of
        // number alone. Taking the row as a whole would send the question mark to the server in
        // place of the real letter.
        w.sync();
        QVERIFY(w.server.cards.at(kE).contains("FN:Émile Zola\r\n"));
        QVERIFY(w.server.cards.at(kE).contains("TEL:556\r\n"));
        // Renamed in the book: then the book's name is written.
        w.book[0].name = text::encode(QStringLiteral("Эмиль Золя"));
        w.sync();
        QVERIFY(w.server.cards.at(kE).contains("FN:Эмиль Золя\r\n"));
    }

    void aCardTheImportCannotReadIsLeftAlone()
    {
        World w;
        const QByteArray two = kAnna + kIvan; // two cards in one resource
        w.server.cards = {{kB, two}};
        w.sync();
        // Such a resource brings no rows and is counted as skipped. It must not look like a card
        // whose records the user deleted: a delete sent here would lose both people.
        QVERIFY(w.book.isEmpty());
        QCOMPARE(w.last.counts.skipped, 1);
        QVERIFY(w.last.deletes.isEmpty());
        QCOMPARE(w.server.cards.at(kB), two);
    }

    void aSyncCutShortGoesOnWithoutDuplicates()
    {
        // The uploads of a sync were made, but its state was never written: the next sync
        // from the old state finds the records on the server by their content.
        World w;
        w.server.cards = {{kB, kAnna}};
        w.sync();
        // Kept to play the interruption: putting it back below leaves the book and the server with
        // the new content and the state without it.
        const LinkState old = w.state;
        w.append(rec(QStringLiteral("Олег"), QStringLiteral("888")));
        w.book[0].number = "124";
        w.sync();
        QCOMPARE(w.server.cards.size(), std::size_t(2));
        w.state = old;
        w.sync();
        // Still two. By the old state the record of Олег is new, yet a card with his content is
        // already there, so it is linked and not sent again.
        QCOMPARE(w.server.cards.size(), std::size_t(2));
        QVERIFY2(w.changedNothing(), qPrintable(show(w.book)));
        QCOMPARE(show(w.book), show({rec(QStringLiteral("Анна"), QStringLiteral("124")),
                                     rec(QStringLiteral("Олег"), QStringLiteral("888"))}));
    }

    void aSyncCutShortAfterANumberWentKeepsEachNumberOnce_data()
    {
        QTest::addColumn<int>("deleted"); // Иван's row deleted; the one below it is changed
        QTest::addColumn<bool>("added");  // and a number added after his rows
        QTest::newRow("first number deleted") << 0 << false;
        // The deletion and the change are neighbours on purpose: with numbers 1, 2, 3 and row 1
        // deleted, number 3 moves up to row 1 and becomes 9. Matching by position would take that
        // for a change of number 2.
        QTest::newRow("middle number deleted") << 1 << false;
        QTest::newRow("first number deleted, one added") << 0 << true;
    }
    void aSyncCutShortAfterANumberWentKeepsEachNumberOnce()
    {
        // The book's edits went up, then the program was killed before it wrote the state:
        // the next sync from the old state finds them on the server as the book has them.
        QFETCH(int, deleted);
        QFETCH(bool, added);
        const QString ivan = QStringLiteral("Иван");
        World w;
        w.server.cards[QStringLiteral("/book/p0.vcf")] =
            personCard(QStringLiteral("i"), ivan,
                       {QStringLiteral("TEL;TYPE=CELL:1"), QStringLiteral("TEL;TYPE=WORK:2"),
                        QStringLiteral("TEL;TYPE=HOME:3")});
        w.sync();
        QCOMPARE(w.book.size(), 3);
        const LinkState old = w.state;
        w.removeAt(deleted);
        w.book[deleted].number = "9";
        if (added)
            w.append(rec(ivan, QStringLiteral("4"), QStringLiteral("Дача")));
        // The rows and their identities are copied before the sync, which may change both, so that
        // the retry starts from what the killed program had left.
        const QList<Record> edited = w.book;
        const std::vector<RecordId> ids = w.ids;
        w.sync();
        // What the server holds after the first try. The retry must add nothing to it and take
        // nothing away.
        const QStringList uploaded = serverRecords(w);
        w.state = old;
        w.book = edited;
        w.ids = ids;
        w.sync();
        // Both sides now differ from the old state, but in the same way, and that is no conflict.
        QCOMPARE(w.last.counts.conflicts, 0);
        QCOMPARE(serverRecords(w), uploaded);
        QCOMPARE(show(w.book), show(edited));
        w.sync();
        QVERIFY2(w.changedNothing(), qPrintable(show(w.book)));
    }

    void everydayEditsKeepEachPersonsCard_data()
    {
        QTest::addColumn<Everyday>("edit");
        QTest::addColumn<bool>("identities"); // false: a book another program wrote
        // The deletion runs twice, with identities and without. Without them the sync has to tell
        // the rows apart by what they contain, and the outcome must be the same.
        QTest::newRow("delete, change the one below") << Everyday::DeleteChangeBelow << true;
        QTest::newRow("delete, change the one below, by content")
            << Everyday::DeleteChangeBelow << false;
        QTest::newRow("add, sort, change a number") << Everyday::AddSortChange << true;
        QTest::newRow("add, sort, change a number, by content") << Everyday::AddSortChange << false;
    }
    void everydayEditsKeepEachPersonsCard()
    {
        QFETCH(Everyday, edit);
        QFETCH(bool, identities);
        // Five people, each a card with an e-mail and a line the book does not show.
        const QStringList names{QStringLiteral("Вера"), QStringLiteral("Борис"),
                                QStringLiteral("Анна"), QStringLiteral("Глеб"),
                                QStringLiteral("Дарья")};
        World w;
        for (int c = 0; c < names.size(); ++c)
            w.server.cards[QStringLiteral("/book/p%1.vcf").arg(c)] =
                vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:p%1").arg(c),
                     QStringLiteral("FN:") + names[c], QStringLiteral("TEL:10%1").arg(c),
                     QStringLiteral("EMAIL:p%1@example.org").arg(c),
                     QStringLiteral("X-TELORIA-TEST:p%1").arg(c)});
        w.sync();
        QCOMPARE(w.book.size(), 5);
        // Gives -1 for a name the book lacks. The check on gone near the end counts on that, also
        // in the sorting case, where gone stays empty and matches no row.
        auto rowOf = [&w](const QString &name) {
            for (qsizetype i = 0; i < w.book.size(); ++i)
                if (w.book[i].name == text::encode(name))
                    return i;
            return qsizetype(-1);
        };
        QString gone;    // whose number went
        QString changed; // whose number became 999
        if (edit == Everyday::DeleteChangeBelow) {
            // The neighbour's name is read before the removal, because afterwards that row has
            // moved up to index i. The number written there is then the neighbour's and not that
            // of Анна.
            const qsizetype i = rowOf(QStringLiteral("Анна"));
            gone = QStringLiteral("Анна");
            changed = text::decode(w.book[i + 1].name);
            w.removeAt(i);
            w.book[i].number = "999";
        } else {
            w.append(rec(QStringLiteral("Ефим"), QStringLiteral("777")));
            // A list of indexes is sorted and not the rows, so that the same order can be applied
            // to the book and to its identities. Were the two to part, a row would carry another
            // person's identity and its edit could go to that person's card.
            std::vector<int> order(std::size_t(w.book.size()));
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&w](int a, int b) {
                return text::decode(w.book[a].name) < text::decode(w.book[b].name);
            });
            QList<Record> sorted;
            std::vector<RecordId> ids;
            for (int k : order)
                sorted << w.book[k], ids.push_back(w.ids[std::size_t(k)]);
            w.book = sorted;
            w.ids = ids;
            changed = QStringLiteral("Глеб");
            w.book[rowOf(changed)].number = "999";
        }
        // Comes after the edits and right before the sync, so the rows have to be matched by what
        // they hold now, in their new places.
        if (!identities)
            w.forgetIdentities();
        w.sync();
        // Every card is still its person's: its UID, name, e-mail and unknown line together.
        for (int c = 0; c < names.size(); ++c) {
            const QString href = QStringLiteral("/book/p%1.vcf").arg(c);
            QVERIFY2(w.server.cards.count(href), qPrintable(href));
            const QString card = QString::fromUtf8(w.server.cards.at(href));
            QVERIFY2(card.contains(QStringLiteral("FN:") + names[c] + QStringLiteral("\r\n")) &&
                         card.contains(QStringLiteral("EMAIL:p%1@example.org").arg(c)) &&
                         card.contains(QStringLiteral("X-TELORIA-TEST:p%1").arg(c)),
                     qPrintable(card));
            // c is the last digit of the person's first number: Анна has index 2 and had 102. The
            // new number must be on one card only, and the old one must be gone from the card of
            // whoever changed or deleted it.
            QCOMPARE(card.contains(QStringLiteral("TEL:999")), names[c] == changed);
            QCOMPARE(card.contains(QStringLiteral("TEL:10%1").arg(c)),
                     names[c] != changed && names[c] != gone);
        }
        // Ефим gets a card of his own, which makes six. After the deletion there are still five,
        // since the card of Анна keeps its e-mail and the line the book does not show.
        const std::size_t cards = edit == Everyday::AddSortChange ? 6 : 5;
        QCOMPARE(w.server.cards.size(), cards);
        QCOMPARE(rowOf(gone), qsizetype(-1));
        QCOMPARE(w.book[rowOf(changed)].number, QByteArray("999"));
        w.sync();
        QVERIFY2(w.changedNothing(), qPrintable(show(w.book)));
    }

    void oneContactIsOneCard()
    {
        // A phone contact of three numbers as the import leaves it: Apple's "Main", a label
        // of its own and a cell number, rows of one card.
        World w;
        const QList<Record> contact{
            rec(QStringLiteral("Иван"), QStringLiteral("1"), QStringLiteral("основной")),
            rec(QStringLiteral("Иван"), QStringLiteral("2"), QStringLiteral("Дача")),
            rec(QStringLiteral("Иван"), QStringLiteral("3"), QStringLiteral("мобильный"))};
        for (const Record &r : contact) {
            w.append(r);
            // The same fromCard value ties the rows to one card although their comments differ.
            w.ids.back().fromCard = 1;
        }
        w.sync();
        QCOMPARE(w.server.cards.size(), std::size_t(1));
        const QString card = QString::fromUtf8(w.server.cards.begin()->second);
        // A comment is written in one of three ways: the word for main becomes the built-in label,
        // free text becomes a label of its own, and a known kind becomes TYPE. A label belongs to
        // its number by the shared item prefix, so each labelled number needs a different one, and
        // the cell number needs none.
        for (const QString &line :
             {QStringLiteral("item1.TEL:1"), QStringLiteral("item1.X-ABLABEL:_$!<Main>!$_"),
              QStringLiteral("item2.TEL:2"), QStringLiteral("item2.X-ABLABEL:Дача"),
              QStringLiteral("TEL;TYPE=CELL:3")})
            QVERIFY2(card.contains(line + QStringLiteral("\r\n")), qPrintable(card));
        QCOMPARE(show(w.book), show(contact));
        // A comment changed on one number changes that number, in its card.
        w.book[2].comment = text::encode(QStringLiteral("рабочий"));
        w.sync();
        QCOMPARE(w.server.cards.size(), std::size_t(1));
        QVERIFY(w.server.cards.begin()->second.contains("TEL;TYPE=WORK:3\r\n"));
        // A number added under the name joins the card.
        w.append(rec(QStringLiteral("Иван"), QStringLiteral("4"), QStringLiteral("Баня")));
        w.ids.back().fromCard = 1; // as Add gives a record under the card's name
        w.sync();
        QCOMPARE(w.server.cards.size(), std::size_t(1));
        // item1 and item2 are taken, so the new number gets item3, with its label directly below
        // it. A prefix used twice would tie the label to another number as well.
        QVERIFY2(w.server.cards.begin()->second.contains(
                     QStringLiteral("TEL:4\r\nitem3.X-ABLABEL:Баня\r\n").toUtf8()),
                 w.server.cards.begin()->second.constData());
        w.sync();
        QVERIFY(w.changedNothing());
        QCOMPARE(w.book.size(), 4);
    }

    void numbersStayOnTheirCard_data()
    {
        QTest::addColumn<QByteArrayList>("cards");
        QTest::addColumn<NumberEdit>("edit");
        // An index into the book after the first sync, which puts the rows in the order of the TEL
        // lines: row 0 holds number 1, row 1 number 2 and so on.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("records"); // what the server's cards hold after it
        const QString ivan = QStringLiteral("Иван");
        const QString main = QStringLiteral("item1.TEL:1");
        const QString mainLabel = QStringLiteral("item1.X-ABLabel:_$!<Main>!$_");
        const QString dacha = QStringLiteral("item2.TEL;TYPE=VOICE:2");
        const QString dachaLabel = QStringLiteral("item2.X-ABLabel:Дача");
        const QString cell = QStringLiteral("TEL;TYPE=CELL:3");
        // Builds the expected list in the form show() gives a record, name|number|comment, and
        // sorts it as serverRecords() does. "4|" is number 4 with no comment.
        auto rows = [&ivan](const QStringList &numbers) {
            QStringList out;
            for (const QString &n : numbers)
                out << ivan + QLatin1Char('|') + n;
            out.sort();
            return out;
        };
        // The label lines stand after the numbers and not beside them, so an edit has to find a
        // number's label by its item prefix. TYPE=VOICE on the second number does not show: its
        // comment is the label alone.
        const QByteArrayList three{
            personCard(QStringLiteral("i"), ivan, {main, dacha, cell}, {mainLabel, dachaLabel})};
        // A comment edit replaces the number's TYPE and label as the comment says.
        QTest::newRow("main label to a kind")
            << three << NumberEdit::Comment << 0 << QStringLiteral("домашний")
            << rows({"1|домашний", "2|Дача", "3|мобильный"});
        QTest::newRow("label of its own to another")
            << three << NumberEdit::Comment << 1 << QStringLiteral("Офис")
            << rows({"1|основной", "2|Офис", "3|мобильный"});
        QTest::newRow("label of its own to a kind")
            << three << NumberEdit::Comment << 1 << QStringLiteral("рабочий")
            << rows({"1|основной", "2|рабочий", "3|мобильный"});
        // An empty comment takes the label off the number and leaves the number itself.
        QTest::newRow("label removed") << three << NumberEdit::Comment << 1 << QString()
                                       << rows({"1|основной", "2|", "3|мобильный"});
        QTest::newRow("kind to a label of its own")
            << three << NumberEdit::Comment << 2 << QStringLiteral("Дача")
            << rows({"1|основной", "2|Дача", "3|Дача"});
        QTest::newRow("kind to main")
            << three << NumberEdit::Comment << 2 << QStringLiteral("основной")
            << rows({"1|основной", "2|Дача", "3|основной"});
        // A number added right after a person's rows is a number of their card.
        QTest::newRow("number added after the person")
            << three << NumberEdit::AddAfter << 2 << QStringLiteral("4")
            << rows({"1|основной", "2|Дача", "3|мобильный", "4|"});
        QTest::newRow("number added among the person's rows")
            << three << NumberEdit::AddAfter << 0 << QStringLiteral("4")
            << rows({"1|основной", "2|Дача", "3|мобильный", "4|"});
        // Two people of one name: the new number goes to the card it stands under only.
        const QByteArrayList twoIvans{
            personCard(QStringLiteral("i"), ivan, {QStringLiteral("TEL:1")}),
            personCard(QStringLiteral("j"), ivan, {QStringLiteral("TEL:2")})};
        // The new row lands between two rows of one name, so the name cannot decide and the place
        // has to. The test also checks that the second card stays byte for byte as it was.
        QTest::newRow("number added under the first of two namesakes")
            << twoIvans << NumberEdit::AddAfter << 0 << QStringLiteral("4")
            << rows({"1|", "2|", "4|"});
        // A labelled number added while another goes: the label lines stay in their places.
        // A number added to a person whose old numbers the book then deleted.
        QTest::newRow("number added, the person's others deleted")
            << three << NumberEdit::AddAndDeleteAll << 0 << QStringLiteral("4") << rows({"4|"});
        // Row 1 carries item2 and its label. Both must go together while the new number brings a
        // label of the same text, so a mix-up would leave the label on the wrong number or a
        // number without its label.
        QTest::newRow("labelled number added, a labelled one deleted")
            << three << NumberEdit::DeleteAndAddAfter << 1 << QStringLiteral("4")
            << rows({"1|основной", "3|мобильный", "4|Дача"});
    }
    void numbersStayOnTheirCard()
    {
        QFETCH(QByteArrayList, cards);
        QFETCH(NumberEdit, edit);
        QFETCH(int, row);
        QFETCH(QString, value);
        QFETCH(QStringList, records);
        World w;
        for (qsizetype c = 0; c < cards.size(); ++c)
            w.server.cards[QStringLiteral("/book/p%1.vcf").arg(c)] = cards[c];
        w.sync();
        // A copy, because the edits below insert and remove rows and a reference into the book
        // might not survive that.
        const Record person = w.book[row];
        switch (edit) {
        case NumberEdit::Comment:
            w.book[row].comment = text::encode(value);
            break;
        case NumberEdit::AddAfter:
            w.insert(row + 1, rec(text::decode(person.name), value));
            break;
        case NumberEdit::DeleteAndAddAfter:
            w.removeAt(row);
            w.append(rec(text::decode(person.name), value, QStringLiteral("Дача")));
            break;
        case NumberEdit::AddAndDeleteAll:
            w.append(rec(text::decode(person.name), value));
            // Starts at the last but one row to spare the record just added, and runs backwards so
            // that a removal does not shift the rows still to be looked at.
            for (qsizetype i = w.book.size() - 2; i >= 0; --i)
                if (w.book[i].name == person.name)
                    w.removeAt(i);
            break;
        }
        // Taken before the sync, so comparing it with the expected records further down ties the
        // table to the book as edited: the server must end up with what the book says, no more and
        // no less.
        const QStringList typed = [&w] {
            QStringList out;
            for (const Record &r : std::as_const(w.book))
                out << show({r});
            out.sort();
            return out;
        }();
        w.sync();
        // The count shows that no number was given a card of its own, and the e-mail looked for
        // below shows that the cards are still the old ones.
        QCOMPARE(w.server.cards.size(), std::size_t(cards.size()));
        QCOMPARE(serverRecords(w), records);
        QCOMPARE(typed, records);
        for (qsizetype c = 0; c < cards.size(); ++c) {
            const QByteArray &card = w.server.cards[QStringLiteral("/book/p%1.vcf").arg(c)];
            QVERIFY2(card.contains("@example.org\r\n"), card.constData());
        }
        if (edit == NumberEdit::AddAfter && cards.size() == 2)
            QCOMPARE(w.server.cards[QStringLiteral("/book/p1.vcf")], cards[1]);
        w.sync();
        QVERIFY2(w.changedNothing(), qPrintable(show(w.book)));
        QCOMPARE(serverRecords(w), records);
    }

    void randomEditsOnBothSides_data()
    {
        QTest::addColumn<quint32>("seed");
        // The seed is in the name of the row, so a failing case can be run again by itself.
        for (quint32 seed = 1; seed <= 500; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void randomEditsOnBothSides()
    {
        QFETCH(quint32, seed);
        // The seed decides the whole case, because the draws are taken in the order of the code.
        // Adding, removing or moving one gives other cases for the same seeds.
        QRandomGenerator random(seed);
        auto pick = [&random](const QStringList &from) {
            return from[int(random.bounded(quint32(from.size())))];
        };
        // bounded(100u) gives 0 to 99, so chance(30) is true for 30 of 100 values.
        auto chance = [&random](int percent) { return int(random.bounded(100u)) < percent; };
        const QStringList names{QStringLiteral("Иван"), QStringLiteral("Мария"),
                                QStringLiteral("Олег"), QStringLiteral("Анна Ким"),
                                QStringLiteral("Пётр"), QStringLiteral("Зоя")};
        const QStringList kinds{QString(), QStringLiteral("мобильный"), QStringLiteral("домашний"),
                                QStringLiteral("рабочий"), QStringLiteral("факс")};
        const QStringList notes{QString(), QStringLiteral("друг"), QStringLiteral("сосед"),
                                QStringLiteral("коллега, отдел")};
        // With seven random digits two equal numbers are unlikely, which lets the checks at the
        // end look for an edit by its number.
        auto number = [&random] {
            QString n = QStringLiteral("+7");
            for (int i = 0; i < 7; ++i)
                n += QChar(u'0' + char16_t(random.bounded(10u)));
            return n;
        };
        // Gives "kind; note". With one of the two empty the other stands alone, without the
        // separator.
        auto comment = [&](const QString &note) {
            const QString kind = pick(kinds);
            if (kind.isEmpty())
                return note;
            return note.isEmpty() ? kind : kind + QStringLiteral("; ") + note;
        };
        World w;
        w.server.reserialise = chance(50);
        // The server's cards: some with what the book does not show, some as 2.1.
        const int serverCards = int(random.bounded(6u));
        for (int c = 0; c < serverCards; ++c) {
            QStringList lines{
                chance(30) ? QStringLiteral("VERSION:2.1") : QStringLiteral("VERSION:3.0"),
                QStringLiteral("UID:s%1").arg(c), QStringLiteral("FN:") + pick(names)};
            const int tels = 1 + int(random.bounded(3u));
            for (int t = 0; t < tels; ++t)
                lines << QStringLiteral("TEL;TYPE=CELL:") + number();
            if (chance(50))
                lines << QStringLiteral("EMAIL:s%1@example.org").arg(c);
            if (chance(30))
                lines << QStringLiteral("X-PHONETIC-LAST-NAME:Kim")
                      << QStringLiteral("BDAY:1990-01-0%1").arg(c % 9 + 1);
            // Escapes the comma as a vCard text needs it and adds a second line that the book does
            // not show, so edits of the note have something to preserve.
            if (chance(40))
                lines << QStringLiteral("NOTE:") +
                             pick(notes).replace(QLatin1Char(','), QStringLiteral("\\,")) +
                             QStringLiteral("\\nещё строка");
            w.server.cards[QStringLiteral("/book/s%1.vcf").arg(c)] = vcf(lines);
        }
        const int rows = int(random.bounded(12u));
        for (int i = 0; i < rows; ++i) {
            // Repeating the name of the row above makes neighbours of one name, which a sync can
            // put on one card. The test for i comes first because an empty book has no last row.
            const QString name =
                i > 0 && chance(40) ? text::decode(w.book.last().name) : pick(names);
            w.book << rec(name, number(), comment(pick(notes)));
        }
        w.sync();
        // The first sync joins the two sides and the second proves that they agree, so a
        // difference found later comes from the edits below.
        w.sync();
        QVERIFY2(w.changedNothing(), qPrintable(show(w.book)));

        // Edits on both sides.
        QList<Record> typed;     // records the book's edits made
        QList<Record> typedFrom; // what each of them was (a new one: empty)
        // Indexes of the rows edited so far. They are skipped when drawn again, so that typed does
        // not list a record that was then changed further.
        QSet<qsizetype> touched;
        const int bookEdits = int(random.bounded(5u));
        for (int e = 0; e < bookEdits && !w.book.isEmpty(); ++e) {
            const qsizetype i = qsizetype(random.bounded(quint32(w.book.size())));
            if (touched.contains(i))
                continue;
            Record &r = w.book[i];
            // typed and typedFrom run in parallel. The old value is pushed before the edit, and
            // the branches settle it: a change keeps it, a new record replaces it with an empty
            // one, and a deletion takes it off again.
            typedFrom << r;
            switch (random.bounded(6u)) {
            case 0:
                r.number = text::encode(number());
                break;
            case 1:
                // Draws a kind and keeps the note, while the next case draws both, so changes of
                // the kind alone and of the card's shared note are both covered.
                r.comment =
                    text::encode(comment(text::decode(vcard::commentParts(r.comment).note)));
                break;
            case 2:
                r.comment = text::encode(comment(pick(notes)));
                break;
            case 3:
                r.name = text::encode(pick(names));
                break;
            case 4: {
                // Built in full before the insert, since r refers into the book and the insert may
                // move the rows.
                const Record added =
                    rec(chance(60) ? text::decode(r.name) : pick(names), number(),
                        comment(text::decode(vcard::commentParts(r.comment).note)));
                w.insert(i + 1, added);
                typedFrom.last() = Record{};
                typed << added;
                // Rows after i moved: the indexes touched so far stay right for rows before.
                touched.insert(i + 1);
                continue;
            }
            default:
                w.removeAt(i);
                typedFrom.removeLast();
                // A removal shifts the rows below it, so the indexes noted so far may no longer
                // fit. A row can then be edited a second time; the filter further down drops the
                // typed records that this replaced.
                touched.clear();
                continue;
            }
            touched.insert(i);
            typed << r;
        }
        QList<QByteArray> phoneNumbers; // numbers the phone's edits put in
        bool phoneRenamed = false;
        const int serverEdits = int(random.bounded(5u));
        for (int e = 0; e < serverEdits; ++e) {
            // e is different in each round, so two cards added by the phone do not share an href.
            if (w.server.cards.empty() || chance(15)) {
                const QString n = number();
                w.server.cards[QStringLiteral("/book/p%1.vcf").arg(e)] =
                    vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:p%1").arg(e),
                         QStringLiteral("FN:") + pick(names), QStringLiteral("TEL:") + n});
                phoneNumbers << n.toUtf8();
                continue;
            }
            auto it = w.server.cards.begin();
            std::advance(it, random.bounded(quint32(w.server.cards.size())));
            // Splitting at the line feed leaves the carriage return on each line, which is why the
            // lines put in below end in one: the join then gives CRLF throughout.
            QList<QByteArray> lines = it->second.split('\n');
            QList<qsizetype> tels;
            for (qsizetype l = 0; l < lines.size(); ++l)
                if (lines[l].startsWith("TEL"))
                    tels << l;
            switch (random.bounded(6u)) {
            case 4:
                phoneRenamed = true;
                for (QByteArray &line : lines)
                    if (line.startsWith("FN:"))
                        line = "FN:" + pick(names).toUtf8() + '\r';
                break;
            case 0:
                if (!tels.isEmpty()) {
                    const qsizetype l = tels[qsizetype(random.bounded(quint32(tels.size())))];
                    const QString n = number();
                    // Keeps the name and parameters up to the first colon and replaces the value
                    // alone.
                    lines[l] = lines[l].left(lines[l].indexOf(':') + 1) + n.toUtf8() + '\r';
                    phoneNumbers << n.toUtf8();
                }
                break;
            case 1: {
                const QString n = number();
                // Goes in near the top and not after the other numbers, so their positions in the
                // card shift and the merge cannot rely on them.
                lines.insert(2, "TEL;TYPE=HOME:" + n.toUtf8() + '\r');
                phoneNumbers << n.toUtf8();
                break;
            }
            case 2:
                if (!tels.isEmpty())
                    lines.removeAt(tels.last());
                break;
            case 3:
                lines.insert(2, "EMAIL:phone@example.org\r");
                break;
            default:
                // The iterator is invalid after the erase, so the store below the switch has to be
                // skipped.
                w.server.cards.erase(it);
                continue;
            }
            it->second = lines.join('\n');
        }
        // The server as the phone left it and before the sync touches it: the reference for the
        // numbers and the unshown lines checked at the end.
        const auto before = w.server.cards;
        // Only what the edits left counts: a later edit may undo an earlier one.
        for (qsizetype t = typed.size() - 1; t >= 0; --t) {
            // A typed record is dropped when the book no longer holds it, or when it equals a row
            // of the last synced state, since the merge may then see no change to carry. The loop
            // runs from the end so that a removal does not disturb the indexes still to come, and
            // both lists are cut together.
            bool gone = !w.book.contains(typed[t]);
            for (const BaseRow &b : std::as_const(w.state.rows))
                gone = gone || b.record == typed[t]; // not changed after all
            if (gone) {
                typed.removeAt(t);
                typedFrom.removeAt(t);
            }
        }
        // A number that a later phone edit replaced or deleted again cannot be asked for, so only
        // those still on a card are kept.
        phoneNumbers.removeIf([&before](const QByteArray &n) {
            for (const auto &[href, bytes] : before)
                if (bytes.contains(n))
                    return false;
            return true;
        });
        w.sync();
        const QList<Record> after = w.book;
        // One sync must settle the edits of both sides: the second may neither send anything nor
        // change a row.
        w.sync();
        QVERIFY2(w.changedNothing(), qPrintable(show(w.book)));
        QCOMPARE(show(w.book), show(after));

        // Nothing typed on either side is missing: each field the book changed is in a
        // record of the book (the other fields may carry the phone's changes).
        for (qsizetype t = 0; t < typed.size(); ++t) {
            const Record &r = typed[t];
            const Record &was = typedFrom[t];
            // A card may not hold the record letter for letter, so the form in which it comes back
            // from a card is accepted too.
            const Record carried = asCardCarriesIt(r);
            bool found = false;
            for (const Record &b : after) {
                // A field that the edit left alone passes with whatever value it has, as the phone
                // may have changed it. A new record, marked by its empty old name, has no earlier
                // number to excuse it, so its number must be found.
                const bool number = (was.number == r.number && !was.name.isEmpty()) ||
                                    b.number == r.number || b.number == carried.number;
                // A new record next to a deleted one is a change of it, and then a name the
                // phone gave its card is the name the card has.
                const bool name = (was.name == r.name) || b.name == r.name ||
                                  (was.name.isEmpty() && phoneRenamed);
                // A card has one note: a record typed with another note than the rest of
                // its card keeps its kinds and label and shows the card's note, which one of
                // the card's other numbers shows too (what follows "; "; a comment without
                // one is the number's kinds and label, as the import reads a label).
                auto noteOf = [](const Record &x) {
                    return vcard::splitNumberComment(x.comment, {}).note;
                };
                bool cardsNote = false;
                // The pointers are compared so that b itself does not count: it would always match
                // its own name and note, and the card's note has to show in another row.
                for (const Record &o : after)
                    cardsNote =
                        cardsNote || (&o != &b && o.name == b.name && noteOf(o) == noteOf(b));
                const vcard::NumberComment shown = vcard::splitNumberComment(b.comment, noteOf(b));
                const vcard::NumberComment typedKind =
                    vcard::splitNumberComment(r.comment, noteOf(r));
                const bool comment =
                    (was.comment == r.comment) || b.comment == r.comment ||
                    b.comment == carried.comment ||
                    (cardsNote && shown.kinds == typedKind.kinds && shown.label == typedKind.label);
                // The last condition wants at least one field of b to be as typed. Without it an
                // edited comment could be found in an unrelated row, its number and name excused
                // as unedited and its note accepted as the card's.
                found = found || (number && name && comment &&
                                  (b.number == r.number || b.number == carried.number ||
                                   b.name == r.name || b.comment == r.comment));
            }
            QVERIFY2(found, qPrintable(show({r}) + QStringLiteral("\nin\n") + show(after)));
        }
        for (const QByteArray &n : std::as_const(phoneNumbers)) {
            bool found = false;
            // Compared as the phone wrote it: the numbers drawn here are digits after +7, with no
            // spaces for the import to turn into hyphens.
            for (const Record &b : after)
                found = found || b.number == n;
            QVERIFY2(found,
                     qPrintable(QString::fromUtf8(n) + QStringLiteral("\nin\n") + show(after)));
        }
        // What the book does not show is kept byte for byte on every card left. (A number's
        // Apple label is its comment, which the book shows and edits.)
        for (const auto &[href, bytes] : before) {
            const vcard::Card card(bytes);
            const auto now = w.server.cards.find(href);
            if (now == w.server.cards.end()) {
                // A card that went must have held nothing beyond what the book shows; otherwise an
                // edit in the book destroyed data the user could not see there.
                QVERIFY2(!hasUnshown(card), qPrintable(href));
                continue;
            }
            for (int l = 0; l < card.lineCount(); ++l) {
                const QByteArray name = card.name(l).toUpper();
                const QByteArrayView raw = card.rawLine(l);
                // The line is looked for as it was written, parameters and all, so one that was
                // respelled on the way fails too. Labels are left out because a changed comment
                // may rewrite them.
                if (name == "EMAIL" || (name.startsWith("X-") && name != "X-ABLABEL") ||
                    name == "BDAY")
                    QVERIFY2(now->second.contains(raw),
                             qPrintable(href + QStringLiteral(": ") + QString::fromUtf8(raw)));
            }
        }
    }

    void recordsWithoutNumberStayInTheBook()
    {
        World w;
        // A row without a number makes no TEL and so no card. It must also survive the second
        // sync: having no counterpart on the server does not mean that the server deleted it.
        w.book = {rec(QStringLiteral("Заметка"), QString(), QStringLiteral("без номера"))};
        w.sync();
        QVERIFY(w.server.cards.empty());
        QCOMPARE(w.book.size(), 1);
        w.sync();
        QVERIFY(w.changedNothing());
        QCOMPARE(w.book.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
