// SPDX-License-Identifier: GPL-3.0-or-later
// Whole syncs against Radicale and Xandikos, the phone's changes made by plain requests
// of a second client.

#include "sync/cardrecords.h"
#include "sync/syncfailure.h"
#include "sync/syncrun.h"
#include "tests/sync/synctest.h"
#include "tests/sync/testservers.h"

#include <QTest>

#include <numeric>

using namespace cardsync;
using namespace synctest;

namespace {

/// A server with one empty address book, and the link to it.
struct Setup
{
    std::unique_ptr<ServerProcess> server;
    Account account;
    LinkState state;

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
        QList<AddressBook> books = client.discover();
        if (books.isEmpty())
            books << client.createAddressBook(client.homes().value(0), QStringLiteral("Teloria"));
        state.url = books[0].url;
        state.user = account.user;
        return {};
    }
    quint32 serials = 0;
    /// One sync with a new client, as each F5 makes one. A book of as many rows as the last
    /// sync left is that book edited in place: its rows are who the last sync's rows were.
    /// Any other goes without identities, as a book another program wrote.
    SyncReport sync(const QList<Record> &book, int *requests = nullptr, const SyncHooks &hooks = {})
    {
        std::vector<RecordId> ids;
        if (book.size() == state.rows.size() && state.rows.identified())
            for (qsizetype j = 0; j < state.rows.size(); ++j)
                ids.push_back({state.rows.id(j), 0});
        return sync(book, ids, requests, hooks);
    }
    SyncReport sync(const QList<Record> &book, const std::vector<RecordId> &ids,
                    int *requests = nullptr, const SyncHooks &hooks = {})
    {
        DavClient client(account);
        SyncReport r = synchronize(client, state, book, ids, hooks);
        state = r.state;
        identitiesAfter(state, serials);
        if (requests)
            *requests = client.requestsSent();
        return r;
    }
    /// The phone's side: the cards on the server now.
    QMap<QString, QByteArray> cards()
    {
        DavClient client(account);
        QMap<QString, QByteArray> out;
        const Changes all = client.list(state.url);
        QStringList hrefs;
        for (const Member &m : all.members)
            hrefs << m.href;
        for (const Fetched &f : client.fetch(state.url, hrefs).cards)
            out.insert(f.href, f.bytes);
        return out;
    }
    void put(const QString &href, const QByteArray &card)
    {
        DavClient client(account);
        QByteArray etag;
        const Changes all = client.list(state.url);
        for (const Member &m : all.members)
            if (m.href == href)
                etag = m.etag;
        QVERIFY(client.upload({{href, card, etag}})[0].done());
    }
};

} // namespace

class TestSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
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
        QCOMPARE(first.counts.sent, 2);
        QCOMPARE(show(first.book), show(book));
        QCOMPARE(s.cards().size(), 2);
        int requests = 0;
        const SyncReport again = s.sync(first.book.toList(), &requests);
        QCOMPARE(again.counts.sent, 0);
        QVERIFY(!again.bookChanged);
        QVERIFY2(requests <= 2, qPrintable(QString::number(requests)));
    }

    void phoneAndBookChanges_data() { servers_data(); }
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
        for (auto it = cards.begin(); it != cards.end(); ++it)
            (it.value().contains("FN:Иван") ? ivan : anna) = it.key();
        QByteArray ivanCard = cards[ivan];
        ivanCard.replace("END:VCARD", "EMAIL:ivan@example.org\r\nX-PHONE-ONLY:да\r\nEND:VCARD");
        s.put(ivan, ivanCard);
        QByteArray annaCard = cards[anna];
        annaCard.replace("TEL:3", "TEL:4");
        s.put(anna, annaCard);
        s.put(s.state.url.path() + QStringLiteral("phone-new.vcf"),
              vcf({QStringLiteral("VERSION:3.0"), QStringLiteral("UID:phone-new"),
                   QStringLiteral("FN:Борис"), QStringLiteral("TEL;TYPE=WORK:5")}));
        // The book changes Ivan's number and Anna's number differently: a conflict.
        book[0].number = "11";
        book[1].number = "33";
        const SyncReport r = s.sync(book);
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
        s.sync({});
        // The book as the window holds it: its records and who they are.
        QList<Record> book = s.state.rows.records().toList();
        std::vector<RecordId> ids;
        for (qsizetype j = 0; j < s.state.rows.size(); ++j)
            ids.push_back({s.state.rows.id(j), 1});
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
            gone = text::decode(book[i].name);
            changed = text::decode(book[i + 1].name);
            book.removeAt(i);
            ids.erase(ids.begin() + i);
            book[i].number = "999";
        } else {
            book << rec(QStringLiteral("Ефим"), QStringLiteral("777"));
            ids.push_back({++s.serials, 0});
            std::vector<int> order(std::size_t(book.size()));
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&book](int a, int b) {
                return text::decode(book[a].name) < text::decode(book[b].name);
            });
            QList<Record> sorted;
            std::vector<RecordId> sortedIds;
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
        QCOMPARE(cards.size(), deleteBeside ? 5 : 6);
        for (int c = 0; c < names.size(); ++c) {
            const QString card =
                QString::fromUtf8(cards.value(s.state.url.path() + QStringLiteral("p%1.vcf").arg(c)));
            QVERIFY2(card.contains(QStringLiteral("UID:p%1").arg(c)) &&
                         card.contains(QStringLiteral("FN:") + names[c]) &&
                         card.contains(QStringLiteral("EMAIL:p%1@example.org").arg(c)) &&
                         card.contains(QStringLiteral("X-TELORIA-TEST:p%1").arg(c)),
                     qPrintable(card));
            QCOMPARE(card.contains(QStringLiteral("TEL:999")), names[c] == changed);
            QCOMPARE(card.contains(QStringLiteral("TEL:10%1").arg(c)),
                     names[c] != changed && names[c] != gone);
        }
        const SyncReport again = s.sync(r.book.toList());
        QCOMPARE(again.counts.sent, 0);
        QCOMPARE(again.counts.deleted, 0);
    }

    void cardsOfEveryVersionAreEditedInTheirStyle_data() { servers_data(); }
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
        QList<Record> book = s.sync({}).book.toList();
        const Record petr =
            rec(QStringLiteral("Пётр"), QStringLiteral("+79001"), QStringLiteral("мобильный"));
        const Record anna = rec(QStringLiteral("Анна"), QStringLiteral("+7-900-2"),
                                QStringLiteral("мобильный; подруга"));
        QCOMPARE(book.size(), 2);
        QVERIFY2(book.contains(petr) && book.contains(anna), qPrintable(show(book)));
        Record &p = book[book.indexOf(petr)];
        p.name = text::encode(QStringLiteral("Пётр Иванов"));
        p.number = "+79005";
        book[book.indexOf(anna)].comment = text::encode(QStringLiteral("рабочий; соседка"));
        const SyncReport r = s.sync(book);
        QCOMPARE(r.counts.sent, 2);
        QCOMPARE(r.refused, 0);
        QCOMPARE(show(r.book), show(book));
        // What the server keeps reads back as the book has it, with the phone's other lines.
        const QMap<QString, QByteArray> cards = s.cards();
        QVERIFY2(cards[v21].contains("p@example.org") && cards[v21].contains("VERSION:2.1"),
                 cards[v21].constData());
        QVERIFY2(cards[v40].contains("a@example.org") && cards[v40].contains("tel:+7-900-2") &&
                     cards[v40].contains(QStringLiteral("вторая строка").toUtf8()),
                 cards[v40].constData());
        const SyncReport again = s.sync(r.book.toList());
        QCOMPARE(again.counts.sent, 0);
        QCOMPARE(show(again.book), show(book));
        LinkState fresh;
        fresh.url = s.state.url;
        fresh.user = s.state.user;
        s.state = fresh;
        QCOMPARE(show(s.sync({}).book), show(book)); // a new book reads the same records
    }

    void aRaceIsMergedAgain_data() { servers_data(); }
    void aRaceIsMergedAgain()
    {
        QFETCH(bool, radicale);
        Setup s;
        QCOMPARE(s.start(radicale), QString());
        QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("1"))};
        book = s.sync(book).book.toList();
        const QString ivan = s.cards().firstKey();
        book[0].number = "2";
        // The phone changes the card between the listing and the upload.
        SyncHooks hooks;
        hooks.beforeUploads = [&](int round) {
            if (round == 0)
                s.put(ivan,
                      s.cards()[ivan].replace("END:VCARD", "EMAIL:i@example.org\r\nEND:VCARD"));
        };
        const SyncReport r = s.sync(book, nullptr, hooks);
        QCOMPARE(r.refused, 0);
        const QByteArray card = s.cards()[ivan];
        QVERIFY2(card.contains("TEL:2") && card.contains("EMAIL:i@example.org"), card.constData());
        QVERIFY(!s.sync(r.book.toList()).bookChanged);
    }

    void aFailureLeavesTheStateAndTheNextSyncGoesOn()
    {
        Setup s;
        QCOMPARE(s.start(true), QString());
        QList<Record> book{rec(QStringLiteral("Иван"), QStringLiteral("1"))};
        book = s.sync(book).book.toList();
        const LinkState before = s.state;
        book << rec(QStringLiteral("Анна"), QStringLiteral("2"));
        // The server goes away before the uploads.
        SyncHooks hooks;
        hooks.beforeUploads = [&](int) { s.server->stop(); };
        try {
            s.sync(book, nullptr, hooks);
            QFAIL("no failure");
        } catch (const SyncFailure &f) {
            QCOMPARE(f.kind(), SyncFailure::Kind::Unreachable);
            QVERIFY(!f.platformText().isEmpty());
        }
        QVERIFY(s.state == before);
        QCOMPARE(s.server->start(), QString());
        const SyncReport r = s.sync(book);
        QCOMPARE(show(r.book), show(book));
        QCOMPARE(s.cards().size(), 2);
    }

    void refusedUploadsAreTriedAgain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fails");
        QTest::newRow("403") << 403 << false;
        QTest::newRow("415") << 415 << false;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("507") << 507 << true;
    }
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
                QVERIFY(!fails);
                QCOMPARE(r.refused, 1);
                QCOMPARE(show(r.book), show(book));
                QVERIFY(r.state.cards.isEmpty());
                state = r.state;
            } catch (const SyncFailure &f) {
                QVERIFY(fails);
                QCOMPARE(f.kind(), SyncFailure::Kind::ServerError);
            }
            int puts = 0;
            for (const Request &r : server.requests())
                puts += r.method == "PUT";
            QCOMPARE(puts, attempt); // the next sync sends the card again
        }
    }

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
            a.status = 207;
            a.reason = "Multi-Status";
            a.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                     "<d:href>/book/a.vcf</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
                     "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                     "<d:sync-token>t</d:sync-token></d:multistatus>";
            return a;
        });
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
            QCOMPARE(show({r.state.rows.value(0).record}), show({was}));
            state = r.state;
            int puts = 0;
            for (const Request &q : server.requests())
                puts += q.method == "PUT";
            QCOMPARE(puts, attempt);
        }
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
