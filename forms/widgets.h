#pragma once

#include <QFont>
#include <QString>
#include <QValidator>

class QDialog;
class QKeyEvent;
class QLabel;
class QRect;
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
