// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/davxml.h"
#include "sync/servercard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace cardsync {

/// Bounds on what the server may send, so that no answer can take the memory.
struct Bounds
{
    /// The largest answer body: 64 MiB (a multiget batch that passes it is split).
    qsizetype body = qsizetype(64) * 1024 * 1024;
    /// The largest card: 4 MiB, room for a photo; a larger one is skipped and counted.
    qsizetype card = qsizetype(4) * 1024 * 1024;
    /// Hrefs a multiget asks for at once.
    int batch = 500;
    /// Redirects followed for one request.
    int redirects = 5;
    /// The sync gives up when nothing goes or comes for this long.
    int idleMs = 30000;
    /// Requests in flight at once for uploads.
    int parallel = 6;
    /// Multigets in flight at once: one answer comes while the last is read. More only
    /// slows a server down (Radicale took 13 s for 10,000 cards with six at once, 5 s with
    /// two).
    int fetchParallel = 2;
};

/// The server and who we are there.
struct Account
{
    /// An address book's URL, or any URL on the server to discover one from.
    QUrl url;
    QString user;
    QString password;
    /// The SHA-256 of the one certificate the user chose to trust for this server, or empty
    /// for the system's CA store alone.
    QByteArray pinnedSha256;
    /// The user's yes to sending the password and the book unencrypted: plain http to a
    /// host that is not a loopback address is refused without it, before anything is sent.
    bool plainHttpAllowed = false;
};

struct AddressBook
{
    QUrl url;
    QString displayName;
};

/// A card on the server as a listing names it.
struct Member
{
    QString href; ///< the absolute path, as it is sent back to the server
    QByteArray etag;
};

/// The server's changes since a sync token.
struct Changes
{
    /// True when members is the whole collection (a first sync or a full listing); then
    /// every card that is not among them is gone.
    bool complete = false;
    QList<Member> members; ///< new or changed (all of them when complete)
    QStringList removed;   ///< gone since the token (only when not complete)
    QByteArray token;      ///< for the next sync; empty when the server gives none
};

using Fetched = ServerCard;

struct FetchResult
{
    QList<Fetched> cards; ///< in the order they were asked for
    QStringList tooLarge; ///< hrefs of cards over Bounds::card, left out
    QStringList missing;  ///< hrefs the server had no card for
};

/// The answer to an upload or a delete.
struct WriteResult
{
    QString href;
    int status = 0;  ///< 2xx done, 412 the card changed meanwhile, others refused
    QByteArray etag; ///< the new ETag when the server gave one
    bool done() const { return status >= 200 && status <= 299; }
    bool raced() const { return status == 412; }
};

struct Upload
{
    QString href;
    QByteArray card;
    QByteArray ifMatch; ///< empty: a new card, sent with If-None-Match: *
};

/// A CardDAV client (RFC 6352, 6578, 6764). Each call blocks until its answer is in,
/// running an event loop of its own, so it belongs in a worker thread: it makes its own
/// QNetworkAccessManager in the thread that creates it and must be used in that thread.
///
/// The password goes only to the account's own origin (scheme, host, port). A redirect to
/// another origin stops with ForeignRedirect, except http to https on the same host, after
/// which https is the origin. Certificates are checked against the system's CA store, or
/// against the pinned one. Every failure throws SyncFailure.
class DavClient
{
public:
    explicit DavClient(Account account, const Bounds &bounds = {});
    ~DavClient();
    DavClient(const DavClient &) = delete;
    DavClient &operator=(const DavClient &) = delete;

    /// The address books the account's URL leads to: the URL itself when it is one, else
    /// through /.well-known/carddav, the current user's principal and its home set.
    QList<AddressBook> discover();
    /// The address book homes found by the last discover().
    const QList<QUrl> &homes() const { return m_homes; }
    /// Makes an address book named @p displayName in @p home with an extended MKCOL.
    AddressBook createAddressBook(const QUrl &home, const QString &displayName);

    /// The server's changes to the address book @p bookUrl (a final slash added where it
    /// has none) since @p token, every card for an empty token: a sync-collection report,
    /// or a full listing of ETags when the server refuses the token or has no such report.
    Changes changes(const QUrl &bookUrl, const QByteArray &token);
    /// Every card of @p bookUrl with its ETag (PROPFIND, depth 1).
    Changes list(const QUrl &bookUrl);
    /// The cards at @p hrefs in @p bookUrl, in batches of Bounds::batch, in the order of
    /// @p hrefs; each card's href is the one asked for. @p etags, when given, are the ETags
    /// the hrefs are known by (a listing's): a card whose ETag is the same, or that comes
    /// without one, holds that one, not a copy of it.
    FetchResult fetch(const QUrl &bookUrl, const QStringList &hrefs,
                      const QList<QByteArray> &etags = {});
    /// Puts each card, several at once, each with If-Match or If-None-Match: *. Each answer
    /// goes to @p answered as it comes, so that what the server confirmed is recorded even
    /// when a later request fails. A 5xx throws ServerError once the requests in flight
    /// are in; other refusals come back as their status.
    QList<WriteResult> upload(const QList<Upload> &uploads,
                              const std::function<void(const WriteResult &)> &answered = {});
    /// Deletes each card with If-Match, as upload() puts them.
    QList<WriteResult> remove(const QList<Member> &cards,
                              const std::function<void(const WriteResult &)> &answered = {});

    /// The URL of the card @p href (an absolute path on the server).
    QUrl cardUrl(const QString &href) const;
    /// The account's URL as it now stands (https after an upgrade from http).
    const QUrl &url() const { return m_account.url; }

    /// Stops the calls under way after the requests in flight (any thread); they throw
    /// Cancelled.
    void cancel() { m_cancelled = true; }
    /// Called with each answer received, from the client's thread, for a progress bar.
    std::function<void()> onAnswer;
    /// Requests sent so far.
    int requestsSent() const { return m_requests; }

    struct Call
    {
        QByteArray method;
        QUrl url;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray depth;
    };
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QByteArray etag;
        QUrl url; ///< where it was answered, after redirects
        bool tooLarge = false;
    };
    /// Sends every call, Bounds::parallel at once, following redirects within the origin.
    /// An answer over Bounds::body comes back with tooLarge set and no body when
    /// @p tolerateTooLarge, else throws TooLarge.
    /// @p answered sees each answer as it comes, by the index of its call; it may take the
    /// answer's body, which is then not held until the last answer is in. @p parallel, when
    /// above 0, is the number in flight at once instead of Bounds::parallel.
    QList<Answer> exchange(const QList<Call> &calls, bool tolerateTooLarge = false,
                           const std::function<void(int, Answer &)> &answered = {},
                           int parallel = 0);

private:
    Answer exchangeOne(const Call &call);
    /// Throws the matching failure for an answer that is not one of @p wanted.
    void expect(const Answer &answer, std::initializer_list<int> wanted) const;
    /// The member path of @p href answered at @p base, or throws OutsideHref.
    QString member(const QUrl &collection, const QUrl &base, const QString &href) const;
    bool sameOrigin(const QUrl &address) const;
    QList<WriteResult> write(const QList<Call> &calls, const QStringList &hrefs,
                             const std::function<void(const WriteResult &)> &answered);
    void gather(const QUrl &at, const davxml::MultiStatus &ms, QList<QUrl> &principals,
                QList<QUrl> &homes) const;

    Account m_account;
    Bounds m_bounds;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QUrl m_origin; ///< scheme, host and port the password may go to
    QList<QUrl> m_homes;
    std::atomic<bool> m_cancelled = false;
    int m_requests = 0;
};

/// The hex SHA-256 of a certificate in the form the window shows: "AB:CD:…".
QByteArray fingerprintText(const QByteArray &sha256);

} // namespace cardsync
