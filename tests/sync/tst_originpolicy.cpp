// SPDX-License-Identifier: GPL-3.0-or-later
// Whom the client talks to and what it tells them, decided without a server.

#include "sync/originpolicy.h"

#include <QTest>

using namespace cardsync;
using Redirect = RedirectVerdict::Kind;

// Needed for the verdicts to be test columns. Redirect is an alias of the first type, so this one
// declaration covers addColumn<Redirect>() too.
Q_DECLARE_METATYPE(RedirectVerdict::Kind)
Q_DECLARE_METATYPE(CertificateVerdict)

class TestOriginPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The password belongs to one origin: scheme, host and port must all match the account's,
    // while the path plays no part. The refused rows each differ from the account in one of the
    // three.
    void password_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("carries");
        const QString https = QStringLiteral("https://dav.example.org/anna/");
        QTest::newRow("the book itself")
            << https << QStringLiteral("https://dav.example.org/anna/book/") << true;
        // Host names compare without regard to case, and 443 is the default port of https, so this
        // is the same origin as the account's.
        QTest::newRow("elsewhere on the same server")
            << https << QStringLiteral("https://DAV.example.org:443/.well-known/carddav") << true;
        QTest::newRow("another host")
            << https << QStringLiteral("https://example.org/anna/") << false;
        // The host must match exactly: neither the parent domain above nor a name below the
        // account's host gets the password.
        QTest::newRow("a sub-domain")
            << https << QStringLiteral("https://x.dav.example.org/") << false;
        QTest::newRow("another port")
            << https << QStringLiteral("https://dav.example.org:8443/") << false;
        QTest::newRow("plain http on the same host")
            << https << QStringLiteral("http://dav.example.org/anna/") << false;
        // Here the account itself is plain http, and its own origin still gets the password.
        // Whether plain http may be used at all is a separate question, put to refusesPlainHttp().
        QTest::newRow("http account, the default port named")
            << QStringLiteral("http://127.0.0.1/") << QStringLiteral("http://127.0.0.1:80/x")
            << true;
    }
    void password()
    {
        QFETCH(QString, account);
        QFETCH(QString, address);
        QFETCH(bool, carries);
        // The second argument is the user's yes to plain http, the third the pinned certificate
        // digest; neither is given here.
        const OriginPolicy policy(QUrl(account), false, {});
        QCOMPARE(policy.mayCarryPassword(QUrl(address)), carries);
    }

    void plainHttp_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed"); // the user's yes
        QTest::addColumn<bool>("refused");
        QTest::newRow("another host") << QStringLiteral("http://dav.example.org/") << false << true;
        QTest::newRow("another host, allowed")
            << QStringLiteral("http://dav.example.org/") << true << false;
        // QUrl lower-cases the scheme when it parses, so this spelling must not slip past the
        // check.
        QTest::newRow("upper-case scheme")
            << QStringLiteral("HTTP://dav.example.org/") << false << true;
        QTest::newRow("https") << QStringLiteral("https://dav.example.org/") << false << false;
        QTest::newRow("127.0.0.1") << QStringLiteral("http://127.0.0.1:5232/") << false << false;
        QTest::newRow("127.0.0.2") << QStringLiteral("http://127.0.0.2/") << false << false;
        QTest::newRow("::1") << QStringLiteral("http://[::1]:5232/") << false << false;
        QTest::newRow("localhost") << QStringLiteral("http://LocalHost/") << false << false;
        // The whole host name has to match. A test for a leading "localhost" would take this
        // remote host for the local machine.
        QTest::newRow("a name that only starts so")
            << QStringLiteral("http://localhost.example.org/") << false << true;
    }
    void plainHttp()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QFETCH(bool, refused);
        // The policy is asked about its own account's address, so only the scheme, the host and
        // the user's yes can decide.
        const OriginPolicy policy(QUrl(address), allowed, {});
        QCOMPARE(policy.refusesPlainHttp(QUrl(address)), refused);
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("hops");
        QTest::addColumn<Redirect>("verdict");
        QTest::addColumn<QString>("target");
        const QString http = QStringLiteral("http://dav.example.org/anna/");
        const QString https = QStringLiteral("https://dav.example.org/anna/");
        QTest::newRow("a path on the same server")
            << https << QByteArray("/dav/anna/") << 0 << Redirect::Follow
            << QStringLiteral("https://dav.example.org/dav/anna/");
        // Resolved against the address that sent the redirect. The closing slash of /anna/
        // matters: without it, book/ would replace anna instead of going below it.
        QTest::newRow("relative") << https << QByteArray("book/") << 0 << Redirect::Follow
                                  << QStringLiteral("https://dav.example.org/anna/book/");
        // hops counts the redirects already followed, and redirects() sets the limit to 5. With 4
        // behind it the fifth is still followed; with 5 the answer is TooMany, though the target
        // is filled in all the same.
        QTest::newRow("the last one allowed") << https << QByteArray("/x") << 4 << Redirect::Follow
                                              << QStringLiteral("https://dav.example.org/x");
        QTest::newRow("one too many") << https << QByteArray("/x") << 5 << Redirect::TooMany
                                      << QStringLiteral("https://dav.example.org/x");
        QTest::newRow("another host")
            << https << QByteArray("https://evil.example.net/anna/") << 0 << Redirect::Foreign
            << QStringLiteral("https://evil.example.net/anna/");
        QTest::newRow("another port")
            << https << QByteArray("https://dav.example.org:8443/") << 0 << Redirect::Foreign
            << QStringLiteral("https://dav.example.org:8443/");
        // The port changes here as well, from 80 to 443, yet this is not Foreign: going from http
        // to https on the same host has a verdict of its own, apart from Follow, because the
        // origin changes.
        QTest::newRow("http to https, same host")
            << http << QByteArray("https://dav.example.org/anna/") << 0 << Redirect::Upgrade
            << QStringLiteral("https://dav.example.org/anna/");
        // The host is what counts: a step up to https does not excuse a move to another server.
        QTest::newRow("http to https, other host")
            << http << QByteArray("https://evil.example.net/anna/") << 0 << Redirect::Foreign
            << QStringLiteral("https://evil.example.net/anna/");
        // The same host is not enough for the way down, which would take an encrypted exchange
        // into plain text.
        QTest::newRow("https down to http")
            << https << QByteArray("http://dav.example.org/anna/") << 0 << Redirect::Foreign
            << QStringLiteral("http://dav.example.org/anna/");
        QTest::newRow("to another scheme")
            << https << QByteArray("ftp://dav.example.org/") << 0 << Redirect::Foreign
            << QStringLiteral("ftp://dav.example.org/");
        // The address has a scheme but no host, so there is nowhere to go. The empty target tells
        // redirects() to check the verdict alone.
        QTest::newRow("no address")
            << https << QByteArray("http://") << 0 << Redirect::NoTarget << QString();
    }
    void redirects()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, location);
        QFETCH(int, hops);
        QFETCH(Redirect, verdict);
        QFETCH(QString, target);
        const OriginPolicy policy(QUrl(from), false, {});
        const RedirectVerdict v = policy.redirect(QUrl(from), location, hops, 5);
        QCOMPARE(v.kind, verdict);
        if (!target.isEmpty())
            QCOMPARE(v.target, QUrl(target));
    }

    // upgradedTo() returns a new policy and leaves the one it was called on as it was. Both are
    // asked afterwards to show that the password's origin moved only in the new one.
    void anUpgradeMovesTheOrigin()
    {
        const OriginPolicy http(QUrl(QStringLiteral("http://dav.example.org:8080/anna/")), false,
                                {});
        const OriginPolicy upgraded =
            http.upgradedTo(QUrl(QStringLiteral("https://dav.example.org:8443/anna/")));
        QCOMPARE(upgraded.url(), QUrl(QStringLiteral("https://dav.example.org:8443/anna/")));
        QVERIFY(upgraded.mayCarryPassword(QUrl(QStringLiteral("https://dav.example.org:8443/x"))));
        // The old address loses the password: after the upgrade it must not go out over plain http
        // again.
        QVERIFY(!upgraded.mayCarryPassword(QUrl(QStringLiteral("http://dav.example.org:8080/x"))));
        QVERIFY(http.mayCarryPassword(QUrl(QStringLiteral("http://dav.example.org:8080/x"))));
    }

    void certificates_data()
    {
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<CertificateVerdict>("refused");  // the system's checks failed
        QTest::addColumn<CertificateVerdict>("accepted"); // they passed
        const QByteArray mine(32, 'a');
        const QByteArray other(32, 'b');
        // Without a pin the system's checks decide: Untrusted if they failed, Accept if they
        // passed.
        QTest::newRow("no pin") << QByteArray() << mine << CertificateVerdict::Untrusted
                                << CertificateVerdict::Accept;
        // A matching pin is accepted even where the system's checks failed, which lets a
        // self-signed certificate work once it is pinned.
        QTest::newRow("the pinned one")
            << mine << mine << CertificateVerdict::Accept << CertificateVerdict::Accept;
        // With a pin kept, passing the system's checks is not enough: another certificate is
        // PinChanged in both columns.
        QTest::newRow("another than the pinned one")
            << mine << other << CertificateVerdict::PinChanged << CertificateVerdict::PinChanged;
        // A missing digest counts as a mismatch, not as having no pin.
        QTest::newRow("none shown, a pin kept")
            << mine << QByteArray() << CertificateVerdict::PinChanged
            << CertificateVerdict::PinChanged;
    }
    void certificates()
    {
        QFETCH(QByteArray, pin);
        QFETCH(QByteArray, digest);
        QFETCH(CertificateVerdict, refused);
        QFETCH(CertificateVerdict, accepted);
        const OriginPolicy policy(QUrl(QStringLiteral("https://dav.example.org/")), false, pin);
        QCOMPARE(policy.refusedCertificate(digest), refused);
        QCOMPARE(policy.acceptedCertificate(digest), accepted);
    }

    void members_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("member"); // empty: outside the book
        QTest::newRow("absolute path")
            << QStringLiteral("/anna/book/a.vcf") << QStringLiteral("/anna/book/a.vcf");
        QTest::newRow("relative") << QStringLiteral("a.vcf") << QStringLiteral("/anna/book/a.vcf");
        QTest::newRow("full URL") << QStringLiteral("https://dav.example.org/anna/book/a.vcf")
                                  << QStringLiteral("/anna/book/a.vcf");
        // This row and the next spell one name in two ways and must give the same encoded path;
        // otherwise one card could be taken for two.
        QTest::newRow("Cyrillic, encoded")
            << QStringLiteral("/anna/book/%D0%AE.vcf") << QStringLiteral("/anna/book/%D0%AE.vcf");
        QTest::newRow("Cyrillic, as written")
            << QStringLiteral("/anna/book/Ю.vcf") << QStringLiteral("/anna/book/%D0%AE.vcf");
        QTest::newRow("another collection") << QStringLiteral("/anna/other/a.vcf") << QString();
        QTest::newRow("above") << QStringLiteral("../a.vcf") << QString();
        // The dots are resolved before the path is compared. As plain text it starts with
        // /anna/book/, but it leads to /anna/other/a.vcf.
        QTest::newRow("dot-dot inside") << QStringLiteral("/anna/book/../other/a.vcf") << QString();
        QTest::newRow("the book itself") << QStringLiteral("/anna/book/") << QString();
        // Percent-encoded dots still mean the folder above, so encoding them must not turn them
        // into a card's name.
        QTest::newRow("dot-dot as a name") << QStringLiteral("/anna/book/%2E%2E") << QString();
        // Only direct children of the book are members, not what lies deeper.
        QTest::newRow("a sub-folder") << QStringLiteral("/anna/book/sub/a.vcf") << QString();
        // As written this is a single path segment, but decoded it reads ../other.vcf, which
        // leaves the book.
        QTest::newRow("an encoded slash")
            << QStringLiteral("/anna/book/..%2Fother.vcf") << QString();
        QTest::newRow("a NUL") << QStringLiteral("/anna/book/a%00.vcf") << QString();
        QTest::newRow("a query") << QStringLiteral("/anna/book/a.vcf?x=1") << QString();
        QTest::newRow("a fragment") << QStringLiteral("/anna/book/a.vcf#x") << QString();
        // The path alone is right here and in the next row; the href is refused for its origin.
        QTest::newRow("another host")
            << QStringLiteral("https://evil.example.net/anna/book/a.vcf") << QString();
        QTest::newRow("plain http")
            << QStringLiteral("http://dav.example.org/anna/book/a.vcf") << QString();
        // The comparison has to include the slash after book, or this neighbour would pass as part
        // of it.
        QTest::newRow("a book whose name starts so")
            << QStringLiteral("/anna/bookkeeping/a.vcf") << QString();
    }
    void members()
    {
        QFETCH(QString, href);
        QFETCH(QString, member);
        const QUrl book(QStringLiteral("https://dav.example.org/anna/book/"));
        const OriginPolicy policy(book, false, {});
        // The book stands for both URL arguments, so a bare a.vcf resolves to /anna/book/a.vcf.
        const std::optional<QString> got = policy.memberOf(book, book, href);
        // No member is turned into an empty string, which is how the rows above write "outside the
        // book".
        QCOMPARE(got.value_or(QString()), member);
    }
};

QTEST_GUILESS_MAIN(TestOriginPolicy)
#include "tst_originpolicy.moc"
