// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/httpdigest.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace cardsync {
namespace {

// Turns WWW-Authenticate text into challenges, picks one Digest challenge from them and computes
// the Authorization value for a request. parseChallenges() yields schemes with their parameters;
// fromChallenges() copies what it needs from the chosen one into a DigestAuth, so the list need
// not outlive it. After that answer() can be called once per request on the same object, whose
// nonce count is the only state it changes. hash() follows the algorithm fixed when the challenge
// was chosen.
bool isTokenChar(char c)
{
    // The range test also keeps out zero, which strchr would find as the string's own end, and
    // bytes of 128 and up whether char is signed or not.
    return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={} \t", c);
}

/// @p value as a quoted-string.
QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

/// The username parameter: quoted when it is plain ASCII, else in RFC 8187's encoding.
QByteArray userParameter(const QString &user)
{
    const QByteArray bytes = user.toUtf8();
    // A quote or backslash also makes the name go out percent-encoded: Zoë becomes Zo%C3%AB, and
    // a"b becomes a%22b.
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return c >= 32 && c < 127 && c != '"' && c != '\\';
    });
    if (plain)
        return "username=" + quoted(bytes);
    return "username*=UTF-8''" + bytes.toPercentEncoding();
}

} // namespace

QList<AuthChallenge> parseChallenges(const QByteArray &header)
{
    QList<AuthChallenge> out;
    const qsizetype n = header.size();
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < n && (header[i] == ' ' || header[i] == '\t'))
            ++i;
    };
    const auto token = [&] {
        const qsizetype start = i;
        while (i < n && isTokenChar(header[i]))
            ++i;
        return header.mid(start, i - start);
    };
    while (i < n) {
        skipSpace();
        if (i < n && header[i] == ',') {
            ++i;
            continue;
        }
        const QByteArray word = token();
        if (word.isEmpty()) {
            ++i; // a character no challenge has
            continue;
        }
        skipSpace();
        // Only a following '=' tells a parameter from a new scheme, as both come after commas. The
        // check for an empty list keeps out.last() below valid when a parameter comes before any
        // scheme.
        if (i >= n || header[i] != '=' || out.isEmpty()) {
            out << AuthChallenge{word.toLower(), {}};
            continue;
        }
        ++i;
        skipSpace();
        QByteArray value;
        if (i < n && header[i] == '"') {
            for (++i; i < n && header[i] != '"'; ++i) {
                if (header[i] == '\\' && i + 1 < n)
                    ++i;
                value += header[i];
            }
            // With no closing quote this leaves i at n + 1, so the position must be compared with
            // < or >=, not for equality.
            ++i; // the closing quote
        } else {
            value = token();
        }
        while (i < n && header[i] == '=') // the padding of a token68
            ++i;
        // A parameter given twice in one challenge keeps its last value.
        out.last().params.insert(word.toLower(), value);
    }
    return out;
}

std::optional<DigestAuth> DigestAuth::fromChallenges(const QList<AuthChallenge> &challenges)
{
    std::optional<DigestAuth> best;
    for (const AuthChallenge &c : challenges) {
        if (c.scheme != "digest" || !c.params.contains("nonce"))
            continue;
        DigestAuth d;
        d.m_algorithm = c.params.value("algorithm", "MD5");
        const QByteArray named = d.m_algorithm.toUpper();
        d.m_session = named.endsWith("-SESS");
        // Dropping five characters takes "-SESS" off, so "MD5-sess" is judged as "MD5".
        const QByteArray base = d.m_session ? named.chopped(5) : named;
        if (base != "MD5" && base != "SHA-256")
            continue;
        d.m_sha256 = base == "SHA-256";
        if (c.params.contains("qop")) {
            bool auth = false;
            // The list is split at commas, so "auth-int, auth" is accepted through its second
            // entry.
            for (const QByteArray &q : c.params.value("qop").split(','))
                auth |= q.trimmed().toLower() == "auth";
            if (!auth)
                continue; // auth-int alone: the body would have to be hashed too
            d.m_qop = true;
        }
        d.m_realm = c.params.value("realm");
        d.m_nonce = c.params.value("nonce");
        d.m_opaque = c.params.value("opaque");
        d.m_stale = c.params.value("stale").toLower() == "true";
        // Among challenges of equal strength the first stays; only SHA-256 displaces an MD5 one.
        if (!best || (d.m_sha256 && !best->m_sha256))
            best = d;
    }
    return best;
}

QString DigestAuth::askedFor(const QList<AuthChallenge> &challenges)
{
    QStringList asked;
    for (const AuthChallenge &c : challenges) {
        if (c.scheme == "digest")
            asked << QString::fromLatin1(c.params.value("algorithm", "MD5")) +
                         (c.params.contains("qop") ? QStringLiteral(", qop=") +
                                                         QString::fromLatin1(c.params.value("qop"))
                                                   : QString());
    }
    return asked.join(QStringLiteral("; "));
}

// The result is lower-case hex text, and answer() feeds that text, not the raw digest, into the
// next hash.
QByteArray DigestAuth::hash(const QByteArray &data) const
{
    return QCryptographicHash::hash(data,
                                    m_sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5)
        .toHex();
}

QByteArray DigestAuth::answer(const QString &user, const QString &password,
                              const QByteArray &method, const QByteArray &uri)
{
    quint32 random[4];
    // Four 32-bit numbers give 16 random bytes, sent as 32 hex digits.
    QRandomGenerator::system()->fillRange(random);
    return answer(user, password, method, uri,
                  QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
}

QByteArray DigestAuth::answer(const QString &user, const QString &password,
                              const QByteArray &method, const QByteArray &uri,
                              const QByteArray &cnonce)
{
    // Counted up before use, so the first answer carries 00000001 and the tenth 0000000a. The same
    // text is hashed and sent as nc.
    const QByteArray count = QByteArray::number(++m_count, 16).rightJustified(8, '0');
    QByteArray secret = hash(user.toUtf8() + ':' + m_realm + ':' + password.toUtf8());
    if (m_session)
        secret = hash(secret + ':' + m_nonce + ':' + cnonce);
    const QByteArray request = hash(method + ':' + uri);
    const QByteArray response =
        m_qop ? hash(secret + ':' + m_nonce + ':' + count + ':' + cnonce + ":auth:" + request)
              : hash(secret + ':' + m_nonce + ':' + request);
    QByteArray out = "Digest " + userParameter(user) + ", realm=" + quoted(m_realm) +
                     ", uri=" + quoted(uri) + ", algorithm=" + m_algorithm +
                     ", nonce=" + quoted(m_nonce);
    // The session secret mixes in cnonce even without qop, so the server needs it to compute the
    // same response.
    if (m_qop || m_session)
        out += ", nc=" + count + ", cnonce=" + quoted(cnonce);
    if (m_qop)
        out += ", qop=auth";
    out += ", response=" + quoted(response);
    if (!m_opaque.isEmpty())
        out += ", opaque=" + quoted(m_opaque);
    return out;
}

} // namespace cardsync
