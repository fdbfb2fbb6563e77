// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/httpdigest.h"
#include "sync/originpolicy.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace cardsync {

/// A request as the client makes it.
struct HttpCall
{
    QByteArray method;
    QUrl url;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray depth;
};

/// The server's answer to a call.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray etag;
    QUrl url; ///< where it was answered, after redirects
    bool tooLarge = false;
};

/// Sends requests and takes their answers, several at once, in the thread that made it:
/// the password (Basic, or the answer to a Digest challenge) and redirects as the origin
/// policy says, every answer within its byte bound, every request within its idle time and
/// its deadline for the whole answer. cancel() comes from any thread as an event to the
/// transport's own thread. Every failure throws SyncFailure.
class Transport
{
public:
    struct Limits
    {
        qsizetype body = qsizetype(64) * 1024 * 1024; ///< the largest answer body
        int redirects = 5;                            ///< followed for one request
        int idleMs = 30000;   ///< nothing sent or received for this long ends a request
        int answerMs = 90000; ///< the whole answer must be in within this
        int parallel = 6;     ///< requests in flight at once
    };

    Transport(OriginPolicy policy, QString user, QString password, const Limits &limits);
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    /// Sends every call, Limits::parallel at once (@p parallel instead when above 0),
    /// following redirects as the policy allows. An answer over Limits::body comes back with
    /// tooLarge set and no body when @p tolerateTooLarge, else throws TooLarge. @p answered
    /// sees each answer as it comes, by the index of its call; it may take the answer's
    /// body, and what it throws ends the exchange once the requests in flight are in.
    QList<HttpAnswer> exchange(const QList<HttpCall> &calls, bool tolerateTooLarge = false,
                               const std::function<void(int, HttpAnswer &)> &answered = {},
                               int parallel = 0);

    /// Stops the exchange under way and every later one (any thread): reads at once, a
    /// write in flight once its answer is in, so that what the server did is known.
    void cancel();
    const OriginPolicy &policy() const { return m_policy; }
    int requestsSent() const { return m_requests; }

private:
    friend class Exchange;

    OriginPolicy m_policy;
    QString m_user;
    QString m_password;
    Limits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    /// Lives in the transport's thread: cancel() posts to it.
    std::unique_ptr<class LaterCall> m_receiver;
    class Exchange *m_running = nullptr;
    std::atomic<bool> m_cancelled = false;
    std::optional<DigestAuth> m_digest; ///< the server's last Digest challenge
    int m_requests = 0;
};

} // namespace cardsync
