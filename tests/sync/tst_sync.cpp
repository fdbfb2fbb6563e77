// SPDX-License-Identifier: GPL-3.0-or-later
// Whole syncs against Radicale and Xandikos, the phone's changes made by plain requests
// of a second client.

#include "sync/cardrecords.h"
#include "sync/syncfailure.h"
#include "sync/syncrun.h"
#include "tests/sync/synctest.h"
#include "tests/sync/testservers.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTest>

#include <map>
#include <numeric>

using namespace cardsync;
using namespace synctest;

namespace {

/// A server with one empty address book, and the link to it.
struct Setup
{
    // Owned here and kept for the whole test, so that a test can stop the server and start the
    // same object again.
    std::unique_ptr<ServerProcess> server;
    Account account;
    // What the last finished sync left. The next one starts from it, and tests read card hrefs,
    // rows and identities out of it.
    LinkState state;

    // Starts the chosen server and links to its address book. An empty string means success,
    // anything else is the server's reason, which the tests show by comparing the result with
    // QString(). Radicale gets a login and password, Xandikos empty ones.
    QString start(bool radicale)
    {
        if (radicale)
            server = std::make_unique<Radicale>(
                QMap<QString, QString>{{QStringLiteral("anna"), QStringLiteral("пароль")}});
        else
            server = std::make_unique<Xandikos>();
        if (QString f = server->start(); !f.isEmpty())
            return f;
        account = {server->root(),
                   radicale ? QStringLiteral("anna") : QString(),
                   radicale ? QStringLiteral("пароль") : QString(),
                   {}};
        DavClient client(account);
        // A server that already offers a book is used as it is. Otherwise one is created under the
        // first home, so books[0] exists below.
        QList<AddressBook> books = client.discover();
        if (books.isEmpty())
            books << client.createAddressBook(client.homes().value(0), QStringLiteral("Teloria"));
        state.url = books[0].url;
        state.user = account.user;
        return {};
    }
    // The counter handed to identitiesAfter after each sync. A test that adds a row itself takes
    // the new row's number from here too, so that both draw from one sequence.
    quint32 serials = 0;
    /// One sync with a new client, as each F5 makes one. A book of as many rows as the last
    /// sync left is that book edited in place: its rows are who the last sync's rows were.
    /// Any other goes without identities, as a book another program wrote.
    SyncReport sync(const QList<Record> &book, int *requests = nullptr, const SyncHooks &hooks = {})
    {
        std::vector<RecordId> ids;
        // Equal length is the only sign looked at. A test that removes, adds or moves rows
        // therefore has to pass its own ids through the other overload, or the rows would be
        // matched to people by position.
        if (book.size() == state.rows.size() && state.rows.identified())
            for (qsizetype j = 0; j < state.rows.size(); ++j)
                ids.push_back({state.rows.id(j), 0});
        return sync(book, ids, requests, hooks);
    }
    // Runs the sync with the identities as given; an empty vector means the rows have none. The
    // book and ids run in parallel, one id for each row in the same order.
    SyncReport sync(const QList<Record> &book, const std::vector<RecordId> &ids,
                    int *requests = nullptr, const SyncHooks &hooks = {})
    {
        DavClient client(account);
        SyncReport r = synchronize(client, state, book, ids, hooks);
        // Reached only when synchronize returns. If it throws a SyncFailure, the state stays as
        // the previous sync left it, which the failure test relies on.
        state = r.state;
        identitiesAfter(state, serials);
        // The client was made for this sync alone, so its count covers nothing else.
        if (requests)
            *requests = client.requestsSent();
        return r;
    }
    /// The phone's side: the cards on the server now.
    QMap<QString, QByteArray> cards()
    {
        DavClient client(account);
        QMap<QString, QByteArray> out;
        // The listing gives the hrefs and the fetch then brings the bytes. The result is keyed by
        // href, so a test with a single card can take firstKey().
        const Changes all = client.list(state.url);
        QStringList hrefs;
        for (const Member &m : all.members)
            hrefs << m.href;
        for (const ServerCard &f : client.fetch(state.url, hrefs).cards)
            out.insert(f.href, f.bytes);
        return out;
    }
    // Writes one card as the phone would, with a client of its own. The current etag is looked up
    // first; an href that is not in the listing goes up with an empty one, which is how tests add
    // new cards.
    void put(const QString &href, const QByteArray &card)
    {
        DavClient client(account);
        QByteArray etag;
        const Changes all = client.list(state.url);
        for (const Member &m : all.members)
            if (m.href == href)
                etag = m.etag;
        // A failed QVERIFY leaves only this helper: the test is marked as failed, but its function
        // runs on.
        QVERIFY(client.upload({{href, card, etag}})[0].done());
    }
};

/// An address book of the test's own at /book/, with the faults a test sets: its answer to
/// PUT, to sync-collection, hrefs in its listings that are not its cards, cards its
/// multiget refuses.
struct ScriptedBook
{
    std::map<QString, QByteArray> cards; // href -> bytes
    // Only 201 stores the card. Any other status is sent back and leaves the cards as they were.
    int putStatus = 201;
    int syncCollectionStatus = 207;
    // Sent only when syncCollectionStatus is not 207.
    QByteArray syncCollectionBody;
    QList<QByteArray> foreignHrefs;  ///< listed beside the cards
    QSet<QString> refusedInMultiget; ///< answered 403 there
    QList<QByteArray> methods;       ///< "PROPFIND", "REPORT sync-collection", … as asked

    // The quoted hash of the bytes, so equal cards have equal etags and a changed card gets a new
    // one. A test can also work out the etag of an earlier version from its bytes alone.
    static QByteArray etagOf(const QByteArray &bytes)
    {
        return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex() + '"';
    }
    // One entry of a listing. The empty resourcetype tells a card from the collection. The href
    // and etag are put in as they are, so they must hold no characters that XML reserves.
    static QByteArray member(const QByteArray &href, const QByteArray &etag)
    {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
               "</d:getetag><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK"
               "</d:status></d:propstat></d:response>";
    }
    // Wraps the entries in the root element that declares the d and c prefixes. The pieces built
    // elsewhere use both without declaring them, so they can only be parsed inside this wrapper.
    static Answer multistatus(const QByteArray &inner)
    {
        Answer a;
        a.status = 207;
        a.reason = "Multi-Status";
        a.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                 "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" +
                 inner + "</d:multistatus>";
        return a;
    }
    // The book itself comes first, marked as a collection, then its cards in href order, then the
    // foreign hrefs. Those share one fixed etag, so they look unchanged from one sync to the next.
    QByteArray listing() const
    {
        QByteArray inner = "<d:response><d:href>/book/</d:href><d:propstat><d:prop><d:resourcetype>"
                           "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK"
                           "</d:status></d:propstat></d:response>";
        for (const auto &[href, bytes] : cards)
            inner += member(href.toUtf8(), etagOf(bytes));
        for (const QByteArray &href : foreignHrefs)
            inner += member(href, "\"foreign\"");
        return inner;
    }
    // Answers by method first and then by body: PUT, PROPFIND, a body that names sync-collection,
    // and whatever is left is taken for a multiget. Each branch notes itself in methods before it
    // answers, so the order of requests can be checked even when they are refused.
    Answer answer(const Request &r)
    {
        if (r.method == "PUT") {
            methods << "PUT";
            Answer a;
            a.status = putStatus;
            a.reason = "Answer";
            if (putStatus == 201) {
                // Kept under the path of the request, so an upload to a wrong place would show as
                // an extra entry. The ETag sent back comes from the same bytes as the next
                // listing's, so the client finds its own upload unchanged.
                cards[QString::fromUtf8(r.path)] = r.body;
                a.headers << std::pair<QByteArray, QByteArray>("ETag", etagOf(r.body));
            }
            return a;
        }
        if (r.method == "PROPFIND") {
            methods << "PROPFIND";
            return multistatus(listing());
        }
        if (r.body.contains("sync-collection")) {
            methods << "REPORT sync-collection";
            if (syncCollectionStatus != 207) {
                Answer a;
                a.status = syncCollectionStatus;
                a.reason = "Refused";
                a.body = syncCollectionBody;
                return a;
            }
            // The full listing comes back whatever token the request carried, and the new token is
            // the same each time. Changes are therefore seen by comparing etags, not by what the
            // report leaves out.
            return multistatus(listing() + "<d:sync-token>t1</d:sync-token>");
        }
        methods << "REPORT multiget";
        QByteArray inner;
        // Finds the hrefs without an XML parser. Cutting "<d:href>/book/a.vcf</d:href>" at each <
        // gives "d:href>/book/a.vcf" and "/d:href>"; the closing part starts with a slash and is
        // passed over. Hrefs are accepted with the d prefix or with none.
        for (const QByteArray &part : r.body.split('<')) {
            if (!part.startsWith("d:href>") && !part.startsWith("href>"))
                continue;
            const QString href = QString::fromUtf8(part.mid(part.indexOf('>') + 1));
            const auto it = cards.find(href);
            // Looked at before the card's existence, so a card that is in the listing can still be
            // refused here.
            if (refusedInMultiget.contains(href))
                inner += "<d:response><d:href>" + href.toUtf8() +
                         "</d:href><d:status>HTTP/1.1 403 Forbidden</d:status></d:response>";
            else if (it == cards.end())
                inner += "<d:response><d:href>" + href.toUtf8() +
                         "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
            else
                inner += "<d:response><d:href>" + href.toUtf8() +
                         "</d:href><d:propstat><d:prop><d:getetag>" + etagOf(it->second) +
                         "</d:getetag><c:address-data>" + it->second +
                         "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                         "</d:propstat></d:response>";
        }
        return multistatus(inner);
    }
};

} // namespace

// Each test brings up its own server and syncs at least once, most often a second time with the
// state and book the first one returned, since the second run shows whether anything was left
// unsettled. Setup drives the real servers; FaultServer with a handler or a ScriptedBook plays a
// server that refuses or misreports.
class TestSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The rows shared by the tests that run against both servers; their own _data slots call it.
    // Qt Test does not run a slot whose name ends in _data as a test.
    void servers_data()
    {
        QTest::addColumn<bool>("radicale");
        QTest::newRow("Radicale") << true;
        QTest::newRow("Xandikos") << false;
    }

    void firstSyncThenNothing_data() { servers_data(); }
    void firstSyncThenNothing()
    {
        QFETCH(bool, radicale);
        Setup s;
        QCOMPARE(s.start(radicale), QString());
        const QList<Record> book{
            rec(QStringLiteral("Иван"), QStringLiteral("+7 900 1"),
                QStringLiteral("мобильный; друг")),
            rec(QStringLiteral("Иван"), QStringLiteral("2"), QStringLiteral("друг")),
            rec(QStringLiteral("Анна"), QStringLiteral("3"))};
        SyncReport first = s.sync(book);
        // Three records but two cards: the two rows named Иван are one person with two numbers.
        QCOMPARE(first.counts.sent, 2);
        QCOMPARE(show(first.book), show(book));
        QCOMPARE(s.cards().size(), 2);
        int requests = 0;
        // The book goes back exactly as the first sync returned it, so there is nothing to send
        // and nothing to change.
        const SyncReport again = s.sync(first.book.toList(), &requests);
        QCOMPARE(again.counts.sent, 0);
        QVERIFY(!again.bookChanged);
        // The bound keeps an idle sync cheap: one that fetched or uploaded card after card would
        // go past it.
        QVERIFY2(requests <= 2, qPrintable(QString::number(requests)));
    }

    void phoneAndBookChanges_data() { servers_data(); }
    // Both sides change after a common first sync. Changes to different parts of a card have to
    // merge, while two different changes to one number have to be reported and both kept.
    void phoneAndBookChanges()
    {
        QFETCH(bool, radicale);
        Setup s;
        QCOMPARE(s.start(radicale), QString());
        QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("1")),
                           rec(QStringLiteral("Анна"), QStringLiteral("3"))};
        book = s.sync(book).book.toList();
        // The phone adds an e-mail to Ivan and changes Anna's number; a new card comes too.
        QMap<QString, QByteArray> cards = s.cards();
        QString ivan;
        QString anna;
        // The hrefs are not known beforehand, so each card is recognised by its FN line. With two
        // cards, the one that is not Иван is Анна.
        for (auto it = cards.begin(); it != cards.end(); ++it)
            (it.value().contains("FN:Иван") ? ivan : anna) = it.key();
        QByteArray ivanCard = cards[ivan];
        // END:VCARD closes the card, so the new lines go in before it. The book has no field for
        // either of them, and the checks below look for them on the server after the merge.
        ivanCard.replace("END:VCARD", "EMAIL:ivan@example.org\r\nX-PHONE-ONLY:да\r\nEND:VCARD");
        s.put(ivan, ivanCard);
        QByteArray annaCard = cards[anna];
        // A plain text replacement: it finds something only because the synced card has the number
        // on a bare TEL line.
        annaCard.replace("TEL:3", "TEL:4");
        s.put(anna, annaCard);
        s.put(s.state.url.path() + QStringLiteral("phone-new.vcf"),
              vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:phone-new"),
                   QStringLiteral("FN:Борис"), QStringLiteral("TEL;TYPE=WORK:5")}));
        // The book changes Ivan's number and Anna's number differently: a conflict.
        book[0].number = "11";
        book[1].number = "33";
        const SyncReport r = s.sync(book);
        // One conflict, not two. Иван got an e-mail on the phone and a number in the book, which
        // do not touch. Анна's number 3 became 4 on the phone and 33 in the book, so both stay: 33
        // in her own row and 4 in a new row after it.
        QCOMPARE(r.counts.conflicts, 1);
        QCOMPARE(show(r.book), show({rec(QStringLiteral("Иван"), QStringLiteral("11")),
                                     rec(QStringLiteral("Анна"), QStringLiteral("33")),
                                     rec(QStringLiteral("Анна"), QStringLiteral("4")),
                                     rec(QStringLiteral("Борис"), QStringLiteral("5"),
                                         QStringLiteral("рабочий"))}));
        cards = s.cards();
        QVERIFY(cards[ivan].contains("EMAIL:ivan@example.org"));
        QVERIFY(cards[ivan].contains("X-PHONE-ONLY:да"));
        QVERIFY(cards[ivan].contains("TEL:11"));
        QVERIFY(cards[anna].contains("TEL:33"));
        // The conflict ends up on the server as well: her one card now has both numbers, so the
        // next sync finds the two sides equal.
        QVERIFY(cards[anna].contains("TEL:4"));
        int requests = 0;
        const SyncReport again = s.sync(r.book.toList(), &requests);
        QVERIFY(!again.bookChanged);
        QCOMPARE(again.counts.sent, 0);
        QVERIFY2(requests <= 2, qPrintable(QString::number(requests)));
    }

    void everydayEditsKeepEachPersonsCard_data()
    {
        QTest::addColumn<bool>("deleteBeside"); // else: add, sort, change
        QTest::newRow("delete, change the one below") << true;
        QTest::newRow("add, sort by name, change a number") << false;
    }
    // Edits that shift rows must not move one person's data to another's card. Each card has an
    // e-mail and a private line that the book does not show, so a mix-up would be visible on the
    // server even where names and numbers look right.
    void everydayEditsKeepEachPersonsCard()
    {
        QFETCH(bool, deleteBeside);
        Setup s;
        QCOMPARE(s.start(true), QString());
        // Five people on the phone, each with an e-mail and a line the book does not show.
        const QStringList names{QStringLiteral("Вера"), QStringLiteral("Борис"),
                                QStringLiteral("Анна"), QStringLiteral("Глеб"),
                                QStringLiteral("Дарья")};
        for (int c = 0; c < names.size(); ++c)
            s.put(s.state.url.path() + QStringLiteral("p%1.vcf").arg(c),
                  vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:p%1").arg(c),
                       QStringLiteral("FN:") + names[c], QStringLiteral("TEL:10%1").arg(c),
                       QStringLiteral("EMAIL:p%1@example.org").arg(c),
                       QStringLiteral("X-TELORIA-TEST:p%1").arg(c)}));
        // An empty book takes in the five cards, and the state's rows then hold the records and
        // identities that the edits start from.
        s.sync({});
        // The book as the window holds it: its records and who they are.
        QList<Record> book = s.state.rows.records().toList();
        std::vector<RecordId> ids;
        for (qsizetype j = 0; j < s.state.rows.size(); ++j)
            ids.push_back({s.state.rows.id(j), 1});
        // Takes the book by reference, so it searches the list as it is at the time of the call,
        // also after sorting. An absent name gives -1, which must not be used as an index.
        auto rowOf = [&book](const QString &name) {
            for (qsizetype i = 0; i < book.size(); ++i)
                if (book[i].name == text::encode(name))
                    return i;
            return qsizetype(-1);
        };
        QString gone;
        QString changed;
        if (deleteBeside) {
            const qsizetype i = 1; // in the server's order
            QCOMPARE(book.size(), 5);
            // Both names are read before the removal, while i and i + 1 still point at the two
            // people.
            gone = text::decode(book[i].name);
            changed = text::decode(book[i + 1].name);
            book.removeAt(i);
            ids.erase(ids.begin() + i);
            // After the removal, index 1 holds the person who was at index 2, the one remembered
            // in changed. The ids lost the same index, so row and identity still belong together.
            book[i].number = "999";
        } else {
            book << rec(QStringLiteral("Ефим"), QStringLiteral("777"));
            // A new person needs a number no other row has, so it comes from the counter that the
            // syncs use.
            ids.push_back({++s.serials, 0});
            // Row numbers are sorted instead of the records, so that one order can then be applied
            // to both the records and their ids.
            std::vector<int> order(std::size_t(book.size()));
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&book](int a, int b) {
                return text::decode(book[a].name) < text::decode(book[b].name);
            });
            QList<Record> sorted;
            std::vector<RecordId> sortedIds;
            // The comma makes both appends the body of the loop. Split into two statements without
            // braces, the second would run outside it.
            for (int k : order)
                sorted << book[k], sortedIds.push_back(ids[std::size_t(k)]);
            book = sorted;
            ids = sortedIds;
            changed = QStringLiteral("Глеб");
            book[rowOf(changed)].number = "999";
        }
        const SyncReport r = s.sync(book, ids);
        QCOMPARE(r.refused, 0);
        // Each card on the server is still its own person's, whatever the server did to it.
        const QMap<QString, QByteArray> cards = s.cards();
        // Deleting a row does not remove the card here: it still has an e-mail and a private line,
        // so all five remain. In the other case the added Ефим makes six.
        QCOMPARE(cards.size(), deleteBeside ? 5 : 6);
        for (int c = 0; c < names.size(); ++c) {
            const QString card = QString::fromUtf8(
                cards.value(s.state.url.path() + QStringLiteral("p%1.vcf").arg(c)));
            QVERIFY2(card.contains(QStringLiteral("UID:p%1").arg(c)) &&
                         card.contains(QStringLiteral("FN:") + names[c]) &&
                         card.contains(QStringLiteral("EMAIL:p%1@example.org").arg(c)) &&
                         card.contains(QStringLiteral("X-TELORIA-TEST:p%1").arg(c)),
                     qPrintable(card));
            QCOMPARE(card.contains(QStringLiteral("TEL:999")), names[c] == changed);
            // The old number stays only with people nobody touched. The changed one has 999 in its
            // place, and the deleted one's card has neither number.
            QCOMPARE(card.contains(QStringLiteral("TEL:10%1").arg(c)),
                     names[c] != changed && names[c] != gone);
        }
        // The book has as many rows as the state, so it goes with the state's identities, and a
        // settled book must cause no upload and no deletion.
        const SyncReport again = s.sync(r.book.toList());
        QCOMPARE(again.counts.sent, 0);
        QCOMPARE(again.counts.deleted, 0);
    }

    void cardsOfEveryVersionAreEditedInTheirStyle_data() { servers_data(); }
    // Edits cards of two vCard versions through the book and checks that each keeps its version,
    // its way of writing and the lines the book does not show.
    void cardsOfEveryVersionAreEditedInTheirStyle()
    {
        QFETCH(bool, radicale);
        Setup s;
        QCOMPARE(s.start(radicale), QString());
        // The phone's cards: a 2.1 one in quoted-printable UTF-8 (its type as TYPE=, since
        // Radicale drops 2.1's bare types) and a 4.0 one with a tel: URI and a note of two
        // lines.
        const QString v21 = s.state.url.path() + QStringLiteral("v21.vcf");
        const QString v40 = s.state.url.path() + QStringLiteral("v40.vcf");
        s.put(v21, vcf({QStringLiteral("VERSION:2.1"), QStringLiteral("UID:v21"),
                        QStringLiteral("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=D0=9F=D1=91="
                                       "D1=82=D1=80;;;"),
                        QStringLiteral("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D1=91="
                                       "D1=82=D1=80"),
                        QStringLiteral("TEL;TYPE=CELL:+79001"),
                        QStringLiteral("EMAIL;INTERNET:p@example.org")}));
        s.put(v40, vcf({QStringLiteral("VERSION:4.0"), QStringLiteral("UID:v40"),
                        QStringLiteral("FN:Анна"),
                        QStringLiteral("TEL;VALUE=uri;TYPE=cell:tel:+7-900-2"),
                        QStringLiteral("NOTE:подруга\\nвторая строка"),
                        QStringLiteral("EMAIL:a@example.org")}));
        // Syncing an empty book turns the two cards into records; the edits below start from
        // these.
        QList<Record> book = s.sync({}).book.toList();
        const Record petr =
            rec(QStringLiteral("Пётр"), QStringLiteral("+79001"), QStringLiteral("мобильный"));
        // The comment is made of the phone type and the first line of the note. The second line
        // has no place in the record and must survive on the card.
        const Record anna = rec(QStringLiteral("Анна"), QStringLiteral("+7-900-2"),
                                QStringLiteral("мобильный; подруга"));
        QCOMPARE(book.size(), 2);
        QVERIFY2(book.contains(petr) && book.contains(anna), qPrintable(show(book)));
        // A reference into the list, so no row may be added or removed while p is in use.
        Record &p = book[book.indexOf(petr)];
        p.name = text::encode(QStringLiteral("Пётр Иванов"));
        p.number = "+79005";
        // Found by the record as it was read, which works because only the other row has been
        // edited so far. The edit replaces both the type and the note's first line.
        book[book.indexOf(anna)].comment = text::encode(QStringLiteral("рабочий; соседка"));
        const SyncReport r = s.sync(book);
        QCOMPARE(r.counts.sent, 2);
        QCOMPARE(r.refused, 0);
        QCOMPARE(show(r.book), show(book));
        // What the server keeps reads back as the book has it, with the phone's other lines.
        const QMap<QString, QByteArray> cards = s.cards();
        QVERIFY2(cards[v21].contains("p@example.org") && cards[v21].contains("VERSION:2.1"),
                 cards[v21].constData());
        // Only the comment of this record changed, so the number must still be a tel: URI, and the
        // second line of the note must still follow the edited first one.
        QVERIFY2(cards[v40].contains("a@example.org") && cards[v40].contains("tel:+7-900-2") &&
                     cards[v40].contains(QStringLiteral("вторая строка").toUtf8()),
                 cards[v40].constData());
        const SyncReport again = s.sync(r.book.toList());
        QCOMPARE(again.counts.sent, 0);
        QCOMPARE(show(again.book), show(book));
        // A link with just the url and user, with no cards, rows or token remembered. The records
        // must then come from the server's cards alone, which shows that the edits were really
        // written there.
        LinkState fresh;
        fresh.url = s.state.url;
        fresh.user = s.state.user;
        s.state = fresh;
        QCOMPARE(show(s.sync({}).book), show(book)); // a new book reads the same records
    }

    void aRaceIsMergedAgain_data() { servers_data(); }
    // The phone writes to a card after the sync has listed it and before the sync uploads its own
    // change. The upload must not overwrite the phone's line; the sync has to merge once more
    // within the same run.
    void aRaceIsMergedAgain()
    {
        QFETCH(bool, radicale);
        Setup s;
        QCOMPARE(s.start(radicale), QString());
        QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("1"))};
        book = s.sync(book).book.toList();
        // The book has one person, so the only card is his.
        const QString ivan = s.cards().firstKey();
        book[0].number = "2";
        // The phone changes the card between the listing and the upload.
        SyncHooks hooks;
        hooks.beforeUploads = [&](int round) {
            // Only the first round is disturbed. A change before every round would make each
            // upload late again.
            if (round == 0)
                s.put(ivan,
                      s.cards()[ivan].replace("END:VCARD", "EMAIL:i@example.org\r\nEND:VCARD"));
        };
        const SyncReport r = s.sync(book, nullptr, hooks);
        QCOMPARE(r.refused, 0);
        const QByteArray card = s.cards()[ivan];
        // The book's number and the phone's e-mail are both on the card, so neither side's change
        // was lost.
        QVERIFY2(card.contains("TEL:2") && card.contains("EMAIL:i@example.org"), card.constData());
        QVERIFY(!s.sync(r.book.toList()).bookChanged);
    }

    // A sync that breaks off halfway must leave the link as it was, so that the same book can
    // simply be synced again.
    void aFailureLeavesTheStateAndTheNextSyncGoesOn()
    {
        Setup s;
        QCOMPARE(s.start(true), QString());
        QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("1"))};
        book = s.sync(book).book.toList();
        // Copied after a finished sync, to compare with the state once the broken one is over.
        const LinkState before = s.state;
        book << rec(QStringLiteral("Анна"), QStringLiteral("2"));
        // The server goes away before the uploads.
        SyncHooks hooks;
        // Runs when the listing is already done, so the failure falls between reading the server
        // and writing to it.
        hooks.beforeUploads = [&](int) { s.server->stop(); };
        try {
            s.sync(book, nullptr, hooks);
            // Reached only if no exception came.
            QFAIL("no failure");
        } catch (const SyncFailure &f) {
            QCOMPARE(f.kind(), SyncFailure::Kind::Unreachable);
            QVERIFY(!f.platformText().isEmpty());
        }
        QVERIFY(s.state == before);
        // The account and the link's url are not renewed, so the restarted server has to answer at
        // the same address and still have its book.
        QCOMPARE(s.server->start(), QString());
        const SyncReport r = s.sync(book);
        QCOMPARE(show(r.book), show(book));
        // Иван's card from before the failure and Анна's from the repeated sync. A third would
        // mean that something was sent twice.
        QCOMPARE(s.cards().size(), 2);
    }

    void refusedUploadsAreTriedAgain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fails");
        // The two rows with false are refusals of the card: the sync finishes and counts them. The
        // two with true are trouble of the server: the sync ends with a ServerError.
        QTest::newRow("403") << 403 << false;
        QTest::newRow("415") << 415 << false;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("507") << 507 << true;
    }
    // Runs the same sync twice against a server that takes no card, and checks that the card is
    // sent once in each run, whether the refusal is counted or thrown.
    void refusedUploadsAreTriedAgain()
    {
        QFETCH(int, status);
        QFETCH(bool, fails);
        // An empty address book that refuses every card.
        FaultServer server([status](const Request &r) {
            Answer a;
            if (r.method == "PUT") {
                a.status = status;
                a.reason = "Refused";
                return a;
            }
            // Every request but PUT gets the same answer: a collection without a single card. So
            // the book's record stays new to the server on both attempts.
            a.status = 207;
            a.reason = "Multi-Status";
            a.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                     "<d:href>/book/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
                     "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                     "</d:response></d:multistatus>";
            return a;
        });
        LinkState state;
        state.url = server.root().resolved(QUrl(QStringLiteral("/book/")));
        const QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("1"))};
        for (int attempt = 1; attempt <= 2; ++attempt) {
            DavClient client({state.url, {}, {}, {}});
            try {
                const SyncReport r = synchronize(client, state, book);
                // Getting this far means that synchronize did not throw, which is right only for
                // statuses that refuse a single card.
                QVERIFY(!fails);
                QCOMPARE(r.refused, 1);
                QCOMPARE(show(r.book), show(book));
                // A card the server did not take must not be remembered as being there, or the
                // next sync would see nothing left to send.
                QVERIFY(r.state.cards.isEmpty());
                state = r.state;
            } catch (const SyncFailure &f) {
                // state is not assigned on this path, so the second attempt starts from the same
                // link as the first.
                QVERIFY(fails);
                QCOMPARE(f.kind(), SyncFailure::Kind::ServerError);
            }
            int puts = 0;
            // The server's list of requests grows over both attempts, so the total is 1 after the
            // first and 2 after the second: one PUT a sync, with no repeats inside it.
            for (const Request &r : server.requests())
                puts += r.method == "PUT";
            QCOMPARE(puts, attempt); // the next sync sends the card again
        }
    }

    // Like the test of refused new cards, but for a change to a card that exists: the book must
    // keep the new number while the state keeps what the server really has.
    void aRefusedChangeIsSentAgain()
    {
        // One card the server has as the last sync left it, and will not let change.
        const QByteArray card = vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:a"),
                                     QStringLiteral("FN:Иван"), QStringLiteral("TEL:1")});
        FaultServer server([](const Request &r) {
            Answer a;
            if (r.method == "PUT") {
                a.status = 403;
                a.reason = "Forbidden";
                return a;
            }
            // The listing repeats the same etag and token every time, so the server's side looks
            // unchanged and the only difference is the book's.
            a.status = 207;
            a.reason = "Multi-Status";
            a.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                     "<d:href>/book/a.vcf</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
                     "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                     "<d:sync-token>t</d:sync-token></d:multistatus>";
            return a;
        });
        // The state is put together by hand to look like the end of an earlier sync: the etag
        // equals the listed one, and the row's record says what the card says.
        LinkState state;
        state.url = server.root().resolved(QUrl(QStringLiteral("/book/")));
        state.syncToken = "t";
        const Record was = rec(QStringLiteral("Иван"), QStringLiteral("1"));
        state.cards = {{QStringLiteral("/book/a.vcf"), "\"1\"", card}};
        state.rows = {{was, 0, 0}};
        const QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("2"))};
        for (int attempt = 1; attempt <= 2; ++attempt) {
            DavClient client({state.url, {}, {}, {}});
            const SyncReport r = synchronize(client, state, book);
            QCOMPARE(r.refused, 1);
            QCOMPARE(show(r.book), show(book)); // the book keeps its change
            QCOMPARE(r.state.cards.size(), 1);
            QCOMPARE(r.state.cards[0].bytes, card); // the server's card as it is
            // The state still has number 1 while the book has 2. That difference is what makes the
            // next sync send the change again; storing 2 here would hide it.
            QCOMPARE(show({r.state.rows.value(0).record}), show({was}));
            state = r.state;
            int puts = 0;
            for (const Request &q : server.requests())
                puts += q.method == "PUT";
            QCOMPARE(puts, attempt);
        }
    }

    void aDigestServerSyncs()
    {
        // Radicale behind a front that asks for Digest, as SabreDAV's option does.
        Radicale radicale({{QStringLiteral("anna"), QStringLiteral("пароль")}});
        QCOMPARE(radicale.start(), QString());
        DigestFront front(radicale, QStringLiteral("anna"), QStringLiteral("пароль"));
        QCOMPARE(front.start(), QString());
        const Account account{front.root(), QStringLiteral("anna"), QStringLiteral("пароль"), {}};
        LinkState state;
        {
            // This client only finds the home and creates the book. It lives in its own block, and
            // the syncs below use clients of their own.
            DavClient client(account);
            QVERIFY(client.discover().isEmpty());
            state.url =
                client.createAddressBook(client.homes().value(0), QStringLiteral("Teloria")).url;
        }
        const QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("1")),
                                 rec(QStringLiteral("Анна"), QStringLiteral("2"))};
        DavClient client(account);
        const SyncReport first = synchronize(client, state, book);
        QCOMPARE(first.counts.sent, 2);
        DavClient again(account);
        // Goes on from the first report's state and book, with a new client that has to log in
        // again.
        const SyncReport second = synchronize(again, first.state, first.book.toList());
        QCOMPARE(second.counts.sent, 0);
        QVERIFY(!second.bookChanged);
        // Each client is challenged once, on its first request; its others carry the answer.
        const QStringList log = front.log();
        // Three clients were made: one to create the book and one for each sync. A fourth
        // challenge would mean that a client did not reuse what it had learnt.
        QCOMPARE(log.filter(QStringLiteral("challenged")).size(), 3);
        QVERIFY(log.filter(QStringLiteral("accepted")).size() >= 5);
        // The spaces make the name match as a whole word, so a line with another algorithm, or a
        // longer name that starts the same, fails.
        for (const QString &line : log.filter(QStringLiteral("accepted")))
            QVERIFY2(line.contains(QLatin1String(" SHA-256 ")), qPrintable(line));
    }

    void theStatusCountsOnlyWhatTheServerTook_data()
    {
        QTest::addColumn<int>("putStatus");
        QTest::addColumn<int>("sent");
        QTest::newRow("all taken") << 201 << 5;
        QTest::newRow("all refused with 400") << 400 << 0;
        QTest::newRow("all refused with 403") << 403 << 0;
    }
    // Five different names make five cards, so each one is either sent or refused and the two
    // counts add up to 5. The cards in the new state must match the sent ones, not the attempted
    // ones.
    void theStatusCountsOnlyWhatTheServerTook()
    {
        QFETCH(int, putStatus);
        QFETCH(int, sent);
        ScriptedBook book;
        book.putStatus = putStatus;
        FaultServer server([&book](const Request &r) { return book.answer(r); });
        LinkState state;
        state.url = server.root().resolved(QUrl(QStringLiteral("/book/")));
        QList<Record> records;
        for (int i = 0; i < 5; ++i)
            records << rec(QStringLiteral("Имя %1").arg(i), QString::number(i));
        DavClient client({state.url, {}, {}, {}});
        const SyncReport r = synchronize(client, state, records);
        QCOMPARE(r.counts.sent, sent);
        QCOMPARE(r.refused, 5 - sent);
        QCOMPARE(int(r.state.cards.size()), sent);
    }

    void aServerWithoutSyncCollectionIsAskedForTheListing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("remembered");
        // The last column says whether the link should remember that the report is missing. The
        // 4xx rows and 501 are taken as a lasting answer, 500 and 503 as passing.
        QTest::newRow("403, SabreDAV 1.8") << 403 << QByteArray() << true;
        QTest::newRow("501") << 501 << QByteArray() << true;
        QTest::newRow("405") << 405 << QByteArray() << true;
        QTest::newRow("400") << 400 << QByteArray() << true;
        QTest::newRow("500, the server's trouble of the moment") << 500 << QByteArray() << false;
        QTest::newRow("503") << 503 << QByteArray() << false;
    }
    // When the report fails, the sync must still read the book by a plain listing. Two syncs in a
    // row show whether the second one asks for the report again.
    void aServerWithoutSyncCollectionIsAskedForTheListing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, remembered);
        ScriptedBook book;
        book.syncCollectionStatus = status;
        book.syncCollectionBody = body;
        book.cards[QStringLiteral("/book/a.vcf")] =
            vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:a"), QStringLiteral("FN:Иван"),
                 QStringLiteral("TEL:1")});
        FaultServer server([&book](const Request &r) { return book.answer(r); });
        LinkState state;
        state.url = server.root().resolved(QUrl(QStringLiteral("/book/")));
        for (int sync = 1; sync <= 2; ++sync) {
            // Cleared for each sync, so that value(0) below is the first request of this one.
            book.methods.clear();
            DavClient client({state.url, {}, {}, {}});
            // The first sync starts empty and takes in the server's card; the second brings back
            // the rows the first one left.
            const SyncReport r = synchronize(
                client, state, sync == 1 ? QList<Record>{} : state.rows.records().toList());
            QCOMPARE(show(r.book), show({rec(QStringLiteral("Иван"), QStringLiteral("1"))}));
            QCOMPARE(r.state.noSyncCollection, remembered);
            // With 501 this is true on the first sync and false on the second, which goes straight
            // to the listing. With 503 it is true both times.
            const bool asked = book.methods.value(0) == "REPORT sync-collection";
            // Asked on the first sync; on the next only when it was not remembered.
            QVERIFY2(asked == (sync == 1 || !remembered), book.methods.join(' ').constData());
            // Carries noSyncCollection over to the second sync, along with the cards and rows.
            state = r.state;
        }
    }

    // A 403 has two meanings here. With an empty body it says there is no such report and is
    // remembered; with valid-sync-token in the body it only rejects the token, so the report must
    // stay in use.
    void aRefusedTokenIsNotTakenForAMissingReport()
    {
        ScriptedBook book;
        book.syncCollectionStatus = 403;
        book.syncCollectionBody = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\">"
                                  "<d:valid-sync-token/></d:error>";
        FaultServer server([&book](const Request &r) { return book.answer(r); });
        LinkState state;
        state.url = server.root().resolved(QUrl(QStringLiteral("/book/")));
        // A token has to be set, since it is the token that the server rejects.
        state.syncToken = "stale";
        DavClient client({state.url, {}, {}, {}});
        const SyncReport r = synchronize(client, state, {});
        QVERIFY(!r.state.noSyncCollection);
        QCOMPARE(book.methods.value(0), QByteArray("REPORT sync-collection"));
        // After the rejection the same sync goes on with a listing, without waiting for the next
        // run.
        QCOMPARE(book.methods.value(1), QByteArray("PROPFIND"));
    }

    void cardsOutsideTheBookAreSkippedAndTheRestSync_data()
    {
        QTest::addColumn<bool>("syncCollection");
        QTest::newRow("sync-collection") << true;
        QTest::newRow("listing") << false;
    }
    // Hrefs that do not lie directly in the book must be counted and left alone, while its own
    // cards sync as usual. Both ways of reading the server are tried, as each brings the hrefs in.
    void cardsOutsideTheBookAreSkippedAndTheRestSync()
    {
        QFETCH(bool, syncCollection);
        ScriptedBook book;
        // Makes the report fail, which sends the sync to the PROPFIND listing.
        if (!syncCollection)
            book.syncCollectionStatus = 501;
        book.cards[QStringLiteral("/book/a.vcf")] =
            vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:a"), QStringLiteral("FN:Иван"),
                 QStringLiteral("TEL:1")});
        // Three ways out of the book: another collection, a path that climbs out once its %2F is
        // read as a slash, and a collection below it. The second starts with /book/, so comparing
        // the beginning of the text would not be enough.
        book.foreignHrefs = {"/other/b.vcf", "/book/..%2Fother%2Fc.vcf", "/book/sub/d.vcf"};
        FaultServer server([&book](const Request &r) { return book.answer(r); });
        LinkState state;
        state.url = server.root().resolved(QUrl(QStringLiteral("/book/")));
        const QList<Record> mine{rec(QStringLiteral("Анна"), QStringLiteral("2"))};
        for (int sync = 1; sync <= 2; ++sync) {
            DavClient client({state.url, {}, {}, {}});
            const SyncReport r =
                synchronize(client, state, sync == 1 ? mine : state.rows.records().toList());
            // The same three are counted on both syncs, so skipping them once does not drop them
            // from the report.
            QCOMPARE(r.outside, 3);
            QCOMPARE(show(r.book), show({rec(QStringLiteral("Анна"), QStringLiteral("2")),
                                         rec(QStringLiteral("Иван"), QStringLiteral("1"))}));
            // Анна's record goes up on the first sync. On the second the server has it, and the
            // skipped hrefs cause no uploads either.
            QCOMPARE(r.counts.sent, sync == 1 ? 1 : 0);
            state = r.state;
        }
        QCOMPARE(int(book.cards.size()), 2); // nothing was put outside the book
    }

    void aCardTheServerDoesNotGiveIsKept()
    {
        // The card changed on the server, and the multiget then refuses it: the book keeps
        // its record, and the card is looked at again next time.
        const QByteArray was = vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:a"),
                                    QStringLiteral("FN:Иван"), QStringLiteral("TEL:1")});
        ScriptedBook book;
        book.cards[QStringLiteral("/book/a.vcf")] =
            vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:a"), QStringLiteral("FN:Иван"),
                 QStringLiteral("TEL:2")});
        book.refusedInMultiget.insert(QStringLiteral("/book/a.vcf"));
        FaultServer server([&book](const Request &r) { return book.answer(r); });
        LinkState state;
        state.url = server.root().resolved(QUrl(QStringLiteral("/book/")));
        const Record ivan = rec(QStringLiteral("Иван"), QStringLiteral("1"));
        // The etag belongs to the old card with number 1, while the server lists the hash of the
        // one with number 2, so the sync sees a change and asks for the card.
        state.cards = {{QStringLiteral("/book/a.vcf"), ScriptedBook::etagOf(was), was}};
        state.rows = {{ivan, 0, 0}};
        DavClient client({state.url, {}, {}, {}});
        const SyncReport r = synchronize(client, state, {ivan});
        QCOMPARE(show(r.book), show({ivan}));
        // A card that is listed but cannot be read counts as skipped, not as deleted; otherwise
        // the record would vanish from the book.
        QCOMPARE(r.counts.skipped, 1);
        QCOMPARE(r.counts.deleted, 0);
        book.refusedInMultiget.clear();
        DavClient again({state.url, {}, {}, {}});
        // The second sync starts from the first one's state and now gets number 2. That works only
        // if the first did not note the new etag for a card it had not read, since the change
        // would then go unseen.
        QCOMPARE(show(synchronize(again, r.state, {ivan}).book),
                 show({rec(QStringLiteral("Иван"), QStringLiteral("2"))}));
    }
};

// Runs with a core application only, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
