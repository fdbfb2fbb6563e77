// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/davclient.h"

#include "sync/syncfailure.h"
#include "sync/textblock.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace cardsync {
namespace {

using Kind = SyncFailure::Kind;

const QByteArray kXml = "application/xml; charset=utf-8";

QUrl originOf(const QUrl &address)
{
    QUrl o;
    o.setScheme(address.scheme().toLower());
    o.setHost(address.host().toLower());
    o.setPort(address.port(address.scheme().toLower() == QLatin1String("https") ? 443 : 80));
    o.setPath(QStringLiteral("/"));
    return o;
}

QUrl withSlash(QUrl address)
{
    if (!address.path().endsWith(QLatin1Char('/')))
        address.setPath(address.path() + QLatin1Char('/'));
    return address;
}

QString shown(const QUrl &address)
{
    return address.toDisplayString(QUrl::RemoveUserInfo);
}

/// True for a name or address of this machine itself, which nothing on the network sees.
bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QByteArray digestOf(const QSslCertificate &certificate)
{
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
}

} // namespace

QByteArray fingerprintText(const QByteArray &sha256)
{
    return sha256.toHex(':').toUpper();
}

DavClient::DavClient(Account account, const Bounds &bounds)
    : m_account(std::move(account)), m_bounds(bounds),
      m_manager(std::make_unique<QNetworkAccessManager>())
{
    if (m_account.url.path().isEmpty())
        m_account.url.setPath(QStringLiteral("/"));
    m_origin = originOf(m_account.url);
    // Redirects are ours to judge, and so is the password: nothing is kept between calls.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

DavClient::~DavClient() = default;

bool DavClient::sameOrigin(const QUrl &address) const
{
    return originOf(address) == m_origin;
}

QUrl DavClient::cardUrl(const QString &href) const
{
    QUrl address = m_origin;
    address.setPath(href, QUrl::TolerantMode);
    return address;
}

DavClient::Answer DavClient::exchangeOne(const Call &call)
{
    return exchange({call}).constFirst();
}

QList<DavClient::Answer>
DavClient::exchange(const QList<Call> &calls, bool tolerateTooLarge,
                    const std::function<void(int, Answer &)> &answered, int parallel)
{
    const int atOnce = parallel > 0 ? parallel : m_bounds.parallel;
    QList<Answer> answers(calls.size());
    std::optional<SyncFailure> failure;
    int next = 0;
    int inFlight = 0;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(m_bounds.idleMs);
    QTimer poll;
    poll.setInterval(50);
    QList<QNetworkReply *> replies;

    auto fail = [&](SyncFailure f) {
        if (!failure)
            failure = std::move(f);
    };
    std::function<void(int, const Call &, int)> launch;
    launch = [&](int index, const Call &call, int hops) {
        if (!m_account.plainHttpAllowed && call.url.scheme() == QLatin1String("http") &&
            !isLoopback(call.url.host())) {
            fail(SyncFailure(Kind::PlainHttp,
                             QStringLiteral("Адрес %1 не защищён (http): пароль и книга "
                                            "пошли бы по сети открытыми. Без вашего согласия "
                                            "запрос не отправлен.")
                                 .arg(shown(call.url))));
            return;
        }
        QNetworkRequest request(call.url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                             QNetworkRequest::Manual);
        request.setRawHeader("User-Agent", "Teloria");
        for (const auto &[name, value] : call.headers)
            request.setRawHeader(name, value);
        if (!call.depth.isEmpty())
            request.setRawHeader("Depth", call.depth);
        if (!call.body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setRawHeader("Content-Type", kXml);
        // The password only ever to the account's own origin.
        if (sameOrigin(call.url) && !m_account.user.isEmpty())
            request.setRawHeader(
                "Authorization",
                "Basic " +
                    (m_account.user + QLatin1Char(':') + m_account.password).toUtf8().toBase64());
        QNetworkReply *reply = m_manager->sendCustomRequest(request, call.method, call.body);
        reply->setProperty("write", call.method == "PUT" || call.method == "DELETE");
        ++m_requests;
        ++inFlight;
        replies << reply;
        auto tooLarge = std::make_shared<bool>(false);
        auto timedOut = std::make_shared<bool>(false);
        const auto touch = [&idle] { idle.start(); };
        QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, touch);
        // The body is taken as it comes, so that Qt's buffer of it stays small and only
        // one copy is held: an answer of known length is read into room made for it.
        auto body = std::make_shared<QByteArray>();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply, body] {
            if (body->isEmpty()) {
                const qint64 length =
                    reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                if (length > 0 && length <= m_bounds.body)
                    body->reserve(qsizetype(length));
            }
            // Straight into the body: readAll() would grow an array of its own first.
            const qint64 available = reply->bytesAvailable();
            if (available <= 0 || body->size() + available > m_bounds.body)
                return;
            const qsizetype at = body->size();
            // Room for exactly what came (an array's own growth would double it); half as
            // much again when more comes after.
            if (at + available > body->capacity())
                body->reserve(at + qsizetype(available) + at / 2);
            body->resize(at + qsizetype(available));
            const qint64 got = reply->read(body->data() + at, available);
            body->resize(at + qsizetype(std::max<qint64>(got, 0)));
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [this, reply, tooLarge, &idle](qint64 received, qint64 total) {
                             idle.start();
                             if (received > m_bounds.body || total > m_bounds.body) {
                                 *tooLarge = true;
                                 reply->abort();
                             }
                         });
        QObject::connect(&idle, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        QObject::connect(
            reply, &QNetworkReply::sslErrors, reply,
            [this, reply, &fail](const QList<QSslError> &errors) {
                QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
                if (certificate.isNull() && !errors.isEmpty())
                    certificate = errors.first().certificate();
                const QByteArray digest = digestOf(certificate);
                if (!m_account.pinnedSha256.isEmpty() && digest == m_account.pinnedSha256) {
                    reply->ignoreSslErrors(errors);
                    return;
                }
                QStringList texts;
                for (const QSslError &e : errors)
                    texts << e.errorString();
                if (!m_account.pinnedSha256.isEmpty())
                    fail(SyncFailure(Kind::PinChanged,
                                     QStringLiteral("Сертификат сервера изменился: "
                                                    "это не тот сертификат, "
                                                    "которому вы доверились."),
                                     texts.join(QLatin1Char('\n')), fingerprintText(digest)));
                else
                    fail(SyncFailure(Kind::Untrusted,
                                     QStringLiteral("Сертификат сервера не прошёл "
                                                    "проверку."),
                                     texts.join(QLatin1Char('\n')), fingerprintText(digest)));
            });
        QObject::connect(reply, &QNetworkReply::encrypted, reply, [this, reply, &fail] {
            const QByteArray digest = digestOf(reply->sslConfiguration().peerCertificate());
            if (!m_account.pinnedSha256.isEmpty() && digest != m_account.pinnedSha256) {
                fail(SyncFailure(Kind::PinChanged,
                                 QStringLiteral("Сертификат сервера изменился: это не тот "
                                                "сертификат, которому вы доверились."),
                                 {}, fingerprintText(digest)));
                reply->abort();
            }
        });
        QObject::connect(
            reply, &QNetworkReply::finished, &loop,
            [&, reply, index, call, hops, tooLarge, timedOut, body] {
                --inFlight;
                replies.removeOne(reply);
                reply->deleteLater();
                const QVariant statusAttribute =
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (*tooLarge) {
                    if (!tolerateTooLarge)
                        fail(SyncFailure(Kind::TooLarge,
                                         QStringLiteral("Ответ сервера больше допустимых %1 МБ.")
                                             .arg(m_bounds.body / (qsizetype(1024) * 1024))));
                    answers[index].tooLarge = true;
                    answers[index].url = call.url;
                } else if (*timedOut) {
                    fail(SyncFailure(Kind::Timeout,
                                     QStringLiteral("Сервер адресной книги не отвечает %1 с.")
                                         .arg(m_bounds.idleMs / 1000),
                                     reply->errorString()));
                } else if (!statusAttribute.isValid()) {
                    fail(SyncFailure(Kind::Unreachable,
                                     QStringLiteral("Нет связи с сервером адресной книги."),
                                     reply->errorString()));
                } else {
                    const int status = statusAttribute.toInt();
                    const QByteArray location = reply->rawHeader("Location");
                    if (status >= 300 && status < 400 && status != 304 && !location.isEmpty()) {
                        const QUrl target = call.url.resolved(QUrl::fromEncoded(location));
                        const bool upgrade =
                            call.url.scheme() == QLatin1String("http") &&
                            target.scheme() == QLatin1String("https") &&
                            call.url.host().compare(target.host(), Qt::CaseInsensitive) == 0 &&
                            sameOrigin(call.url);
                        if (hops >= m_bounds.redirects) {
                            fail(SyncFailure(Kind::ServerError,
                                             QStringLiteral("Сервер перенаправляет запрос "
                                                            "слишком много раз.")));
                        } else if (!target.isValid() || (!sameOrigin(target) && !upgrade)) {
                            fail(SyncFailure(Kind::ForeignRedirect,
                                             QStringLiteral("Сервер перенаправил запрос на "
                                                            "другой адрес (%1); запрос туда "
                                                            "не отправлен, пароль тоже.")
                                                 .arg(shown(target))));
                        } else if (!failure) {
                            if (upgrade) {
                                // From now on the password goes to https only.
                                m_origin = originOf(target);
                                m_account.url.setScheme(QStringLiteral("https"));
                                m_account.url.setPort(target.port());
                            }
                            Call again = call;
                            again.url = target;
                            launch(index, again, hops + 1);
                            return;
                        }
                    } else {
                        Answer &a = answers[index];
                        a.status = status;
                        a.body = std::move(*body);
                        a.body.append(reply->readAll());
                        a.etag = reply->rawHeader("ETag");
                        a.url = call.url;
                        if (answered) {
                            try {
                                answered(index, a);
                            } catch (const SyncFailure &f) {
                                fail(f); // nothing more is sent
                            }
                        }
                    }
                }
                if (onAnswer)
                    onAnswer();
                while (!failure && next < calls.size() && inFlight < atOnce) {
                    const int i = next++;
                    launch(i, calls[i], 0);
                }
                if (inFlight == 0)
                    loop.quit();
            });
    };

    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!m_cancelled)
            return;
        fail(SyncFailure(Kind::Cancelled, QStringLiteral("Синхронизация отменена.")));
        // Reads stop at once; a write in flight is waited for, so that what the server did
        // with it is known.
        for (QNetworkReply *r : std::as_const(replies)) {
            if (!r->property("write").toBool())
                r->abort();
        }
    });
    while (!failure && next < calls.size() && inFlight < atOnce) {
        const int i = next++;
        launch(i, calls[i], 0);
    }
    if (inFlight > 0) {
        idle.start();
        poll.start();
        loop.exec();
    }
    if (failure)
        throw SyncFailure(*failure);
    return answers;
}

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
    throw SyncFailure(Kind::ServerError,
                      QStringLiteral("Сервер адресной книги ответил ошибкой %1 на %2.")
                          .arg(answer.status)
                          .arg(shown(answer.url)),
                      QString::fromUtf8(answer.body.left(200)).simplified());
}

QString DavClient::member(const QUrl &collection, const QUrl &base, const QString &href) const
{
    const QUrl resolved = base.resolved(QUrl(href, QUrl::StrictMode));
    const QString path = resolved.path(QUrl::FullyDecoded);
    const QString root = collection.path(QUrl::FullyDecoded);
    const QString name = path.mid(root.size());
    if (!resolved.isValid() || !sameOrigin(resolved) || !path.startsWith(root) || name.isEmpty() ||
        name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..") || name.contains(QChar(0)) || resolved.hasQuery() ||
        resolved.hasFragment())
        throw SyncFailure(
            Kind::OutsideHref,
            QStringLiteral("Сервер назвал карточку вне адресной книги: %1.").arg(href.left(200)));
    return resolved.path(QUrl::FullyEncoded);
}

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

QList<AddressBook> DavClient::discover()
{
    QList<QUrl> principals;
    QList<QUrl> found;
    auto propfind = [this](const QUrl &address, davxml::MultiStatus &ms) {
        const Answer a = exchangeOne({"PROPFIND", address, davxml::propfindDiscovery(), {}, "0"});
        if (a.status == 401 || (a.status >= 500 && a.status != 501))
            expect(a, {207});
        if (a.status != 207)
            return QUrl();
        if (const QString fault = davxml::parse(a.body, m_bounds.card, ms); !fault.isEmpty())
            throw SyncFailure(Kind::BadAnswer,
                              QStringLiteral("Ответ сервера не удалось прочитать."), fault);
        return a.url;
    };
    const QUrl start = m_account.url;
    if (start.path() != QLatin1String("/")) {
        davxml::MultiStatus ms;
        const QUrl at = propfind(start, ms);
        if (!at.isEmpty()) {
            for (const davxml::Response &r : ms.responses) {
                if (r.addressBook && withSlash(at.resolved(QUrl(r.href))) == withSlash(at))
                    return {{withSlash(at), r.displayName}};
            }
            gather(at, ms, principals, found);
        }
    }
    for (const char *path : {"/.well-known/carddav", "/"}) {
        if (!principals.isEmpty() || !found.isEmpty())
            break;
        davxml::MultiStatus ms;
        QUrl address = m_origin;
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
                              .arg(shown(m_origin)));
    m_homes = found;
    QList<AddressBook> books;
    for (const QUrl &home : std::as_const(found)) {
        const Answer a = exchangeOne({"PROPFIND", home, davxml::propfindBooks(), {}, "1"});
        expect(a, {207});
        davxml::MultiStatus ms;
        if (const QString fault = davxml::parse(a.body, m_bounds.card, ms); !fault.isEmpty())
            throw SyncFailure(Kind::BadAnswer,
                              QStringLiteral("Ответ сервера не удалось прочитать."), fault);
        for (const davxml::Response &r : ms.responses) {
            const QUrl address = withSlash(a.url.resolved(QUrl(r.href)));
            if (r.addressBook && sameOrigin(address))
                books << AddressBook{address, r.displayName};
        }
    }
    return books;
}

AddressBook DavClient::createAddressBook(const QUrl &home, const QString &displayName)
{
    QStringList names{QStringLiteral("teloria/")};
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

Changes DavClient::list(const QUrl &bookUrl)
{
    const QUrl book = withSlash(bookUrl);
    const Answer a = exchangeOne({"PROPFIND", book, davxml::propfindListing(), {}, "1"});
    expect(a, {207});
    Changes out;
    out.complete = true;
    const QString root = book.path(QUrl::FullyDecoded);
    TextShelf shelf; // the hrefs and ETags as they are read
    davxml::MultiStatus ms;
    const QString fault = davxml::parse(a.body, m_bounds.card, ms, [&](davxml::Response &&r) {
        const QUrl address = a.url.resolved(QUrl(r.href));
        if (withSlash(address).path(QUrl::FullyDecoded) == root) {
            out.token = r.syncToken;
            return;
        }
        if (r.collection)
            return; // a folder inside the book holds no card of it
        out.members << Member{shelf.keep(member(book, a.url, r.href)), shelf.keep(r.etag)};
    });
    if (!fault.isEmpty())
        throw SyncFailure(Kind::BadAnswer, QStringLiteral("Ответ сервера не удалось прочитать."),
                          fault);
    return out;
}

Changes DavClient::changes(const QUrl &bookUrl, const QByteArray &token)
{
    const QUrl book = withSlash(bookUrl);
    // An empty token asks for every card (RFC 6578's initial sync), which servers answer
    // far faster than a PROPFIND of the whole book.
    Changes out;
    out.complete = token.isEmpty();
    QHash<QString, qsizetype> at; // href -> index in out.members
    QSet<QString> removed;
    TextShelf shelf; // the hrefs and ETags as they are read
    QByteArray from = token;
    // A server may cut a long report short (507 on the book itself): ask on from there.
    for (int round = 0; round < 100; ++round) {
        const Answer a = exchangeOne({"REPORT", book, davxml::syncCollection(from), {}, "0"});
        if (a.status == 401)
            expect(a, {207});
        if (a.status != 207)
            return list(book); // a refused or stale token, or no such report: list it all
        bool truncated = false;
        const QString root = book.path(QUrl::FullyDecoded);
        davxml::MultiStatus ms;
        const QString fault =
            davxml::parse(a.body, m_bounds.card, ms, [&](davxml::Response &&r) {
                const QUrl address = a.url.resolved(QUrl(r.href));
                if (withSlash(address).path(QUrl::FullyDecoded) == root) {
                    truncated |= r.status == 507;
                    return;
                }
                const QString href = member(book, a.url, r.href);
                if (r.status == 404) {
                    removed.insert(href);
                } else if (!r.collection) {
                    removed.remove(href);
                    const auto known = at.constFind(href);
                    if (known != at.constEnd()) {
                        out.members[*known].etag = shelf.keep(r.etag);
                    } else {
                        const QString kept = shelf.keep(href);
                        at.insert(kept, out.members.size());
                        out.members << Member{kept, shelf.keep(r.etag)};
                    }
                }
            });
        if (!fault.isEmpty())
            throw SyncFailure(Kind::BadAnswer,
                              QStringLiteral("Ответ сервера не удалось прочитать."), fault);
        out.token = ms.syncToken;
        if (!truncated || ms.syncToken.isEmpty() || ms.syncToken == from)
            break;
        from = ms.syncToken;
    }
    at = {}; // before the freed pages are given back
    // A card removed after it changed is gone.
    out.members.removeIf([&removed](const Member &m) { return removed.contains(m.href); });
    if (!out.complete)
        out.removed = QStringList(removed.begin(), removed.end());
    giveBackFreedPages();
    return out;
}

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
    for (qsizetype i = 0; i < hrefs.size(); i += m_bounds.batch)
        batches << Batch{i, std::min<qsizetype>(m_bounds.batch, hrefs.size() - i)};
    while (!batches.isEmpty()) {
        // Every batch in one exchange, Bounds::fetchParallel in flight; each answer is read
        // into cards as it comes and its body let go, so that only the answers in flight are
        // held.
        QList<Call> calls;
        for (const Batch &batch : std::as_const(batches))
            calls << Call{"REPORT", book, davxml::multiget(hrefs.mid(batch.first, batch.count)),
                          {}, {}};
        const QList<Batch> asked = std::exchange(batches, {});
        const QList<Answer> answers = exchange(calls, true, [&](int b, Answer &a) {
            if (a.tooLarge)
                return; // split once all are in
            expect(a, {207});
            const QByteArray body = std::move(a.body);
            // The places of the asked hrefs, by the href and by its encoded path (a server
            // may write it either way).
            QHash<QString, qsizetype> place;
            for (qsizetype i = asked[b].first; i < asked[b].first + asked[b].count; ++i) {
                place.insert(hrefs[i], i);
                place.insert(QUrl(hrefs[i]).path(QUrl::FullyEncoded), i);
            }
            std::vector<bool> answered(std::size_t(asked[b].count), false);
            std::vector<CardBytes *> texts;
            davxml::MultiStatus ms;
            const QString fault =
                davxml::parse(body, m_bounds.card, ms, [&](davxml::Response &&r) {
                    const qsizetype i = place.value(member(book, a.url, r.href), -1);
                    if (i < 0)
                        return; // a card not asked for
                    answered[std::size_t(i - asked[b].first)] = true;
                    if (r.addressDataTooLarge) {
                        out.tooLarge << hrefs[i];
                    } else if (r.hasAddressData) {
                        Fetched &f = out.cards[i];
                        f.href = hrefs[i];
                        if (i < etags.size() && (r.etag.isEmpty() || etags[i] == r.etag))
                            f.etag = etags[i];
                        else
                            f.etag = std::move(r.etag);
                        f.bytes = std::move(r.addressData);
                        texts.push_back(&out.cards[i].bytes);
                    } else {
                        out.missing << hrefs[i];
                    }
                });
            if (!fault.isEmpty())
                throw SyncFailure(Kind::BadAnswer,
                                  QStringLiteral("Ответ сервера не удалось прочитать."), fault);
            for (qsizetype i = 0; i < asked[b].count; ++i) {
                if (!answered[std::size_t(i)])
                    out.missing << hrefs[asked[b].first + i];
            }
            // The answer's cards in the spool, in one write.
            CardBytes::intoSpool(spool, texts);
            giveBackFreedPages();
        }, m_bounds.fetchParallel);
        for (qsizetype b = 0; b < answers.size(); ++b) {
            if (!answers[b].tooLarge)
                continue;
            const Batch &batch = asked[b];
            if (batch.count == 1) {
                out.tooLarge << hrefs[batch.first];
            } else {
                batches << Batch{batch.first, batch.count / 2};
                batches << Batch{batch.first + batch.count / 2, batch.count - batch.count / 2};
            }
        }
    }
    out.cards.removeIf([](const Fetched &f) { return f.href.isEmpty(); });
    return out;
}

QList<WriteResult> DavClient::write(const QList<Call> &calls, const QStringList &hrefs,
                                    const std::function<void(const WriteResult &)> &answered)
{
    QList<WriteResult> results(calls.size());
    std::optional<Answer> serverError;
    exchange(calls, false, [&](int i, const Answer &a) {
        results[i] = WriteResult{hrefs[i], a.status, a.etag};
        if (a.status == 401 || a.status >= 500) {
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

QList<WriteResult> DavClient::upload(const QList<Upload> &uploads,
                                     const std::function<void(const WriteResult &)> &answered)
{
    QList<Call> calls;
    QStringList hrefs;
    for (const Upload &u : uploads) {
        Call c{"PUT", cardUrl(u.href), u.card, {{"Content-Type", "text/vcard; charset=utf-8"}}, {}};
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
        if (!m.etag.isEmpty())
            c.headers.append(std::pair<QByteArray, QByteArray>("If-Match", m.etag));
        calls << c;
        hrefs << m.href;
    }
    return write(calls, hrefs, answered);
}

} // namespace cardsync
