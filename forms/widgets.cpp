#include "widgets.h"

#include "keyrules.h"
#include "text.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>

namespace forms {

QFont windowFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

int runModal(QDialog &dialog, QWidget *owner)
{
    const int result = dialog.exec();
    if (owner && owner->window()->isVisible())
        owner->window()->activateWindow();
    return result;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

char16_t typedCharacter(const QKeyEvent *event)
{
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
    return t.isEmpty() ? char16_t(0) : t.at(0).unicode();
}

QValidator::State BookTextValidator::validate(QString &input, int &pos) const
{
    int removedBeforeCursor = 0;
    for (int i = 0; i < pos && i < input.size(); ++i)
        if (!text::isBookCharacter(input.at(i)))
            ++removedBeforeCursor;
    const QString kept = text::withoutForeignCharacters(input);
    if (kept.size() != input.size()) {
        input = kept;
        pos -= removedBeforeCursor;
    }
    return Acceptable;
}

} // namespace forms
