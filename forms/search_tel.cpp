// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/search_tel.h"

#include "commands/keyrules.h"

#include <QLineEdit>

// Sets up the search over the number list on the shared dialog and narrows what can be typed: the
// base class passes characters to filterCharacter, which answers with what the key rules make of
// them.
TForm4::TForm4(QWidget *owner, MainState &state)
    : SearchDialog(owner, state, MainState::SearchedList::Numbers, QStringLiteral("По телефону"),
                   // A dialog frame with no system menu and no title-bar buttons.
                   Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("Form4"));
    Edit1->setAccessibleName(QStringLiteral("Поиск по телефону"));
    Edit1->setAccessibleDescription(QStringLiteral(
        "Начало номера: цифры, «+» и «-». Enter находит следующую запись, Esc закрывает окно"));
}

char16_t TForm4::filterCharacter(char16_t key) const
{
    return keyrules::SearchTelKeyPress(key).character;
}
