// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

/// Long file work (a load, an import, a save, an export) as the thread that does it and the
/// window that waits for it share it: how far it has come, and whether the user has cancelled
/// it. The work looks at the cancel between pieces of at most a megabyte, and a wait for a pipe
/// or a slow device ends as soon as it is cancelled; once cancelled, the work throws
/// WorkCancelled and leaves everything as a failure would.
class FileWork
{
public:
    FileWork();
    ~FileWork();
    FileWork(const FileWork &) = delete;
    FileWork &operator=(const FileWork &) = delete;

    /// What the work is, for the window's progress dialog.
    enum class Kind
    {
        Load,
        Import,
        Save
    };

    /// Stops the work; a wait for a pipe or a lock ends at once. Any thread may call it.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }
    /// Throws WorkCancelled once the work has been cancelled.
    void checkCancelled() const;

    /// The bytes the work will move, where that is known (a regular file, a book); else -1.
    qint64 total() const { return m_total.load(); }
    void setTotal(qint64 bytes) { m_total.store(bytes); }
    /// The bytes moved so far.
    qint64 done() const { return m_done.load(); }
    void addDone(qint64 bytes) { m_done.fetch_add(bytes); }

    /// Waits until @p fd can be written or the work is cancelled.
    /// Throws WorkCancelled, or FileFailure when the wait fails.
    void waitToWrite(int fd) const;
    /// Waits at most a tenth of a second for @p fd (a descriptor that does not block) to have
    /// something to read, less when the work is cancelled meanwhile, then looks at the
    /// cancel. Throws WorkCancelled or FileFailure.
    void pauseToRead(int fd) const;
    /// Waits a tenth of a second, less when the work is cancelled meanwhile, then looks at
    /// the cancel (a wait for another program's lock). Throws WorkCancelled.
    void pause() const;
    /// Writes all @p size bytes of @p data to @p fd, in pieces, counting them and looking at
    /// the cancel before each. Throws FileFailure or WorkCancelled.
    void write(int fd, const char *data, qsizetype size);

private:
    /// Waits for @p events on @p fd for at most @p ms, or until the work is cancelled.
    /// Returns poll's result for @p fd.
    int waitOn(int fd, short events, int ms) const;

    std::atomic<bool> m_cancelled{false};
    /// Becomes readable once the work is cancelled, waking any wait (an eventfd; -1 where
    /// none could be made, and the waits then look at the cancel every tenth of a second).
    int m_wake = -1;
    std::atomic<qint64> m_total{-1};
    std::atomic<qint64> m_done{0};
};

/// Runs a piece of long file work and returns once it has ended, rethrowing what it threw.
/// The window's runner does it on a thread of its own and keeps the window painting.
using FileWorkRunner = std::function<void(FileWork::Kind, const std::function<void(FileWork &)> &)>;

/// The runner for a program without a window (and the tests): the work runs at once, on
/// the calling thread.
void runFileWorkHere(FileWork::Kind kind, const std::function<void(FileWork &)> &job);
