// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace cardsync {

/// One challenge of a WWW-Authenticate header: its scheme and parameters (names in lower
/// case, values unquoted).
struct AuthChallenge
{
    QByteArray scheme; ///< lower case: "basic", "digest"
    QMap<QByteArray, QByteArray> params;
};

/// The challenges of WWW-Authenticate headers @p header (several joined by commas, as an
/// answer's repeated headers come). What cannot be read is left out.
QList<AuthChallenge> parseChallenges(const QByteArray &header);

/// HTTP Digest authentication (RFC 7616, and RFC 2617's form without qop): the
/// server's challenge and the answers to it, each with the next nonce count.
class DigestAuth
{
public:
    /// The strongest Digest challenge among @p challenges this client can answer (SHA-256
    /// before MD5, qop=auth or none), or nothing.
    static std::optional<DigestAuth> fromChallenges(const QList<AuthChallenge> &challenges);
    /// The algorithms a Digest challenge among @p challenges asked for, for the message
    /// when none can be answered ("" when there was no Digest challenge).
    static QString askedFor(const QList<AuthChallenge> &challenges);

    /// The Authorization header's value for @p method on @p uri (the request target, path
    /// and query). Each call counts one use of the nonce.
    QByteArray answer(const QString &user, const QString &password, const QByteArray &method,
                      const QByteArray &uri);
    /// The same with the client nonce given, as the tests check it against known answers.
    QByteArray answer(const QString &user, const QString &password, const QByteArray &method,
                      const QByteArray &uri, const QByteArray &cnonce);

    /// True when the challenge said the last nonce was only stale, not the password wrong.
    bool stale() const { return m_stale; }
    const QByteArray &algorithm() const { return m_algorithm; }

private:
    QByteArray hash(const QByteArray &data) const;

    QByteArray m_realm;
    QByteArray m_nonce;
    QByteArray m_opaque;
    QByteArray m_algorithm; ///< as the server wrote it: "MD5", "SHA-256", "MD5-sess" …
    bool m_sha256 = false;
    bool m_session = false;
    bool m_qop = false;
    bool m_stale = false;
    int m_count = 0;
};

} // namespace cardsync
