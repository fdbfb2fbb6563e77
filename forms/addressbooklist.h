// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QWidget;

namespace forms {

/// "Адресная книга": the address books a server offers, the first one selected. Enter (or a
/// double click) takes the selected one, Esc cancels. Returns its index, or -1.
int chooseAddressBook(QWidget *parent, const QStringList &books);

} // namespace forms
