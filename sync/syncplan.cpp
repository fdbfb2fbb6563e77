// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/syncplan.h"

#include "sync/originpolicy.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

namespace cardsync {

// Settles what a sync is measured against and what stays of it. pairingFor puts the synced book
// first, then another program's, and calls the rest another book only if the link holds cards or
// rows; baseFor and idsFor then act on that Pairing. Only answersWithoutTls touches the network,
// waiting in an event loop of its own.
Pairing pairingFor(bool syncedBook, bool otherProgramsBook, const LinkState &link)
{
    if (syncedBook)
        return Pairing::ByIdentity;
    if (otherProgramsBook)
        return Pairing::OtherProgramsBook;
    return link.cards.isEmpty() && link.rows.isEmpty() ? Pairing::ByIdentity : Pairing::AnotherBook;
}

LinkState baseFor(LinkState link, Pairing pairing)
{
    if (pairing == Pairing::AnotherBook) {
        link.syncToken.clear();
        link.cards.clear();
        link.rows = {};
    }
    return link;
}

std::vector<RecordId> idsFor(std::vector<RecordId> ids, Pairing pairing)
{
    if (pairing == Pairing::OtherProgramsBook)
        for (RecordId &id : ids)
            id.serial = 0;
    return ids;
}

void followClientScheme(LinkState &state, const QUrl &clientUrl)
{
    // The port moves with the scheme, since a port kept from http would be wrong for https; the
    // path stays the state's.
    if (clientUrl.scheme() != state.url.scheme()) {
        state.url.setScheme(clientUrl.scheme());
        state.url.setPort(clientUrl.port());
    }
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return originOf(a) == originOf(b);
}

bool answersWithoutTls(const QUrl &url, const std::function<void(std::function<void()>)> &setStop,
                       int giveUpMs)
{
    bool refused = false;
    QSslSocket socket;
    // With checking on, a bad certificate could also end in SslHandshakeFailedError and pass for a
    // server without TLS.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    QEventLoop loop;
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) {
                         // Other errors, such as a refused connection, end the wait with false, as
                         // do success, the timeout and a stop.
                         refused = error == QAbstractSocket::SslHandshakeFailedError;
                         loop.quit();
                     });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Queued by name: the stop comes from another thread, the loop runs here.
    setStop([&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    socket.connectToHostEncrypted(url.host(), quint16(url.port(443)));
    giveUp.start(giveUpMs);
    loop.exec();
    // The stop function refers to loop, so it is withdrawn before loop is destroyed.
    setStop(nullptr);
    return refused;
}

} // namespace cardsync
