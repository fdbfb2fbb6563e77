// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "forms/searchdialog.h"

/// "По телефону": finds the next record whose number begins with the typed text. Only
/// number characters can be typed; any other one erases the character before the caret.
class TForm4 : public forms::SearchDialog
{
    Q_OBJECT
public:
    TForm4(QWidget *owner, MainState &state);

protected:
    char16_t filterCharacter(char16_t key) const override;
};
