// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's side of a sync test: a second CardDAV client of the test's own, which edits
// cards on the server directly (PROPFIND, GET, PUT and DELETE with If-Match), so that what
// the server holds is seen and changed without the program's own client.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

namespace synctest {

/// One card on the server: its href (the path), ETag and bytes.
struct PhoneCard
{
    QString href;
    QByteArray etag;
    QByteArray bytes;
};

class PhoneClient
{
public:
    PhoneClient(QString user, QString password)
        : m_user(std::move(user)), m_password(std::move(password))
    {
    }

    /// Makes an address book collection at @p url with an extended MKCOL; "" or what went wrong.
    QString makeAddressBook(const QUrl &url, const QString &displayName);
    /// Every card of the collection @p book by href, read one by one. Throws
    /// std::runtime_error on an answer that is not a success.
    QMap<QString, PhoneCard> cards(const QUrl &book);
    /// PUT of @p bytes at @p href: with If-Match @p etag, or If-None-Match: * when @p etag is
    /// empty. Returns the HTTP status.
    int put(const QUrl &book, const QString &href, const QByteArray &bytes, const QByteArray &etag);
    /// DELETE of @p href with If-Match @p etag. Returns the HTTP status.
    int remove(const QUrl &book, const QString &href, const QByteArray &etag);

    struct Reply
    {
        int status = 0;
        QByteArray body;
        QByteArray etag;
        QString error;
    };
    /// One request, at most 30 s.
    Reply send(const QByteArray &method, const QUrl &url, const QByteArray &body,
               const QMap<QByteArray, QByteArray> &headers);

private:
    QString m_user;
    QString m_password;
};

} // namespace synctest
