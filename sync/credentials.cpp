// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/credentials.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

namespace cardsync::credentials {
namespace {

const QString kService = QStringLiteral("Teloria");

const QString kUnavailable = QStringLiteral(
    "Пароль негде сохранить: служба паролей рабочего стола (Secret Service) недоступна. Он "
    "будет помниться до выхода из программы.");
const QString kNoAnswer =
    QStringLiteral("Служба паролей не ответила. Пароль будет помниться до выхода из программы.");
const QString kWaitCancelled = QStringLiteral(
    "Ожидание службы паролей отменено: пароль в ней не сохранён. Он будет помниться до выхода "
    "из программы.");
const QString kNotKept = QStringLiteral(
    "Служба паролей не сохранила пароль. Он будет помниться до выхода из программы.");
const QString kDenied = QStringLiteral(
    "Служба паролей отказала в доступе: связка ключей заперта, или запрос отклонён.");

std::atomic<long long> patienceMs{10000};
std::atomic<int> unanswered{0};

QMutex hookLock;
UserWait &userWait()
{
    static UserWait wait;
    return wait;
}

// Guards the map below. It is held only around map access, never while run() spins an event loop:
// a slot running there that came back into this code would wait on it forever.
QMutex memoryLock;
QHash<QString, QString> &memory()
{
    static QHash<QString, QString> passwords;
    return passwords;
}

/// What a job said, copied out of it as it finishes: the job deletes itself afterwards.
struct Answer
{
    bool arrived = false;
    bool abandoned = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
    ServiceAnswer signal;
};

enum class Outcome
{
    Answered,
    NoAnswer,
    Cancelled
};

/// Whether the Secret Service is asking, or about to ask, the user in a window of its own:
/// its default keyring is not made yet (a write makes it, asking for its password) or is
/// locked (a request unlocks it, asking for the password). A service that does not say
/// within a second is taken as asking nobody.
bool serviceAsksUser()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage alias = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> collection = bus.call(alias, QDBus::Block, 1000);
    if (!collection.isValid())
        return false;
    if (collection.value().path() == QLatin1String("/"))
        return true;
    QDBusMessage locked = QDBusMessage::createMethodCall(
        service, collection.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    locked << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusReply<QDBusVariant> isLocked = bus.call(locked, QDBus::Block, 1000);
    return isLocked.isValid() && isLocked.value().variant().toBool();
}

/// Starts @p job and waits for its answer. The job lives on the heap and deletes itself once
/// it has answered, also when this wait has given up on it: QtKeychain's Secret Service calls
/// hold the job's inside by a plain pointer until the service answers, so a job that went
/// before would be written to after its end.
Outcome run(QKeychain::Job *job, const std::shared_ptr<Answer> &answer)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [answer](QKeychain::Job *done) {
        answer->error = done->error();
        answer->errorString = done->errorString();
        if (auto *r = qobject_cast<QKeychain::ReadPasswordJob *>(done))
            answer->text = r->textData();
        answer->arrived = true;
        if (answer->abandoned)
            --unanswered;
        Q_EMIT answer->signal.arrived();
    });
    job->start();

    // The program's own patience, unless the service is asking the user.
    bool asksUser = serviceAsksUser();
    if (!asksUser && !answer->arrived) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&answer->signal, &ServiceAnswer::arrived, &loop, &QEventLoop::quit);
        deadline.start(std::chrono::milliseconds(patienceMs.load()));
        loop.exec();
        // A prompt the service put up meanwhile (a keyring locked by another program) is
        // waited for like one seen at the start.
        if (!answer->arrived)
            asksUser = serviceAsksUser();
    }
    if (asksUser && !answer->arrived) {
        UserWait wait;
        {
            QMutexLocker lock(&hookLock);
            wait = userWait();
        }
        bool waited = true;
        if (wait) {
            waited = wait(answer->signal);
        } else {
            QEventLoop loop;
            QObject::connect(&answer->signal, &ServiceAnswer::arrived, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (!answer->arrived && !waited) {
            answer->abandoned = true;
            ++unanswered;
            return Outcome::Cancelled;
        }
    }
    if (answer->arrived)
        return Outcome::Answered;
    answer->abandoned = true;
    ++unanswered;
    return Outcome::NoAnswer;
}

} // namespace

void setUserWait(UserWait wait)
{
    QMutexLocker lock(&hookLock);
    userWait() = std::move(wait);
}

void setPatience(std::chrono::milliseconds patience)
{
    patienceMs = patience.count();
}

int unansweredRequests()
{
    return unanswered.load();
}

bool storeAvailable(QString *why)
{
    // A read of a key nobody writes: "not found" means a store that answers.
    auto *probe = new QKeychain::ReadPasswordJob(kService);
    probe->setKey(QStringLiteral("teloria-probe"));
    const auto answer = std::make_shared<Answer>();
    if (run(probe, answer) == Outcome::Answered &&
        (answer->error == QKeychain::NoError || answer->error == QKeychain::EntryNotFound))
        return true;
    if (why)
        *why = kUnavailable;
    return false;
}

QString keyFor(const QString &user, const QString &url)
{
    const QUrl u(url);
    return user + QLatin1Char('@') + u.scheme() + QStringLiteral("://") + u.host() +
           QLatin1Char(':') +
           QString::number(u.port(u.scheme() == QLatin1String("https") ? 443 : 80));
}

std::optional<QString> read(const QString &key)
{
    {
        QMutexLocker lock(&memoryLock);
        const auto it = memory().constFind(key);
        if (it != memory().constEnd())
            return *it;
    }
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    const auto answer = std::make_shared<Answer>();
    if (run(job, answer) != Outcome::Answered || answer->error != QKeychain::NoError)
        return std::nullopt;
    QMutexLocker lock(&memoryLock);
    memory().insert(key, answer->text);
    return answer->text;
}

QString keep(const QString &key, const QString &password, bool remember, QString *details)
{
    {
        QMutexLocker lock(&memoryLock);
        memory().insert(key, password);
    }
    if (!remember)
        return {};
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(password);
    const auto answer = std::make_shared<Answer>();
    switch (run(job, answer)) {
    case Outcome::NoAnswer:
        return kNoAnswer;
    case Outcome::Cancelled:
        return kWaitCancelled;
    case Outcome::Answered:
        break;
    }
    switch (answer->error) {
    case QKeychain::NoError:
        return {};
    case QKeychain::NoBackendAvailable:
        return kUnavailable;
    default:
        // The service's own words are in its language: they go to the details only.
        if (details)
            *details = answer->errorString;
        if (answer->error == QKeychain::AccessDenied ||
            answer->error == QKeychain::AccessDeniedByUser)
            return kNotKept + QLatin1Char('\n') + kDenied;
        return kNotKept;
    }
}

void forget(const QString &key)
{
    {
        QMutexLocker lock(&memoryLock);
        memory().remove(key);
    }
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    run(job, std::make_shared<Answer>());
}

} // namespace cardsync::credentials
