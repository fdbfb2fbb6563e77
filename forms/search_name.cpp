#include "search_name.h"

TForm3::TForm3(QWidget *owner, MainState &state)
    : SearchDialog(owner, state, MainState::SearchedList::Names, QStringLiteral("По имени"),
                   Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form3"));
}
