// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QKeyEvent;

namespace forms {

/// Type-ahead: what the user types and clicks while long work runs beside the window. The
/// keys and clicks that reach the window (or the progress dialog, except its "Отмена" and
/// Esc) are held in order, and once the work has ended and the command that ran it has
/// returned they are handed to the program again, one after the other, as if the desktop
/// gave them then: a key goes to the window that has the keyboard at that moment (so a
/// held Ctrl+O opens its dialog and the keys held after it go into that dialog), a
/// shortcut triggers, a click lands where it was made. Esc while the work runs stops it
/// and throws away what was held until then; what is typed after the Esc is kept.
///
/// A box that the command shows after its work (an error, a notice) takes what is typed
/// into it at once; what was held for the window waits until the box is closed.
class TypeAhead : public QObject
{
public:
    /// The one type-ahead of the program (made on first use, after QApplication).
    static TypeAhead &instance();

    /// Long work starts in @p window (the main window). @p progress is its progress dialog
    /// (shown later or never); @p cancel stops the work. Works may nest; each begin has
    /// its end.
    void beginWork(QWidget *window, QWidget *progress, std::function<void()> cancel);
    /// The work begun last has ended; what was held is handed back once the command that
    /// ran it returns to the event loop it was called from.
    void endWork();
    /// Throws away what is held ("Отмена", Esc).
    void dropHeld();

    /// True while work runs or held input is still to be handed back.
    bool busy() const { return !m_works.empty() || !m_held.empty(); }
    bool working() const { return !m_works.empty(); }
    /// The presses and releases of keys and buttons held now.
    int heldCount() const { return int(m_held.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TypeAhead();

    struct Work
    {
        QPointer<QWidget> window;
        QPointer<QWidget> progress;
        std::function<void()> cancel;
        int loopLevel = 0;
    };
    /// One key or button press or release as the desktop gave it.
    struct Held
    {
        QEvent::Type type = QEvent::None;
        QPointer<QWidget> target;
        ulong timestamp = 0;
        Qt::KeyboardModifiers modifiers;
        // A key.
        int key = 0;
        quint32 nativeScanCode = 0;
        quint32 nativeVirtualKey = 0;
        quint32 nativeModifiers = 0;
        QString text;
        bool autoRepeat = false;
        ushort count = 1;
        // A button, where in its window.
        QPointF windowPosition;
        Qt::MouseButtons buttons;
        Qt::MouseButton button = Qt::NoButton;
    };

    /// The input event @p event to @p widget, taken while work runs or held input waits.
    bool hold(QWidget *widget, QEvent *event);
    void keepKey(QWidget *widget, QKeyEvent *key);
    /// A key that reached a dialog after it closed, kept for what has the keyboard now.
    bool lateForClosedWindow(QWidget *widget, QEvent *event);
    void cancelWork();
    void scheduleReplay(int delayMs);
    /// Hands back the first held event, the next one after it on the next turn of the
    /// event loop, so that a dialog the first one opens receives the rest.
    void replayNext();
    void deliver(const Held &held);

    std::vector<Work> m_works;
    std::vector<Held> m_held;
    /// The window of the work that held them.
    QPointer<QWidget> m_heldWindow;
    /// Where held input waits for: the event loop level that ran the last work's command.
    int m_replayLevel = 0;
    /// True once the replay of what is held has begun.
    bool m_replaying = false;
    /// The loop level at which a held event is being handed back, -1 when none is.
    int m_deliveringLevel = -1;
    /// The loop level of a modal dialog that has closed while its loop still runs, or -1.
    int m_closedModalLevel = -1;
    QTimer m_replayTimer;
};

} // namespace forms
