// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QDialog;
class QKeyEvent;
class QLabel;
class QWidget;

/// Small pieces the windows share.
namespace forms {

/// The font of every window: a free sans-serif at 11 pixels, the height the windows'
/// fixed geometry was drawn for.
QFont windowFont();

/// Shows @p dialog modally and then hands the keyboard back to @p owner's window, also on
/// a desktop without a window manager to do it. Returns the dialog's result.
int runModal(QDialog &dialog, QWidget *owner);

/// A label of the window @p parent at its designed place.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry);

/// The typed character of a key press (Enter is 13, Esc 27, Backspace 8), or 0 when the
/// key types none (arrows, function keys).
char16_t typedCharacter(const QKeyEvent *event);

} // namespace forms
