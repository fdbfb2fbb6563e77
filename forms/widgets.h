// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QValidator>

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

/// The top-left corner for a window of @p size that was designed to stand at @p designed:
/// that point where the window lies wholly on @p area, otherwise the point the least
/// distance from it that brings the window onto the area. A window larger than the area
/// keeps its top-left corner on it, so its title and menu stay in reach.
QPoint pointOnArea(QPoint designed, QSize size, const QRect &area);

/// Moves the window @p window to its designed top-left corner @p designed on the screen,
/// or, where it would run past the screen's available area there (a large scale factor
/// makes the window larger than its designed place allows), the least distance onto it.
/// Call it once the window has its size; when the desktop has framed the shown window, it
/// is placed once more so that its title bar and borders fit too.
void placeWindow(QWidget *window, QPoint designed);

/// A label of the window @p parent at its designed place.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry);

/// The typed character of a key press (Enter is 13, Esc 27, Backspace 8), or 0 when the
/// key types none (arrows, function keys).
char16_t typedCharacter(const QKeyEvent *event);

/// Fits whatever enters an entry field, typed or pasted, to what a book file can hold
/// (text::fitToCodePage), and keeps the caret after the text that came in.
class BookTextValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

} // namespace forms
