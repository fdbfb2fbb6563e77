// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/savesignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace savesignals {

namespace {

/// What a save has left on disk that a signal ending the program must undo: kept ready,
/// so that the handler needs nothing but unlinkat, lseek, read, write, ftruncate, fsync,
/// signal and raise.
struct SaveOnDisk
{
    /// The folder holding the temporary file tempName, or -1 when there is none.
    volatile sig_atomic_t tempFolder = -1;
    char tempName[NAME_MAX + 1] = {};
    /// BackupStage: what becomes of the backup of a file rewritten in place.
    volatile sig_atomic_t backupStage = 0;
    int backupFolder = -1;
    char backupName[NAME_MAX + 1] = {};
    int backupFd = -1;
    int targetFd = -1;
    off_t oldSize = 0;
};

enum BackupStage : sig_atomic_t
{
    NoBackup = 0,
    /// The file is untouched: the backup is only removed.
    BackupOnly = 1,
    /// The file is being rewritten: the backup is written back, then removed.
    Rewriting = 2,
};

SaveOnDisk g_onDisk;

/// The thread that saves, set by each save before it touches a file.
std::atomic<pthread_t> g_savingThread = pthread_self();

/// The buffer through which a backup is taken and written back, the signal handler's too.
char g_copyBuffer[1 << 20];

void copyName(char *to, const QByteArray &name)
{
    const size_t n = std::min<size_t>(size_t(name.size()), NAME_MAX);
    std::memcpy(to, name.constData(), n);
    to[n] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void endOnSignal(int signalNumber)
{
    const int savedErrno = errno;
    const pthread_t saver = g_savingThread.load();
    const bool saving = g_onDisk.tempFolder >= 0 || g_onDisk.backupStage != NoBackup;
    if (saving && !pthread_equal(pthread_self(), saver) && pthread_kill(saver, signalNumber) == 0) {
        // Another thread got it: the saving thread must stop where it is before anything
        // is undone, so the signal goes there. (Where that thread has just ended, nothing
        // is left to undo and the signal ends the program here.)
        errno = savedErrno;
        return;
    }
    undoSaveOnDisk();
    errno = savedErrno;
    // Blocked while the handler runs, the signal ends the program as soon as it returns.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

} // namespace

SignalsHeld::SignalsHeld()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, &m_old);
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

int cutTo(int fd, off_t size)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return errno;
    return end > size && ::ftruncate(fd, size) != 0 ? errno : 0;
}

int copyBytes(int from, int to, off_t size)
{
    if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0)
        return errno;
    for (off_t left = size; left > 0;) {
        const size_t want = left < off_t(sizeof g_copyBuffer) ? size_t(left) : sizeof g_copyBuffer;
        const ssize_t got = ::read(from, g_copyBuffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // a backup shorter than it was written
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to, g_copyBuffer + put, size_t(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            put += n;
        }
        left -= got;
    }
    if (const int error = cutTo(to, size))
        return error;
    return ::fsync(to) == 0 ? 0 : errno;
}

void rememberTemporary(int folderFd, const QByteArray &name)
{
    copyName(g_onDisk.tempName, name);
    g_onDisk.tempFolder = folderFd;
}

void forgetTemporary()
{
    g_onDisk.tempFolder = -1;
}

BackupStages::BackupStages(int folderFd, const QByteArray &name, int backupFd)
{
    const SignalsHeld held;
    copyName(g_onDisk.backupName, name);
    g_onDisk.backupFolder = folderFd;
    g_onDisk.backupFd = backupFd;
    g_onDisk.targetFd = -1;
    g_onDisk.oldSize = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_onDisk.backupStage = BackupOnly;
}

BackupStages::~BackupStages()
{
    const SignalsHeld held;
    g_onDisk.backupStage = NoBackup;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_onDisk.backupFolder = -1;
    g_onDisk.backupFd = -1;
    g_onDisk.targetFd = -1;
}

void BackupStages::renamed(const QByteArray &name)
{
    const SignalsHeld held;
    copyName(g_onDisk.backupName, name);
}

void BackupStages::rewriting(int targetFd, off_t oldSize)
{
    const SignalsHeld held;
    g_onDisk.targetFd = targetFd;
    g_onDisk.oldSize = oldSize;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_onDisk.backupStage = Rewriting;
}

void BackupStages::untouched()
{
    const SignalsHeld held;
    g_onDisk.backupStage = BackupOnly;
}

int undoSaveOnDisk()
{
    int error = 0;
    if (g_onDisk.tempFolder >= 0)
        ::unlinkat(g_onDisk.tempFolder, g_onDisk.tempName, 0);
    g_onDisk.tempFolder = -1;
    if (g_onDisk.backupStage == Rewriting) {
        // Only a backup that went back whole may go; otherwise it is the book's last copy.
        error = copyBytes(g_onDisk.backupFd, g_onDisk.targetFd, g_onDisk.oldSize);
        if (error == 0)
            ::unlinkat(g_onDisk.backupFolder, g_onDisk.backupName, 0);
    } else if (g_onDisk.backupStage == BackupOnly) {
        ::unlinkat(g_onDisk.backupFolder, g_onDisk.backupName, 0);
    }
    g_onDisk.backupStage = NoBackup;
    return error;
}

void setSavingThread()
{
    g_savingThread.store(pthread_self());
}

} // namespace savesignals

void setUpSignalsForSaving()
{
    savesignals::setSavingThread();
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = savesignals::endOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&action.sa_mask, s);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old = {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
}
