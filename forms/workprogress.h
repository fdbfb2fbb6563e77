// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileio/filework.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>

class QWidget;

namespace forms {

/// What the progress dialog shows of a piece of work that runs off the window's thread, and
/// how the window stops it. The window's thread calls these while the work runs.
struct WorkProgress
{
    /// The dialog's text: "Загрузка…", "Синхронизация…".
    QString label;
    /// What the bar counts: done so far, of total; a total below 1 is not known yet, and the
    /// bar is a busy one until it is.
    std::function<qint64()> done;
    std::function<qint64()> total;
    /// Esc or "Отмена": the work should stop as soon as it can.
    std::function<void()> cancel;
};

/// Runs @p job on a thread of its own while the window @p window waits for it: the window
/// keeps painting but takes no command meanwhile. Keys and clicks are held as type-ahead and
/// handed back in order once the command that ran the work has returned (TypeAhead); drops
/// and closing are refused; Esc cancels and throws away what was held until then. After
/// half a second a progress dialog titled as the program shows the label, a bar over what
/// @p progress counts and "Отмена", which cancels too, as Esc in it does; it stays,
/// "Отмена" greyed, until the work has stopped. Returns once the job has ended and rethrows
/// what it threw, on the window's thread.
void runWork(QWidget *window, const WorkProgress &progress, const std::function<void()> &job);

/// The progress dialog's delay: 500 ms.
constexpr int kWorkProgressDelayMs = 500;
/// The progress dialog's object name.
inline constexpr char kWorkProgressName[] = "WorkProgress";

/// The file commands' work (a load, an import, a save, an export) through runWork:
/// "Загрузка…", "Импорт…" or "Сохранение…" with a bar over the bytes where their number is
/// known. A cancelled job throws WorkCancelled.
void runFileWork(QWidget *window, FileWork::Kind kind, const std::function<void(FileWork &)> &job);

/// The sort's work through runWork: "Упорядочение…" with a busy bar. A cancelled job
/// throws WorkCancelled.
void runSortWork(QWidget *window, const std::function<void(FileWork &)> &job);

/// What a sync's worker shares with the window: the cards done, and how to stop it.
class SyncWork
{
public:
    /// Cards done of cards to do (any thread).
    void progress(int done, int total)
    {
        m_total = total;
        m_done = done;
    }
    int done() const { return m_done; }
    int total() const { return m_total; }
    /// While @p stop is set (from the worker), cancel() calls it; nullptr clears it.
    void setStop(std::function<void()> stop);
    /// Stops the work after the requests in flight (any thread).
    void cancel();
    bool cancelled() const { return m_cancelled; }

private:
    std::atomic<int> m_done = 0;
    std::atomic<int> m_total = 0;
    std::atomic<bool> m_cancelled = false;
    std::mutex m_lock;
    std::function<void()> m_stop;
};

/// The sync's work through runWork: "Синхронизация…" with a bar over the cards done.
void runSyncWork(QWidget *window, const std::function<void(SyncWork &)> &job);

} // namespace forms
