// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a save has on disk that must be undone when the save is cut short: by a signal that
// ends the program, or by the user cancelling it. The record is kept ready for a signal
// handler, so everything here that undoes is signal-safe and reports the system's error
// number instead of throwing.

#include <QByteArray>

#include <csignal>
#include <sys/types.h>

namespace savesignals {

/// Holds off the ending signals (SIGTERM, SIGINT, SIGHUP) while the record of what is on
/// disk changes, so that a handler never sees a file that is not there yet or unlinks a
/// name that is not ours.
class SignalsHeld
{
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t m_old;
};

/// Cuts @p fd to @p size bytes where it is longer: some file systems (fusefat) refuse a
/// truncate that would not shorten the file. Returns 0 or the error; signal-safe.
int cutTo(int fd, off_t size);

/// Copies the first @p size bytes of @p from over @p to, cuts @p to there and syncs it.
/// Returns 0 or the error; signal-safe (one static buffer: one save at a time).
int copyBytes(int from, int to, off_t size);

/// The temporary file of the save that runs now, removed if the save is cut short.
/// Call both with the signals held.
void rememberTemporary(int folderFd, const QByteArray &name);
void forgetTemporary();

/// The backup of a file rewritten in place and the stage it is in. One object sets the
/// stages and clears them again together, so that the record never says "rewriting" for a
/// backup that is gone or names a backup that is not there.
class BackupStages
{
public:
    /// The backup @p name in @p folderFd (open as @p backupFd) exists; the file is
    /// untouched, so cutting the save short only removes the backup.
    BackupStages(int folderFd, const QByteArray &name, int backupFd);
    /// Clears the record: the backup is no longer the save's to undo.
    ~BackupStages();
    BackupStages(const BackupStages &) = delete;
    BackupStages &operator=(const BackupStages &) = delete;

    /// The backup now has the name @p name (renamed when it was tied to its file).
    void renamed(const QByteArray &name);
    /// The file @p targetFd is being rewritten: cutting the save short writes its first
    /// @p oldSize bytes back from the backup, and removes the backup only once they are back.
    void rewriting(int targetFd, off_t oldSize);
    /// The file is whole again (new or old bytes): the backup only has to be removed.
    void untouched();
};

/// Undoes what the record holds, as a signal ending the program does: removes the
/// temporary file; writes a rewritten file's old bytes back and removes its backup (keeping
/// the backup where they could not go back). Clears the record. Signal-safe; returns 0 or
/// the error of writing the old bytes back. A save that fails or is cancelled undoes itself
/// through this same call, with the signals held.
int undoSaveOnDisk();

/// Makes the calling thread the one that saves: a signal that another thread receives
/// during a save is passed on to it, so that it stops where it is before anything is
/// undone.
void setSavingThread();

} // namespace savesignals

/// Sets up the process's signals for saving, once at start: a write past the file size
/// limit (SIGXFSZ) or into a pipe whose reader has gone (SIGPIPE) fails with its error
/// instead of ending the program, and SIGTERM, SIGINT or SIGHUP during a save first
/// removes the save's temporary file (or puts back the old bytes of a file being rewritten
/// in place, keeping the backup where that fails) and then ends the program as the signal
/// asks. A signal that the program was started with ignored stays ignored. A signal that
/// another thread receives during a save is passed on to the thread that saves.
void setUpSignalsForSaving();
