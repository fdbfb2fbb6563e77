// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace cardsync {

/// Where passwords are kept: the desktop's Secret Service through QtKeychain when the user
/// asks for it, else in memory for this run only. No password is ever written anywhere
/// in the clear (QtKeychain's plain-text fallback stays off).
///
/// A request to the Secret Service that has not been answered within the program's patience
/// (10 s) is given up: its QtKeychain job is kept alive until the service answers, and that
/// answer is ignored. While the service asks the user something in a window of its own (a new
/// keyring's password, unlocking one) there is no time-out: the caller's wait (setUserWait)
/// shows that, with Отмена.
namespace credentials {

/// Says that the request a wait is for has been answered (or given up). Emitted once.
class ServiceAnswer : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void arrived();
};

/// Waits while the Secret Service asks the user; returns false when the user gave up
/// waiting (Отмена), true once @p answer has arrived. Called on the thread of the request.
using UserWait = std::function<bool(ServiceAnswer &answer)>;

/// The window's wait for a Secret Service that is asking the user. Without one, such a
/// request is waited for in a local event loop until it is answered.
void setUserWait(UserWait wait);

/// How long a request may take when the service asks nobody; 10 s unless set.
void setPatience(std::chrono::milliseconds patience);

/// Requests given up on whose answer has not come yet (their jobs still alive).
int unansweredRequests();

/// True when a Secret Service answers. Otherwise @p why (when given) receives the reason
/// in Russian, for the tooltip of "Запомнить пароль".
bool storeAvailable(QString *why = nullptr);

/// The key a password is kept under: the user at the address book's origin.
QString keyFor(const QString &user, const QString &url);

/// The password kept for @p key, in memory or in the Secret Service, or nothing.
std::optional<QString> read(const QString &key);

/// Keeps @p password for this run, and when @p remember in the Secret Service too.
/// Returns "" or, in Russian, why the Secret Service did not keep it (the password is then
/// in memory only); @p details (when given) receives the service's own words, if any.
QString keep(const QString &key, const QString &password, bool remember,
             QString *details = nullptr);

/// Forgets the password of @p key in memory and in the Secret Service.
void forget(const QString &key);

} // namespace credentials
} // namespace cardsync
