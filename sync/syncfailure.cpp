// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/syncfailure.h"

namespace cardsync {

namespace {
// Builds the message the base class carries, the reason and then any platform text on the next
// line, while SyncFailure also keeps the two apart.
std::string messageOf(const QString &reason, const QString &platformText)
{
    if (platformText.isEmpty())
        return reason.toStdString();
    return QString(reason + QLatin1Char('\n') + platformText).toStdString();
}
} // namespace

SyncFailure::SyncFailure(Kind kind, const QString &reason, const QString &platformText,
                         QByteArray fingerprint)
    : Failure(messageOf(reason, platformText)), m_kind(kind), m_reason(reason),
      m_platformText(platformText), m_fingerprint(std::move(fingerprint))
{
}

QByteArray SyncFailure::certificateDigest() const
{
    // replace() works in place, hence the copy: AB:01 becomes AB01 and then two bytes. No
    // fingerprint gives an empty digest.
    return QByteArray::fromHex(QByteArray(m_fingerprint).replace(':', QByteArray()));
}

} // namespace cardsync
