// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/searchdialog.h"

#include "book/text.h"
#include "commands/keyrules.h"
#include "forms/entryfields.h"
#include "forms/handlerguard.h"
#include "forms/placement.h"
#include "forms/widgets.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace forms {

// Shows one text field and sees its key presses before the field does. eventFilter turns a key
// press into a character, Edit1KeyPress acts on it or rewrites it, and the result decides what the
// field gets: the original event, a backspace in its place, or nothing.
SearchDialog::SearchDialog(QWidget *owner, MainState &state, MainState::SearchedList list,
                           const QString &caption, Qt::WindowFlags frame)
    : QDialog(owner, frame), m_state(state), m_list(list)
{
    setWindowTitle(caption);
    setFont(windowFont());
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(0, 0, 121, 21);
    Edit1->setValidator(new BookTextValidator(Edit1));
    Edit1->installEventFilter(this);
    setFixedSize(121, 21);
    placeWindow(this, {232, 330});
}

void SearchDialog::Edit1KeyPress(char16_t &key)
{
    if (key == keyrules::kEscape) {
        reject();
        key = 0;
    } else if (key == keyrules::kEnter) {
        guarded(this, [this] { m_state.search(m_list, text::encode(Edit1->text())); });
        key = 0; // the dialog stays open and the text as it is
    } else {
        key = filterCharacter(key);
    }
}

bool SearchDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != Edit1 || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const char16_t typed = typedCharacter(static_cast<QKeyEvent *>(event));
    if (typed == 0)
        return false;
    char16_t key = typed;
    Edit1KeyPress(key);
    // Unchanged by the rules, so the field handles the original event itself.
    if (key == typed)
        return false;
    if (key == keyrules::kBackspace) {
        // The field receives a backspace instead of the typed character.
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier,
                            QString(QChar(key)));
        QCoreApplication::sendEvent(Edit1, &backspace);
    }
    // The original event stops here. Esc and Enter arrive as 0, so neither the field nor QDialog
    // acts on them a second time.
    return true;
}

} // namespace forms
