// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace cardsync {

/// Where passwords are kept: the desktop's Secret Service through QtKeychain when the user
/// asks for it, else in memory for this run only. No password is ever written anywhere
/// in the clear (QtKeychain's plain-text fallback stays off).
namespace credentials {

/// True when a Secret Service answers. Otherwise @p why (when given) receives the reason
/// in Russian, for the tooltip of "Запомнить пароль".
bool storeAvailable(QString *why = nullptr);

/// The key a password is kept under: the user at the address book's origin.
QString keyFor(const QString &user, const QString &url);

/// The password kept for @p key, in memory or in the Secret Service, or nothing.
std::optional<QString> read(const QString &key);

/// Keeps @p password for this run, and when @p remember in the Secret Service too.
/// Returns "" or why the Secret Service refused it (the password is then in memory only).
QString keep(const QString &key, const QString &password, bool remember);

/// Forgets the password of @p key in memory and in the Secret Service.
void forget(const QString &key);

} // namespace credentials
} // namespace cardsync
