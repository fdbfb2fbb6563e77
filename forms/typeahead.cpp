// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/typeahead.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

#include <algorithm>

namespace forms {

namespace {

/// How often a replay that waits for a box of the command looks again.
constexpr int kWaitForBoxMs = 20;

/// The top-level widget whose window @p window is.
QWidget *widgetOf(const QWindow *window)
{
    const QWidgetList tops = QApplication::topLevelWidgets();
    const auto top = std::find_if(tops.begin(), tops.end(), [window](const QWidget *w) {
        return w->windowHandle() == window;
    });
    return top == tops.end() ? nullptr : *top;
}

int loopLevel()
{
    return QThread::currentThread()->loopLevel();
}

bool isEscape(const QEvent *event)
{
    return static_cast<const QKeyEvent *>(event)->key() == Qt::Key_Escape;
}

} // namespace

TypeAhead &TypeAhead::instance()
{
    static TypeAhead *const one = new TypeAhead; // lives as long as the application
    return *one;
}

TypeAhead::TypeAhead() : QObject(qApp)
{
    m_replayTimer.setSingleShot(true);
    connect(&m_replayTimer, &QTimer::timeout, this, &TypeAhead::replayNext);
    qApp->installEventFilter(this);
}

void TypeAhead::beginWork(QWidget *window, QWidget *progress, std::function<void()> cancel)
{
    m_works.push_back(
        {window ? window->window() : nullptr, progress, std::move(cancel), loopLevel()});
    if (window)
        m_heldWindow = window->window();
    m_closedModalLevel = -1; // the dialog that led here has ended
    // A replay under way stops here: what is left of it waits behind this work, and what is
    // typed meanwhile comes after it.
    m_replaying = false;
}

void TypeAhead::endWork()
{
    if (m_works.empty())
        return;
    m_replayLevel = m_works.back().loopLevel;
    m_heldWindow = m_works.back().window;
    m_works.pop_back();
    if (m_works.empty() && !m_held.empty()) {
        m_replaying = false;
        scheduleReplay(0);
    }
}

void TypeAhead::dropHeld()
{
    m_held.clear();
    m_replaying = false;
}

void TypeAhead::cancelWork()
{
    dropHeld();
    if (!m_works.empty() && m_works.back().cancel)
        m_works.back().cancel();
}

bool TypeAhead::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        break;
    case QEvent::Hide:
    case QEvent::Show:
        // A modal dialog closes: until its event loop has ended, what is typed belongs to
        // the command that showed it, not to the window it is handed to meanwhile. The
        // next modal dialog to show takes its keys again.
        if (auto *dialog = qobject_cast<QWidget *>(watched);
            dialog && dialog->isWindow() && dialog->isModal())
            m_closedModalLevel = event->type() == QEvent::Hide ? loopLevel() : -1;
        return false;
    default:
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget && lateForClosedWindow(widget, event))
        return true;
    if (!busy())
        return false;
    if (!widget) {
        // The mouse is held where it reaches the window, before its widgets see it: a
        // press would give the keyboard to the widget under it at once, ahead of the keys
        // typed before it. A key reaches its widget unchanged and is held there.
        const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                           type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
                           type == QEvent::Wheel;
        if (!mouse || !watched->isWindowType())
            return false;
        widget = widgetOf(static_cast<QWindow *>(watched));
        if (!widget)
            return false;
    }
    // A held event handed back, and what it brings about at once (its shortcut, a menu).
    if (m_deliveringLevel >= 0 && loopLevel() == m_deliveringLevel)
        return false;
    return hold(widget, event);
}

bool TypeAhead::hold(QWidget *widget, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool keyEvent =
        type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    if (working()) {
        const Work &work = m_works.back();
        const bool inProgress = work.progress && work.progress->isVisible() &&
                                (widget == work.progress || work.progress->isAncestorOf(widget));
        // The progress dialog's "Отмена" is clicked and its close button closes it; its
        // other keys are the window's type-ahead (Space or Enter must not press "Отмена").
        if (inProgress && !keyEvent && type != QEvent::Shortcut)
            return false;
        if (keyEvent && isEscape(event)) {
            if (type == QEvent::KeyPress && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
                cancelWork();
            event->accept();
            return true;
        }
    } else if (!m_replaying) {
        // Held input waits for the command that ran the work: a box it shows takes what is
        // typed into it, and what is meant for the window waits behind what is held.
        if (!m_heldWindow || widget->window() != m_heldWindow)
            return false;
    }

    switch (type) {
    case QEvent::ShortcutOverride:
        // Accepted, the key is no shortcut now: it comes as a key press, which is held.
        event->accept();
        return true;
    case QEvent::Shortcut:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        keepKey(widget, static_cast<QKeyEvent *>(event));
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        Held held;
        held.type = type;
        held.target = widget;
        held.timestamp = mouse->timestamp();
        held.modifiers = mouse->modifiers();
        held.windowPosition = widget->mapTo(widget->window(), mouse->position());
        held.buttons = mouse->buttons();
        held.button = mouse->button();
        m_held.push_back(std::move(held));
        event->accept();
        return true;
    }
    case QEvent::MouseButtonDblClick:
        event->accept(); // made again from the presses handed back
        return true;
    case QEvent::MouseMove:
        // Hovering goes on; a drag whose press is held does not.
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            return false;
        event->accept();
        return true;
    case QEvent::Close:
        if (!working())
            return false;
        event->ignore(); // the window stays open until the work has ended
        return true;
    default:
        // The wheel, drops and a context menu of their own (a held right click brings its
        // menu when it is handed back).
        event->ignore();
        return true;
    }
}

void TypeAhead::keepKey(QWidget *widget, QKeyEvent *key)
{
    Held held;
    held.type = key->type();
    held.target = widget;
    held.timestamp = key->timestamp();
    held.modifiers = key->modifiers();
    held.key = key->key();
    held.nativeScanCode = key->nativeScanCode();
    held.nativeVirtualKey = key->nativeVirtualKey();
    held.nativeModifiers = key->nativeModifiers();
    held.text = key->text();
    held.autoRepeat = key->isAutoRepeat();
    held.count = ushort(key->count());
    m_held.push_back(std::move(held));
    key->accept(); // not passed on to the parents, which would hold it again
}

bool TypeAhead::lateForClosedWindow(QWidget *widget, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    // Keys typed straight after the key that closed a dialog (its Enter) reach it while it
    // is already hidden, when the desktop gives them in one go: they belong to what has the
    // keyboard now, the window the dialog came from or the work that it started.
    QWidget *window = widget->window();
    if (m_closedModalLevel > loopLevel())
        m_closedModalLevel = -1; // that dialog's loop has ended
    const bool closedDialog =
        !window->isVisible() && window->windowHandle() && window->parentWidget();
    // The window the dialog came from may have the keyboard back before the dialog's loop
    // has ended (the window manager gives it back at once).
    const bool dialogEnding = m_closedModalLevel >= 0 && m_closedModalLevel == loopLevel();
    if (!closedDialog && !dialogEnding)
        return false;
    if (working() || (m_deliveringLevel >= 0 && loopLevel() == m_deliveringLevel))
        return false; // work holds its keys itself
    // The release of the key that closed it is the dialog's own.
    if (type == QEvent::KeyRelease && !busy())
        return false;
    if (type == QEvent::ShortcutOverride) {
        event->accept(); // no shortcut now: it comes with the key handed back
        return true;
    }
    if (!busy()) {
        m_heldWindow = closedDialog ? window->parentWidget()->window() : window;
        // Handed back once the command that showed the dialog has returned.
        m_replayLevel = std::max(0, loopLevel() - 1);
        m_replaying = false;
    }
    keepKey(widget, static_cast<QKeyEvent *>(event));
    if (!working() && !m_replaying)
        scheduleReplay(0);
    return true;
}

void TypeAhead::scheduleReplay(int delayMs)
{
    m_replayTimer.start(delayMs);
}

void TypeAhead::replayNext()
{
    if (working())
        return; // its end starts the replay again
    if (m_held.empty()) {
        m_replaying = false;
        return;
    }
    if (!m_replaying) {
        // The command that ran the work shows a box: the replay waits until it is closed
        // and the command has returned.
        if (loopLevel() > m_replayLevel) {
            scheduleReplay(kWaitForBoxMs);
            return;
        }
        m_replaying = true;
    }
    const Held next = m_held.front();
    m_held.erase(m_held.begin());
    // Before it is handed back: a dialog it opens runs its own event loop, where the next
    // ones go on to that dialog.
    if (!m_held.empty())
        scheduleReplay(0);
    const int outer = m_deliveringLevel;
    m_deliveringLevel = loopLevel();
    deliver(next);
    m_deliveringLevel = outer;
    if (m_held.empty() && !working())
        m_replaying = false;
}

void TypeAhead::deliver(const Held &held)
{
    if (held.type == QEvent::KeyPress || held.type == QEvent::KeyRelease) {
        // The key goes where a key typed now would: the window that has the keyboard.
        QWindow *window = QGuiApplication::focusWindow();
        if ((!window || !window->isVisible()) && m_heldWindow && m_heldWindow->isVisible())
            window = m_heldWindow->windowHandle();
        if (!window)
            return;
        if (held.type == QEvent::KeyPress &&
            QWindowSystemInterface::handleShortcutEvent(window, held.timestamp, held.key,
                                                        held.modifiers, held.nativeScanCode,
                                                        held.nativeVirtualKey, held.nativeModifiers,
                                                        held.text, held.autoRepeat, held.count))
            return;
        QKeyEvent key(held.type, held.key, held.modifiers, held.nativeScanCode,
                      held.nativeVirtualKey, held.nativeModifiers, held.text, held.autoRepeat,
                      held.count);
        key.setTimestamp(held.timestamp);
        QCoreApplication::sendEvent(window, &key);
        return;
    }
    // A click lands where it was made, in the window it was made in, unless a dialog opened
    // since keeps it from there, as it would a click made now.
    if (!held.target)
        return;
    QWidget *top = held.target->window();
    QWindow *window = top->windowHandle();
    if (!window || !top->isVisible())
        return;
    const QPointF global = window->mapToGlobal(held.windowPosition.toPoint());
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window, held.timestamp, held.windowPosition, global, held.buttons, held.button, held.type,
        held.modifiers);
}

} // namespace forms
