// SPDX-License-Identifier: GPL-3.0-or-later
// The sync's decisions around the network's work: which last sync a book is met against,
// what the merge is given of it, and what the link keeps of the client's answers.
#include "sync/syncplan.h"

#include <QTcpServer>
#include <QTest>

using namespace cardsync;

Q_DECLARE_METATYPE(cardsync::Pairing)

class SyncPlanTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pairing_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::addColumn<bool>("otherProgram");
        QTest::addColumn<bool>("linkHasSynced");
        QTest::addColumn<Pairing>("expected");
        QTest::newRow("the synced book") << true << false << true << Pairing::ByIdentity;
        QTest::newRow("another program's edit of it")
            << false << true << true << Pairing::OtherProgramsBook;
        QTest::newRow("another book saved over it")
            << false << false << true << Pairing::AnotherBook;
        QTest::newRow("a link that has synced nothing")
            << false << false << false << Pairing::ByIdentity;
    }
    void pairing()
    {
        QFETCH(bool, synced);
        QFETCH(bool, otherProgram);
        QFETCH(bool, linkHasSynced);
        QFETCH(Pairing, expected);
        LinkState link;
        link.syncToken = "token-7";
        if (linkHasSynced)
            link.rows << BaseRow{{"Анна", "1", ""}, -1, -1, 5};
        const Pairing pairing = pairingFor(synced, otherProgram, link);
        QCOMPARE(pairing, expected);

        // Another book meets the server as a first sync: nothing of the last one is left to
        // be taken for the user's deletions. The other pairings keep the base whole.
        const LinkState base = baseFor(link, pairing);
        if (pairing == Pairing::AnotherBook) {
            QVERIFY(base.syncToken.isEmpty());
            QVERIFY(base.rows.isEmpty());
            QVERIFY(base.cards.isEmpty());
            QCOMPARE(base.url, link.url);
        } else {
            QCOMPARE(base, link);
        }

        // Only another program's book loses its serials; the card bit goes with every book.
        const std::vector<RecordId> ids = idsFor({{7, 1}, {8, 0}}, pairing);
        QCOMPARE(ids.size(), std::size_t(2));
        const bool serialsKept = pairing != Pairing::OtherProgramsBook;
        QCOMPARE(ids[0].serial, serialsKept ? 7u : 0u);
        QCOMPARE(ids[1].serial, serialsKept ? 8u : 0u);
        QCOMPARE(ids[0].fromCard, 1u);
        QCOMPARE(ids[1].fromCard, 0u);
    }

    void schemeAndServer_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("kept");
        QTest::newRow("stays http") << "http://dav.example/a/"
                                    << "http://dav.example/a/"
                                    << "http://dav.example/a/";
        QTest::newRow("moved to https") << "http://dav.example:8080/a/"
                                        << "https://dav.example:8443/a/"
                                        << "https://dav.example:8443/a/";
        QTest::newRow("https stays") << "https://dav.example/a/"
                                     << "https://dav.example/a/"
                                     << "https://dav.example/a/";
    }
    void schemeAndServer()
    {
        QFETCH(QString, linked);
        QFETCH(QString, client);
        QFETCH(QString, kept);
        LinkState state;
        state.url = QUrl(linked);
        followClientScheme(state, QUrl(client));
        QCOMPARE(state.url, QUrl(kept));
    }

    void sameServerIsSameOrigin_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("another path") << "https://Dav.example/a/"
                                      << "https://dav.example/b/" << true;
        QTest::newRow("the default port said") << "https://dav.example/"
                                               << "https://dav.example:443/" << true;
        QTest::newRow("another port") << "https://dav.example/"
                                      << "https://dav.example:8443/" << false;
        QTest::newRow("another scheme") << "http://dav.example/"
                                        << "https://dav.example/" << false;
        QTest::newRow("another host") << "https://dav.example/"
                                      << "https://dav.example.evil/" << false;
    }
    void sameServerIsSameOrigin()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(sameServer(QUrl(a), QUrl(b)), same);
    }

    void plainServerAnswersWithoutTls()
    {
        // A server that answers, but not with TLS: its first bytes are not a handshake.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket *s = server.nextPendingConnection();
            s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        });
        QUrl url(QStringLiteral("https://127.0.0.1/"));
        url.setPort(server.serverPort());
        int stops = 0;
        QVERIFY(answersWithoutTls(url, [&stops](const std::function<void()> &) { ++stops; }));
        QCOMPARE(stops, 2); // set, then cleared

        // Nobody there at all: not a server that wants http.
        const quint16 port = server.serverPort();
        server.close();
        url.setPort(port);
        QVERIFY(!answersWithoutTls(url, [](const std::function<void()> &) {}));
    }
};

QTEST_GUILESS_MAIN(SyncPlanTest)
#include "tst_syncplan.moc"
