// SPDX-License-Identifier: GPL-3.0-or-later
// The two ways of saving over a file: the atomic replace through a temporary file, and the
// rewrite in place after a backup. Choosing and opening the target is savetarget's job,
// what the file is besides its bytes fileattributes', and undoing a save cut short
// savesignals'.

#include "fileio/filereplace.h"

#include "fileio/failures.h"
#include "fileio/fileattributes.h"
#include "fileio/leftovers.h"
#include "fileio/savesignals.h"
#include "fileio/savetarget.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using fileattributes::CannotKeep;
using fileattributes::refusedByTheFolder;
using posixfile::Descriptor;
using posixfile::FileIdentity;
using savesignals::SignalsHeld;
using savetarget::OpenTarget;

namespace {

/// The failure for a folder that cannot be opened or take a file: one that is missing,
/// or a file where a folder should be, makes the name invalid.
FileFailure folderFailure(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return FileFailure::invalidFileName(error);
    return FileFailure::fromErrno(error);
}

/// A folder opened for creating, renaming and removing files relative to it, so that a
/// path near PATH_MAX still leaves room for the names made in it.
class Folder
{
public:
    /// The folder a resolved name lies in.
    explicit Folder(const savetarget::ResolvedPath &where) : m_path(where.folderPath)
    {
        open(::openat(where.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
             where.folder.get());
    }
    explicit Folder(const QByteArray &path) : m_path(path)
    {
        open(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1);
    }
    int fd() const { return m_fd.get(); }
    const QByteArray &path() const { return m_path; }
    /// Puts the folder's entries (a rename, a new file) on disk.
    void sync() const
    {
        if (m_syncable)
            ::fsync(m_fd.get());
    }

private:
    void open(int fd, int pathFd)
    {
        if (fd < 0 && errno == EACCES) {
            // A folder we may pass through but not list: enough to make files in it.
            fd = pathFd >= 0 ? ::fcntl(pathFd, F_DUPFD_CLOEXEC, 0)
                             : ::open(m_path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            m_syncable = false;
        }
        if (fd < 0)
            throw folderFailure(errno);
        m_fd.reset(fd);
    }

    QByteArray m_path;
    Descriptor m_fd{-1};
    bool m_syncable = true;
};

FileIdentity identityOfOpen(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw FileFailure::fromErrno(errno);
    return FileIdentity::of(st);
}

// ---------------------------------------------------------------------------------------
// The atomic replace

/// The new content under a temporary name, locked while it lives; removed again unless it
/// is committed, by a signal too.
class TemporaryFile
{
public:
    /// Made with @p mode before the umask and the folder's default ACL.
    TemporaryFile(const Folder &folder, mode_t mode) : m_folder(folder.fd())
    {
        m_fd = leftovers::makeHeldFile(folder.fd(), leftovers::kTemporaryPrefix, mode, m_name,
                                       savesignals::rememberTemporary);
    }
    ~TemporaryFile()
    {
        if (m_committed)
            return;
        // The signal handlers' own undo: the file goes.
        const SignalsHeld held;
        savesignals::undoSaveOnDisk();
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd.get(); }
    void sync()
    {
        if (::fsync(m_fd.get()) != 0)
            throw FileFailure::fromErrno(errno);
    }
    /// Renames the file to @p name: it is the saved file now. Kept open, and so locked,
    /// until then, so that no cleaner takes it for a leftover.
    FileIdentity commitAs(const QByteArray &name)
    {
        const FileIdentity identity = identityOfOpen(m_fd.get());
        if (::renameat(m_folder, m_name.constData(), m_folder, name.constData()) != 0)
            throw FileFailure::fromErrno(errno);
        {
            const SignalsHeld held;
            m_committed = true;
            savesignals::forgetTemporary();
        }
        m_fd.close(); // synced already: nothing is lost however the close goes
        return identity;
    }

private:
    int m_folder;
    QByteArray m_name;
    Descriptor m_fd{-1};
    bool m_committed = false;
};

/// Writes a file that does not exist yet: created under a temporary name and renamed
/// into place once it is whole on disk.
FileIdentity createFile(const Folder &folder, const QByteArray &name, const ContentWriter &write)
{
    TemporaryFile temp(folder, 0666);
    write(temp.fd());
    temp.sync();
    const FileIdentity identity = temp.commitAs(name);
    folder.sync();
    return identity;
}

/// Replaces the existing file @p target atomically. Throws CannotKeep, having changed
/// nothing, where the new file could not be what the old one was or the folder refuses the
/// replace.
FileIdentity replaceAtomically(const Folder &folder, const OpenTarget &target,
                               const ContentWriter &write)
{
    std::optional<TemporaryFile> temp;
    try {
        temp.emplace(folder, 0600);
    } catch (const FileFailure &e) {
        if (refusedByTheFolder(e.errorNumber()))
            throw CannotKeep(); // a read-only folder, say
        throw;
    }
    fileattributes::giveWhatTheFileIs(target.fd.get(), temp->fd(), target.status);
    write(temp->fd());
    temp->sync();
    FileIdentity identity;
    try {
        identity = temp->commitAs(target.where.name);
    } catch (const FileFailure &e) {
        if (refusedByTheFolder(e.errorNumber()))
            throw CannotKeep(); // a file mounted over another, say
        throw;
    }
    folder.sync();
    return identity;
}

// ---------------------------------------------------------------------------------------
// Rewriting in place

/// The old bytes of a file rewritten in place, and the stages the rewrite goes through:
/// taken (the file untouched), tied to the file by its name, the file being rewritten, the
/// file whole again. Removed when it goes, unless it is kept as the book's last copy.
class Backup
{
public:
    explicit Backup(const Folder &folder) : m_folder(folder.fd())
    {
        m_fd = leftovers::makeHeldFile(folder.fd(), leftovers::kBackupPrefix, 0600, m_name);
        m_path = folder.path() + '/' + m_name;
        m_stages.emplace(m_folder, m_name, m_fd.get());
    }
    ~Backup()
    {
        const SignalsHeld held;
        if (!m_kept && !m_removed)
            ::unlinkat(m_folder, m_name.constData(), 0);
        m_stages.reset();
    }
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;

    int fd() const { return m_fd.get(); }
    const QByteArray &path() const { return m_path; }

    /// Copies the first @p size bytes of @p from into the backup and syncs it.
    void take(int from, off_t size)
    {
        if (const int error = savesignals::copyBytes(from, m_fd.get(), size))
            throw FileFailure::fromErrno(error);
    }
    /// Renames the backup after the file @p file, so that whoever opens the file next finds
    /// it should the rewrite be cut short, and makes the name last.
    void tieTo(const struct stat &file, const Folder &folder)
    {
        const QByteArray tied = leftovers::tiedName(file, m_name.right(6));
        const SignalsHeld held;
        if (::renameat(m_folder, m_name.constData(), m_folder, tied.constData()) != 0)
            throw FileFailure::fromErrno(errno);
        m_name = tied;
        m_path = folder.path() + '/' + m_name;
        m_stages->renamed(m_name);
        folder.sync();
    }
    /// The file @p fd, @p size bytes before, is being rewritten.
    void rewriting(int fd, off_t size) { m_stages->rewriting(fd, size); }
    /// Undoes the rewrite through the signal handlers' own undo: the old bytes back into
    /// the file, then the backup removed. False when they could not go back: the backup then
    /// stays, being the book's last copy.
    bool undo()
    {
        int error = 0;
        {
            const SignalsHeld held;
            error = savesignals::undoSaveOnDisk();
        }
        m_stages.reset();
        (error ? m_kept : m_removed) = true;
        return error == 0;
    }
    /// The rewrite is done: only removing the backup is left.
    void done() { m_stages->untouched(); }

private:
    int m_folder;
    QByteArray m_name;
    QByteArray m_path;
    Descriptor m_fd{-1};
    std::optional<savesignals::BackupStages> m_stages;
    bool m_kept = false;
    bool m_removed = false;
};

/// A descriptor of its own that reads @p target: fusefat loses writes through one it has
/// read. Opened through /proc, so it is the very file that is locked, not the name again.
Descriptor readerOf(const OpenTarget &target)
{
    if (!target.readable)
        throw FileFailure::fromErrno(EACCES); // no backup can be taken
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", target.fd.get());
    Descriptor reader(::open(own, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (reader.get() < 0)
        reader.reset(::fcntl(target.fd.get(), F_DUPFD_CLOEXEC, 0)); // no /proc mounted
    if (reader.get() < 0)
        throw FileFailure::fromErrno(errno);
    return reader;
}

/// Rewrites the existing file @p target in place, keeping its inode and so its links,
/// owner, group, mode, ACL, attributes and flags: the old bytes go to a backup first, and
/// any failure writes them back.
FileIdentity rewriteInPlace(const Folder &folder, const OpenTarget &target,
                            const ContentWriter &write)
{
    const int file = target.fd.get();
    const off_t oldSize = target.status.st_size;
    std::optional<Folder> stateFolder; // outlives the backup made in it
    std::optional<Backup> backup;
    {
        Descriptor reader = readerOf(target);
        try {
            backup.emplace(folder);
        } catch (const FileFailure &) {
            // A folder that takes no new file: the backup goes to the user's own folder. Where
            // that fails too, the folder's refusal is what the user is told.
            const std::exception_ptr beside = std::current_exception();
            const QByteArray statePath = savetarget::stateFolderPath();
            if (statePath.isEmpty())
                std::rethrow_exception(beside);
            try {
                stateFolder.emplace(statePath);
                leftovers::removeStale(stateFolder->fd());
                backup.emplace(*stateFolder);
            } catch (const FileFailure &) {
                std::rethrow_exception(beside);
            }
        }
        backup->take(reader.get(), oldSize);
    }
    backup->tieTo(target.status, stateFolder ? *stateFolder : folder);
    backup->rewriting(file, oldSize);
    try {
        if (::lseek(file, 0, SEEK_SET) < 0)
            throw FileFailure::fromErrno(errno);
        write(file);
        const off_t length = ::lseek(file, 0, SEEK_CUR);
        if (length < 0)
            throw FileFailure::fromErrno(errno);
        if (const int error = savesignals::cutTo(file, length))
            throw FileFailure::fromErrno(error);
        if (::fsync(file) != 0)
            throw FileFailure::fromErrno(errno);
    } catch (const FileFailure &e) {
        if (!backup->undo())
            throw FileFailure::withBackup(e, backup->path());
        throw;
    } catch (...) { // cancelled, or out of memory
        if (!backup->undo())
            throw FileFailure::withBackup(FileFailure::fromErrno(EIO), backup->path());
        throw;
    }
    backup->done(); // saved: the backup has done its work
    return identityOfOpen(file);
}

/// A device, pipe or the like is written in place: renaming a file over it would
/// replace the node itself.
void writeDevice(OpenTarget &target, const ContentWriter &write)
{
    write(target.fd.get());
    if (const int error = target.fd.close())
        throw FileFailure::fromErrno(error);
}

bool isDevice(const OpenTarget &target)
{
    return target.where.descriptorLink || (target.exists() && !target.regular());
}

} // namespace

FileIdentity replaceFile(const QString &fileName, const ContentWriter &write, const FileWork *work)
{
    savesignals::setSavingThread();
    OpenTarget target = savetarget::openForSaving(fileName, work);
    if (isDevice(target)) {
        writeDevice(target, write);
        return {};
    }
    const Folder folder(target.where);
    leftovers::removeStale(folder.fd());
    if (!target.exists())
        return createFile(folder, target.where.name, write);
    // A new file would split the links of a file that has several names.
    if (target.status.st_nlink <= 1) {
        try {
            return replaceAtomically(folder, target, write);
        } catch (const CannotKeep &) {
        }
    }
    return rewriteInPlace(folder, target, write);
}

FileIdentity rewriteFile(const QString &fileName, const ContentWriter &write)
{
    savesignals::setSavingThread();
    OpenTarget target = savetarget::openForSaving(fileName);
    if (!target.exists())
        throw FileFailure::fromErrno(ENOENT);
    if (isDevice(target)) {
        writeDevice(target, write);
        return {};
    }
    const Folder folder(target.where);
    return rewriteInPlace(folder, target, write);
}
