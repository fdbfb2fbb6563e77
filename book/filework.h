// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

/// Long file work (a load, an import, a save, an export) as the thread that does it and the
/// window that waits for it share it: how far it has come, and whether the user has cancelled
/// it. The work looks at the cancel between pieces of at most a megabyte, and a wait for a pipe
/// or a slow device looks at it every tenth of a second; once cancelled, the work throws
/// WorkCancelled and leaves everything as a failure would.
class FileWork
{
public:
    /// What the work is, for the window's progress dialog.
    enum class Kind
    {
        Load,
        Import,
        Save
    };

    void cancel() { m_cancelled.store(true); }
    bool cancelled() const { return m_cancelled.load(); }
    /// Throws WorkCancelled once the work has been cancelled.
    void checkCancelled() const;

    /// The bytes the work will move, where that is known (a regular file, a book); else -1.
    qint64 total() const { return m_total.load(); }
    void setTotal(qint64 bytes) { m_total.store(bytes); }
    /// The bytes moved so far.
    qint64 done() const { return m_done.load(); }
    void addDone(qint64 bytes) { m_done.fetch_add(bytes); }

    /// Waits until @p fd can be written, looking at the cancel every tenth of a second.
    /// Throws WorkCancelled, or FileFailure when the wait fails.
    void waitToWrite(int fd) const;
    /// Waits at most a tenth of a second for @p fd (a descriptor that does not block) to have
    /// something to read, then looks at the cancel. Throws WorkCancelled or FileFailure.
    void pauseToRead(int fd) const;
    /// Writes all @p size bytes of @p data to @p fd, in pieces, counting them and looking at
    /// the cancel before each. Throws FileFailure or WorkCancelled.
    void write(int fd, const char *data, qsizetype size);

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_total{-1};
    std::atomic<qint64> m_done{0};
};

/// Runs a piece of long file work and returns once it has ended, rethrowing what it threw.
/// The window's runner does it on a thread of its own and keeps the window painting.
using FileWorkRunner = std::function<void(FileWork::Kind, const std::function<void(FileWork &)> &)>;

/// The runner for a program without a window (and the tests): the work runs at once, on
/// the calling thread.
void runFileWorkHere(FileWork::Kind kind, const std::function<void(FileWork &)> &job);
