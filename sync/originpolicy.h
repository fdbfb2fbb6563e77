// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace cardsync {

/// The scheme, host and port of @p address (lower case, the default port filled in), with
/// the path "/": what two addresses must share for the password to go to both.
QUrl originOf(const QUrl &address);

/// True for a name or address of this machine itself, which nothing on the network sees.
bool isLoopback(const QString &host);

/// Where a redirect goes and whether it is followed.
struct RedirectVerdict
{
    enum class Kind
    {
        Follow,   ///< same origin: sent again there
        Upgrade,  ///< http to https on the same host: followed, and https is the origin now
        Foreign,  ///< another origin: not followed, nothing sent there
        TooMany,  ///< past the redirects allowed for one request
        NoTarget, ///< a Location that names no address
    };
    Kind kind;
    QUrl target;
};

/// What is done with the server's certificate.
enum class CertificateVerdict
{
    Accept,
    Untrusted,  ///< fails the system's checks and no pin says otherwise
    PinChanged, ///< another certificate than the one the user chose to trust
};

/// The rules for whom the client talks to and what it tells them, as pure functions of
/// the account: the password goes only to the account's own origin; a redirect is followed
/// within it, or from http to https on the same host; plain http to a host that is not
/// this machine waits for the user's yes; a pinned certificate is the only one accepted.
class OriginPolicy
{
public:
    OriginPolicy(const QUrl &accountUrl, bool plainHttpAllowed, QByteArray pinnedSha256);

    /// The account's URL as it now stands (https after an upgrade from http).
    const QUrl &url() const { return m_url; }
    const QUrl &origin() const { return m_origin; }
    bool sameOrigin(const QUrl &address) const { return originOf(address) == m_origin; }

    /// Whether a request to @p address may carry the password (Basic or a Digest answer).
    bool mayCarryPassword(const QUrl &address) const { return sameOrigin(address); }
    /// Whether a request to @p address waits for the user's yes to plain http.
    bool refusesPlainHttp(const QUrl &address) const;
    /// Whether the redirect from @p from to @p location, after @p hops redirects of
    /// @p maxHops allowed, is followed.
    RedirectVerdict redirect(const QUrl &from, const QByteArray &location, int hops,
                             int maxHops) const;
    /// The policy after an upgrade to @p target: https is the origin from then on.
    OriginPolicy upgradedTo(const QUrl &target) const;

    /// The verdict on a certificate with SHA-256 @p digest that the system's checks refused.
    CertificateVerdict refusedCertificate(const QByteArray &digest) const;
    /// The verdict on a certificate with SHA-256 @p digest the connection was made with.
    CertificateVerdict acceptedCertificate(const QByteArray &digest) const;

    /// The member path (fully encoded) of the card @p href that an answer from @p base
    /// names in the address book @p collection, or nothing for an href outside it: on
    /// another origin, above or below the book, "." or "..", an encoded slash or NUL in the
    /// name, a query or a fragment.
    std::optional<QString> memberOf(const QUrl &collection, const QUrl &base,
                                    const QString &href) const;

private:
    QUrl m_url;
    QUrl m_origin;
    bool m_plainHttpAllowed;
    QByteArray m_pinnedSha256;
};

} // namespace cardsync
