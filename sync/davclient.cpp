// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/davclient.h"

#include "sync/syncfailure.h"
#include "sync/textblock.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace cardsync {
namespace {

using Kind = SyncFailure::Kind;

// A trailing slash decides how relative hrefs resolve: "teloria/" against /dav/home gives
// /dav/teloria/, against /dav/home/ it gives /dav/home/teloria/. It also lets addresses of one
// collection, written with and without the slash, compare equal. An address that has the slash
// comes back unchanged.
QUrl withSlash(QUrl address)
{
    if (!address.path().endsWith(QLatin1Char('/')))
        address.setPath(address.path() + QLatin1Char('/'));
    return address;
}

// For error texts: the user name and password are taken out of the address, so that neither
// reaches a message.
QString shown(const QUrl &address)
{
    return address.toDisplayString(QUrl::RemoveUserInfo);
}

// Only the transport's share of the bounds. The card size and the batch size are applied in this
// class, and fetchParallel is given to the one exchange that uses it.
Transport::Limits limitsOf(const Bounds &bounds)
{
    Transport::Limits limits;
    limits.body = bounds.body;
    limits.redirects = bounds.redirects;
    limits.idleMs = bounds.idleMs;
    limits.answerMs = bounds.answerMs;
    limits.parallel = bounds.parallel;
    return limits;
}

// Ends the reading of an answer whose XML the parser faulted. Callers parse straight into their
// results, so the throw is also what keeps half-read results from being returned.
[[noreturn]] void unreadableAnswer(const QString &fault)
{
    throw SyncFailure(Kind::BadAnswer, QStringLiteral("Ответ сервера не удалось прочитать."),
                      fault);
}

} // namespace

// Two upper-case hex digits a byte, joined by colons: the bytes 0a ff give "0A:FF".
QByteArray fingerprintText(const QByteArray &sha256)
{
    return sha256.toHex(':').toUpper();
}

DavClient::DavClient(const Account &account, const Bounds &bounds)
    : m_bounds(bounds),
      m_transport(OriginPolicy(account.url, account.plainHttpAllowed, account.pinnedSha256),
                  account.user, account.password, limitsOf(bounds))
{
}

DavClient::~DavClient() = default;

// The href is a path on the account's origin and may hold percent escapes. TolerantMode keeps an
// escape as one, where the default mode would take "%20" as plain text and send "%2520".
QUrl DavClient::cardUrl(const QString &href) const
{
    QUrl address = m_transport.policy().origin();
    address.setPath(href, QUrl::TolerantMode);
    return address;
}

DavClient::Answer DavClient::exchangeOne(const Call &call)
{
    return m_transport.exchange({call}).constFirst();
}

// Returns only for a status in the wanted list, which is looked at first; any other throws, a 2xx
// not asked for included. With an empty list it throws for every status, which write() uses to
// turn a kept answer into its failure.
void DavClient::expect(const Answer &answer, std::initializer_list<int> wanted) const
{
    if (std::find(wanted.begin(), wanted.end(), answer.status) != wanted.end())
        return;
    if (answer.status == 401)
        throw SyncFailure(Kind::Unauthorized,
                          QStringLiteral("Неверное имя пользователя или пароль."));
    if (answer.status == 403)
        throw SyncFailure(Kind::Forbidden,
                          QStringLiteral("Сервер не разрешает этот доступ к адресной книге (%1).")
                              .arg(shown(answer.url)));
    // The address is put in last, so a percent escape in it is not taken for a place marker of the
    // text. The start of the body, at most 200 bytes with its white space evened out, goes into
    // the details.
    throw SyncFailure(Kind::ServerError,
                      QStringLiteral("Сервер адресной книги ответил ошибкой %1 на %2.")
                          .arg(answer.status)
                          .arg(shown(answer.url)),
                      QString::fromUtf8(answer.body.left(200)).simplified());
}

std::optional<QString> DavClient::member(const QUrl &collection, const QUrl &base,
                                         const QString &href) const
{
    return m_transport.policy().memberOf(collection, base, href);
}

// Adds to both lists what is not in them yet, so it can be called for one answer after another.
// Hrefs resolve against the address that answered. Homes get their slash before the comparison, so
// /home and /home/ count once.
void DavClient::gather(const QUrl &at, const davxml::MultiStatus &ms, QList<QUrl> &principals,
                       QList<QUrl> &homes) const
{
    // Only hrefs on the same origin are followed: the password goes nowhere else.
    for (const davxml::Response &r : ms.responses) {
        for (const QString &h : r.principal) {
            const QUrl u = at.resolved(QUrl(h));
            if (sameOrigin(u) && !principals.contains(u))
                principals << u;
        }
        for (const QString &h : r.home) {
            const QUrl u = withSlash(at.resolved(QUrl(h)));
            if (sameOrigin(u) && !homes.contains(u))
                homes << u;
        }
    }
}

// Goes from the account's address to the origin's well-known and root paths, then through
// principals to homes, each step taken only while the ones before gave nothing to go on with. The
// homes are then asked for their books. An empty list means that there are homes but no book in
// them; no home at all is a failure.
QList<AddressBook> DavClient::discover()
{
    QList<QUrl> principals;
    QList<QUrl> found;
    // Gives the address that answered, or an empty one when this place has nothing to tell, such
    // as a 404 or a server without PROPFIND (501): the search then goes on elsewhere. A 401 or
    // another 5xx throws, since a refused password or a failing server must not pass for "no
    // address book".
    auto propfind = [this](const QUrl &address, davxml::MultiStatus &ms) {
        const Answer a = exchangeOne({"PROPFIND", address, davxml::propfindDiscovery(), {}, "0"});
        if (a.status == 401 || (a.status >= 500 && a.status != 501))
            expect(a, {207});
        if (a.status != 207)
            return QUrl();
        if (const QString fault = davxml::parse(a.body, m_bounds.card, ms); !fault.isEmpty())
            unreadableAnswer(fault);
        return a.url;
    };
    const QUrl start = url();
    if (start.path() != QLatin1String("/")) {
        davxml::MultiStatus ms;
        const QUrl at = propfind(start, ms);
        if (!at.isEmpty()) {
            // An account address that is itself a book is the whole result, and m_homes stays as
            // it was. The href and the answering address are compared with slashes, as a server
            // may name the collection without one.
            for (const davxml::Response &r : ms.responses) {
                if (r.addressBook && withSlash(at.resolved(QUrl(r.href))) == withSlash(at))
                    return {{withSlash(at), r.displayName}};
            }
            gather(at, ms, principals, found);
        }
    }
    for (const char *path : {"/.well-known/carddav", "/"}) {
        // A principal is enough to stop here, even while no home is known.
        if (!principals.isEmpty() || !found.isEmpty())
            break;
        davxml::MultiStatus ms;
        QUrl address = m_transport.policy().origin();
        address.setPath(QString::fromLatin1(path));
        const QUrl at = propfind(address, ms);
        if (!at.isEmpty())
            gather(at, ms, principals, found);
    }
    for (const QUrl &principal : std::as_const(principals)) {
        if (!found.isEmpty())
            break;
        davxml::MultiStatus ms;
        const QUrl at = propfind(principal, ms);
        if (!at.isEmpty())
            gather(at, ms, principals, found);
    }
    if (found.isEmpty())
        throw SyncFailure(Kind::NoAddressBook,
                          QStringLiteral("На сервере %1 не найдено ни одной адресной книги.")
                              .arg(shown(m_transport.policy().origin())));
    // Kept before the books are listed, so the homes are known also when none of them holds a
    // book.
    m_homes = found;
    QList<AddressBook> books;
    for (const QUrl &home : std::as_const(found)) {
        // Depth 1 asks for the home and what lies directly in it; the home itself and plain
        // folders are dropped below, as they are not address books.
        const Answer a = exchangeOne({"PROPFIND", home, davxml::propfindBooks(), {}, "1"});
        expect(a, {207});
        davxml::MultiStatus ms;
        if (const QString fault = davxml::parse(a.body, m_bounds.card, ms); !fault.isEmpty())
            unreadableAnswer(fault);
        for (const davxml::Response &r : ms.responses) {
            const QUrl address = withSlash(a.url.resolved(QUrl(r.href)));
            if (r.addressBook && sameOrigin(address))
                books << AddressBook{address, r.displayName};
        }
    }
    return books;
}

// Tries a fixed name, then one with a random ending. Only a 405 leads on to the second name;
// another refusal, such as a 403, would meet it as well and ends the attempts. A 401 or 5xx is
// thrown as what it is rather than as "no address book".
AddressBook DavClient::createAddressBook(const QUrl &home, const QString &displayName)
{
    QStringList names{QStringLiteral("teloria/")};
    // The first eight characters of a UUID are hex digits without a hyphen, so the name looks like
    // teloria-1b2c3d4e/.
    names << QStringLiteral("teloria-") +
                 QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QLatin1Char('/');
    for (const QString &name : std::as_const(names)) {
        const QUrl address = withSlash(home).resolved(QUrl(name));
        const Answer a =
            exchangeOne({"MKCOL", address, davxml::mkcolAddressBook(displayName), {}, {}});
        if (a.status == 201)
            return {address, displayName};
        if (a.status == 405) // something is there already
            continue;
        if (a.status == 401 || a.status >= 500)
            expect(a, {201});
        break;
    }
    throw SyncFailure(Kind::NoAddressBook,
                      QStringLiteral("На сервере нет адресной книги, и создать адресную книгу "
                                     "«%1» он не позволяет.")
                          .arg(displayName));
}

namespace {

/// Whether a refused sync-collection report says the server has none, rather than that it
/// does not know the token: 501 and 405 always; 400, 403 and 415 on a first sync, which
/// gives no token to refuse, or without the valid-sync-token precondition. A 5xx is the
/// server's trouble of the moment (and Xandikos's answer to an unknown token).
bool hasNoSyncCollection(const HttpAnswer &a, const QByteArray &token)
{
    switch (a.status) {
    case 405:
    case 501:
        return true;
    case 400:
    case 403:
    case 415:
        return token.isEmpty() || !davxml::namesPrecondition(a.body, u"valid-sync-token");
    // A 404 or a 5xx, for example, lands here: changes() still lists the book this time, but does
    // not report that the server lacks sync-collection.
    default:
        return false;
    }
}

} // namespace

// Reads the whole book by PROPFIND, each response handled as the parser delivers it. The result is
// complete, so removed stays empty: a card that is gone shows only by its absence from members.
Changes DavClient::list(const QUrl &bookUrl)
{
    const QUrl book = withSlash(bookUrl);
    const Answer a = exchangeOne({"PROPFIND", book, davxml::propfindListing(), {}, "1"});
    expect(a, {207});
    Changes out;
    out.complete = true;
    // Paths are compared decoded, so a server that writes /my%20book/ and one that writes the
    // space otherwise both match.
    const QString root = book.path(QUrl::FullyDecoded);
    TextShelf shelf; // the hrefs and ETags as they are read
    davxml::MultiStatus ms;
    const QString fault = davxml::parse(a.body, m_bounds.card, ms, [&](davxml::Response &&r) {
        const QUrl address = a.url.resolved(QUrl(r.href));
        // The book's own entry carries the sync token from which a later changes() can go on.
        if (withSlash(address).path(QUrl::FullyDecoded) == root) {
            out.token = r.syncToken;
            return;
        }
        if (r.collection)
            return; // a folder inside the book holds no card of it
        const std::optional<QString> href = member(book, a.url, r.href);
        if (!href) {
            ++out.outside;
            return;
        }
        out.members << Member{shelf.keep(*href), shelf.keep(r.etag)};
    });
    if (!fault.isEmpty())
        unreadableAnswer(fault);
    return out;
}

// What the rounds of one changes() call share, so that a later round can correct what an earlier
// one said of the same card.
struct DavClient::ChangesReading
{
    // The indexes hold because members is only appended to while rounds run; entries are taken out
    // of it only after this map is emptied.
    QHash<QString, qsizetype> at; ///< href -> index in Changes::members
    QSet<QString> removed;
    TextShelf shelf; ///< the hrefs and ETags as they are read
};

// Asks for the changes since one token and merges them into out and reading. Refused means no 207
// came, and nothing was merged; More means the report was cut short and out.token says where to go
// on. A 401 throws, as a listing would be refused too.
DavClient::Round DavClient::syncCollectionRound(const QUrl &book, const QByteArray &from,
                                                Changes &out, ChangesReading &reading)
{
    const Answer a = exchangeOne({"REPORT", book, davxml::syncCollection(from), {}, "0"});
    if (a.status == 401)
        expect(a, {207});
    if (a.status != 207) {
        out.noSyncCollection = hasNoSyncCollection(a, from);
        return Round::Refused;
    }
    bool truncated = false;
    const QString root = book.path(QUrl::FullyDecoded);
    davxml::MultiStatus ms;
    const QString fault = davxml::parse(a.body, m_bounds.card, ms, [&](davxml::Response &&r) {
        const QUrl address = a.url.resolved(QUrl(r.href));
        if (withSlash(address).path(QUrl::FullyDecoded) == root) {
            // A 507 on the book itself marks a report cut short; the cards in it still count.
            truncated |= r.status == 507;
            return;
        }
        const std::optional<QString> href = member(book, a.url, r.href);
        if (!href) {
            out.outside += r.status != 404; // a removal outside the book concerns it not
            return;
        }
        // The last word on a card wins. Changed, then 404: it stays in members but is in removed,
        // and changes() filters it out at the end. 404, then changed: it leaves removed. Changed
        // twice: the known entry gets the newer ETag and no second entry is made.
        if (r.status == 404) {
            reading.removed.insert(*href);
        } else if (!r.collection) {
            reading.removed.remove(*href);
            const auto known = reading.at.constFind(*href);
            if (known != reading.at.constEnd()) {
                out.members[*known].etag = reading.shelf.keep(r.etag);
            } else {
                // One kept text serves as both the map's key and the member's href.
                const QString kept = reading.shelf.keep(*href);
                reading.at.insert(kept, out.members.size());
                out.members << Member{kept, reading.shelf.keep(r.etag)};
            }
        }
    });
    if (!fault.isEmpty())
        unreadableAnswer(fault);
    out.token = ms.syncToken;
    // Without a new token the next request would equal this one and bring the same answer, so the
    // reading ends here.
    const bool more = truncated && !ms.syncToken.isEmpty() && ms.syncToken != from;
    return more ? Round::More : Round::Done;
}

// Asks sync-collection round by round from the token and falls back to list() when a round is
// refused. With listingOnly the report is not tried, and noSyncCollection is set as if the server
// had none.
Changes DavClient::changes(const QUrl &bookUrl, const QByteArray &token, bool listingOnly)
{
    const QUrl book = withSlash(bookUrl);
    if (listingOnly) {
        Changes out = list(book);
        out.noSyncCollection = true;
        return out;
    }
    // An empty token asks for every card (RFC 6578's initial sync), which servers answer
    // far faster than a PROPFIND of the whole book.
    Changes out;
    out.complete = token.isEmpty();
    ChangesReading reading;
    QByteArray from = token;
    // A server may cut a long report short (507 on the book itself): ask on from there.
    for (int round = 0; round < 100; ++round) {
        const Round r = syncCollectionRound(book, from, out, reading);
        if (r == Round::Refused) {
            // A refused or stale token, or no such report: list it all.
            Changes listed = list(book);
            // list() starts a fresh result, so what was read before a refusal, even in earlier
            // rounds, is dropped. Only the finding about the report is carried over.
            listed.noSyncCollection = out.noSyncCollection;
            return listed;
        }
        if (r == Round::Done)
            break;
        from = out.token;
    }
    reading.at = {}; // before the freed pages are given back
    // A card removed after it changed is gone.
    out.members.removeIf([&reading](const Member &m) { return reading.removed.contains(m.href); });
    // For a first sync members is the whole book, and removals have nothing to refer to.
    if (!out.complete)
        out.removed = QStringList(reading.removed.begin(), reading.removed.end());
    giveBackFreedPages();
    return out;
}

// Sorts one multiget answer into out. Each asked href ends as a card, too large, missing or
// unreadable. first and count mark the batch within hrefs; out.cards must already have a place for
// every href.
void DavClient::readMultiget(const QUrl &book, const QStringList &hrefs,
                             const QList<QByteArray> &etags, qsizetype first, qsizetype count,
                             Answer &a, FetchResult &out, const std::shared_ptr<CardSpool> &spool)
{
    expect(a, {207});
    // Moved out, so the answer that stays in the exchange's list no longer holds the body.
    const QByteArray body = std::move(a.body);
    // The places of the asked hrefs, by the href and by its encoded path (a server may
    // write it either way).
    QHash<QString, qsizetype> place;
    for (qsizetype i = first; i < first + count; ++i) {
        place.insert(hrefs[i], i);
        // For /book/a b.vcf this adds the key /book/a%20b.vcf with the same place. Places count
        // through all of hrefs, while answered counts from the batch's start: with first = 50,
        // place 53 is answered[3].
        place.insert(QUrl(hrefs[i]).path(QUrl::FullyEncoded), i);
    }
    std::vector<bool> answered(std::size_t(count), false);
    std::vector<CardBytes *> texts;
    davxml::MultiStatus ms;
    const QString fault = davxml::parse(body, m_bounds.card, ms, [&](davxml::Response &&r) {
        const std::optional<QString> href = member(book, a.url, r.href);
        const qsizetype i = href ? place.value(*href, -1) : -1;
        if (i < 0)
            return; // a card not asked for
        answered[std::size_t(i - first)] = true;
        if (r.addressDataTooLarge) {
            out.tooLarge << hrefs[i];
        } else if (r.hasAddressData) {
            ServerCard &f = out.cards[i];
            f.href = hrefs[i];
            // Where the server sends no ETag or the same one, the caller's is used, so equal ETags
            // can share their bytes. A different one means the card changed since it was listed,
            // and the new ETag must go with the new bytes. etags may be shorter than hrefs.
            if (i < etags.size() && (r.etag.isEmpty() || etags[i] == r.etag))
                f.etag = etags[i];
            else
                f.etag = std::move(r.etag);
            f.bytes = std::move(r.addressData);
            // The pointer stays good until intoSpool() below because cards got its full size in
            // fetch() and is not resized while answers are read.
            texts.push_back(&out.cards[i].bytes);
        } else if (r.status == 404) {
            out.missing << hrefs[i];
        } else {
            out.unreadable << hrefs[i];
        }
    });
    if (!fault.isEmpty())
        unreadableAnswer(fault);
    // Not named in the answer: not known to be gone, so not taken for gone.
    for (qsizetype i = 0; i < count; ++i) {
        if (!answered[std::size_t(i)])
            out.unreadable << hrefs[first + i];
    }
    // The answer's cards in the spool, in one write.
    CardBytes::intoSpool(spool, texts);
    giveBackFreedPages();
}

// Fetches in batches and asks again, in halves, for each batch whose answer was too large. Cards
// that cannot be had are named in the result's other lists rather than thrown; a status other than
// 207 or unreadable XML ends the whole fetch.
FetchResult DavClient::fetch(const QUrl &bookUrl, const QStringList &hrefs,
                             const QList<QByteArray> &etags)
{
    const QUrl book = withSlash(bookUrl);
    FetchResult out;
    // The cards' bytes go to disk as each answer is read, not into memory.
    const std::shared_ptr<CardSpool> spool = CardSpool::make();
    // Each card goes into the place of its href, so that the cards come in the order
    // asked for and no list of them is made twice; places left empty go at the end.
    out.cards.resize(hrefs.size());
    struct Batch
    {
        qsizetype first; ///< the place of its first href in hrefs
        qsizetype count;
    };
    QList<Batch> batches;
    // With a batch of 100, 250 hrefs give the batches 0+100, 100+100 and 200+50. The batch size
    // must be above 0, or i would never advance.
    for (qsizetype i = 0; i < hrefs.size(); i += m_bounds.batch)
        batches << Batch{i, std::min<qsizetype>(m_bounds.batch, hrefs.size() - i)};
    while (!batches.isEmpty()) {
        // Every batch in one exchange, Bounds::fetchParallel in flight; each answer is read
        // into cards as it comes and its body let go, so that only the answers in flight are
        // held.
        QList<Call> calls;
        for (const Batch &batch : std::as_const(batches))
            calls << Call{
                "REPORT", book, davxml::multiget(hrefs.mid(batch.first, batch.count)), {}, {}};
        // Takes the batches out and leaves the list empty for the halves of the next pass. asked
        // has the order of calls, so answer b belongs to asked[b].
        const QList<Batch> asked = std::exchange(batches, {});
        const QList<Answer> answers = m_transport.exchange(
            calls, true,
            [&](int b, Answer &a) {
                if (!a.tooLarge) // split once all are in
                    readMultiget(book, hrefs, etags, asked[b].first, asked[b].count, a, out, spool);
            },
            m_bounds.fetchParallel);
        for (qsizetype b = 0; b < answers.size(); ++b) {
            if (!answers[b].tooLarge)
                continue;
            const Batch &batch = asked[b];
            // A single card cannot be split, which also ends the halving: 7 hrefs from place 10
            // become 10+3 and 13+4, and so on down to one.
            if (batch.count == 1) {
                out.tooLarge << hrefs[batch.first];
            } else {
                batches << Batch{batch.first, batch.count / 2};
                batches << Batch{batch.first + batch.count / 2, batch.count - batch.count / 2};
            }
        }
    }
    // A place gets its href only together with its card's bytes, so an empty href marks a card
    // that did not come.
    out.cards.removeIf([](const ServerCard &f) { return f.href.isEmpty(); });
    return out;
}
// Sends all the calls and gives one result for each, in the order of the calls. Refusals such as a
// 412 are results for the caller to judge. A 401 or 5xx is held back until the exchange is over
// and then thrown, so the writes that went through have been reported through answered by then.
QList<WriteResult> DavClient::write(const QList<Call> &calls, const QStringList &hrefs,
                                    const std::function<void(const WriteResult &)> &answered)
{
    QList<WriteResult> results(calls.size());
    std::optional<Answer> serverError;
    m_transport.exchange(calls, false, [&](int i, const Answer &a) {
        results[i] = WriteResult{hrefs[i], a.status, a.etag};
        if (a.status == 401 || a.status >= 500) {
            // The first such answer to arrive is the one thrown; none of them is reported through
            // answered.
            if (!serverError)
                serverError = a;
            return;
        }
        if (answered)
            answered(results[i]);
    });
    if (serverError)
        expect(*serverError, {});
    return results;
}

// Each PUT is conditional, so a card changed on the server meanwhile is not overwritten.
QList<WriteResult> DavClient::upload(const QList<Upload> &uploads,
                                     const std::function<void(const WriteResult &)> &answered)
{
    QList<Call> calls;
    QStringList hrefs;
    for (const Upload &u : uploads) {
        Call c{"PUT", cardUrl(u.href), u.card, {{"Content-Type", "text/vcard; charset=utf-8"}}, {}};
        // No ETag means a new card: "If-None-Match: *" has the server refuse (412) when something
        // is already at that address. With an ETag, If-Match lets the write through only while the
        // server's card is still that version.
        if (u.ifMatch.isEmpty())
            c.headers.append(std::pair<QByteArray, QByteArray>("If-None-Match", "*"));
        else
            c.headers.append(std::pair<QByteArray, QByteArray>("If-Match", u.ifMatch));
        calls << c;
        hrefs << u.href;
    }
    return write(calls, hrefs, answered);
}

QList<WriteResult> DavClient::remove(const QList<Member> &cards,
                                     const std::function<void(const WriteResult &)> &answered)
{
    QList<Call> calls;
    QStringList hrefs;
    for (const Member &m : cards) {
        Call c{"DELETE", cardUrl(m.href), {}, {}, {}};
        // With an ETag only that version is deleted; without one the DELETE carries no condition
        // and takes whatever is there.
        if (!m.etag.isEmpty())
            c.headers.append(std::pair<QByteArray, QByteArray>("If-Match", m.etag));
        calls << c;
        hrefs << m.href;
    }
    return write(calls, hrefs, answered);
}

} // namespace cardsync
