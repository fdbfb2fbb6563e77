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

// The data tables of faults_data() carry Kind through Qt's meta-type system. The macro specialises
// a Qt template, so it has to stand at global scope, before the anonymous namespace opens.
Q_DECLARE_METATYPE(Kind)

namespace {

// The name goes into FN and into the given-name part of N, so its length counts twice in the card:
// 300 letters make a card of nearly 700 bytes. Nothing is escaped, so callers must pass text free
// of commas, semicolons and line breaks.
QByteArray card(const QByteArray &uid, const QByteArray &name, const QByteArray &tel)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:;" + name +
           ";;;\r\nTEL;TYPE=CELL:" + tel + "\r\nEND:VCARD\r\n";
}

/// The kind of failure @p action throws; the test fails when it throws none.
std::optional<SyncFailure> failureOf(const std::function<void()> &action)
{
    // Only SyncFailure is caught. An exception of another type passes through to the test, where
    // it counts as an error and not as an expected failure. The copy returned outlives the
    // exception object.
    try {
        action();
    } catch (const SyncFailure &f) {
        return f;
    }
    // An empty result is no test failure by itself: the caller has to check it. Tests that expect
    // a failure use QVERIFY(f), while digest() and certificates() also have rows where an empty
    // result is the success.
    return std::nullopt;
}

// The prefixes d and c are declared here, so every fragment passed in must use exactly these two.
// The fragment is not checked, which lets the "deep" fault pass elements that are never closed.
QByteArray multistatus(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:carddav\">" +
           inner + "</d:multistatus>";
}

// Both values are written as they are: the quotes belong to the ETag, so callers pass "\"1\"" with
// them, and a strange href reaches the client unchanged. The empty resourcetype marks a plain
// resource, not a collection.
QByteArray member(const QByteArray &href, const QByteArray &etag)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
           "</d:propstat></d:response>";
}

// Gives a complete, well-formed HTTP answer. Handlers that need a bad transport change kind and
// slowStepMs on the result, so the body can stay a good one while only its delivery is at fault.
Answer xml(const QByteArray &body, int status = 207)
{
    Answer a;
    a.status = status;
    a.reason = "Multi-Status";
    a.headers << std::pair<QByteArray, QByteArray>("Content-Type", "application/xml");
    a.body = body;
    return a;
}

// Each entity repeats the one before ten times: a is 10 characters, b 100, c 1,000, d 10,000 and e
// 100,000. Even expanded, this stays under the 1 MiB body bound that faults() sets, so that bound
// cannot be what refuses it, and the row expects BadAnswer, not TooLarge.
const QByteArray kBillionLaughs =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE d:multistatus [\n<!ENTITY a \"aaaaaaaaaa\">\n"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c "
    "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e "
    "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    "]>\n<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/book/&e;.vcf</d:href>"
    "</d:response></d:multistatus>";

} // namespace

// Servers and clients are locals of each slot, so nothing passes from one test to the next.
// Servers are declared before the client that talks to them, so the client is destroyed first. Qt
// Test runs a slot once for each row that its _data() partner adds, each time with new servers.
class TestDavClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One card is followed from creation to removal. The steps depend on each other: each ETag and
    // sync token comes from the answer before, so a step moved or left out changes what the later
    // ones must expect.
    void radicaleRoundTrip()
    {
        Radicale radicale({{QStringLiteral("anna"), QStringLiteral("пароль")}});
        QCOMPARE(radicale.start(), QString());
        DavClient client({radicale.root(), QStringLiteral("anna"), QStringLiteral("пароль"), {}});
        // The account has no address book yet, so the list is empty, but discover() must still
        // have filled homes(), which createAddressBook() needs just below.
        QVERIFY(client.discover().isEmpty());
        QCOMPARE(client.homes().size(), 1);
        const AddressBook made = client.createAddressBook(client.homes().first(), "Teloria");
        const QList<AddressBook> books = client.discover();
        QCOMPARE(books.size(), 1);
        QCOMPARE(books[0].url, made.url);
        QCOMPARE(books[0].displayName, QStringLiteral("Teloria"));

        const QUrl book = made.url;
        // An href is the path alone, without scheme and host, and that is also how the listing
        // must report it. The collection's path ends in a slash, so the name can be appended
        // directly.
        const QString href = book.path() + QStringLiteral("ivan.vcf");
        // The third field is the ETag the server's card is expected to have. Left empty, it says
        // that no card may exist there yet.
        const QList<WriteResult> put =
            client.upload({{href, card("ivan", "Иван", "+7 900 111-22-33"), {}}});
        QVERIFY2(put[0].done(), QByteArray::number(put[0].status).constData());
        // A second new card under the same href is refused: the first is never overwritten.
        QVERIFY(client.upload({{href, card("ivan", "Пётр", "1"), {}}})[0].raced());

        // An empty token asks for everything, so the answer is marked complete and brings the
        // token from which later calls can ask for the differences.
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
        // Asked with the token from before the update, the server reports only what changed since:
        // complete is false, and the card comes once, with its new ETag. That ETag is the one the
        // removal below has to name.
        const Changes since = client.changes(book, first.token);
        QVERIFY(!since.complete);
        QCOMPARE(since.members.size(), 1);
        QVERIFY(since.members[0].etag != first.members[0].etag);

        // The refused removal must leave the card in place, otherwise the next line, with the
        // current ETag, would have nothing to remove.
        QVERIFY(client.remove({{href, "\"stale\""}})[0].raced());
        QVERIFY(client.remove({{href, since.members[0].etag}})[0].done());
        // A removed card is reported by href in removed and not among members. Fetching it
        // afterwards gives no card and does not throw.
        const Changes gone = client.changes(book, since.token);
        QCOMPARE(gone.removed, QStringList{href});
        QVERIFY(gone.members.isEmpty());
        QVERIFY(client.fetch(book, {href}).cards.isEmpty());

        // A bad token gives the whole listing.
        const Changes relisted = client.changes(book, "http://radicale.org/ns/sync/bogus");
        QVERIFY(relisted.complete);
    }

    // The exact text is compared as well as the kind, since the reason is what the user reads.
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
        // Unlike the Radicale test, nothing is created first: this server already offers one
        // address book when it starts.
        QCOMPARE(books.size(), 1);
        const QUrl book = books[0].url;
        const QString href = book.path() + QStringLiteral("Юля.vcf");
        // The upload takes the path percent-encoded: "Юля.vcf" goes out as
        // "%D0%AE%D0%BB%D1%8F.vcf". The name is not ASCII on purpose, to take such an href through
        // upload, listing and fetch.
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
        // The href is taken from the listing, so the fetch asks for the card under the very
        // spelling the client itself reported.
        const FetchResult got = client.fetch(book, {all.members[0].href});
        QCOMPARE(got.cards.size(), 1);
        QVERIFY(got.cards[0].bytes.bytes().contains("FN:Юля"));
        Q_UNUSED(href);
    }

    void worksFromAWorkerThread()
    {
        Xandikos xandikos;
        QCOMPARE(xandikos.start(), QString());
        // Stays -1 when the worker never stores a result, which tells that case from a discovery
        // that found no books.
        int books = -1;
        // The client is built, used and destroyed inside the worker, so its whole life is spent in
        // a thread other than the main one. The thread's result is read only after wait() has
        // returned, which orders the write before the read without a lock.
        QThread *worker = QThread::create([&] {
            DavClient client({xandikos.root(), {}, {}, {}});
            books = int(client.discover().size());
        });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(books, 1);
    }

    // Each fault string selects a branch of the server in faults(). A new row needs its own branch
    // there, because a string that matches none gets a good listing and the test then fails for
    // want of a failure.
    void faults_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("500") << QByteArray("500") << Kind::ServerError;
        QTest::newRow("507") << QByteArray("507") << Kind::ServerError;
        QTest::newRow("401") << QByteArray("401") << Kind::Unauthorized;
        // Idle and trickle both end as Timeout but through different bounds: idle sends nothing
        // and meets idleMs, while trickle keeps sending and can only meet answerMs.
        QTest::newRow("idle") << QByteArray("idle") << Kind::Timeout;
        QTest::newRow("closed") << QByteArray("close") << Kind::Unreachable;
        QTest::newRow("garbage XML") << QByteArray("garbage") << Kind::BadAnswer;
        QTest::newRow("billion laughs") << QByteArray("laughs") << Kind::BadAnswer;
        QTest::newRow("too deep") << QByteArray("deep") << Kind::BadAnswer;
        QTest::newRow("too large") << QByteArray("large") << Kind::TooLarge;
        QTest::newRow("trickle past the deadline") << QByteArray("trickle") << Kind::Timeout;
        QTest::newRow("redirect to another host")
            << QByteArray("elsewhere") << Kind::ForeignRedirect;
        QTest::newRow("redirect to another port") << QByteArray("port") << Kind::ForeignRedirect;
        // The loop stays on the same host and port, so it is not a foreign redirect. It ends when
        // the client has followed as many redirects as it allows.
        QTest::newRow("redirect loop") << QByteArray("loop") << Kind::ServerError;
    }
    void faults()
    {
        QFETCH(QByteArray, fault);
        QFETCH(Kind, kind);
        // The other host, which must never see the request or the password.
        FaultServer elsewhere([](const Request &) { return xml(multistatus({})); },
                              QStringLiteral("127.0.0.2"));
        // Built with the same default host as the server under test, so only the port tells the
        // two apart. A change of port alone must already count as foreign.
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
            if (fault == "trickle") {
                // A byte every 100 ms: never idle, never done.
                Answer a = xml(multistatus(member("/book/a.vcf", "\"1\"").repeated(20)));
                // The body is some 3,500 bytes, so at one byte every 100 ms it would take about
                // six minutes. The gaps stay under the 700 ms idle bound, which leaves the 2,000
                // ms for the whole answer to end it.
                a.kind = Answer::Kind::Slow;
                a.slowStepMs = 100;
                return a;
            }
            // The document breaks off inside the href element, so the parser meets its end with
            // elements still open.
            if (fault == "garbage")
                return xml("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/bo");
            if (fault == "laughs")
                return xml(kBillionLaughs);
            // A hundred levels of nesting in only 500 bytes: the size of the answer is no reason
            // to refuse it.
            if (fault == "deep")
                return xml(multistatus(QByteArray("<d:x>").repeated(100)));
            // One member is 174 bytes, so 20,000 of them make about 3.5 MB, more than three times
            // the body bound.
            if (fault == "large")
                return xml(multistatus(member("/book/a.vcf", "\"1\"").repeated(20000)));
            if (fault == "elsewhere" || fault == "port" || fault == "loop") {
                Answer a;
                a.status = 301;
                a.reason = "Moved";
                // For the loop the target has no host, so Location becomes the plain path
                // "/book/", which leads back to the same request. For the other two, resolving the
                // request's path against the foreign root keeps that server's host and port.
                const QUrl to = fault == "elsewhere" ? elsewhere.root()
                                : fault == "port"    ? otherPort.root()
                                                     : QUrl(QStringLiteral("/book/"));
                a.headers << std::pair<QByteArray, QByteArray>(
                    "Location", to.resolved(QUrl(QString::fromUtf8(r.path))).toEncoded());
                return a;
            }
            return xml(multistatus(member(fault, "\"1\"")));
        });
        // idleMs must stay above the trickle's 100 ms step and below answerMs, otherwise the idle
        // and trickle rows would no longer meet the bound each is meant for.
        Bounds bounds;
        bounds.idleMs = 700;
        bounds.answerMs = 2000;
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
        // The limit leaves room for the first request, the redirects the client may follow and one
        // more. Without it a client that kept circling for long before giving up would still pass.
        QVERIFY(server.requests().size() <= bounds.redirects + 2);
        // The credentials go with every request to the account's own server, from the first one on
        // and without waiting for a challenge. User and password are joined as UTF-8 before the
        // Base64 step.
        for (const Request &r : server.requests())
            QCOMPARE(r.headers.value("authorization"),
                     "Basic " + QByteArray("anna:секрет").toBase64());
    }

    // The texts carry the bounds set in the test: 1024 * 1024 bytes is told as 1 МБ, and times are
    // told in whole seconds with the rest dropped, so answerMs of 1500 appears as 1 с. Change a
    // bound and the text has to follow.
    void theBoundsSayWhatEnded_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("endless") << QByteArray("endless")
                                 << QStringLiteral("Ответ сервера больше допустимых 1 МБ; его "
                                                   "чтение прервано.");
        QTest::newRow("trickle") << QByteArray("trickle")
                                 << QStringLiteral("Сервер адресной книги не прислал ответ "
                                                   "целиком за 1 с.");
        QTest::newRow("idle") << QByteArray("idle")
                              << QStringLiteral("Сервер адресной книги не отвечает 1 с.");
    }
    void theBoundsSayWhatEnded()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, reason);
        EndlessServer endless;
        FaultServer server([&](const Request &) {
            // About 8,700 bytes at 50 ms each would take over seven minutes, so the slow answer
            // runs into the 1.5 s limit long before its end, while its gaps stay far under the
            // idle bound of 1 s.
            Answer a = xml(multistatus(member("/book/a.vcf", "\"1\"").repeated(50)));
            a.kind = fault == "idle" ? Answer::Kind::Idle : Answer::Kind::Slow;
            a.slowStepMs = 50;
            return a;
        });
        Bounds bounds;
        bounds.idleMs = 1000;
        bounds.answerMs = 1500;
        bounds.body = 1024 * 1024;
        const QUrl root = fault == "endless" ? endless.root() : server.root();
        DavClient client({root.resolved(QUrl("/book/")), {}, {}, {}}, bounds);
        const auto f = failureOf([&] { client.list(client.url()); });
        QVERIFY(f);
        QCOMPARE(f->reason(), reason);
        // The whole message: no "operation cancelled" of Qt's after it, since no one did.
        QCOMPARE(QString::fromUtf8(f->what()), reason);
        // An answer without end is left once past its bound, not read on.
        QVERIFY2(endless.streamed() < 64 * bounds.body, QByteArray::number(endless.streamed()));
    }

    void aBusyClientIsNotReadAheadOf()
    {
        // The client's thread is busy for half a second while an endless answer comes: the
        // network thread must not read on meanwhile (it would take what a fast server sends,
        // hundreds of megabytes, into memory).
        EndlessServer endless;
        Bounds bounds;
        bounds.body = 1024 * 1024;
        DavClient client({endless.root().resolved(QUrl("/book/")), {}, {}, {}}, bounds);
        // The timer belongs to the thread that calls list(), so it can fire only from the event
        // loop that runs inside that call. Its sleep therefore blocks the client itself in the
        // middle of an answer.
        QTimer busy;
        busy.setInterval(1);
        QObject::connect(&busy, &QTimer::timeout, [&] {
            // Sleeping before the first bytes have come would prove nothing, so the timer keeps
            // firing every millisecond until the server has begun to stream, and only then stops
            // itself and blocks.
            if (endless.streamed() == 0)
                return; // not answering yet
            busy.stop();
            QThread::msleep(500);
        });
        busy.start();
        const auto f = failureOf([&] { client.list(client.url()); });
        QVERIFY(!busy.isActive()); // it was busy while the answer came
        QVERIFY(f);
        QCOMPARE(f->kind(), Kind::TooLarge);
        // The limit is 16 MiB for a bound of 1 MiB. The slack covers what was already on its way
        // in buffers; a network thread that read on for half a second would go far beyond it.
        QVERIFY2(endless.streamed() < 16 * bounds.body, QByteArray::number(endless.streamed()));
    }

    void anEndlessMultigetIsSplitThenSkipped()
    {
        // Every multiget answer is endless: halved down to one card, each then too large.
        EndlessServer endless;
        Bounds bounds;
        bounds.body = 256 * 1024;
        DavClient client({endless.root().resolved(QUrl("/book/")), {}, {}, {}}, bounds);
        const QStringList hrefs{QStringLiteral("/book/a.vcf"), QStringLiteral("/book/b.vcf")};
        const FetchResult got = client.fetch(client.url(), hrefs);
        QVERIFY(got.cards.isEmpty());
        QCOMPARE(got.tooLarge, hrefs);
        // The first request asks for a and b together. Its answer passes the bound, so a and b are
        // asked for one by one, and a single card cannot be halved further: 1 + 2 = 3 requests.
        // Both hrefs then stand in tooLarge, and the call itself does not fail.
        QCOMPARE(endless.requests(), 3);
        // Each of the three answers, two of them coming at once, is left once past its bound.
        QVERIFY2(endless.streamed() < 3 * 64 * bounds.body, QByteArray::number(endless.streamed()));
    }

    void hrefsOutsideTheBookAreLeftOut_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<bool>("report"); // sync-collection, else PROPFIND
        // Each href misses the book in its own way: "../other/x.vcf" climbs out when resolved
        // against /book/, another names a foreign host, and one lies a level deeper. "%2F" decodes
        // to a slash inside a name, "/book/.." is the parent, and the last two bring a query and a
        // NUL byte.
        const QList<QByteArray> hrefs{
            "../other/x.vcf",  "/other/x.vcf",         "http://example.org/book/x.vcf",
            "/book/sub/x.vcf", "/book/..%2Fother.vcf", "/book/a%2Fb.vcf",
            "/book/..",        "/book/x.vcf?q=1",      "/book/%00.vcf"};
        for (const QByteArray &href : hrefs) {
            QTest::addRow("listing, %s", href.constData()) << href << false;
            QTest::addRow("report, %s", href.constData()) << href << true;
        }
    }
    void hrefsOutsideTheBookAreLeftOut()
    {
        QFETCH(QByteArray, href);
        QFETCH(bool, report);
        // The bad href stands between two good ones, so the test also shows that the client goes
        // on after leaving one out. The sync-token is in the answer for both kinds of request.
        FaultServer server([&](const Request &) {
            return xml(multistatus(member("/book/good.vcf", "\"1\"") + member(href, "\"2\"") +
                                   member("/book/other.vcf", "\"3\"") +
                                   "<d:sync-token>t1</d:sync-token>"));
        });
        DavClient client({server.root().resolved(QUrl("/book/")), {}, {}, {}});
        const Changes c = report ? client.changes(client.url(), {}) : client.list(client.url());
        // The entry left out is counted, so the caller can tell that the listing was not taken
        // whole.
        QCOMPARE(c.outside, 1);
        QCOMPARE(c.members.size(), 2);
        QCOMPARE(c.members[0].href, QStringLiteral("/book/good.vcf"));
        QCOMPARE(c.members[1].href, QStringLiteral("/book/other.vcf"));
        // Confirms that the row really took the path it names, since both calls would give the
        // same members.
        QCOMPARE(server.requests().constFirst().method, report ? "REPORT" : "PROPFIND");
    }

    void digest_data()
    {
        QTest::addColumn<QList<QByteArray>>("algorithms");
        QTest::addColumn<QByteArray>("qop");
        QTest::addColumn<bool>("basicToo");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QByteArray>("used"); // the algorithm answered, empty: refused
        const QString right = QStringLiteral("пароль");
        using L = QList<QByteArray>;
        QTest::newRow("MD5, qop=auth")
            << L{"MD5"} << QByteArray("auth") << false << right << false << QByteArray("MD5");
        QTest::newRow("SHA-256, qop=auth") << L{"SHA-256"} << QByteArray("auth") << false << right
                                           << false << QByteArray("SHA-256");
        // The server offers MD5 first, so taking SHA-256 shows a choice by strength and not by
        // order.
        QTest::newRow("SHA-256 taken before MD5")
            << L{"MD5", "SHA-256"} << QByteArray("auth") << false << right << false
            << QByteArray("SHA-256");
        QTest::newRow("Digest beside Basic")
            << L{"MD5"} << QByteArray("auth") << true << right << false << QByteArray("MD5");
        // The qop value is a list, from which the client has to pick auth and not compare the
        // whole string.
        QTest::newRow("qop=auth among others") << L{"MD5"} << QByteArray("auth,auth-int") << false
                                               << right << false << QByteArray("MD5");
        QTest::newRow("MD5-sess") << L{"MD5-sess"} << QByteArray("auth") << false << right << false
                                  << QByteArray("MD5-sess");
        QTest::newRow("without qop, as RFC 2617 allows")
            << L{"MD5"} << QByteArray() << false << right << false << QByteArray("MD5");
        QTest::newRow("a stale nonce is answered again")
            << L{"SHA-256"} << QByteArray("auth") << false << right << true
            << QByteArray("SHA-256");
        QTest::newRow("wrong password") << L{"MD5"} << QByteArray("auth") << false
                                        << QStringLiteral("нет") << false << QByteArray();
        QTest::newRow("wrong password, SHA-256") << L{"SHA-256"} << QByteArray("auth") << false
                                                 << QStringLiteral("нет") << false << QByteArray();
    }
    void digest()
    {
        QFETCH(QList<QByteArray>, algorithms);
        QFETCH(QByteArray, qop);
        QFETCH(bool, basicToo);
        QFETCH(QString, password);
        QFETCH(bool, stale);
        QFETCH(QByteArray, used);
        DigestGate gate(QStringLiteral("anna"), QStringLiteral("пароль"),
                        {algorithms, qop, basicToo});
        // The gate sees each request first: an Answer from check() is a refusal to send back, and
        // an empty result means the credentials were accepted and the request goes on to the code
        // below.
        FaultServer server([&](const Request &r) {
            if (const std::optional<Answer> refused = gate.check(r))
                return *refused;
            if (r.method == "PUT") {
                Answer a;
                a.status = 201;
                a.reason = "Created";
                a.headers << std::pair<QByteArray, QByteArray>("ETag", "\"n\"");
                return a;
            }
            // check() has already counted this request, so the nonce expires right after the first
            // accepted one. That request still gets its listing; the second carries the old nonce
            // and costs the one extra challenge counted below.
            if (stale && gate.accepted() == 1)
                gate.expireNonce();
            return xml(multistatus(member("/book/a.vcf", "\"1\"")));
        });
        DavClient client(
            {server.root().resolved(QUrl("/book/")), QStringLiteral("anna"), password, {}});
        // A QCOMPARE or QVERIFY that fails in here records the failure but returns only from the
        // lambda, so the checks after it still run with f empty.
        const auto f = failureOf([&] {
            for (int i = 0; i < 3; ++i)
                QCOMPARE(client.list(client.url()).members.size(), 1);
            const QList<WriteResult> put =
                client.upload({{QStringLiteral("/book/b.vcf"), card("b", "Б", "1"), {}},
                               {QStringLiteral("/book/c.vcf"), card("c", "В", "2"), {}}});
            QVERIFY(put[0].done() && put[1].done());
        });
        if (used.isEmpty()) {
            QVERIFY(f);
            QCOMPARE(f->kind(), Kind::Unauthorized);
            QCOMPARE(f->reason(), QStringLiteral("Неверное имя пользователя или пароль."));
            QCOMPARE(server.requests().size(), 2); // Basic, then one Digest answer
            return;
        }
        QVERIFY2(!f, f ? f->what() : "");
        QCOMPARE(gate.lastAlgorithm(), used);
        // Three listings and two uploads, each accepted once.
        QCOMPARE(gate.accepted(), 5);
        // One challenge (and one more for the stale nonce): the later requests carry the
        // answer at once, each with its own nonce count.
        QCOMPARE(gate.challenges(), stale ? 2 : 1);
        // No request is wasted: 5 accepted and 1 refused make 6, or 7 with the stale nonce. A
        // client that let itself be challenged before each request would reach 10.
        QCOMPARE(server.requests().size(), gate.accepted() + gate.challenges());
    }

    void digestTheClientCannotAnswer()
    {
        // Neither the algorithm nor the qop is one the client can answer, and Basic is not offered
        // beside them, so there is nothing to fall back to.
        DigestGate gate(QStringLiteral("anna"), QStringLiteral("p"), {{"SHA-512-256"}, "auth-int"});
        FaultServer server([&](const Request &r) {
            if (const std::optional<Answer> refused = gate.check(r))
                return *refused;
            return xml(multistatus({}));
        });
        DavClient client({server.root().resolved(QUrl("/book/")),
                          QStringLiteral("anna"),
                          QStringLiteral("p"),
                          {}});
        const auto f = failureOf([&] { client.list(client.url()); });
        QVERIFY(f);
        QCOMPARE(f->kind(), Kind::Unauthorized);
        QCOMPARE(f->reason(), QStringLiteral("Сервер требует вход способом, который программа не "
                                             "поддерживает (Digest SHA-512-256, qop=auth-int)."));
        // The challenge alone shows that no answer is possible, so the client must stop there and
        // not try again. The reason names the method instead of blaming the password.
        QCOMPARE(server.requests().size(), 1);
    }

    void aSlowServerThatKeepsSendingIsWaitedFor()
    {
        FaultServer server([](const Request &) {
            Answer a = xml(multistatus(member("/book/a.vcf", "\"1\"")));
            a.kind = Answer::Kind::Slow;
            a.slowStepMs = 1;
            return a;
        });
        // Only the idle bound is shortened. Bytes that come about 1 ms apart keep renewing it, so
        // the call has to end with the member and not with a Timeout.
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
            // The card nobody asked for is put in first and the others are prepended one by one,
            // which leaves them in reverse order with the extra one last. A client that matched
            // cards by position would mix them up.
            QByteArray inner = "<d:response><d:href>/book/extra.vcf</d:href><d:propstat><d:prop>"
                               "<c:address-data>" +
                               card("extra", "", "3") +
                               "</c:address-data></d:prop>"
                               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
            // Splitting at '<' turns an element into a piece such as "d:href>/book/3.vcf", and
            // mid(7) cuts off the tag. Closing tags begin with a slash and are skipped. This
            // relies on the client writing its requests with the prefix d.
            for (const QByteArray &line : r.body.split('<')) {
                if (!line.startsWith("d:href>"))
                    continue;
                const QByteArray href = line.mid(7);
                // Missing cards get a status directly in the response, without a propstat, as a
                // multistatus may do for a whole resource.
                if (href.endsWith("missing.vcf")) {
                    inner.prepend(
                        "<d:response><d:href>" + href +
                        "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>");
                    continue;
                }
                // The filler stands twice in a card. The big one is over 10,000 bytes, past both
                // the card and the body bound even when asked for alone. The others are about 700
                // bytes, and their href serves as UID so the test can tell whose text came back.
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
        // The batch of 100 is larger than the 22 hrefs asked for, so only the size of the answers
        // can cause a split. With its markup a card takes about 850 bytes, so no more than four
        // fit into 4,000.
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
        // Shows that the cards really came through a split, since a single answer with all of them
        // would have been past the body bound.
        QVERIFY(server.requests().size() > 1);
    }

    void cardTextComesAsItsBytes_data()
    {
        // address-data as the server writes it, and the card's bytes it stands for (empty:
        // over the bound of 200 bytes, which counts UTF-8 bytes, not characters).
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray cyrillic = QStringLiteral("Ж").toUtf8().repeated(60); // 120 bytes
        // A parser turns a raw CR LF into LF, but a CR written as "&#13;" is kept. The next row
        // has the raw form and therefore expects plain LF.
        QTest::newRow("CR as a character reference")
            << QByteArray("BEGIN:VCARD&#13;\nFN:A &amp; B&#13;\nEND:VCARD&#13;\n")
            << QByteArray("BEGIN:VCARD\r\nFN:A & B\r\nEND:VCARD\r\n");
        QTest::newRow("CDATA between text")
            << QByteArray("BEGIN:VCARD\r\n<![CDATA[FN:<x>]]>\r\nEND:VCARD")
            << QByteArray("BEGIN:VCARD\nFN:<x>\nEND:VCARD");
        // 3 + 120 + 10 = 133 bytes, under the bound of 200, so the card must arrive whole.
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
        // An empty expectation stands for a card over the bound: it is left out and named in
        // tooLarge, and the fetch still returns normally.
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
        // The digest is taken over the certificate itself, not over the text of the PEM file, so
        // it can be compared with what the server presents in the handshake.
        const QByteArray digest = QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256);
        QVERIFY(!digest.isEmpty());
        Account account{radicale.root(), QStringLiteral("anna"), QStringLiteral("p"), {}};
        if (pin == 1)
            account.pinnedSha256 = digest;
        // A digest of the right length that belongs to no certificate here, so the pin is well
        // formed and only its value differs.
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
        // Both refusals report the digest of the certificate the server really showed, whatever
        // was pinned. A caller needs it to offer that certificate for pinning.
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
        // Sends each request on to the same path at the https server. The port changes too, which
        // faults() expects to be refused between two http servers, so the step up to https on one
        // host is the exception tested here.
        FaultServer plain([&](const Request &r) {
            Answer a;
            a.status = 301;
            a.headers << std::pair<QByteArray, QByteArray>(
                "Location", radicale.root().resolved(QUrl(QString::fromUtf8(r.path))).toEncoded());
            return a;
        });
        // The pin is given from the start, because the test's certificate is refused as untrusted
        // without one and the redirect would then end in a failure.
        DavClient client({plain.root(), QStringLiteral("anna"), QStringLiteral("p"),
                          QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256)});
        client.discover();
        // The client must remember where it was led: its own address and the homes found are
        // https, so later calls start there and do not send the password over http again.
        QCOMPARE(client.url().scheme(), QStringLiteral("https"));
        QCOMPARE(client.homes().value(0).scheme(), QStringLiteral("https"));
    }

    void plainHttpToAnotherHostWaitsForTheUser()
    {
        // A host that is not a loopback address, reached through the fault server as a proxy.
        FaultServer server([](const Request &) { return xml(multistatus({})); });
        synctest::RemoteHost remote(server);
        // The other tests send passwords over plain http without being asked, because their
        // servers are on loopback addresses. This host name is what makes the client stop.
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
        // Just one request in all, so the refused attempt above reached the server with nothing,
        // and the permission in the account was enough for the second client.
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
        // The timer runs in the same thread as the call, so cancel() comes from within the event
        // loop of list(). The server never answers, and the idle bound keeps its default, so the
        // kind must be Cancelled and not Timeout.
        QTimer::singleShot(200, [&client] { client.cancel(); });
        const auto f = failureOf([&] { client.list(client.url()); });
        QVERIFY(f);
        QCOMPARE(f->kind(), Kind::Cancelled); // a read in flight is not waited for
    }

    void cancelFromAnotherThread()
    {
        // The server sees the request, then the window's thread (here another one) cancels;
        // the idle time is long, so only the cancel can end the call.
        DavClient *shared = nullptr;
        // Declared before the server whose handler fills it, so it is still there for as long as
        // the handler can run.
        std::unique_ptr<QThread> window;
        FaultServer server([&](const Request &) {
            window.reset(QThread::create([&shared] { shared->cancel(); }));
            window->start();
            Answer a;
            a.kind = Answer::Kind::Idle;
            return a;
        });
        DavClient client({server.root().resolved(QUrl("/book/")), {}, {}, {}});
        // Must be set before list(): the handler reads the pointer when the request arrives, and
        // no request is sent until then.
        shared = &client;
        const auto f = failureOf([&] { client.list(client.url()); });
        // The thread uses the client through shared, so it is waited for here, before the test can
        // end and destroy the client.
        QVERIFY(window && window->wait(10000));
        QVERIFY(f);
        QCOMPARE(f->kind(), Kind::Cancelled);
        // A call after the cancel sends nothing.
        const auto again = failureOf([&] { client.list(client.url()); });
        // Cancelling lasts: the client refuses the next call as well, and the request count stays
        // at 1. Going on after a cancel takes a new client.
        QVERIFY(again);
        QCOMPARE(again->kind(), Kind::Cancelled);
        QCOMPARE(server.requests().size(), 1);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestDavClient)
#include "tst_davclient.moc"
