// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sync/testservers.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <unistd.h>

namespace synctest {

// Provides the servers that sync tests talk to. ServerProcess runs a real program on a free local
// port, with its subclasses supplying the command line and configuration, and confirms that this
// very process is listening before start succeeds. FaultServer answers inside the test's own event
// loop through a handler that can also stall, drop or trickle a reply, while EndlessServer streams
// from threads of its own. DigestGate decides on a request's digest login and returns either
// nothing or the 401 to send. Servers bind to loopback addresses, mostly on ports the system
// picks.
quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, so the number is a hint that
    // another process may take first; 0 means that no port was found.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

namespace {

// Whether process @p pid itself listens on TCP port @p port: another test's server may hold
// a port that this one was told to take, and a connection alone would not tell them apart.
bool listensOn(qint64 pid, quint16 port)
{
    // Works in two steps: collect the inodes of the sockets listening on the port, then look for
    // one of them among the descriptors of the process.
    QList<QByteArray> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // The tenth field is the socket's inode, so shorter lines are of no use.
            if (fields.size() < 10 || fields[3] != "0A") // 0A: listening
                continue;
            const QByteArray local = fields[1];
            bool ok = false;
            // The local address ends in the port as hex: 0100007F:1F90 gives 1F90, which is 8080.
            if (local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16) == port && ok)
                inodes << QByteArray("socket:[") + fields[9] + ']';
        }
    }
    if (inodes.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Links to sockets point at no real path, and QDir lists such links only when System is given.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::symLinkTarget(fds.filePath(fd)).toLatin1();
        // symLinkTarget makes the target absolute against the folder: compare its end.
        for (const QByteArray &inode : inodes)
            if (target.endsWith('/' + inode))
                return true;
    }
    return false;
}

} // namespace

ServerProcess::~ServerProcess()
{
    // Ends the process before the members, the folder it works in among them, are destroyed.
    stop();
}

QString ServerProcess::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    // A port found free may be taken by another test's server before this one binds it:
    // five tries, each on a port found free again.
    QString failure;
    // Started again after a stop, it takes its old port and storage first.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The first attempt keeps a port from an earlier start, so URLs handed out before a
        // restart stay valid. Later attempts move to a new one.
        if (attempt > 0 || m_port == 0)
            m_port = freePort();
        m_process = std::make_unique<QProcess>();
        // Merged, so that what the program wrote to stderr is part of the failure text below.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setWorkingDirectory(m_dir.path());
        // arguments() puts m_port on the command line or into a config file, so the port must be
        // settled before this call.
        m_process->start(program(), arguments());
        // A program that cannot be started at all will not do better on another port, so this
        // returns without a further try.
        if (!m_process->waitForStarted(10000))
            return program() + QStringLiteral(" does not start: ") + m_process->errorString();
        const QDeadlineTimer deadline(20000);
        // Also ends as soon as the process exits, so a server that failed to bind does not cost
        // the full 20 s.
        while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(200)) {
                if (listensOn(m_process->processId(), m_port))
                    return {};
                // Someone else answers on this port: this server cannot bind it.
                probe.abort();
                break;
            }
            // Serves as the pause between two probes, and is cut short if the process exits.
            m_process->waitForFinished(100);
        }
        // Gives a server that could not bind a moment to exit, so that its last words are in the
        // output read next.
        m_process->waitForFinished(100);
        failure = program() + QStringLiteral(" did not take connections on port ") +
                  QString::number(m_port) + QStringLiteral(": ") +
                  QString::fromLocal8Bit(m_process->readAll());
        // Comes after readAll, because stop destroys the process object and its output with it.
        stop();
    }
    return failure;
}

QUrl ServerProcess::root() const
{
    return QUrl((https() ? QStringLiteral("https") : QStringLiteral("http")) +
                QStringLiteral("://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/"));
}

// Asks politely first and kills after 5 s. The port and the folder are left as they are, which
// lets a later start resume with the same storage. A second call finds no process and does
// nothing.
void ServerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

Radicale::Radicale(QMap<QString, QString> users, QString certificate, QString key)
    : m_users(std::move(users)), m_certificate(std::move(certificate)), m_key(std::move(key))
{
}

QUrl Radicale::userRoot(const QString &user) const
{
    return root().resolved(QUrl(user + QStringLiteral("/")));
}

QString Radicale::program() const
{
    return QStringLiteral("radicale");
}

QStringList Radicale::arguments() const
{
    // Both files are written anew at each start, because the port may have changed. They are
    // flushed when the QFile objects go out of scope on return, before the process is launched.
    // The collections folder is only named here, so cards outlive a stop and start.
    QFile users(m_dir.filePath(QStringLiteral("users")));
    if (users.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (auto it = m_users.begin(); it != m_users.end(); ++it)
            users.write((it.key() + QLatin1Char(':') + it.value() + QLatin1Char('\n')).toUtf8());
    }
    QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:") + QString::number(m_port) +
                     QStringLiteral("\nmax_connections = 20\ntimeout = 30\n");
    // An empty certificate path means plain HTTP.
    if (!m_certificate.isEmpty())
        config += QStringLiteral("ssl = True\ncertificate = ") + m_certificate +
                  QStringLiteral("\nkey = ") + m_key + QStringLiteral("\n");
    // The plain encryption setting matches the user:password lines written above, and owner_only
    // keeps a user to the tree under their own name.
    config += QStringLiteral("[auth]\ntype = htpasswd\nhtpasswd_filename = ") + users.fileName() +
              QStringLiteral("\nhtpasswd_encryption = plain\ndelay = 0\n"
                             "[rights]\ntype = owner_only\n"
                             "[storage]\nfilesystem_folder = ") +
              m_dir.filePath(QStringLiteral("collections")) +
              QStringLiteral("\n[web]\ntype = none\n[logging]\nlevel = warning\n");
    QFile file(m_dir.filePath(QStringLiteral("config")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(config.toUtf8());
    return {QStringLiteral("--config"), file.fileName()};
}

QString Xandikos::program() const
{
    return QStringLiteral("xandikos");
}

QStringList Xandikos::arguments() const
{
    // The storage folder lies in m_dir and so survives a stop and start, as Radicale's does.
    return {QStringLiteral("-d"),        m_dir.filePath(QStringLiteral("dav")),
            QStringLiteral("-l"),        QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),        QString::number(m_port),
            QStringLiteral("--defaults")};
}

DigestFront::DigestFront(const Radicale &upstream, QString user, QString password)
    : m_upstream(upstream.port()), m_user(std::move(user)), m_password(std::move(password))
{
}

QString DigestFront::program() const
{
    return QStringLiteral("/usr/bin/python3");
}

QStringList DigestFront::arguments() const
{
    // Beside this file, which the build names by its full path.
    return {QFileInfo(QString::fromUtf8(__FILE__)).dir().filePath(QStringLiteral("digestfront.py")),
            QString::number(m_port),
            QString::number(m_upstream),
            m_user,
            m_password,
            m_dir.filePath(QStringLiteral("log"))};
}

QStringList DigestFront::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("log")));
    // No log file yet reads as an empty log.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

FaultServer::FaultServer(std::function<Answer(const Request &)> handler, const QString &loopback)
    : m_handler(std::move(handler)), m_address(loopback)
{
    // Connections are served from signals, so the thread that owns this object must run an event
    // loop while a client waits for its answer.
    connect(&m_server, &QTcpServer::newConnection, this, &FaultServer::take);
    // Only this machine may reach it: an address that is not a loopback one is not listened on.
    if (const QHostAddress address(loopback); address.isLoopback())
        m_server.listen(address, 0);
}

FaultServer::~FaultServer() = default;

QUrl FaultServer::root() const
{
    // serverPort() is 0 when the constructor did not listen, so the URL then leads nowhere.
    return QUrl(QStringLiteral("http://") + m_address + QLatin1Char(':') +
                QString::number(m_server.serverPort()) + QLatin1Char('/'));
}

RemoteHost::RemoteHost(const FaultServer &server)
{
    // Set for the whole application: HTTP requests to the remote host go to the fault server, and
    // its name need not resolve. Through a proxy the request line carries the full URL, so a
    // handler sees that in path instead of the bare path.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
}

RemoteHost::~RemoteHost()
{
    // Sets no proxy at all, whatever was in force before the object was made.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

QUrl RemoteHost::url(const QString &path)
{
    return QUrl(QStringLiteral("http://") + QLatin1String(kRemoteHost) + path);
}

void FaultServer::take()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Runs on each arrival of bytes, which may bring part of a request or several at once. The loop
// answers the complete ones in order and stores the rest on the socket for the next call.
void FaultServer::serve(QTcpSocket *socket)
{
    // The bytes of the request so far, kept with the socket until the request is whole.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        // A head that has not ended within 65536 bytes drops the connection, which bounds the
        // buffer; a shorter one waits for more.
        if (headEnd < 0 || headEnd > 65536) {
            if (headEnd > 65536 || buffer.size() > 65536)
                socket->abort();
            else
                socket->setProperty("buffer", buffer);
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        // value() yields an empty array for a missing part, so a malformed request line gives an
        // empty method or path rather than an access out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Names are stored in lower case for lookup, and trimming removes the CR that
            // splitting at LF leaves behind. Of repeated headers the last one stays.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        bool ok = true;
        const qsizetype length = request.headers.value("content-length", "0").toLongLong(&ok);
        if (!ok || length < 0 || length > kMaxBody) {
            socket->abort();
            return;
        }
        // The 4 is the blank line's CR LF CR LF. With the head ending at 100 and a length of 20,
        // the request is whole at 124 bytes; until then the head is parsed again on each arrival.
        if (buffer.size() < headEnd + 4 + length) {
            socket->setProperty("buffer", buffer);
            return;
        }
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        // Stored before the handler runs, so that whichever way this call ends, the request just
        // taken is not read twice.
        socket->setProperty("buffer", buffer);
        if (m_requests.size() >= kMaxRequests) {
            socket->abort();
            return;
        }
        // Recorded before the kind of answer is known, so idle and closed requests are counted
        // too.
        m_requests << request;
        const Answer answer = m_handler(request);
        // Nothing is written and the connection stays open, which leaves the client to its own
        // timeout.
        if (answer.kind == Answer::Kind::Idle)
            return;
        if (answer.kind == Answer::Kind::Close) {
            socket->abort();
            return;
        }
        // The full body size is announced for a slow answer too, so the client keeps waiting for
        // bytes that have not come.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason +
                          "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        for (const auto &[name, value] : answer.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        socket->write(head);
        if (answer.kind == Answer::Kind::Whole) {
            socket->write(answer.body);
            continue;
        }
        // Slow: one byte a step, at most the first 600 steps.
        auto *timer = new QTimer(socket);
        // Shared, because the count must outlive this call and change inside the lambda. The timer
        // is the socket's child and ends with it.
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = answer.body] {
            // A body longer than 600 bytes stalls with the connection open: 1000 bytes at 100 ms a
            // step send 600 in a minute and then fall silent.
            if (*sent >= body.size() || *sent >= 600) {
                timer->stop();
                return;
            }
            socket->write(body.mid((*sent)++, 1));
        });
        timer->start(answer.slowStepMs);
        return;
    }
}

namespace {

/// Hands over the descriptors of the connections it takes. QTcpServer takes every
/// connection waiting at once into a queue of its own, which its next wait for a new one
/// does not see: a server that took one connection a wait left the second one of two that
/// came together unanswered.
class DescriptorServer : public QTcpServer
{
public:
    QList<qintptr> taken;

protected:
    // No socket object is made here, so the descriptor can be given to a QTcpSocket created in
    // another thread. Whoever empties the list has to adopt or close what it takes.
    void incomingConnection(qintptr descriptor) override { taken << descriptor; }
};

} // namespace

EndlessServer::EndlessServer(qsizetype limit)
{
    // Holds the constructor back until the thread has tried to listen, so m_port is settled before
    // root() can be called. It is released on failure as well, or the constructor would hang.
    QSemaphore listening;
    m_thread.reset(QThread::create([this, limit, &listening] {
        DescriptorServer server;
        if (server.listen(QHostAddress::LocalHost, 0))
            m_port = server.serverPort();
        listening.release();
        // At most 64 connections, far more than any test makes.
        while (!m_stop && server.isListening() && m_connections.size() < 64) {
            // The short wait lets the loop notice m_stop within about 100 ms.
            if (!server.waitForNewConnection(100))
                continue;
            for (const qintptr descriptor : std::exchange(server.taken, {})) {
                // One thread for a connection, so a client that reads slowly does not hold up the
                // others.
                m_connections.emplace_back(
                    QThread::create([this, descriptor, limit] { stream(descriptor, limit); }));
                m_connections.back()->start();
            }
        }
        // Descriptors that got no thread have no other owner and are closed here.
        for (const qintptr descriptor : std::as_const(server.taken))
            ::close(int(descriptor));
    }));
    m_thread->start();
    listening.acquire();
}

void EndlessServer::stream(qintptr descriptor, qsizetype limit)
{
    // Created inside the connection's thread, since a QTcpSocket must be used in the thread it
    // belongs to.
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        return;
    }
    QByteArray head;
    // Waits at most 100 times 100 ms, about 10 s, for the end of the request head; the answer is
    // sent either way.
    for (int i = 0; i < 100 && !head.contains("\r\n\r\n") && !m_stop; ++i)
        if (socket.waitForReadyRead(100))
            head += socket.readAll();
    ++m_requests;
    // Chunked encoding announces no total size, so the client can discover the length only by
    // reading.
    socket.write("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n");
    const QByteArray body(64 * 1024, 'x');
    // 65536 is 10000 in hex, so with its framing a chunk is 5 + 2 + 65536 + 2 = 65545 bytes. The
    // framing counts towards the limit: a limit of 200000 is passed with the fourth chunk, at
    // 262180.
    const QByteArray chunk = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
    qsizetype sent = 0;
    while (!m_stop && sent < limit && socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(chunk);
        sent += chunk.size();
        m_streamed += chunk.size();
        // Waits for the chunk to leave before queueing another, so memory stays at about one chunk
        // and m_streamed keeps close to what the connection has taken.
        while (socket.bytesToWrite() > 0 && !m_stop &&
               socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForBytesWritten(100);
    }
    if (socket.state() == QAbstractSocket::ConnectedState) {
        // The empty chunk ends the body properly, so the client sees a complete answer and not a
        // broken connection.
        socket.write("0\r\n\r\n");
        socket.waitForBytesWritten(1000);
    }
}

EndlessServer::~EndlessServer()
{
    // The order matters: the flag stops all the loops, then the accepting thread is joined, and
    // after that m_connections no longer grows and can be walked.
    m_stop = true;
    m_thread->wait();
    for (const std::unique_ptr<QThread> &connection : m_connections)
        connection->wait();
}

QUrl EndlessServer::root() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + QLatin1Char('/'));
}

DigestGate::DigestGate(QString user, QString password, Options options)
    : m_user(std::move(user)), m_password(std::move(password)), m_options(std::move(options)),
      m_nonce(QUuid::createUuid().toByteArray(QUuid::Id128))
{
}

// Offers the current nonce once for each configured algorithm, in a header of its own, and leaves
// the choice to the client. stale tells the client that its login was right and just the nonce is
// old, so it can retry without asking for a password.
Answer DigestGate::challenge(bool stale)
{
    ++m_challenges;
    Answer a;
    a.status = 401;
    a.reason = "Unauthorized";
    for (const QByteArray &algorithm : m_options.algorithms) {
        QByteArray c = "Digest realm=\"Teloria test\", nonce=\"" + m_nonce +
                       "\", opaque=\"opaque-1\", algorithm=" + algorithm;
        if (!m_options.qop.isEmpty())
            c += ", qop=\"" + m_options.qop + '"';
        if (stale)
            c += ", stale=true";
        a.headers << std::pair<QByteArray, QByteArray>("WWW-Authenticate", c);
    }
    if (m_options.basicToo)
        a.headers << std::pair<QByteArray, QByteArray>("WWW-Authenticate",
                                                       "Basic realm=\"Teloria test\"");
    return a;
}

// Computes the response the client should have sent, from its own parameters and the password
// known here. check compares the nonce before it calls this, so using m_nonce gives the same value
// as the client's.
QByteArray DigestGate::expected(const QMap<QByteArray, QByteArray> &p,
                                const QByteArray &method) const
{
    const QByteArray algorithm = p.value("algorithm", "MD5").toUpper();
    const bool sha256 = algorithm.startsWith("SHA-256");
    const auto h = [sha256](const QByteArray &data) {
        return QCryptographicHash::hash(data, sha256 ? QCryptographicHash::Sha256
                                                     : QCryptographicHash::Md5)
            .toHex();
    };
    QByteArray ha1 = h(m_user.toUtf8() + ':' + p.value("realm") + ':' + m_password.toUtf8());
    // The session variants hash the first digest again with both nonces.
    if (algorithm.endsWith("-SESS"))
        ha1 = h(ha1 + ':' + m_nonce + ':' + p.value("cnonce"));
    const QByteArray ha2 = h(method + ':' + p.value("uri"));
    // Without qop the older form applies, which has no count and no client nonce.
    if (m_options.qop.isEmpty())
        return h(ha1 + ':' + m_nonce + ':' + ha2);
    return h(ha1 + ':' + m_nonce + ':' + p.value("nc") + ':' + p.value("cnonce") + ':' +
             p.value("qop") + ':' + ha2);
}

// Returns nothing when the login is accepted, so the caller goes on to its real answer; otherwise
// the 401 to send back.
std::optional<Answer> DigestGate::check(const Request &request)
{
    const QByteArray header = request.headers.value("authorization");
    if (!header.startsWith("Digest ")) {
        // A request without credentials is the normal first step and is not noted, while another
        // scheme, such as Basic, is kept among the refused.
        if (!header.isEmpty())
            m_refused << header;
        return challenge(false);
    }
    QMap<QByteArray, QByteArray> p;
    static const QRegularExpression param(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
    for (auto it = param.globalMatch(QString::fromUtf8(header.mid(7))); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // A quoted value is in the second group and a bare one in the third: username="ann" uses
        // the former, nc=00000002 the latter. An empty quoted value comes out empty by either.
        p.insert(m.captured(1).toLatin1(),
                 (m.capturedLength(2) > 0 ? m.captured(2) : m.captured(3)).toUtf8());
    }
    const bool offered = m_options.algorithms.contains(p.value("algorithm", "MD5"));
    // The count is hexadecimal: 0000000a is 10.
    const qint64 count = p.value("nc").toLongLong(nullptr, 16);
    // With qop a count is accepted once for a nonce, so a repeated header is refused. Gaps and a
    // different order are allowed.
    const bool fresh = m_options.qop.isEmpty() || (count > 0 && !m_counts.contains(count));
    if (!offered || p.value("nonce") != m_nonce || p.value("uri") != request.path || !fresh ||
        p.value("username") != m_user.toUtf8() || p.value("opaque") != "opaque-1" ||
        (!m_options.qop.isEmpty() && p.value("qop") != "auth") ||
        p.value("response") != expected(p, request.method)) {
        m_refused << header;
        return challenge(false);
    }
    // Looked at after the login has proved right, so stale=true is never sent for a wrong
    // password. It works once, and the counts are cleared because a client starts again at 1 with
    // the new nonce.
    if (m_expire) {
        m_expire = false;
        m_nonce = QUuid::createUuid().toByteArray(QUuid::Id128);
        m_counts.clear();
        return challenge(true);
    }
    m_counts.insert(count);
    m_lastAlgorithm = p.value("algorithm", "MD5");
    ++m_accepted;
    return std::nullopt;
}

QString makeCertificate(const QString &folder)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The address is given as a subject alternative name because that is where clients look when a
    // URL names an IP. The key has no passphrase, so a server can load it unattended.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), QDir(folder).filePath(QStringLiteral("key.pem")),
                   QStringLiteral("-out"), QDir(folder).filePath(QStringLiteral("cert.pem"))});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return QStringLiteral("openssl: ") + QString::fromLocal8Bit(openssl.readAll());
    return {};
}

// Stands in for an address book that stays empty: a PUT is answered as created but nothing is
// kept, and other methods get a listing with no response elements, that is, no cards.
Answer emptyBookAnswer(const Request &r)
{
    Answer a;
    if (r.method == "PUT") {
        a.status = 201;
        a.reason = "Created";
        a.headers << std::pair<QByteArray, QByteArray>("ETag", "\"1\"");
        return a;
    }
    a.status = 207;
    a.reason = "Multi-Status";
    a.headers << std::pair<QByteArray, QByteArray>("Content-Type", "application/xml");
    a.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
             "<d:sync-token>t1</d:sync-token></d:multistatus>";
    return a;
}

} // namespace synctest
