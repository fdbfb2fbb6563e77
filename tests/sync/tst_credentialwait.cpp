// SPDX-License-Identifier: GPL-3.0-or-later
// The password store against a Secret Service that is slow or asks the user (the tests' own,
// secretservice.py, in a private D-Bus session: run through secretservice.sh). The service's
// delays and the program's patience are both scaled down from the desktop's 15 s and 10 s:
// what matters is their order, and that an answer after the program gave up is taken safely.

#include "sync/credentials.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace cardsync;
using namespace std::chrono_literals;

namespace {

enum class Request
{
    Keep,
    Read
};
enum class AtPrompt
{
    NotAsked,
    Answers,
    Cancels
};

QString keyOf(const QString &user)
{
    return credentials::keyFor(user, QStringLiteral("http://127.0.0.1:5232/"));
}

} // namespace

class TestCredentialWait : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("TELORIA_KEYRING") != QLatin1String("slow"))
            QSKIP("needs the tests' own Secret Service (run as sync.tst_credentialwait)");
        credentials::setPatience(400ms);
    }

    void cleanup() { credentials::setUserWait(nullptr); }

    void slowOrAskingService_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<Request>("request");
        QTest::addColumn<AtPrompt>("atPrompt");
        QTest::addColumn<QString>("expected"); // the start of keep's answer, "" for kept
        QTest::addColumn<bool>("givenUp");

        const QString noAnswer = QStringLiteral("Служба паролей не ответила.");
        const QString cancelled = QStringLiteral("Ожидание службы паролей отменено");
        QTest::newRow("store answered after the patience: given up, answer ignored")
            << "slow-2500" << Request::Keep << AtPrompt::NotAsked << noAnswer << true;
        QTest::newRow("lookup answered after the patience: given up, answer ignored")
            << "slow-2500" << Request::Read << AtPrompt::NotAsked << QString() << true;
        QTest::newRow("store answered within the patience")
            << "slow-100" << Request::Keep << AtPrompt::NotAsked << QString() << false;
        QTest::newRow("keyring prompt answered long after the patience: waited for")
            << "prompt-1500" << Request::Keep << AtPrompt::Answers << QString() << false;
        QTest::newRow("keyring prompt, the user stops waiting: answer ignored")
            << "prompt-1500" << Request::Keep << AtPrompt::Cancels << cancelled << true;
        QTest::newRow("store refused in the service's words")
            << "refuse-0" << Request::Keep << AtPrompt::NotAsked
            << QStringLiteral("Служба паролей не сохранила пароль.") << false;
    }

    void slowOrAskingService()
    {
        QFETCH(QString, user);
        QFETCH(Request, request);
        QFETCH(AtPrompt, atPrompt);
        QFETCH(QString, expected);
        QFETCH(bool, givenUp);
        const QString key =
            keyOf(user + QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()));

        int waits = 0;
        credentials::setUserWait([&](credentials::ServiceAnswer &answer) {
            ++waits;
            if (atPrompt == AtPrompt::Cancels)
                return false;
            QEventLoop loop;
            connect(&answer, &credentials::ServiceAnswer::arrived, &loop, &QEventLoop::quit);
            QTimer::singleShot(20s, &loop, &QEventLoop::quit); // the test's own bound
            loop.exec();
            return true;
        });

        QElapsedTimer took;
        took.start();
        if (request == Request::Keep) {
            QString details;
            const QString said = credentials::keep(key, QStringLiteral("пароль"), true, &details);
            QVERIFY2(said.startsWith(expected), qPrintable(said + details));
            QVERIFY(expected.isEmpty() == said.isEmpty());
            // Every word the program says is Russian; the service's own go to the details.
            QVERIFY2(!said.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                     qPrintable(said));
            if (user.startsWith(QLatin1String("refuse")))
                QVERIFY2(details.contains(QLatin1String("The session does not exist")),
                         qPrintable(details));
        } else {
            QVERIFY(!credentials::read(key));
        }
        QCOMPARE(waits, atPrompt == AtPrompt::NotAsked ? 0 : 1);
        if (atPrompt == AtPrompt::Answers)
            QVERIFY2(took.elapsed() >= 1500, "the keyring prompt was waited for to its answer");
        QCOMPARE(credentials::unansweredRequests(), givenUp ? 1 : 0);

        // The service answers the request given up on: its job takes the answer and goes,
        // and nothing of it reaches the program (the password kept in memory stays).
        QTRY_COMPARE_WITH_TIMEOUT(credentials::unansweredRequests(), 0, 10000);
        if (request == Request::Keep)
            QCOMPARE(credentials::read(key), std::optional<QString>(QStringLiteral("пароль")));
        // QtKeychain runs its jobs one after another: the next row starts with none pending.
        credentials::forget(key);
        QTRY_COMPARE_WITH_TIMEOUT(credentials::unansweredRequests(), 0, 10000);
    }

    void promptWaitedForAndStoredInTheService()
    {
        // The password stored through a prompt is in the service afterwards, where another
        // program finds it.
        const QString key = keyOf(QStringLiteral("prompt-300-stored"));
        credentials::setUserWait([](credentials::ServiceAnswer &answer) {
            QEventLoop loop;
            connect(&answer, &credentials::ServiceAnswer::arrived, &loop, &QEventLoop::quit);
            QTimer::singleShot(20s, &loop, &QEventLoop::quit);
            loop.exec();
            return true;
        });
        QCOMPARE(credentials::keep(key, QStringLiteral("тайна"), true), QString());
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("user"), key,
                      QStringLiteral("server"), QStringLiteral("Teloria")});
        QVERIFY(lookup.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(lookup.readAllStandardOutput()).trimmed(),
                 QStringLiteral("тайна"));
        credentials::forget(key);
    }
};

QTEST_GUILESS_MAIN(TestCredentialWait)
#include "tst_credentialwait.moc"
