// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's own short-lived files and folders: temporary files of a save, backups of a
// rewrite, the private settings folder of a run. Each is locked (flock, exclusive) by the
// process that made it for its whole life, so that one whose process was killed can be told
// from one in use by the lock alone, never by a guessed process id, and removed.

#include "fileio/posixfile.h"

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>

namespace leftovers {

/// The prefixes of the names we make.
inline constexpr char kTemporaryPrefix[] = ".teloria-save.";
inline constexpr char kBackupPrefix[] = ".teloria-backup.";
inline constexpr char kSettingsPrefix[] = "teloria-settings-";

/// The start of the names of the backups tied to the file @p file while it is rewritten in
/// place: ".teloria-interrupted.<device>.<inode>.".
QByteArray tiedPrefix(const struct stat &file);
/// The name of such a backup: tiedPrefix() and @p suffix.
QByteArray tiedName(const struct stat &file, const QByteArray &suffix);

/// Makes a new file in @p folderFd named @p prefix and six random characters, with
/// @p mode (before the umask), open for reading and writing and locked. @p name receives
/// its name. @p remember, when given, is called with the name while the ending signals are
/// held, right after the file is made. Throws FileFailure ("Invalid filename" for a folder
/// that is not there).
posixfile::Descriptor
makeHeldFile(int folderFd, const QByteArray &prefix, mode_t mode, QByteArray &name,
             void (*remember)(int folderFd, const QByteArray &name) = nullptr);

/// A folder of our own, made under a fresh name and locked for as long as this object
/// lives; removed with everything in it when the object goes.
class HeldFolder
{
public:
    /// Makes the folder in @p parent as @p prefix and six random characters; check valid().
    HeldFolder(const QByteArray &parent, const QByteArray &prefix);
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    bool valid() const { return m_fd.get() >= 0; }
    const QByteArray &path() const { return m_path; }

private:
    posixfile::Descriptor m_fd{-1};
    posixfile::Descriptor m_parent{-1};
    QByteArray m_name;
    QByteArray m_path;
};

/// Removes from the folder @p folderFd our temporary files, untied backups and settings
/// folders that no live process holds, and only those of ours (owned by us). Nothing is
/// reported: what cannot be looked at stays.
void removeStale(int folderFd);
/// removeStale() for the folder @p path.
void removeStale(const QByteArray &path);

} // namespace leftovers
