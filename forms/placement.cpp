// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace forms {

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

} // namespace forms
