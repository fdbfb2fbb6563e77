// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

class QWidget;

namespace forms {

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

/// Runs @p job on a thread of its own while the window @p window waits for it: the window
/// keeps painting but takes no command (keys, clicks, shortcuts and closing are held back),
/// and Esc cancels. After half a second a progress dialog shows "Синхронизация…" with a bar
/// over the cards done and "Отмена", which cancels too. Returns once the job has ended and
/// rethrows what it threw.
void runSyncWork(QWidget *window, const std::function<void(SyncWork &)> &job);

/// The progress dialog's delay, for the tests: 500 ms.
constexpr int kSyncProgressDelayMs = 500;

} // namespace forms
