// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/widgets.h"

#include "commands/keyrules.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

namespace forms {

// Supplies the windows with a common font, placed labels, modal dialog runs and key-to-character
// translation, keeping no state between calls.
QFont windowFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    // The hint picks a substitute sans-serif where the named family is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

int runModal(QDialog &dialog, QWidget *owner)
{
    const int result = dialog.exec();
    // A null owner or a hidden window is left alone.
    if (owner && owner->window()->isVisible())
        owner->window()->activateWindow();
    return result;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    // The parent owns the label and deletes it.
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

char16_t typedCharacter(const QKeyEvent *event)
{
    // Key codes are decided before the text, so both Enter keys give the same character.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return keyrules::kEnter;
    case Qt::Key_Escape:
        return keyrules::kEscape;
    case Qt::Key_Backspace:
        return keyrules::kBackspace;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return 0; // moves focus or edits, but types no character
    default:
        break;
    }
    const QString t = event->text();
    // Only the first UTF-16 unit counts; at(0) needs a non-empty string.
    return t.isEmpty() ? char16_t(0) : t.at(0).unicode();
}

} // namespace forms
