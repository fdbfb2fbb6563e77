// SPDX-License-Identifier: GPL-3.0-or-later
// The servers the sync tests use start where they say, keep their storage to themselves,
// demand the password where they should, and are gone afterwards.

#include "tests/sync/testservers.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace synctest;

namespace {

// What came back from one request. A status of 0 means no HTTP status arrived at all, because the
// wait ran out or the connection closed first, so tests can compare against 0 to check for
// silence.
struct Got
{
    int status = 0;
    QByteArray body;
};

/// One request, waited for at most 10 s.
Got send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
         const QByteArray &authorization = {}, int waitMs = 10000)
{
    // A new manager for each call, so no open connection or remembered login passes from one
    // request to the next.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Depth 0 keeps a PROPFIND to the resource itself, without its children. The header goes out
    // with the other methods too.
    request.setRawHeader("Depth", "0");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/xml; charset=utf-8");
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    // Whichever comes first ends the loop, the finished reply or the timer. The loop is also the
    // timer's context object, so a timer still pending when this function returns is dropped with
    // it.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Read before the reply is deleted. With no HTTP answer the attribute is an invalid QVariant,
    // and toInt() makes it 0.
    Got got{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return got;
}

// True only if the connection is made within 500 ms. It blocks without an event loop, and a
// refused connection gives false.
bool portTakesConnections(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(500);
}

const QByteArray kPropfind = "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop>"
                             "<resourcetype/></prop></propfind>";

} // namespace

class TestServers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void radicaleDemandsThePassword()
    {
        // Kept outside the inner block so that they can still be checked once the server has been
        // destroyed.
        quint16 port = 0;
        QString folder;
        {
            Radicale radicale({{QStringLiteral("anna"), QStringLiteral("секрет")}});
            // start() gives an empty string on success. Any other text fails the test and is
            // printed with the failure.
            QCOMPARE(radicale.start(), QString());
            port = radicale.port();
            folder = radicale.folder();
            QCOMPARE(send("PROPFIND", radicale.userRoot(QStringLiteral("anna")), kPropfind).status,
                     401);
            // The password is not ASCII, so this also checks that the server compares the same
            // bytes that go into the base64.
            const QByteArray basic = "Basic " + QByteArray("anna:секрет").toBase64();
            const QByteArray wrong = "Basic " + QByteArray("anna:x").toBase64();
            QCOMPARE(send("PROPFIND", radicale.userRoot(QStringLiteral("anna")), kPropfind, wrong)
                         .status,
                     401);
            QCOMPARE(send("PROPFIND", radicale.userRoot(QStringLiteral("anna")), kPropfind, basic)
                         .status,
                     207);
        }
        // The block's end has run the destructor, which must have both stopped the server and
        // removed its folder.
        QVERIFY(!portTakesConnections(port));
        QVERIFY(!QDir(folder).exists());
    }

    void xandikosHasItsDefaultAddressBook()
    {
        Xandikos xandikos;
        QCOMPARE(xandikos.start(), QString());
        const Got got = send(
            "PROPFIND", xandikos.root().resolved(QUrl("user/contacts/addressbook/")), kPropfind);
        QCOMPARE(got.status, 207);
        QVERIFY2(got.body.contains("addressbook"), got.body.constData());
    }

    void twoServersTakeTwoPorts()
    {
        Xandikos a;
        Xandikos b;
        QCOMPARE(a.start(), QString());
        // Started while the first still runs, so the two must differ in port and folder at the
        // same moment.
        QCOMPARE(b.start(), QString());
        QVERIFY(a.port() != b.port());
        QVERIFY(a.folder() != b.folder());
    }

    void aPortSomeoneElseHoldsIsLeftForAnother()
    {
        // Tests run side by side: a port found free may be another test's server's by the
        // time this server binds it. This one then moves on instead of taking the other's
        // answers for its own.
        Radicale radicale({{QStringLiteral("anna"), QStringLiteral("секрет")}});
        QCOMPARE(radicale.start(), QString());
        const quint16 first = radicale.port();
        radicale.stop();
        QTcpServer other; // answers nothing, as a server of someone else's would not
        QVERIFY(other.listen(QHostAddress::LocalHost, first));
        QCOMPARE(radicale.start(), QString()); // it tries its old port first
        QVERIFY(radicale.port() != first);
        // A 401 can only come from a server that answers; the silent listener would have given 0.
        QCOMPARE(send("PROPFIND", radicale.userRoot(QStringLiteral("anna")), kPropfind).status,
                 401);
    }

    void faultServerAnswersAsTold()
    {
        FaultServer server([](const Request &r) {
            Answer a;
            if (r.path == "/idle")
                a.kind = Answer::Kind::Idle;
            else if (r.path == "/gone")
                a.kind = Answer::Kind::Close;
            else {
                a.status = 507;
                a.reason = "Insufficient Storage";
                // Echoes method and body, so the PUT below gets back "PUT BEGIN:VCARD".
                a.body = r.method + ' ' + r.body;
            }
            return a;
        });
        const Got got = send("PUT", server.root().resolved(QUrl("card.vcf")), "BEGIN:VCARD");
        QCOMPARE(got.status, 507);
        QCOMPARE(got.body, QByteArray("PUT BEGIN:VCARD"));
        QCOMPARE(send("GET", server.root().resolved(QUrl("gone"))).status, 0);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(send("GET", server.root().resolved(QUrl("idle")), {}, {}, 1500).status, 0);
        // A closed connection gives status 0 as well; the time spent tells the two apart. 1400
        // leaves 100 ms of slack under the 1500 ms wait.
        QVERIFY(clock.elapsed() >= 1400); // given up on, never answered
        // Qt sends a GET again once when the connection closes unanswered.
        QCOMPARE(server.requests().last().path, QByteArray("/idle"));
        // The PUT was the first request, so its index holds however often a later GET is repeated.
        // "BEGIN:VCARD" is 11 bytes.
        QCOMPARE(server.requests()[0].headers.value("content-length"), QByteArray("11"));
    }

    void endlessServerAnswersConnectionsAtOnce()
    {
        // The client's multigets go two at a time: each connection gets its answer while
        // the other's is still coming, and two that come together are both answered.
        EndlessServer endless;
        const QByteArray head = "REPORT /book/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Length: 0\r\n\r\n";
        QTcpSocket first;
        QTcpSocket second;
        for (QTcpSocket *socket : {&first, &second}) {
            socket->connectToHost(QHostAddress::LocalHost, endless.root().port());
            QVERIFY(socket->waitForConnected(5000));
        }
        for (QTcpSocket *socket : {&first, &second})
            socket->write(head);
        for (QTcpSocket *socket : {&first, &second}) {
            QByteArray got;
            for (int i = 0; i < 50 && !got.contains("\r\n\r\n"); ++i)
                if (socket->waitForReadyRead(100))
                    got += socket->read(4096);
            QVERIFY2(got.startsWith("HTTP/1.1 207 Multi-Status\r\n"), got.left(80).constData());
        }
        QCOMPARE(endless.requests(), 2);
    }

    void faultServerStopsAtItsBound()
    {
        // Declared before the server, whose handler holds a reference to it, so it outlives the
        // server.
        int answered = 0;
        FaultServer server([&answered](const Request &) {
            ++answered;
            return Answer{};
        });
        for (int i = 0; i < FaultServer::kMaxRequests + 3; ++i)
            send("GET", server.root());
        // Three requests more than the bound were sent, and the handler must not have been called
        // for them.
        QCOMPARE(answered, FaultServer::kMaxRequests);
    }
};

QTEST_GUILESS_MAIN(TestServers)
#include "tst_testservers.moc"
