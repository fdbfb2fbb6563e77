// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileio/failures.h"

#include <QByteArray>
#include <QString>

namespace cardsync {

/// A sync that cannot go on. Its message gives the reason in Russian, then, on a line of its
/// own, the platform's text where there is one (Qt's or the system's).
class SyncFailure : public Failure
{
public:
    enum class Kind
    {
        Unreachable,     ///< no connection, or it broke
        Timeout,         ///< nothing came or went for the idle limit
        Cancelled,       ///< the user stopped it
        Unauthorized,    ///< 401 after the password was sent
        Forbidden,       ///< 403 where the sync needs the right
        ServerError,     ///< a 5xx, or an answer the request cannot have
        BadAnswer,       ///< XML that cannot be read, a DTD, an entity, a missing part
        TooLarge,        ///< an answer over its bound
        ForeignRedirect, ///< a redirect to another origin, not followed
        OutsideHref,     ///< an href outside the address book
        Untrusted,       ///< a certificate that fails the system's checks
        PinChanged,      ///< a certificate other than the one the link trusts
        NoAddressBook,   ///< discovery found none and could not make one
        Storage,         ///< the link's state could not be read or written
        PlainHttp,       ///< http to another host, which the user has not allowed
    };

    SyncFailure(Kind kind, const QString &reason, const QString &platformText = {},
                QByteArray fingerprint = {});

    Kind kind() const { return m_kind; }
    /// The reason alone, without the platform's text.
    const QString &reason() const { return m_reason; }
    const QString &platformText() const { return m_platformText; }
    /// The SHA-256 of the server's certificate (hex, colon-separated) for Untrusted and
    /// PinChanged, so that the window can show it and offer to trust it.
    const QByteArray &fingerprint() const { return m_fingerprint; }
    /// The raw SHA-256 of that certificate.
    QByteArray certificateDigest() const;

private:
    Kind m_kind;
    QString m_reason;
    QString m_platformText;
    QByteArray m_fingerprint;
};

} // namespace cardsync
