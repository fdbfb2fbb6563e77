// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/search_name.h"

#include <QLineEdit>

// Sets up the search over the name list: the base class does the searching, while this constructor
// picks the list, the caption, the frame and the screen reader's texts.
TForm3::TForm3(QWidget *owner, MainState &state)
    : SearchDialog(owner, state, MainState::SearchedList::Names, QStringLiteral("По имени"),
                   Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form3"));
    Edit1->setAccessibleName(QStringLiteral("Поиск по имени"));
    Edit1->setAccessibleDescription(
        QStringLiteral("Начало имени. Enter находит следующую запись, Esc закрывает окно"));
}
