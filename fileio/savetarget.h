// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finding the file a name stands for and opening it, the same way for every reader and
// writer of the program: every symbolic link is followed by the program itself, folder by
// folder through descriptors, so that a link stays a link and the file it names is saved;
// and the kernel's rules for shared folders (sticky and writable by others, like /tmp) are
// kept whatever the system's settings say:
//  - a link there is followed only when it belongs to us or to the folder's owner
//    (fs.protected_symlinks=1);
//  - an existing named pipe or regular file there is written only when it belongs to us or
//    to the folder's owner (fs.protected_fifos=2, fs.protected_regular=2).
// Anything else is "File access denied".

#include "fileio/filework.h"
#include "fileio/posixfile.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace savetarget {

/// A name with every link on its way followed: the folder that holds the file, open, and
/// the file's name in it.
struct ResolvedPath
{
    /// The folder, open as a path (O_PATH): good for the *at calls, not for reading it.
    posixfile::Descriptor folder{-1};
    /// The folder's path, every link followed, for messages and for folders made beside it.
    QByteArray folderPath;
    struct stat folderStatus = {};
    /// The file's name in the folder; the file may not exist.
    QByteArray name;
    /// A link of /proc/<pid>/fd that names no path (a pipe, a socket: "pipe:[1234]"): only
    /// the kernel can open what it stands for.
    bool descriptorLink = false;
    /// When descriptorLink is set and the link is one of our own descriptors, its number.
    int ownDescriptor = -1;

    QByteArray path() const;
};

/// Follows every link of @p path under the shared-folder rule for links. Throws
/// FileFailure: "Invalid filename" for a folder on the way that is missing or a file,
/// "File access denied" for a link the rule refuses, "I/O error 40" for too many links.
ResolvedPath resolve(const QByteArray &path);

/// True when @p folder is sticky and writable by users besides its owner (world-writable,
/// or group-writable as protected_fifos=2 and protected_regular=2 take it).
bool sharedFolder(const struct stat &folder);

/// Whether the file @p file, found in the shared-folder rules' folder @p folder, may be
/// written (its owner is us or the folder's owner, or the folder is not shared).
bool mayWriteIn(const struct stat &folder, const struct stat &file);

/// The target of a save, open once: what a save writes into, locked for the save.
struct OpenTarget
{
    ResolvedPath where;
    /// The existing file, open for writing (and reading where it may be read), or -1 for a
    /// file that does not exist yet.
    posixfile::Descriptor fd{-1};
    /// Its status once locked; valid when fd is open.
    struct stat status = {};
    /// Opened with read access too.
    bool readable = false;

    bool exists() const { return fd.get() >= 0; }
    bool regular() const { return exists() && S_ISREG(status.st_mode); }
};

/// Resolves @p fileName and opens the file it names for a save. An existing regular file
/// is opened without truncating and locked (flock, exclusive) until the returned object is
/// destroyed: a second save of the same file waits for the first one's commit or rewrite,
/// and once it has the lock, it opens the file again when the name has meanwhile been given
/// to a new file (the first save's atomic replace). A device or named pipe is opened in
/// place, a pipe without waiting for a reader. With @p work, the wait for another save's
/// lock can be cancelled. Throws FileFailure or WorkCancelled.
OpenTarget openForSaving(const QString &fileName, const FileWork *work = nullptr);

/// Resolves @p fileName and opens the file it names for reading, a named pipe without
/// waiting for a writer; a regular file is locked shared until the descriptor is closed,
/// so that a load waits for a save of the same file that is going on (with @p work, a wait
/// that can be cancelled). Throws FileFailure or WorkCancelled.
posixfile::Descriptor openForReading(const QString &fileName, const FileWork *work = nullptr);

/// The user's own folder for what cannot lie beside a file: $XDG_STATE_HOME/teloria, by
/// default ~/.local/state/teloria. Made when missing and @p make is set; "" when there is
/// no home.
QByteArray stateFolderPath(bool make = true);

} // namespace savetarget
