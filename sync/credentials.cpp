// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/credentials.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QTimer>
#include <QUrl>

namespace cardsync::credentials {
namespace {

const QString kService = QStringLiteral("Teloria");
/// A Secret Service that has not answered by then is taken as none.
constexpr int kJobTimeoutMs = 10000;

QMutex memoryLock;
QHash<QString, QString> &memory()
{
    static QHash<QString, QString> passwords;
    return passwords;
}

/// Runs @p job to its end, at most kJobTimeoutMs; false when it did not end in time.
bool run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(kJobTimeoutMs);
    job.start();
    if (!ended)
        loop.exec();
    return ended;
}

} // namespace

bool storeAvailable(QString *why)
{
    // A read of a key nobody writes: "not found" means a store that answers.
    QKeychain::ReadPasswordJob probe(kService);
    probe.setKey(QStringLiteral("teloria-probe"));
    const bool ended = run(probe);
    if (ended && (probe.error() == QKeychain::NoError || probe.error() == QKeychain::EntryNotFound))
        return true;
    if (why)
        *why = QStringLiteral("Пароль негде сохранить: служба паролей рабочего стола (Secret "
                              "Service) недоступна. Он будет помниться до выхода из программы.") +
               (ended && !probe.errorString().isEmpty() ? QLatin1Char('\n') + probe.errorString()
                                                        : QString());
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
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(key);
    if (!run(job) || job.error() != QKeychain::NoError)
        return std::nullopt;
    QMutexLocker lock(&memoryLock);
    memory().insert(key, job.textData());
    return job.textData();
}

QString keep(const QString &key, const QString &password, bool remember)
{
    {
        QMutexLocker lock(&memoryLock);
        memory().insert(key, password);
    }
    if (!remember)
        return {};
    QKeychain::WritePasswordJob job(kService);
    job.setKey(key);
    job.setTextData(password);
    if (!run(job))
        return QStringLiteral("Служба паролей не ответила.");
    if (job.error() != QKeychain::NoError)
        return QStringLiteral("Служба паролей не сохранила пароль.\n") + job.errorString();
    return {};
}

void forget(const QString &key)
{
    {
        QMutexLocker lock(&memoryLock);
        memory().remove(key);
    }
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(key);
    run(job);
}

} // namespace cardsync::credentials
