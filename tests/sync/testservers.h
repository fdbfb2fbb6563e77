// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The address book servers the sync tests talk to: Radicale and Xandikos as real servers,
// each started on 127.0.0.1 on a free port with its storage in a temporary folder and
// stopped when the object goes, and a small server that answers as the test tells it to.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace synctest {

/// A free TCP port on 127.0.0.1 at the time of asking.
quint16 freePort();

/// A server program run for one test: started by start(), stopped (and its folder removed)
/// when the object goes.
class ServerProcess
{
public:
    virtual ~ServerProcess();
    /// Starts the server and waits, at most 20 s, until it takes connections. Returns "" or
    /// what went wrong. Started again after stop(), it keeps its port and storage.
    QString start();
    /// The server's root, http://127.0.0.1:port/ (https with a certificate).
    QUrl root() const;
    QString folder() const { return m_dir.path(); }
    quint16 port() const { return m_port; }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    void stop();

protected:
    virtual QString program() const = 0;
    virtual QStringList arguments() const = 0;
    virtual bool https() const { return false; }

    QTemporaryDir m_dir;
    quint16 m_port = 0;

private:
    std::unique_ptr<QProcess> m_process;
};

/// Debian's radicale, with htpasswd users (plain passwords in the test's own file) and,
/// when given a certificate and key, TLS.
class Radicale : public ServerProcess
{
public:
    Radicale(QMap<QString, QString> users, QString certificate = {}, QString key = {});
    /// The user's own address book collection, made with an extended MKCOL by the test.
    QUrl userRoot(const QString &user) const;

protected:
    QString program() const override;
    QStringList arguments() const override;
    bool https() const override { return !m_certificate.isEmpty(); }

private:
    QMap<QString, QString> m_users;
    QString m_certificate;
    QString m_key;
};

/// Debian's xandikos with its default principal /user/ and address book
/// /user/contacts/addressbook/. It asks for no password.
class Xandikos : public ServerProcess
{
protected:
    QString program() const override;
    QStringList arguments() const override;
};

/// A Digest front for a Radicale (digestfront.py beside this file, run with Debian's Python):
/// it asks for HTTP Digest (SHA-256 and MD5, qop=auth) and passes what it accepts on to the
/// Radicale with Basic, which is how SabreDAV's Digest option looks to a client.
class DigestFront : public ServerProcess
{
public:
    DigestFront(const Radicale &upstream, QString user, QString password);
    /// What it did, a line each: "challenged METHOD PATH SCHEME", "accepted METHOD PATH
    /// ALGORITHM NC".
    QStringList log() const;

protected:
    QString program() const override;
    QStringList arguments() const override;

private:
    quint16 m_upstream;
    QString m_user;
    QString m_password;
};

/// A request as the fault server received it.
struct Request
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

/// What the fault server does with a request.
struct Answer
{
    int status = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    enum class Kind
    {
        Whole, ///< the answer at once
        Idle,  ///< nothing at all: the connection stays open and silent
        Slow,  ///< the headers, then one byte of the body every slowStepMs
        Close, ///< the connection closed without an answer
    } kind = Kind::Whole;
    int slowStepMs = 200;
};

/// A small HTTP/1.1 server on 127.0.0.1 (or another loopback address, never any other) for
/// faults that real
/// servers do not make: the test's handler answers each request. It serves at most
/// kMaxRequests requests and reads at most kMaxBody bytes of a body, so that no test can
/// loop on it forever.
/// An empty address book's answers: every PUT created (ETag "1"), every listing or report
/// a multistatus with no card and the sync token "t1".
Answer emptyBookAnswer(const Request &r);

class FaultServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxRequests = 500;
    static constexpr qsizetype kMaxBody = 16 * 1024 * 1024;

    explicit FaultServer(std::function<Answer(const Request &)> handler,
                         const QString &loopback = QStringLiteral("127.0.0.1"));
    ~FaultServer() override;

    QUrl root() const;
    quint16 port() const { return m_server.serverPort(); }
    const QList<Request> &requests() const { return m_requests; }

private:
    void take();
    void serve(class QTcpSocket *socket);

    std::function<Answer(const Request &)> m_handler;
    QTcpServer m_server;
    QString m_address;
    QList<Request> m_requests;
};

/// A server on 127.0.0.1 that answers each request with a chunked body without end, as
/// fast as the client takes it (at most @p limit bytes, then the last chunk): the client's
/// reading sets the pace, as with a server on another machine, not the test's own event
/// loop. Each connection is served in a thread of its own, as a real server serves the
/// client's requests in flight at once: one endless answer never holds another back.
class EndlessServer
{
public:
    explicit EndlessServer(qsizetype limit = qsizetype(1) * 1024 * 1024 * 1024);
    ~EndlessServer();
    EndlessServer(const EndlessServer &) = delete;
    EndlessServer &operator=(const EndlessServer &) = delete;

    QUrl root() const;
    /// Body bytes written so far.
    qsizetype streamed() const { return m_streamed; }
    int requests() const { return m_requests; }

private:
    void stream(qintptr descriptor, qsizetype limit);

    /// Takes the connections.
    std::unique_ptr<QThread> m_thread;
    /// One a connection, made and started by m_thread only.
    std::vector<std::unique_ptr<QThread>> m_connections;
    std::atomic<quint16> m_port = 0;
    std::atomic<qsizetype> m_streamed = 0;
    std::atomic<int> m_requests = 0;
    std::atomic<bool> m_stop = false;
};

/// HTTP Digest authentication (RFC 7616) in front of a fault server's handler, as SabreDAV
/// and DAViCal can ask for it: a request without a right answer gets a 401 with a
/// challenge. The answers are checked here from the RFC's formulas, not with the client's
/// code, and a nonce count used before with the same nonce is refused as a replay.
class DigestGate
{
public:
    struct Options
    {
        QList<QByteArray> algorithms{"MD5"}; ///< a challenge for each, in this order
        QByteArray qop = "auth";             ///< empty: RFC 2617's form without qop
        bool basicToo = false;               ///< a Basic challenge beside them
    };
    DigestGate(QString user, QString password, Options options);

    /// Nothing when @p request carries a right answer, else the 401 to send.
    std::optional<Answer> check(const Request &request);
    /// The next answer to the current nonce is refused as stale, with a new nonce.
    void expireNonce() { m_expire = true; }
    int challenges() const { return m_challenges; }
    int accepted() const { return m_accepted; }
    /// The algorithm of the last answer accepted.
    const QByteArray &lastAlgorithm() const { return m_lastAlgorithm; }
    /// Authorization headers that were not a right Digest answer (Basic ones among them).
    const QList<QByteArray> &refused() const { return m_refused; }

private:
    Answer challenge(bool stale);
    QByteArray expected(const QMap<QByteArray, QByteArray> &params, const QByteArray &method) const;

    QString m_user;
    QString m_password;
    Options m_options;
    QByteArray m_nonce;
    QSet<qint64> m_counts; ///< nonce counts used with the current nonce
    bool m_expire = false;
    int m_challenges = 0;
    int m_accepted = 0;
    QByteArray m_lastAlgorithm;
    QList<QByteArray> m_refused;
};

/// While it lives, every request of this program goes to @p server as its HTTP proxy: a
/// test talks to a host that is not a loopback address (kRemoteHost, which is never
/// looked up) while the server listens on 127.0.0.1 only.
class RemoteHost
{
public:
    static constexpr const char *kRemoteHost = "dav.example.org";
    explicit RemoteHost(const FaultServer &server);
    ~RemoteHost();
    RemoteHost(const RemoteHost &) = delete;
    RemoteHost &operator=(const RemoteHost &) = delete;
    /// @p path on the remote host, by plain http.
    static QUrl url(const QString &path);
};

/// Makes a self-signed certificate for 127.0.0.1 with openssl in @p folder: files
/// cert.pem and key.pem. Returns "" or what went wrong.
QString makeCertificate(const QString &folder);

} // namespace synctest
