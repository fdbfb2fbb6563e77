// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sync/phoneclient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QXmlStreamReader>

#include <stdexcept>

namespace synctest {

// Speaks HTTP to a CardDAV server in blocking calls: the other methods build headers and a body,
// hand them to send and judge the status that comes back. send spins a local event loop until the
// reply ends, so a test reads as plain sequential steps. cards lists the collection first and then
// fetches the cards one at a time; the ETags it gathers are what put and remove take as their
// precondition. Failure is reported as text by makeAddressBook, as an exception by cards, and as a
// bare status by put and remove.
PhoneClient::Reply PhoneClient::send(const QByteArray &method, const QUrl &url,
                                     const QByteArray &body,
                                     const QMap<QByteArray, QByteArray> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // The credentials go out with the request itself, so no 401 round comes first. The caller's
    // headers are set afterwards, and one of the same name would replace this one.
    request.setRawHeader("Authorization",
                         "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64());
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setTransferTimeout(30000);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the loop even if finished never comes. With the loop as context, the pending call is
    // dropped once the loop is gone.
    QTimer::singleShot(35000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply out;
    // With no HTTP answer the attribute is invalid and toInt gives 0, which the code below reads
    // as no status.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.etag = reply->rawHeader("ETag");
    if (!reply->isFinished())
        out.error = QStringLiteral("no answer in 35 s");
    else if (out.status == 0)
        out.error = reply->errorString();
    // Status, body and ETag are read before this, because abort closes the reply. The reply is
    // deleted while manager, its parent, is still alive.
    reply->abort();
    delete reply;
    return out;
}

QString PhoneClient::makeAddressBook(const QUrl &url, const QString &displayName)
{
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
        "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
        "<D:displayname>" +
        displayName.toUtf8() +
        "</D:displayname>"
        "</D:prop></D:set></D:mkcol>";
    const Reply r = send("MKCOL", url, body, {{"Content-Type", "application/xml; charset=utf-8"}});
    // The last two texts go in through one arg call, so a %4 inside the error text is not taken
    // for a place to fill.
    if (r.status != 201)
        return QStringLiteral("MKCOL %1: %2 %3 %4")
            .arg(url.toString())
            .arg(r.status)
            .arg(r.error, QString::fromUtf8(r.body.left(300)));
    return {};
}

QMap<QString, PhoneCard> PhoneClient::cards(const QUrl &book)
{
    const QByteArray propfind = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop>"
                                "</D:propfind>";
    const Reply listing =
        send("PROPFIND", book, propfind,
             {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
    if (listing.status != 207)
        throw std::runtime_error("PROPFIND " + book.toString().toStdString() + ": " +
                                 std::to_string(listing.status));
    QMap<QString, PhoneCard> out;
    QXmlStreamReader xml(listing.body);
    QString href;
    QByteArray etag;
    while (!xml.atEnd()) {
        xml.readNext();
        // name() leaves out the namespace prefix, so D:response and d:response both match.
        if (xml.isStartElement() && xml.name() == QLatin1String("response")) {
            href.clear();
            etag.clear();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("href")) {
            href = QUrl::fromPercentEncoding(xml.readElementText().toUtf8());
        } else if (xml.isStartElement() && xml.name() == QLatin1String("getetag")) {
            etag = xml.readElementText().toUtf8();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("response")) {
            // Depth 1 also lists the collection itself; its href ends in a slash, which keeps it
            // out of the cards.
            if (!href.endsWith(QLatin1Char('/')) && !href.isEmpty())
                out.insert(href, PhoneCard{href, etag, {}});
        }
    }
    for (PhoneCard &card : out) {
        const Reply got = send("GET", book.resolved(QUrl(card.href)), {}, {});
        if (got.status != 200)
            throw std::runtime_error("GET " + card.href.toStdString() + ": " +
                                     std::to_string(got.status));
        card.bytes = got.body;
        // The tag sent along with the bytes wins over the listing's, since the card may have
        // changed between the two requests.
        if (!got.etag.isEmpty())
            card.etag = got.etag;
    }
    return out;
}

int PhoneClient::put(const QUrl &book, const QString &href, const QByteArray &bytes,
                     const QByteArray &etag)
{
    QMap<QByteArray, QByteArray> headers{{"Content-Type", "text/vcard; charset=utf-8"}};
    if (etag.isEmpty())
        headers.insert("If-None-Match", "*");
    else
        headers.insert("If-Match", etag);
    return send("PUT", book.resolved(QUrl(href)), bytes, headers).status;
}

int PhoneClient::remove(const QUrl &book, const QString &href, const QByteArray &etag)
{
    return send("DELETE", book.resolved(QUrl(href)), {}, {{"If-Match", etag}}).status;
}

} // namespace synctest
