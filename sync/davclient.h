// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/davxml.h"
#include "sync/servercard.h"
#include "sync/transport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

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
    /// The sync gives up when a whole answer is not in within this long, however slowly
    /// it keeps coming.
    int answerMs = 90000;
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
    /// Cards the server named outside the address book (another collection, a sub-folder,
    /// an encoded slash, ".."): left out, the rest goes on.
    int outside = 0;
    /// The server has no sync-collection report (it refused it outright, not a token):
    /// the next sync asks for the listing straight away.
    bool noSyncCollection = false;
};

struct FetchResult
{
    QList<ServerCard> cards; ///< in the order they were asked for
    QStringList tooLarge;    ///< hrefs of cards over Bounds::card, left out
    QStringList missing;     ///< hrefs the server had no card for (404)
    /// hrefs the server did not give: another status than 404, or no answer for them.
    QStringList unreadable;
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
/// against the pinned one. Every failure throws SyncFailure. The requests themselves go
/// through the Transport, by the rules of the OriginPolicy.
class DavClient
{
public:
    explicit DavClient(const Account &account, const Bounds &bounds = {});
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
    /// @p listingOnly: the server is known to have none, so the listing comes straight away.
    Changes changes(const QUrl &bookUrl, const QByteArray &token, bool listingOnly = false);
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
    const QUrl &url() const { return m_transport.policy().url(); }

    /// Stops the calls under way after the requests in flight (any thread); they throw
    /// Cancelled.
    void cancel() { m_transport.cancel(); }
    /// Requests sent so far.
    int requestsSent() const { return m_transport.requestsSent(); }

    using Call = HttpCall;
    using Answer = HttpAnswer;

private:
    struct ChangesReading;
    Answer exchangeOne(const Call &call);
    /// Throws the matching failure for an answer that is not one of @p wanted.
    void expect(const Answer &answer, std::initializer_list<int> wanted) const;
    /// The member path of @p href answered at @p base, or nothing for one outside the book.
    std::optional<QString> member(const QUrl &collection, const QUrl &base,
                                  const QString &href) const;
    bool sameOrigin(const QUrl &address) const { return m_transport.policy().sameOrigin(address); }
    enum class Round
    {
        Refused, ///< not answered with a report; Changes::noSyncCollection says why
        Done,
        More, ///< cut short by the server: ask again from the token it gave
    };
    /// One sync-collection report from @p from into @p out.
    Round syncCollectionRound(const QUrl &book, const QByteArray &from, Changes &out,
                              ChangesReading &reading);
    void readMultiget(const QUrl &book, const QStringList &hrefs, const QList<QByteArray> &etags,
                      qsizetype first, qsizetype count, Answer &a, FetchResult &out,
                      const std::shared_ptr<CardSpool> &spool);
    QList<WriteResult> write(const QList<Call> &calls, const QStringList &hrefs,
                             const std::function<void(const WriteResult &)> &answered);
    void gather(const QUrl &at, const davxml::MultiStatus &ms, QList<QUrl> &principals,
                QList<QUrl> &homes) const;

    Bounds m_bounds;
    Transport m_transport;
    QList<QUrl> m_homes;
};

/// The hex SHA-256 of a certificate in the form the window shows: "AB:CD:…".
QByteArray fingerprintText(const QByteArray &sha256);

} // namespace cardsync
