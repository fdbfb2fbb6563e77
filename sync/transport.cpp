// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/transport.h"

#include "sync/syncfailure.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

namespace cardsync {

/// A call made in the thread of its object, asked for from any thread by name (a posted
/// call event), so that the one who asks makes nothing.
class LaterCall : public QObject
{
    Q_OBJECT
public:
    explicit LaterCall(std::function<void()> call) : m_call(std::move(call)) {}
    /// Has the call made on the object's thread's next turn.
    void post() { QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection); }

private Q_SLOTS:
    void run() { m_call(); }

private:
    std::function<void()> m_call;
};

namespace {

using Kind = SyncFailure::Kind;

const QByteArray kXml = "application/xml; charset=utf-8";
/// What Qt may hold of an answer before we read it: the socket is not read further until
/// we have taken it, so that a server sending without end fills no memory but the body's.
/// Without it Qt reads on as fast as the server sends and tells of the bytes only once the
/// signals queued for them are all handled: a fast server is never told of, and its
/// answer piles up unread (5 GB sent, 5.4 GB held).
constexpr qint64 kReadBuffer = qint64(256) * 1024;

QString shown(const QUrl &address)
{
    return address.toDisplayString(QUrl::RemoveUserInfo);
}

QByteArray digestOf(const QSslCertificate &certificate)
{
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
}

QByteArray fingerprintOf(const QByteArray &sha256)
{
    return sha256.toHex(':').toUpper();
}

/// The request target as the request line names it, which a Digest answer signs.
QByteArray requestTarget(const QUrl &url)
{
    const QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    return target.isEmpty() ? QByteArray("/") : target;
}

SyncFailure certificateFailure(CertificateVerdict verdict, const QString &texts,
                               const QByteArray &digest)
{
    if (verdict == CertificateVerdict::PinChanged)
        return SyncFailure(Kind::PinChanged,
                           QStringLiteral("Сертификат сервера изменился: это не тот "
                                          "сертификат, которому вы доверились."),
                           texts, fingerprintOf(digest));
    return SyncFailure(Kind::Untrusted, QStringLiteral("Сертификат сервера не прошёл проверку."),
                       texts, fingerprintOf(digest));
}

/// How a request on the wire ended, when not with an answer.
enum class Stop
{
    None,
    TooLarge, ///< more than the body's bound, with a length or without one
    Idle,     ///< nothing came or went for the idle time
    Deadline, ///< the whole answer was not in within its deadline
    Cancelled,
    Certificate,
};

/// One request on the wire: its answer's body read as it comes within the bound, its idle
/// timer and its deadline, the checks of the server's certificate. Tells @p landed once,
/// when the reply is finished.
class Flight : public QObject
{
public:
    Flight(QNetworkReply *reply, const Transport::Limits &limits, const OriginPolicy &policy,
           std::function<void(Flight &)> landed)
        : m_reply(reply), m_limits(limits), m_policy(policy), m_landed(std::move(landed))
    {
        reply->setReadBufferSize(kReadBuffer);
        // Qt starts a request with a body (every PROPFIND and REPORT) only on the next turn of
        // the event loop, and a size set before then never reaches its network thread: set
        // once more just after that start, before the first byte is read.
        m_setBuffer.post();
        m_idle.setSingleShot(true);
        m_deadline.setSingleShot(true);

        connect(&m_idle, &QTimer::timeout, this, [this] { stop(Stop::Idle); });
        connect(&m_deadline, &QTimer::timeout, this, [this] { stop(Stop::Deadline); });
        connect(reply, &QNetworkReply::metaDataChanged, this, &Flight::checkLength);
        connect(reply, &QNetworkReply::readyRead, this, &Flight::read);
        connect(reply, &QNetworkReply::uploadProgress, this, [this] { m_idle.start(); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this] { m_idle.start(); });
        connect(reply, &QNetworkReply::sslErrors, this, &Flight::checkRefused);
        connect(reply, &QNetworkReply::encrypted, this, &Flight::checkAccepted);
        connect(reply, &QNetworkReply::finished, this, &Flight::finish);
        m_idle.start(m_limits.idleMs);
        m_deadline.start(m_limits.answerMs);
    }

    QNetworkReply *reply() const { return m_reply; }

    Stop stopped() const { return m_stop; }
    QByteArray takeBody() { return std::move(m_body); }
    const std::optional<SyncFailure> &certificate() const { return m_certificate; }

    /// Ends the request without its answer; the first reason is kept.
    void stop(Stop why)
    {
        if (m_stop == Stop::None)
            m_stop = why;
        m_reply->abort();
    }

private:
    void checkLength()
    {
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > m_limits.body)
            stop(Stop::TooLarge);
        else if (length > 0 && m_body.isEmpty())
            m_body.reserve(qsizetype(length));
    }

    /// Straight into the body: readAll() would grow an array of its own first.
    void read()
    {
        m_idle.start();
        for (qint64 available = m_reply->bytesAvailable(); available > 0;
             available = m_reply->bytesAvailable()) {
            const qsizetype at = m_body.size();
            if (at + available > m_limits.body) {
                stop(Stop::TooLarge);
                return;
            }
            // Room for exactly what came (an array's own growth would double it); half as
            // much again when more comes after.
            if (at + available > m_body.capacity())
                m_body.reserve(at + qsizetype(available) + at / 2);
            m_body.resize(at + qsizetype(available));
            const qint64 got = m_reply->read(m_body.data() + at, available);
            m_body.resize(at + qsizetype(std::max<qint64>(got, 0)));
            if (got <= 0)
                return;
        }
    }

    void checkRefused(const QList<QSslError> &errors)
    {
        QSslCertificate peer = m_reply->sslConfiguration().peerCertificate();
        if (peer.isNull() && !errors.isEmpty())
            peer = errors.first().certificate();
        const QByteArray digest = digestOf(peer);
        const CertificateVerdict verdict = m_policy.refusedCertificate(digest);
        if (verdict == CertificateVerdict::Accept) {
            m_reply->ignoreSslErrors(errors);
            return;
        }
        QStringList texts;
        for (const QSslError &e : errors)
            texts << e.errorString();
        m_certificate = certificateFailure(verdict, texts.join(QLatin1Char('\n')), digest);
        stop(Stop::Certificate);
    }

    void checkAccepted()
    {
        const QByteArray digest = digestOf(m_reply->sslConfiguration().peerCertificate());
        const CertificateVerdict verdict = m_policy.acceptedCertificate(digest);
        if (verdict == CertificateVerdict::Accept)
            return;
        m_certificate = certificateFailure(verdict, {}, digest);
        stop(Stop::Certificate);
    }

    void finish()
    {
        m_idle.stop();
        m_deadline.stop();
        if (m_stop == Stop::None)
            read();
        m_landed(*this);
    }

    QNetworkReply *m_reply;
    LaterCall m_setBuffer{[this] { m_reply->setReadBufferSize(kReadBuffer); }};
    const Transport::Limits &m_limits;
    const OriginPolicy &m_policy;
    std::function<void(Flight &)> m_landed;
    QTimer m_idle;
    QTimer m_deadline;
    QByteArray m_body;
    Stop m_stop = Stop::None;
    std::optional<SyncFailure> m_certificate;
};

} // namespace

/// One exchange(): the calls not yet sent, those in flight, the answers and the first
/// failure, with the event loop that waits for them.
class Exchange
{
public:
    Exchange(Transport &transport, const QList<HttpCall> &calls, bool tolerateTooLarge,
             const std::function<void(int, HttpAnswer &)> &answered, int atOnce)
        : m_t(transport), m_calls(calls), m_tolerateTooLarge(tolerateTooLarge),
          m_answered(answered), m_atOnce(atOnce), m_answers(calls.size())
    {
    }

    QList<HttpAnswer> run()
    {
        if (m_t.m_cancelled)
            fail(cancelled());
        Exchange *outer = std::exchange(m_t.m_running, this);
        fillUp();
        if (m_inFlight > 0)
            m_loop.exec();
        m_t.m_running = outer;
        if (m_failure)
            throw SyncFailure(*m_failure);
        return std::move(m_answers);
    }

    /// Reads stop at once; a write in flight is waited for, so that what the server did
    /// with it is known.
    void cancel()
    {
        fail(cancelled());
        for (Flight *f : QList<Flight *>(m_flights)) {
            if (!f->property("write").toBool())
                f->stop(Stop::Cancelled);
        }
    }

private:
    /// One sending of a call: after a redirect or a challenge it is sent again.
    struct Try
    {
        int index = 0;
        HttpCall call;
        int hops = 0;       ///< redirects followed
        int challenges = 0; ///< Digest challenges answered
        bool digest = false;
    };
    enum class Settled
    {
        Answered, ///< the answer is the call's, or the failure is known
        SentAgain,
    };

    static SyncFailure cancelled()
    {
        return SyncFailure(Kind::Cancelled, QStringLiteral("Синхронизация отменена."));
    }

    void fail(SyncFailure f)
    {
        if (!m_failure)
            m_failure = std::move(f);
    }

    void fillUp()
    {
        while (!m_failure && m_next < m_calls.size() && m_inFlight < m_atOnce) {
            const int i = m_next++;
            launch({i, m_calls[i]});
        }
    }

    QNetworkRequest requestFor(Try &t)
    {
        QNetworkRequest request(t.call.url);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute,
                             QNetworkRequest::Manual);
        request.setRawHeader("User-Agent", "Teloria");
        for (const auto &[name, value] : t.call.headers)
            request.setRawHeader(name, value);
        if (!t.call.depth.isEmpty())
            request.setRawHeader("Depth", t.call.depth);
        if (!t.call.body.isEmpty() && !request.hasRawHeader("Content-Type"))
            request.setRawHeader("Content-Type", kXml);
        t.digest = false;
        if (m_t.m_user.isEmpty() || !m_t.m_policy.mayCarryPassword(t.call.url))
            return request;
        if (m_t.m_digest) {
            t.digest = true;
            request.setRawHeader("Authorization",
                                 m_t.m_digest->answer(m_t.m_user, m_t.m_password, t.call.method,
                                                      requestTarget(t.call.url)));
        } else {
            request.setRawHeader(
                "Authorization",
                "Basic " + (m_t.m_user + QLatin1Char(':') + m_t.m_password).toUtf8().toBase64());
        }
        return request;
    }

    /// Sends @p t; false when the origin policy keeps it back.
    bool launch(Try t)
    {
        if (m_t.m_policy.refusesPlainHttp(t.call.url)) {
            fail(SyncFailure(Kind::PlainHttp,
                             QStringLiteral("Адрес %1 не защищён (http): пароль и книга "
                                            "пошли бы по сети открытыми. Без вашего согласия "
                                            "запрос не отправлен.")
                                 .arg(shown(t.call.url))));
            return false;
        }
        const QNetworkRequest request = requestFor(t);
        QNetworkReply *reply =
            m_t.m_manager->sendCustomRequest(request, t.call.method, t.call.body);
        auto *flight =
            new Flight(reply, m_t.m_limits, m_t.m_policy, [this, t](Flight &f) { landed(f, t); });
        flight->setProperty("write", t.call.method == "PUT" || t.call.method == "DELETE");
        ++m_t.m_requests;
        ++m_inFlight;
        m_flights << flight;
        return true;
    }

    void landed(Flight &f, const Try &t)
    {
        --m_inFlight;
        m_flights.removeOne(&f);
        f.reply()->deleteLater();
        f.deleteLater();
        if (settle(f, t) == Settled::SentAgain)
            return;
        fillUp();
        if (m_inFlight == 0)
            m_loop.quit();
    }

    Settled settle(Flight &f, const Try &t)
    {
        QNetworkReply *reply = f.reply();
        switch (f.stopped()) {
        case Stop::None:
            break;
        case Stop::TooLarge:
            if (!m_tolerateTooLarge)
                fail(SyncFailure(Kind::TooLarge,
                                 QStringLiteral("Ответ сервера больше допустимых %1 МБ; "
                                                "его чтение прервано.")
                                     .arg(m_t.m_limits.body / (qsizetype(1024) * 1024))));
            m_answers[t.index].tooLarge = true;
            m_answers[t.index].url = t.call.url;
            return Settled::Answered;
        case Stop::Idle: // Qt's own text would say "cancelled": it was us who stopped it
            fail(
                SyncFailure(Kind::Timeout, QStringLiteral("Сервер адресной книги не отвечает %1 с.")
                                               .arg(m_t.m_limits.idleMs / 1000)));
            return Settled::Answered;
        case Stop::Deadline:
            fail(SyncFailure(Kind::Timeout,
                             QStringLiteral("Сервер адресной книги не прислал ответ целиком "
                                            "за %1 с.")
                                 .arg(m_t.m_limits.answerMs / 1000)));
            return Settled::Answered;
        case Stop::Cancelled:
            return Settled::Answered; // the failure is known already
        case Stop::Certificate:
            fail(*f.certificate());
            return Settled::Answered;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            fail(SyncFailure(Kind::Unreachable,
                             QStringLiteral("Нет связи с сервером адресной книги."),
                             reply->errorString()));
            return Settled::Answered;
        }
        if (const std::optional<Settled> s = redirected(f, t, status.toInt()))
            return *s;
        if (const std::optional<Settled> s = challenged(f, t, status.toInt()))
            return *s;
        deliver(f, t, status.toInt());
        return Settled::Answered;
    }

    /// A redirect followed or refused; nothing when the answer is none.
    std::optional<Settled> redirected(const Flight &f, const Try &t, int status)
    {
        const QByteArray location = f.reply()->rawHeader("Location");
        if (status < 300 || status >= 400 || status == 304 || location.isEmpty())
            return std::nullopt;
        const RedirectVerdict v =
            m_t.m_policy.redirect(t.call.url, location, t.hops, m_t.m_limits.redirects);
        switch (v.kind) {
        case RedirectVerdict::Kind::TooMany:
            fail(SyncFailure(Kind::ServerError,
                             QStringLiteral("Сервер перенаправляет запрос слишком много раз.")));
            return Settled::Answered;
        case RedirectVerdict::Kind::Foreign:
        case RedirectVerdict::Kind::NoTarget:
            fail(SyncFailure(Kind::ForeignRedirect,
                             QStringLiteral("Сервер перенаправил запрос на другой адрес (%1); "
                                            "запрос туда не отправлен, пароль тоже.")
                                 .arg(shown(v.target))));
            return Settled::Answered;
        case RedirectVerdict::Kind::Upgrade:
        case RedirectVerdict::Kind::Follow:
            break;
        }
        if (m_failure)
            return Settled::Answered;
        // After an upgrade the password goes to https only.
        if (v.kind == RedirectVerdict::Kind::Upgrade)
            m_t.m_policy = m_t.m_policy.upgradedTo(v.target);
        Try again = t;
        again.call.url = v.target;
        ++again.hops;
        return launch(again) ? Settled::SentAgain : Settled::Answered;
    }

    /// A Digest challenge answered; nothing when the 401 is the call's answer.
    std::optional<Settled> challenged(const Flight &f, const Try &t, int status)
    {
        if (status != 401 || m_t.m_user.isEmpty() || !m_t.m_policy.mayCarryPassword(t.call.url))
            return std::nullopt;
        QByteArray header;
        for (const auto &[name, value] : f.reply()->rawHeaderPairs())
            if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
                header += (header.isEmpty() ? "" : ", ") + value;
        const QList<AuthChallenge> challenges = parseChallenges(header);
        std::optional<DigestAuth> digest = DigestAuth::fromChallenges(challenges);
        if (!digest) {
            const bool basic =
                std::any_of(challenges.begin(), challenges.end(),
                            [](const AuthChallenge &c) { return c.scheme == "basic"; });
            const QString asked = DigestAuth::askedFor(challenges);
            if (basic || asked.isEmpty())
                return std::nullopt;
            fail(SyncFailure(Kind::Unauthorized,
                             QStringLiteral("Сервер требует вход способом, который программа "
                                            "не поддерживает (Digest %1).")
                                 .arg(asked)));
            return Settled::Answered;
        }
        // Our own answer refused, and not for an old nonce: the password is wrong.
        if ((t.digest && !digest->stale()) || t.challenges >= 2)
            return std::nullopt;
        if (m_failure)
            return Settled::Answered;
        m_t.m_digest = std::move(digest);
        Try again = t;
        ++again.challenges;
        return launch(again) ? Settled::SentAgain : Settled::Answered;
    }

    void deliver(Flight &f, const Try &t, int status)
    {
        HttpAnswer &a = m_answers[t.index];
        a.status = status;
        a.body = f.takeBody();
        a.etag = f.reply()->rawHeader("ETag");
        a.url = t.call.url;
        if (!m_answered)
            return;
        try {
            m_answered(t.index, a);
        } catch (const SyncFailure &failure) {
            fail(failure); // nothing more is sent
        }
    }

    Transport &m_t;
    const QList<HttpCall> &m_calls;
    const bool m_tolerateTooLarge;
    const std::function<void(int, HttpAnswer &)> &m_answered;
    const int m_atOnce;
    QList<HttpAnswer> m_answers;
    std::optional<SyncFailure> m_failure;
    int m_next = 0;
    int m_inFlight = 0;
    QList<Flight *> m_flights;
    QEventLoop m_loop;
};

Transport::Transport(OriginPolicy policy, QString user, QString password, const Limits &limits)
    : m_policy(std::move(policy)), m_user(std::move(user)), m_password(std::move(password)),
      m_limits(limits), m_manager(std::make_unique<QNetworkAccessManager>()),
      m_receiver(std::make_unique<LaterCall>([this] {
          if (m_running)
              m_running->cancel();
      }))
{
    // Redirects are ours to judge, and so is the password: nothing is kept between calls.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Transport::~Transport() = default;

QList<HttpAnswer> Transport::exchange(const QList<HttpCall> &calls, bool tolerateTooLarge,
                                      const std::function<void(int, HttpAnswer &)> &answered,
                                      int parallel)
{
    return Exchange(*this, calls, tolerateTooLarge, answered,
                    parallel > 0 ? parallel : m_limits.parallel)
        .run();
}

void Transport::cancel()
{
    m_cancelled = true;
    // Handled in the transport's own thread, between two answers.
    m_receiver->post();
}

} // namespace cardsync

#include "transport.moc"
