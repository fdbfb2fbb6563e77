// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commands/mainstate.h"

#include <QDialog>

class QLineEdit;

namespace forms {

/// What the two search dialogs share: one text field; Enter finds the next matching record
/// in the main window's lists and the dialog stays open; Esc closes it.
class SearchDialog : public QDialog
{
    Q_OBJECT
public:
    QLineEdit *Edit1 = nullptr;

protected:
    SearchDialog(QWidget *owner, MainState &state, MainState::SearchedList list,
                 const QString &caption, Qt::WindowFlags frame);
    /// What the dialog's field makes of a typed character other than Esc and Enter.
    virtual char16_t filterCharacter(char16_t key) const = 0;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// Sees each typed character before the field and may replace it.
    void Edit1KeyPress(char16_t &key);

    MainState &m_state;
    MainState::SearchedList m_list;
};

} // namespace forms
