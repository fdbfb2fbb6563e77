// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "forms/searchdialog.h"

/// "По имени": finds the next record whose name begins with the typed text.
class TForm3 : public forms::SearchDialog
{
    Q_OBJECT
public:
    TForm3(QWidget *owner, MainState &state);

protected:
    char16_t filterCharacter(char16_t key) const override { return key; }
};
