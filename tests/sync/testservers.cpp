// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sync/testservers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace synctest {

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

namespace {

// Whether process @p pid itself listens on TCP port @p port: another test's server may hold
// a port that this one was told to take, and a connection alone would not tell them apart.
bool listensOn(qint64 pid, quint16 port)
{
    QList<QByteArray> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A") // 0A: listening
                continue;
            const QByteArray local = fields[1];
            bool ok = false;
            if (local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16) == port && ok)
                inodes << QByteArray("socket:[") + fields[9] + ']';
        }
    }
    if (inodes.isEmpty())
        return false;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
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
        if (attempt > 0 || m_port == 0)
            m_port = freePort();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setWorkingDirectory(m_dir.path());
        m_process->start(program(), arguments());
        if (!m_process->waitForStarted(10000))
            return program() + QStringLiteral(" does not start: ") + m_process->errorString();
        const QDeadlineTimer deadline(20000);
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
            m_process->waitForFinished(100);
        }
        m_process->waitForFinished(100);
        failure = program() + QStringLiteral(" did not take connections on port ") +
                  QString::number(m_port) + QStringLiteral(": ") +
                  QString::fromLocal8Bit(m_process->readAll());
        stop();
    }
    return failure;
}

QUrl ServerProcess::root() const
{
    return QUrl((https() ? QStringLiteral("https") : QStringLiteral("http")) +
                QStringLiteral("://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/"));
}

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
    QFile users(m_dir.filePath(QStringLiteral("users")));
    if (users.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (auto it = m_users.begin(); it != m_users.end(); ++it)
            users.write((it.key() + QLatin1Char(':') + it.value() + QLatin1Char('\n')).toUtf8());
    }
    QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:") + QString::number(m_port) +
                     QStringLiteral("\nmax_connections = 20\ntimeout = 30\n");
    if (!m_certificate.isEmpty())
        config += QStringLiteral("ssl = True\ncertificate = ") + m_certificate +
                  QStringLiteral("\nkey = ") + m_key + QStringLiteral("\n");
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
    return {QStringLiteral("-d"),        m_dir.filePath(QStringLiteral("dav")),
            QStringLiteral("-l"),        QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),        QString::number(m_port),
            QStringLiteral("--defaults")};
}

FaultServer::FaultServer(std::function<Answer(const Request &)> handler, const QString &loopback)
    : m_handler(std::move(handler)), m_address(loopback)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultServer::take);
    // Only this machine may reach it: an address that is not a loopback one is not listened on.
    if (const QHostAddress address(loopback); address.isLoopback())
        m_server.listen(address, 0);
}

FaultServer::~FaultServer() = default;

QUrl FaultServer::root() const
{
    return QUrl(QStringLiteral("http://") + m_address + QLatin1Char(':') +
                QString::number(m_server.serverPort()) + QLatin1Char('/'));
}

RemoteHost::RemoteHost(const FaultServer &server)
{
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
}

RemoteHost::~RemoteHost()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

QUrl RemoteHost::url(const QString &path)
{
    return QUrl(QStringLiteral("http://") + QLatin1String(kRemoteHost) + path);
}

void FaultServer::take()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FaultServer::serve(QTcpSocket *socket)
{
    // The bytes of the request so far, kept with the socket until the request is whole.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0 || headEnd > 65536) {
            if (headEnd > 65536 || buffer.size() > 65536)
                socket->abort();
            else
                socket->setProperty("buffer", buffer);
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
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
        if (buffer.size() < headEnd + 4 + length) {
            socket->setProperty("buffer", buffer);
            return;
        }
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        socket->setProperty("buffer", buffer);
        if (m_requests.size() >= kMaxRequests) {
            socket->abort();
            return;
        }
        m_requests << request;
        const Answer answer = m_handler(request);
        if (answer.kind == Answer::Kind::Idle)
            return;
        if (answer.kind == Answer::Kind::Close) {
            socket->abort();
            return;
        }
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
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = answer.body] {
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

QString makeCertificate(const QString &folder)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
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

} // namespace synctest
