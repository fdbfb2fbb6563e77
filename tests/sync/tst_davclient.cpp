// SPDX-License-Identifier: GPL-3.0-or-later
// The CardDAV client against Radicale and Xandikos, and against a server that misbehaves
// in each way the client must survive.

#include "sync/davclient.h"
#include "sync/syncfailure.h"
#include "tests/sync/testservers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace cardsync;
using namespace synctest;
using Kind = SyncFailure::Kind;

Q_DECLARE_METATYPE(Kind)

namespace {

QByteArray card(const QByteArray &uid, const QByteArray &name, const QByteArray &tel)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:;" + name +
           ";;;\r\nTEL;TYPE=CELL:" + tel + "\r\nEND:VCARD\r\n";
}

/// The kind of failure @p action throws; the test fails when it throws none.
std::optional<SyncFailure> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const SyncFailure &f) {
        return f;
    }
    return std::nullopt;
}

QByteArray multistatus(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" +
           inner + "</d:multistatus>";
}

QByteArray member(const QByteArray &href, const QByteArray &etag)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
           "</d:propstat></d:response>";
}

Answer xml(const QByteArray &body, int status = 207)
{
    Answer a;
    a.status = status;
    a.reason = "Multi-Status";
    a.headers << std::pair<QByteArray, QByteArray>("Content-Type", "application/xml");
    a.body = body;
    return a;
}

const QByteArray kBillionLaughs =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE d:multistatus [\n<!ENTITY a \"aaaaaaaaaa\">\n"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c "
    "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e "
    "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    "]>\n<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/book/&e;.vcf</d:href>"
    "</d:response></d:multistatus>";

} // namespace

class TestDavClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void radicaleRoundTrip()
    {
        Radicale radicale({{QStringLiteral("anna"), QStringLiteral("пароль")}});
        QCOMPARE(radicale.start(), QString());
        DavClient client({radicale.root(), QStringLiteral("anna"), QStringLiteral("пароль"), {}});
        QVERIFY(client.discover().isEmpty());
        QCOMPARE(client.homes().size(), 1);
        const AddressBook made = client.createAddressBook(client.homes().first(), "Teloria");
        const QList<AddressBook> books = client.discover();
        QCOMPARE(books.size(), 1);
        QCOMPARE(books[0].url, made.url);
        QCOMPARE(books[0].displayName, QStringLiteral("Teloria"));

        const QUrl book = made.url;
        const QString href = book.path() + QStringLiteral("ivan.vcf");
        const QList<WriteResult> put =
            client.upload({{href, card("ivan", "Иван", "+7 900 111-22-33"), {}}});
        QVERIFY2(put[0].done(), QByteArray::number(put[0].status).constData());
        // A second new card under the same href is refused: the first is never overwritten.
        QVERIFY(client.upload({{href, card("ivan", "Пётр", "1"), {}}})[0].raced());

        const Changes first = client.changes(book, {});
        QVERIFY(first.complete);
        QCOMPARE(first.members.size(), 1);
        QCOMPARE(first.members[0].href, href);
        QVERIFY(!first.token.isEmpty());
        const FetchResult got = client.fetch(book, {href});
        QCOMPARE(got.cards.size(), 1);
        QVERIFY(got.cards[0].bytes.bytes().contains("FN:Иван"));
        QCOMPARE(got.cards[0].etag, first.members[0].etag);

        // A stale ETag is a race, the right one an update.
        QVERIFY(client.upload({{href, card("ivan", "Иван", "2"), "\"stale\""}})[0].raced());
        const WriteResult updated =
            client.upload({{href, card("ivan", "Иван", "2"), first.members[0].etag}})[0];
        QVERIFY(updated.done());
        const Changes since = client.changes(book, first.token);
        QVERIFY(!since.complete);
        QCOMPARE(since.members.size(), 1);
        QVERIFY(since.members[0].etag != first.members[0].etag);

        QVERIFY(client.remove({{href, "\"stale\""}})[0].raced());
        QVERIFY(client.remove({{href, since.members[0].etag}})[0].done());
        const Changes gone = client.changes(book, since.token);
        QCOMPARE(gone.removed, QStringList{href});
        QVERIFY(gone.members.isEmpty());
        QVERIFY(client.fetch(book, {href}).cards.isEmpty());

        // A bad token gives the whole listing.
        const Changes relisted = client.changes(book, "http://radicale.org/ns/sync/bogus");
        QVERIFY(relisted.complete);
    }

    void radicaleRefusesAWrongPassword()
    {
        Radicale radicale({{QStringLiteral("anna"), QStringLiteral("пароль")}});
        QCOMPARE(radicale.start(), QString());
        DavClient client({radicale.root(), QStringLiteral("anna"), QStringLiteral("нет"), {}});
        const auto f = failureOf([&] { client.discover(); });
        QVERIFY(f);
        QCOMPARE(f->kind(), Kind::Unauthorized);
        QCOMPARE(f->reason(), QStringLiteral("Неверное имя пользователя или пароль."));
    }

    void xandikosFallsBackFromABadToken()
    {
        Xandikos xandikos;
        QCOMPARE(xandikos.start(), QString());
        DavClient client({xandikos.root(), {}, {}, {}});
        const QList<AddressBook> books = client.discover();
        QCOMPARE(books.size(), 1);
        const QUrl book = books[0].url;
        const QString href = book.path() + QStringLiteral("Юля.vcf");
        QVERIFY(
            client
                .upload(
                    {{QUrl(book.toString() + QStringLiteral("Юля.vcf")).path(QUrl::FullyEncoded),
                      card("юля", "Юля", "5"),
                      {}}})[0]
                .done());
        const Changes all = client.changes(book, {});
        QCOMPARE(all.members.size(), 1);
        QVERIFY(!all.token.isEmpty());
        // Xandikos answers a token it does not know with 500: the client lists instead.
        const Changes relisted = client.changes(book, "bogus");
        QVERIFY(relisted.complete);
        QCOMPARE(relisted.members.size(), 1);
        const FetchResult got = client.fetch(book, {all.members[0].href});
        QCOMPARE(got.cards.size(), 1);
        QVERIFY(got.cards[0].bytes.bytes().contains("FN:Юля"));
        Q_UNUSED(href);
    }

    void worksFromAWorkerThread()
    {
        Xandikos xandikos;
        QCOMPARE(xandikos.start(), QString());
        int books = -1;
        QThread *worker = QThread::create([&] {
            DavClient client({xandikos.root(), {}, {}, {}});
            books = int(client.discover().size());
        });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(books, 1);
    }

    void faults_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("500") << QByteArray("500") << Kind::ServerError;
        QTest::newRow("507") << QByteArray("507") << Kind::ServerError;
        QTest::newRow("401") << QByteArray("401") << Kind::Unauthorized;
        QTest::newRow("idle") << QByteArray("idle") << Kind::Timeout;
        QTest::newRow("closed") << QByteArray("close") << Kind::Unreachable;
        QTest::newRow("garbage XML") << QByteArray("garbage") << Kind::BadAnswer;
        QTest::newRow("billion laughs") << QByteArray("laughs") << Kind::BadAnswer;
        QTest::newRow("too deep") << QByteArray("deep") << Kind::BadAnswer;
        QTest::newRow("too large") << QByteArray("large") << Kind::TooLarge;
        QTest::newRow("href above the book") << QByteArray("../other/x.vcf") << Kind::OutsideHref;
        QTest::newRow("href on another host")
            << QByteArray("http://example.org/book/x.vcf") << Kind::OutsideHref;
        QTest::newRow("href in a sub-folder") << QByteArray("/book/sub/x.vcf") << Kind::OutsideHref;
        QTest::newRow("href with an encoded slash")
            << QByteArray("/book/..%2Fother.vcf") << Kind::OutsideHref;
        QTest::newRow("redirect to another host")
            << QByteArray("elsewhere") << Kind::ForeignRedirect;
        QTest::newRow("redirect to another port") << QByteArray("port") << Kind::ForeignRedirect;
        QTest::newRow("redirect loop") << QByteArray("loop") << Kind::ServerError;
    }
    void faults()
    {
        QFETCH(QByteArray, fault);
        QFETCH(Kind, kind);
        // The other host, which must never see the request or the password.
        FaultServer elsewhere([](const Request &) { return xml(multistatus({})); },
                              QStringLiteral("127.0.0.2"));
        FaultServer otherPort([](const Request &) { return xml(multistatus({})); });
        FaultServer server([&](const Request &r) {
            if (fault == "500" || fault == "507" || fault == "401") {
                Answer a;
                a.status = fault.toInt();
                a.reason = "Failure";
                return a;
            }
            if (fault == "idle") {
                Answer a;
                a.kind = Answer::Kind::Idle;
                return a;
            }
            if (fault == "close") {
                Answer a;
                a.kind = Answer::Kind::Close;
                return a;
            }
            if (fault == "garbage")
                return xml("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/bo");
            if (fault == "laughs")
                return xml(kBillionLaughs);
            if (fault == "deep")
                return xml(multistatus(QByteArray("<d:x>").repeated(100)));
            if (fault == "large")
                return xml(multistatus(member("/book/a.vcf", "\"1\"").repeated(20000)));
            if (fault == "elsewhere" || fault == "port" || fault == "loop") {
                Answer a;
                a.status = 301;
                a.reason = "Moved";
                const QUrl to = fault == "elsewhere" ? elsewhere.root()
                                : fault == "port"    ? otherPort.root()
                                                     : QUrl(QStringLiteral("/book/"));
                a.headers << std::pair<QByteArray, QByteArray>(
                    "Location", to.resolved(QUrl(QString::fromUtf8(r.path))).toEncoded());
                return a;
            }
            return xml(multistatus(member(fault, "\"1\"")));
        });
        Bounds bounds;
        bounds.idleMs = 700;
        bounds.body = 1024 * 1024;
        DavClient client({server.root().resolved(QUrl("/book/")),
                          QStringLiteral("anna"),
                          QStringLiteral("секрет"),
                          {}},
                         bounds);
        const auto f = failureOf([&] { client.list(client.url()); });
        QVERIFY(f);
        QCOMPARE(f->kind(), kind);
        QVERIFY(!f->reason().isEmpty());
        QVERIFY(elsewhere.requests().isEmpty());
        QVERIFY(otherPort.requests().isEmpty());
        QVERIFY(server.requests().size() <= bounds.redirects + 2);
        for (const Request &r : server.requests())
            QCOMPARE(r.headers.value("authorization"),
                     "Basic " + QByteArray("anna:секрет").toBase64());
    }

    void aSlowServerThatKeepsSendingIsWaitedFor()
    {
        FaultServer server([](const Request &) {
            Answer a = xml(multistatus(member("/book/a.vcf", "\"1\"")));
            a.kind = Answer::Kind::Slow;
            a.slowStepMs = 1;
            return a;
        });
        Bounds bounds;
        bounds.idleMs = 500;
        DavClient client({server.root().resolved(QUrl("/book/")), {}, {}, {}}, bounds);
        const Changes c = client.list(client.url());
        QCOMPARE(c.members.size(), 1);
    }

    void multigetSkipsWhatItCannotTake()
    {
        // Cards without ETag, a card over its bound and one the server does not have; and an
        // answer too large for one batch, which is asked again in halves. Each answer names
        // the cards backwards, and one card more that was not asked for.
        FaultServer server([](const Request &r) {
            QByteArray inner = "<d:response><d:href>/book/extra.vcf</d:href><d:propstat><d:prop>"
                               "<c:address-data>" +
                               card("extra", "", "3") +
                               "</c:address-data></d:prop>"
                               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
            for (const QByteArray &line : r.body.split('<')) {
                if (!line.startsWith("d:href>"))
                    continue;
                const QByteArray href = line.mid(7);
                if (href.endsWith("missing.vcf")) {
                    inner.prepend("<d:response><d:href>" + href +
                                  "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>");
                    continue;
                }
                const QByteArray data = href.endsWith("big.vcf")
                                            ? card("big", QByteArray(5000, 'x'), "1")
                                            : card(href, QByteArray(300, 'y'), "2");
                inner.prepend("<d:response><d:href>" + href +
                         "</d:href><d:propstat><d:prop>"
                         "<c:address-data>" +
                         data +
                         "</c:address-data></d:prop>"
                         "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>");
            }
            return xml(multistatus(inner));
        });
        Bounds bounds;
        bounds.card = 2000;
        bounds.body = 4000;
        bounds.batch = 100;
        DavClient client({server.root().resolved(QUrl("/book/")), {}, {}, {}}, bounds);
        QStringList hrefs;
        for (int i = 0; i < 20; ++i)
            hrefs << QStringLiteral("/book/%1.vcf").arg(i);
        hrefs << QStringLiteral("/book/big.vcf") << QStringLiteral("/book/missing.vcf");
        const FetchResult got = client.fetch(client.url(), hrefs);
        QCOMPARE(got.cards.size(), 20);
        for (int i = 0; i < 20; ++i) { // in the order asked for, each under the href asked for
            QCOMPARE(got.cards[i].href, hrefs[i]);
            QVERIFY(got.cards[i].bytes.bytes().contains(hrefs[i].toUtf8()));
        }
        QCOMPARE(got.tooLarge, QStringList{QStringLiteral("/book/big.vcf")});
        QCOMPARE(got.missing, QStringList{QStringLiteral("/book/missing.vcf")});
        QVERIFY(got.cards[0].etag.isEmpty());
        QVERIFY(server.requests().size() > 1);
    }

    void cardTextComesAsItsBytes_data()
    {
        // address-data as the server writes it, and the card's bytes it stands for (empty:
        // over the bound of 200 bytes, which counts UTF-8 bytes, not characters).
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray cyrillic = QStringLiteral("Ж").toUtf8().repeated(60); // 120 bytes
        QTest::newRow("CR as a character reference")
            << QByteArray("BEGIN:VCARD&#13;\nFN:A &amp; B&#13;\nEND:VCARD&#13;\n")
            << QByteArray("BEGIN:VCARD\r\nFN:A & B\r\nEND:VCARD\r\n");
        QTest::newRow("CDATA between text")
            << QByteArray("BEGIN:VCARD\r\n<![CDATA[FN:<x>]]>\r\nEND:VCARD")
            << QByteArray("BEGIN:VCARD\nFN:<x>\nEND:VCARD");
        QTest::newRow("two-byte letters within the bound") << "FN:" + cyrillic + "\nEND:VCARD"
                                                           << "FN:" + cyrillic + "\nEND:VCARD";
        // 123 characters, 243 bytes: within the bound as characters, over it as bytes.
        QTest::newRow("over the bound in bytes only")
            << "FN:" + cyrillic + cyrillic << QByteArray();
        QTest::newRow("over the bound in characters") << QByteArray(300, 'x') << QByteArray();
    }
    void cardTextComesAsItsBytes()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, bytes);
        FaultServer server([&written](const Request &) {
            return xml(multistatus("<d:response><d:href>/book/a.vcf</d:href><d:propstat>"
                                   "<d:prop><d:getetag>\"1\"</d:getetag><c:address-data>" +
                                   written +
                                   "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK"
                                   "</d:status></d:propstat></d:response>"));
        });
        Bounds bounds;
        bounds.card = 200;
        DavClient client({server.root().resolved(QUrl("/book/")), {}, {}, {}}, bounds);
        const FetchResult got = client.fetch(client.url(), {QStringLiteral("/book/a.vcf")});
        if (bytes.isEmpty()) {
            QVERIFY(got.cards.isEmpty());
            QCOMPARE(got.tooLarge, QStringList{QStringLiteral("/book/a.vcf")});
            return;
        }
        QCOMPARE(got.cards.size(), 1);
        QCOMPARE(got.cards[0].bytes, bytes);
        QCOMPARE(got.cards[0].etag, QByteArray("\"1\""));
    }

    void certificates_data()
    {
        QTest::addColumn<int>("pin");  // 0 none, 1 the server's own, 2 another
        QTest::addColumn<int>("kind"); // -1 works
        QTest::newRow("untrusted") << 0 << int(Kind::Untrusted);
        QTest::newRow("pinned") << 1 << -1;
        QTest::newRow("pin changed") << 2 << int(Kind::PinChanged);
    }
    void certificates()
    {
        QFETCH(int, pin);
        QFETCH(int, kind);
        QTemporaryDir dir;
        QCOMPARE(makeCertificate(dir.path()), QString());
        Radicale radicale({{QStringLiteral("anna"), QStringLiteral("p")}},
                          dir.filePath(QStringLiteral("cert.pem")),
                          dir.filePath(QStringLiteral("key.pem")));
        QCOMPARE(radicale.start(), QString());
        QFile pem(dir.filePath(QStringLiteral("cert.pem")));
        QVERIFY(pem.open(QIODevice::ReadOnly));
        const QByteArray digest = QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256);
        QVERIFY(!digest.isEmpty());
        Account account{radicale.root(), QStringLiteral("anna"), QStringLiteral("p"), {}};
        if (pin == 1)
            account.pinnedSha256 = digest;
        if (pin == 2)
            account.pinnedSha256 = QCryptographicHash::hash("other", QCryptographicHash::Sha256);
        DavClient client(account);
        const auto f = failureOf([&] { client.discover(); });
        if (kind < 0) {
            QVERIFY2(!f, f ? f->what() : "");
            return;
        }
        QVERIFY(f);
        QCOMPARE(int(f->kind()), kind);
        QCOMPARE(f->certificateDigest(), digest);
    }

    void httpGoesOnToHttpsOnTheSameHost()
    {
        QTemporaryDir dir;
        QCOMPARE(makeCertificate(dir.path()), QString());
        Radicale radicale({{QStringLiteral("anna"), QStringLiteral("p")}},
                          dir.filePath(QStringLiteral("cert.pem")),
                          dir.filePath(QStringLiteral("key.pem")));
        QCOMPARE(radicale.start(), QString());
        QFile pem(dir.filePath(QStringLiteral("cert.pem")));
        QVERIFY(pem.open(QIODevice::ReadOnly));
        FaultServer plain([&](const Request &r) {
            Answer a;
            a.status = 301;
            a.headers << std::pair<QByteArray, QByteArray>(
                "Location", radicale.root().resolved(QUrl(QString::fromUtf8(r.path))).toEncoded());
            return a;
        });
        DavClient client({plain.root(), QStringLiteral("anna"), QStringLiteral("p"),
                          QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256)});
        client.discover();
        QCOMPARE(client.url().scheme(), QStringLiteral("https"));
        QCOMPARE(client.homes().value(0).scheme(), QStringLiteral("https"));
    }

    void plainHttpToAnotherHostWaitsForTheUser()
    {
        // A host that is not a loopback address, reached through the fault server as a proxy.
        FaultServer server([](const Request &) { return xml(multistatus({})); });
        synctest::RemoteHost remote(server);
        Account account{synctest::RemoteHost::url(QStringLiteral("/book/")),
                        QStringLiteral("anna"),
                        QStringLiteral("секрет"),
                        {}};
        {
            DavClient client(account);
            const auto f = failureOf([&] { client.list(client.url()); });
            QVERIFY(f);
            QCOMPARE(f->kind(), Kind::PlainHttp);
            QVERIFY(server.requests().isEmpty()); // nothing sent, the password least of all
        }
        account.plainHttpAllowed = true;
        DavClient client(account);
        client.list(client.url());
        QCOMPARE(server.requests().size(), 1);
    }

    void cancelStopsTheCall()
    {
        FaultServer server([](const Request &) {
            Answer a;
            a.kind = Answer::Kind::Idle;
            return a;
        });
        DavClient client({server.root().resolved(QUrl("/book/")), {}, {}, {}});
        QTimer::singleShot(200, [&client] { client.cancel(); });
        const auto f = failureOf([&] { client.list(client.url()); });
        QVERIFY(f);
        QCOMPARE(f->kind(), Kind::Cancelled); // a read in flight is not waited for
    }
};

QTEST_GUILESS_MAIN(TestDavClient)
#include "tst_davclient.moc"
