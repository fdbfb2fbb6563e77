// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

/// The WebDAV XML the CardDAV client sends and reads (RFC 4918, 6352, 6578). Answers are
/// read with QXmlStreamReader, which never fetches anything; a document type declaration or
/// an entity reference is refused outright, so no entity is ever expanded.
namespace davxml {

/// The most nesting an answer may have.
constexpr int kMaxDepth = 64;

/// One DAV:response of a multistatus, with the properties the sync uses (those found with
/// a 2xx propstat).
struct Response
{
    QString href;    ///< as the server wrote it
    int status = 0;  ///< the response's own DAV:status, 0 when it has none
    QByteArray etag; ///< DAV:getetag, quotes kept
    bool hasEtag = false;
    bool collection = false;
    bool addressBook = false;
    QString displayName;
    QStringList principal;       ///< DAV:current-user-principal's hrefs
    QStringList home;            ///< CARDDAV:addressbook-home-set's hrefs
    bool syncCollection = false; ///< sync-collection among its supported-report-set
    QByteArray syncToken;        ///< DAV:sync-token as a property
    QByteArray addressData;      ///< CARDDAV:address-data, UTF-8
    bool hasAddressData = false;
    bool addressDataTooLarge = false; ///< over the bound given to parse(); left out
};

struct MultiStatus
{
    QList<Response> responses;
    QByteArray syncToken; ///< the report's own DAV:sync-token
};

/// Reads a 207 body. Returns "" or the reason it cannot be read; @p maxCard bounds each
/// address-data.
QString parse(const QByteArray &body, qsizetype maxCard, MultiStatus &out);
/// The same, each response handed to @p each as it is read instead of kept in @p out, so
/// that a listing of every card is never held whole. What @p each throws ends
/// the reading.
QString parse(const QByteArray &body, qsizetype maxCard, MultiStatus &out,
              const std::function<void(Response &&)> &each);

/// True when the XML error body @p body names the precondition @p name (DAV: namespace),
/// as valid-sync-token. Unreadable bodies name nothing.
bool namesPrecondition(const QByteArray &body, QStringView name);

QByteArray propfindDiscovery();
QByteArray propfindBooks();
QByteArray propfindListing();
QByteArray syncCollection(const QByteArray &token);
QByteArray multiget(const QStringList &hrefs);
QByteArray mkcolAddressBook(const QString &displayName);

} // namespace davxml
