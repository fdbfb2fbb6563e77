// SPDX-License-Identifier: GPL-3.0-or-later
// Passwords in the desktop's Secret Service (gnome-keyring in a private D-Bus session, see
// keyring.sh) or, without one, in memory only. TELORIA_KEYRING says which the test has.

#include "sync/credentials.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace cardsync;

// The same test bodies run with and without a Secret Service: keyring() supplies the expected
// outcome. Each test that stores a password uses its own user name and forgets the key at the end,
// so the tests do not see each other's entries.
class TestCredentials : public QObject
{
    Q_OBJECT
private:
    // Only the exact value "1" counts; unset or anything else means the tests expect passwords in
    // memory only.
    bool keyring() const { return qEnvironmentVariable("TELORIA_KEYRING") == QLatin1String("1"); }

private Q_SLOTS:
    void availabilityIsTold()
    {
        QString why;
        // A keyring that was promised but cannot be reached fails here instead of passing as the
        // memory-only case.
        QCOMPARE(credentials::storeAvailable(&why), keyring());
        QCOMPARE(why.isEmpty(), keyring());
    }

    void keptPasswordIsReadBack()
    {
        const QString key = credentials::keyFor(QStringLiteral("anna"),
                                                QStringLiteral("https://dav.example.org/a/b/"));
        // The path /a/b/ is dropped and the default port of https written out, so all of anna's
        // address books on this server share one key.
        QCOMPARE(key, QStringLiteral("anna@https://dav.example.org:443"));
        QVERIFY(!credentials::read(key));
        const QString refusal = credentials::keep(key, QStringLiteral("пароль-1"), true);
        // Without a store, keep() reports that it could not remember the password, yet the read
        // below must still find it.
        QCOMPARE(refusal.isEmpty(), keyring());
        QCOMPARE(credentials::read(key), std::optional<QString>(QStringLiteral("пароль-1")));
        credentials::forget(key);
        QVERIFY(!credentials::read(key));
    }

    void rememberedPasswordOutlivesTheRunAndIsNotInTheClear()
    {
        if (!keyring())
            QSKIP("needs the Secret Service (run as sync.tst_credentials.keyring)");
        const QString key =
            credentials::keyFor(QStringLiteral("boris"), QStringLiteral("http://127.0.0.1:5232/"));
        QCOMPARE(credentials::keep(key, QStringLiteral("тайна-42"), true), QString());
        // The Secret Service itself holds it, as another program (a new run) finds it.
        QProcess lookup;
        // Another process shares none of this one's memory, so a hit shows that the password
        // reached the service.
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("user"), key,
                      QStringLiteral("server"), QStringLiteral("Teloria")});
        QVERIFY(lookup.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(),
                 QStringLiteral("тайна-42"));
        // The keyring's files on disk never hold the password as it is.
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // The search is for the UTF-8 bytes; files of 10 MiB or more, or that do not open, are
            // passed over.
            if (f.size() < 10 * 1024 * 1024 && f.open(QIODevice::ReadOnly))
                QVERIFY2(!f.readAll().contains(QStringLiteral("тайна-42").toUtf8()),
                         qPrintable(f.fileName()));
        }
        credentials::forget(key);
    }

    void memoryOnlyWhenNotRemembered()
    {
        const QString key =
            credentials::keyFor(QStringLiteral("vera"), QStringLiteral("http://127.0.0.1:1/"));
        // With false, no refusal is expected even without a keyring, unlike the keep() with true
        // above.
        QCOMPARE(credentials::keep(key, QStringLiteral("p"), false), QString());
        QCOMPARE(credentials::read(key), std::optional<QString>(QStringLiteral("p")));
        credentials::forget(key);
        QVERIFY(!credentials::read(key));
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
