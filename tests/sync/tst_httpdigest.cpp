// SPDX-License-Identifier: GPL-3.0-or-later
// The answers to a Digest challenge against the RFCs' own examples, and the reading of
// WWW-Authenticate headers as servers write them.

#include "sync/httpdigest.h"

#include <QTest>

using namespace cardsync;

namespace {

// RFC 7616, 3.9.1: the same challenge with SHA-256 and with MD5.
QByteArray rfc7616Challenge(const QByteArray &algorithm)
{
    return "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=" +
           algorithm +
           ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
           "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
}

/// The value of parameter @p name in an Authorization header made by the client.
QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    // An Authorization header has the form of a challenge, a scheme and then name=value pairs, so
    // the challenge parser reads it too and takes the quotes off. A header with nothing to read
    // and a missing parameter both give an empty array, so a comparison with a non-empty value
    // fails instead of reading past the list.
    const QList<AuthChallenge> read = parseChallenges(header);
    return read.isEmpty() ? QByteArray() : read[0].params.value(name);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row, so a new case is normally just a new row.
class TestHttpDigest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The cnonce is a column because it goes into the response hash: with one of the client's own
    // choosing the answer could not be compared with a fixed value.
    void knownAnswers_data()
    {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("cnonce");
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("RFC 7616, SHA-256")
            << rfc7616Challenge("SHA-256") << QStringLiteral("Circle of Life")
            << QByteArray("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ")
            << QByteArray("753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
        QTest::newRow("RFC 7616, MD5")
            << rfc7616Challenge("MD5") << QStringLiteral("Circle of Life")
            << QByteArray("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ")
            << QByteArray("8ca523f5e9506fed4657c9700eebdbec");
        // Without an algorithm the client must fall back to MD5, hence a response of 32 hex
        // digits. The password has a capital O in Of here, unlike the rows above; the hash depends
        // on it, so the spellings must not be made alike.
        QTest::newRow("RFC 2617, no algorithm named")
            << QByteArray("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                          "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                          "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")
            << QStringLiteral("Circle Of Life") << QByteArray("0a4f113b")
            << QByteArray("6629fae49393a05397450978507c4ef1");
    }
    void knownAnswers()
    {
        QFETCH(QByteArray, challenge);
        QFETCH(QString, password);
        QFETCH(QByteArray, cnonce);
        QFETCH(QByteArray, response);
        std::optional<DigestAuth> digest = DigestAuth::fromChallenges(parseChallenges(challenge));
        QVERIFY(digest);
        const QByteArray header =
            digest->answer(QStringLiteral("Mufasa"), password, "GET", "/dir/index.html", cnonce);
        QVERIFY(header.startsWith("Digest "));
        // The response is a hash over the user, realm, password, method, path, nonce, count,
        // cnonce and qop, so one comparison covers them. The checks after it make sure the header
        // also names values that were hashed, from which the server repeats the calculation.
        QCOMPARE(parameter(header, "response"), response);
        QCOMPARE(parameter(header, "username"), QByteArray("Mufasa"));
        QCOMPARE(parameter(header, "uri"), QByteArray("/dir/index.html"));
        QCOMPARE(parameter(header, "qop"), QByteArray("auth"));
        QCOMPARE(parameter(header, "nc"), QByteArray("00000001"));
        QCOMPARE(parameter(header, "cnonce"), cnonce);
        QCOMPARE(parameter(header, "opaque"), parseChallenges(challenge)[0].params["opaque"]);
        // The next answer to the same nonce counts on.
        QCOMPARE(parameter(digest->answer(QStringLiteral("Mufasa"), password, "GET", "/"), "nc"),
                 QByteArray("00000002"));
    }

    void whichChallengeIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("algorithm"); // empty: none can be answered
        // The weaker challenge stands first, so taking the first usable one would give MD5 and
        // fail.
        QTest::newRow("SHA-256 before MD5, either order")
            << QByteArray("Digest realm=\"r\", nonce=\"1\", algorithm=MD5, Digest realm=\"r\", "
                          "nonce=\"2\", algorithm=SHA-256")
            << QByteArray("SHA-256");
        QTest::newRow("beside Basic") << QByteArray("Basic realm=\"r\", Digest realm=\"r\", "
                                                    "nonce=\"1\", qop=\"auth\"")
                                      << QByteArray("MD5");
        QTest::newRow("session variant") << QByteArray("Digest realm=\"r\", nonce=\"1\", "
                                                       "algorithm=SHA-256-sess, qop=auth")
                                         << QByteArray("SHA-256-sess");
        // Scheme and parameter names match in either case, while the algorithm is reported as the
        // server spelled it, md5 and not MD5.
        QTest::newRow("lower case")
            << QByteArray("digest REALM=\"r\", NONCE=\"1\", algorithm=md5") << QByteArray("md5");
        // auth-int also hashes the request body, which answer() is not given, so a challenge with
        // nothing else on offer is passed over.
        QTest::newRow("auth-int alone")
            << QByteArray("Digest realm=\"r\", nonce=\"1\", qop=\"auth-int\"") << QByteArray();
        QTest::newRow("an algorithm unknown here")
            << QByteArray("Digest realm=\"r\", nonce=\"1\", algorithm=SHA-512-256") << QByteArray();
        QTest::newRow("no nonce") << QByteArray("Digest realm=\"r\"") << QByteArray();
        QTest::newRow("Basic alone") << QByteArray("Basic realm=\"r\"") << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }
    void whichChallengeIsAnswered()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, algorithm);
        const std::optional<DigestAuth> digest =
            DigestAuth::fromChallenges(parseChallenges(header));
        QCOMPARE(digest ? digest->algorithm() : QByteArray(), algorithm);
    }

    void challengesAreReadAsWritten_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QStringList>("read"); // "scheme: name=value ..." per challenge
        // Commas part parameters as well as challenges and may stand inside quotes: the nonce x,y
        // stays one value, and Digest opens a new challenge because a name follows it with no
        // equals sign between. The expected text has the parameters in name order, as the map
        // yields them, the scheme in lower case and the values untouched.
        QTest::newRow("two challenges")
            << QByteArray("Basic realm=\"a b\", Digest realm=\"c\", nonce=\"x,y\", stale=TRUE")
            << QStringList{QStringLiteral("basic: realm=a b"),
                           QStringLiteral("digest: nonce=x,y realm=c stale=TRUE")};
        QTest::newRow("escaped quote")
            << QByteArray("Digest realm=\"say \\\"hi\\\"\", nonce=1")
            << QStringList{QStringLiteral("digest: nonce=1 realm=say \"hi\"")};
        QTest::newRow("spaces round the equals sign")
            << QByteArray("Digest  realm = \"r\" ,nonce= 2")
            << QStringList{QStringLiteral("digest: nonce=2 realm=r")};
        // abc== comes out as a parameter abc with an empty value, printed as abc= by the loop in
        // the test. What matters is that its equals signs do not swallow the Digest challenge
        // after the comma.
        QTest::newRow("a token68, kept apart from the next challenge")
            << QByteArray("Negotiate abc==, Digest nonce=1")
            << QStringList{QStringLiteral("negotiate: abc="), QStringLiteral("digest: nonce=1")};
        // A quoted value with no closing quote ends where the header ends.
        QTest::newRow("cut short")
            << QByteArray("Digest realm=\"r") << QStringList{QStringLiteral("digest: realm=r")};
    }
    void challengesAreReadAsWritten()
    {
        QFETCH(QByteArray, header);
        QFETCH(QStringList, read);
        QStringList got;
        for (const AuthChallenge &c : parseChallenges(header)) {
            QString line = QString::fromLatin1(c.scheme) + QLatin1Char(':');
            for (auto it = c.params.begin(); it != c.params.end(); ++it)
                line += QLatin1Char(' ') + QString::fromLatin1(it.key()) + QLatin1Char('=') +
                        QString::fromLatin1(it.value());
            got << line;
        }
        QCOMPARE(got, read);
    }

    void aUserNameOutsideAsciiIsEncoded()
    {
        std::optional<DigestAuth> digest =
            DigestAuth::fromChallenges(parseChallenges("Digest realm=\"r\", nonce=\"1\""));
        QVERIFY(digest);
        const QByteArray header =
            digest->answer(QStringLiteral("Анна"), QStringLiteral("p"), "PROPFIND", "/", "c");
        // The name goes out in the extended form, charset first and then the UTF-8 bytes
        // percent-encoded: the first letter is D0 90, so %D0%90. The check below works because
        // username= is not a part of username*=, so it can find the plain form alone.
        QVERIFY2(header.contains("username*=UTF-8''%D0%90%D0%BD%D0%BD%D0%B0"), header);
        QVERIFY(!header.contains("username="));
    }
};

QTEST_GUILESS_MAIN(TestHttpDigest)
#include "tst_httpdigest.moc"
