// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets.h"

#include "keyrules.h"
#include "text.h"

#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <algorithm>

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

QPoint pointOnArea(QPoint designed, QSize size, const QRect &area)
{
    // Along each axis: pull back past the far edge first, then never before the near one.
    const auto fit = [](int at, int length, int areaStart, int areaLength) {
        return std::max(areaStart, std::min(at, areaStart + areaLength - length));
    };
    return {fit(designed.x(), size.width(), area.x(), area.width()),
            fit(designed.y(), size.height(), area.y(), area.height())};
}

namespace {

QRect availableAreaAt(QPoint point)
{
    const QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

/// The window's frame (title bar and borders) is known only once the desktop has framed
/// the shown window: then the window is placed once more, so the frame fits too.
class FramePlacement : public QObject
{
public:
    FramePlacement(QWidget *window, QPoint designed)
        : QObject(window), m_window(window), m_designed(designed)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched != m_window || (type != QEvent::Move && type != QEvent::Show))
            return false;
        const QSize frame = m_window->frameGeometry().size();
        if (m_window->isVisible() && frame != m_window->size()) {
            m_window->removeEventFilter(this);
            deleteLater();
            const QRect area = availableAreaAt(m_designed);
            if (!area.isEmpty())
                m_window->move(pointOnArea(m_designed, frame, area));
        }
        return false;
    }

private:
    QWidget *m_window;
    QPoint m_designed;
};

} // namespace

void placeWindow(QWidget *window, QPoint designed)
{
    const QRect area = availableAreaAt(designed);
    if (area.isEmpty()) {
        window->move(designed);
        return;
    }
    // Before the window is shown its frame is not known yet: its own size counts.
    window->move(pointOnArea(designed, window->frameGeometry().size(), area));
    new FramePlacement(window, designed);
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
    // The two sides of the caret are fitted apart, so that the caret stays right after
    // what was typed or pasted, however much fitting lengthened or shortened it.
    const int caret = std::clamp(pos, 0, static_cast<int>(input.size()));
    const QString before = text::fitToCodePage(QStringView(input).left(caret));
    const QString fitted = before + text::fitToCodePage(QStringView(input).mid(caret));
    if (fitted != input) {
        input = fitted;
        pos = static_cast<int>(before.size());
    }
    return Acceptable;
}

} // namespace forms
