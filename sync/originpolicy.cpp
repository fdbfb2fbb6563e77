// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/originpolicy.h"

#include <QHostAddress>

#include <utility>

namespace cardsync {

// Decides where requests may go, which redirects are followed, which certificates hold and which
// hrefs count as cards. originOf reduces an address to scheme, host and port, and the policy
// compares that with the origin it worked out at construction. Each verdict is a value for the
// caller to act on. An Upgrade verdict leaves the policy as it was; upgradedTo makes the copy that
// has the new origin.
QUrl originOf(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    QUrl o;
    o.setScheme(scheme);
    o.setHost(address.host().toLower());
    o.setPort(address.port(scheme == QLatin1String("https") ? 443 : 80));
    o.setPath(QStringLiteral("/"));
    return o;
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

OriginPolicy::OriginPolicy(const QUrl &accountUrl, bool plainHttpAllowed, QByteArray pinnedSha256)
    : m_url(accountUrl), m_origin(originOf(accountUrl)), m_plainHttpAllowed(plainHttpAllowed),
      m_pinnedSha256(std::move(pinnedSha256))
{
    if (m_url.path().isEmpty())
        m_url.setPath(QStringLiteral("/"));
}

bool OriginPolicy::refusesPlainHttp(const QUrl &address) const
{
    return !m_plainHttpAllowed &&
           address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
           !isLoopback(address.host());
}

RedirectVerdict OriginPolicy::redirect(const QUrl &from, const QByteArray &location, int hops,
                                       int maxHops) const
{
    // A relative Location is taken against from. An empty one would resolve to from itself, hence
    // its own check below.
    const QUrl target = from.resolved(QUrl::fromEncoded(location));
    if (location.isEmpty() || !target.isValid() || target.host().isEmpty())
        return {RedirectVerdict::Kind::NoTarget, target};
    if (hops >= maxHops)
        return {RedirectVerdict::Kind::TooMany, target};
    if (sameOrigin(target))
        return {RedirectVerdict::Kind::Follow, target};
    // The ports may differ, as from http on 8080 to https on 8443. from must itself be at the
    // account's origin, so a redirect between addresses of some other host is Foreign.
    const bool upgrade =
        from.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
        target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        from.host().compare(target.host(), Qt::CaseInsensitive) == 0 && sameOrigin(from);
    return {upgrade ? RedirectVerdict::Kind::Upgrade : RedirectVerdict::Kind::Foreign, target};
}

OriginPolicy OriginPolicy::upgradedTo(const QUrl &target) const
{
    OriginPolicy upgraded = *this;
    upgraded.m_origin = originOf(target);
    upgraded.m_url.setScheme(QStringLiteral("https"));
    // Replaced even when target names no port: port() is then -1, which clears an old http port.
    upgraded.m_url.setPort(target.port());
    return upgraded;
}

CertificateVerdict OriginPolicy::refusedCertificate(const QByteArray &digest) const
{
    if (m_pinnedSha256.isEmpty())
        return CertificateVerdict::Untrusted;
    return !digest.isEmpty() && digest == m_pinnedSha256 ? CertificateVerdict::Accept
                                                         : CertificateVerdict::PinChanged;
}

// With a pin set, even a certificate the system accepts is turned down when its digest differs.
CertificateVerdict OriginPolicy::acceptedCertificate(const QByteArray &digest) const
{
    return m_pinnedSha256.isEmpty() || digest == m_pinnedSha256 ? CertificateVerdict::Accept
                                                                : CertificateVerdict::PinChanged;
}

std::optional<QString> OriginPolicy::memberOf(const QUrl &collection, const QUrl &base,
                                              const QString &href) const
{
    const QUrl resolved = base.resolved(QUrl(href, QUrl::StrictMode));
    const QString path = resolved.path(QUrl::FullyDecoded);
    const QString root = collection.path(QUrl::FullyDecoded);
    // For root /ab/ and path /ab/x.vcf this is x.vcf; for the collection itself it is empty.
    const QString name = path.mid(root.size());
    // Decoded, an encoded slash is a slash: a name with one is outside the book.
    if (!resolved.isValid() || !sameOrigin(resolved) || !path.startsWith(root) || name.isEmpty() ||
        name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String("..") || name.contains(QChar(0)) || resolved.hasQuery() ||
        resolved.hasFragment())
        return std::nullopt;
    return resolved.path(QUrl::FullyEncoded);
}

} // namespace cardsync
