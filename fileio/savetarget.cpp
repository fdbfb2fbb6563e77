// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/savetarget.h"

#include "fileio/failures.h"

#include <QByteArrayList>

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

using posixfile::Descriptor;

namespace savetarget {

namespace {

constexpr int kMaxLinks = 40; // as the kernel allows

/// The failure for a folder on the way that cannot be passed.
[[noreturn]] void throwFolderFailure(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        throw FileFailure::invalidFileName(error);
    throw FileFailure::fromErrno(error);
}

int openFolder(const char *path)
{
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

/// The link rule: in a sticky, world-writable folder, only a link of ours or of the
/// folder's owner is followed.
bool mayFollow(const struct stat &folder, const struct stat &link)
{
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool onProc(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

/// True when @p folder is this process's (or this thread's) own descriptor folder.
bool ownDescriptorFolder(const struct stat &folder)
{
    for (const char *own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat st;
        if (::stat(own, &st) == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino)
            return true;
    }
    return false;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    if (folder.isEmpty() || folder == "/")
        return '/' + name;
    return folder + '/' + name;
}

/// The lock a save holds on the file it writes; waits for another save's, with @p work
/// a wait that the cancel ends.
void lockFile(int fd, int how, const FileWork *work)
{
    while (::flock(fd, work ? how | LOCK_NB : how) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK && work) {
            work->pause();
            continue;
        }
        // A file system without locks (some network ones) cannot make saves wait; it
        // cannot be saved less safely than before.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
            return;
        throw FileFailure::fromErrno(errno);
    }
}

/// Opens the existing @p where for saving, checked against the shared-folder rule;
/// -1 with errno ENOENT when it is gone meanwhile.
int openExisting(const ResolvedPath &where, const struct stat &seen, bool &readable)
{
    readable = false;
    if (where.ownDescriptor >= 0)
        return ::fcntl(where.ownDescriptor, F_DUPFD_CLOEXEC, 0);
    const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (where.descriptorLink ? 0 : O_NOFOLLOW);
    if (!S_ISREG(seen.st_mode)) {
        // Without O_NONBLOCK, opening a named pipe would wait for a reader, for ever if none
        // comes; now it fails at once.
        return ::openat(where.folder.get(), where.name.constData(), O_WRONLY | O_TRUNC | common);
    }
    int fd = ::openat(where.folder.get(), where.name.constData(), O_RDWR | common);
    if (fd >= 0) {
        readable = true;
        return fd;
    }
    if (errno != EACCES)
        return -1;
    return ::openat(where.folder.get(), where.name.constData(), O_WRONLY | common);
}

} // namespace

QByteArray ResolvedPath::path() const
{
    return joined(folderPath, name);
}

bool sharedFolder(const struct stat &folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWOTH | S_IWGRP));
}

bool mayWriteIn(const struct stat &folder, const struct stat &file)
{
    if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode))
        return true;
    if (!sharedFolder(folder))
        return true;
    return file.st_uid == ::geteuid() || file.st_uid == folder.st_uid;
}

ResolvedPath resolve(const QByteArray &path)
{
    if (path.isEmpty())
        throw FileFailure::fromErrno(ENOENT);
    ResolvedPath out;
    QByteArrayList pending = path.split('/');
    QByteArray here;
    auto startAt = [&](bool root) {
        out.folder.reset(openFolder(root ? "/" : "."));
        if (out.folder.get() < 0)
            throwFolderFailure(errno);
        here = root ? QByteArray() : QByteArrayLiteral(".");
    };
    startAt(path.startsWith('/'));
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeFirst();
        if (part.isEmpty() || (part == "." && !pending.isEmpty()))
            continue;
        const bool last = pending.isEmpty();
        struct stat st;
        if (::fstatat(out.folder.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT) {
                out.name = part; // a file still to be made
                break;
            }
            throwFolderFailure(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder;
            if (::fstat(out.folder.get(), &folder) != 0)
                throw FileFailure::fromErrno(errno);
            if (!mayFollow(folder, st))
                throw FileFailure::fromErrno(EACCES);
            if (++links > kMaxLinks)
                throw FileFailure::fromErrno(ELOOP);
            QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(out.folder.get(), part.constData(), target.data(),
                                           size_t(target.size()));
            if (n < 0)
                throw FileFailure::fromErrno(errno);
            target.truncate(n);
            if (last && !target.startsWith('/') && onProc(out.folder.get()) &&
                posixfile::nameOf(here) == "fd") {
                // "pipe:[1234]" is no path: the descriptor is what it stands for.
                out.name = part;
                out.descriptorLink = true;
                if (ownDescriptorFolder(folder)) {
                    bool ok = false;
                    const int number = part.toInt(&ok);
                    out.ownDescriptor = ok ? number : -1;
                }
                break;
            }
            QByteArrayList rest = target.split('/');
            rest.append(pending);
            pending = rest;
            if (target.startsWith('/'))
                startAt(true);
            continue;
        }
        if (last) {
            out.name = part;
            break;
        }
        if (!S_ISDIR(st.st_mode))
            throw FileFailure::invalidFileName(ENOTDIR);
        const int next = ::openat(out.folder.get(), part.constData(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            throwFolderFailure(errno);
        out.folder.reset(next);
        here = joined(here, part);
    }
    if (out.name.isEmpty()) // the path ends in a folder ("/", "dir/.")
        out.name = QByteArrayLiteral(".");
    out.folderPath = here.isEmpty() ? QByteArrayLiteral("/") : here;
    if (::fstat(out.folder.get(), &out.folderStatus) != 0)
        throw FileFailure::fromErrno(errno);
    return out;
}

OpenTarget openForSaving(const QString &fileName, const FileWork *work)
{
    OpenTarget target;
    target.where = resolve(posixfile::fileNameBytes(fileName));
    const ResolvedPath &where = target.where;
    for (int attempt = 0;; ++attempt) {
        struct stat seen;
        const int flags = where.descriptorLink ? 0 : AT_SYMLINK_NOFOLLOW;
        if (::fstatat(where.folder.get(), where.name.constData(), &seen, flags) != 0) {
            if (errno == ENOENT)
                return target; // a new file
            throw FileFailure::fromErrno(errno);
        }
        if (S_ISDIR(seen.st_mode))
            throw FileFailure::fromErrno(EISDIR);
        if (!where.descriptorLink && !mayWriteIn(where.folderStatus, seen))
            throw FileFailure::fromErrno(EACCES);
        target.fd.reset(openExisting(where, seen, target.readable));
        if (target.fd.get() < 0) {
            if (errno == ENOENT && attempt < 8)
                continue; // removed between the look and the open
            posixfile::throwOpenFailure(errno, where.path());
        }
        if (::fstat(target.fd.get(), &target.status) != 0)
            throw FileFailure::fromErrno(errno);
        if (where.descriptorLink || !S_ISREG(target.status.st_mode)) {
            posixfile::makeBlocking(target.fd.get());
            return target;
        }
        // What was looked at must be what was opened: a name swapped meanwhile for a file
        // the rule would refuse is not written.
        if (target.status.st_dev != seen.st_dev || target.status.st_ino != seen.st_ino) {
            if (attempt < 8)
                continue;
            throw FileFailure::fromErrno(EAGAIN);
        }
        lockFile(target.fd.get(), LOCK_EX, work);
        // Another save may have replaced the file while this one waited: then its name
        // stands for the new file, which is the one to save over.
        struct stat now;
        if (::fstatat(where.folder.get(), where.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == target.status.st_dev && now.st_ino == target.status.st_ino) {
            if (::fstat(target.fd.get(), &target.status) != 0)
                throw FileFailure::fromErrno(errno);
            return target;
        }
        if (attempt >= 64)
            throw FileFailure::fromErrno(EAGAIN);
    }
}

Descriptor openForReading(const QString &fileName, const FileWork *work)
{
    const ResolvedPath where = resolve(posixfile::fileNameBytes(fileName));
    if (where.ownDescriptor >= 0) {
        Descriptor fd(::fcntl(where.ownDescriptor, F_DUPFD_CLOEXEC, 0));
        if (fd.get() < 0)
            throw FileFailure::fromErrno(errno);
        return fd;
    }
    // Without O_NONBLOCK, opening a named pipe would wait for a writer, for ever if none
    // comes. Reading blocks again, so a pipe that has a writer is read whole.
    Descriptor fd(::openat(where.folder.get(), where.name.constData(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                               (where.descriptorLink ? 0 : O_NOFOLLOW)));
    if (fd.get() < 0)
        posixfile::throwOpenFailure(errno, where.path());
    posixfile::makeBlocking(fd.get());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throw FileFailure::fromErrno(errno);
    if (S_ISREG(st.st_mode))
        lockFile(fd.get(), LOCK_SH, work);
    return fd;
}

QByteArray stateFolderPath(bool make)
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    if (!base.startsWith('/')) { // unset, or relative and so to be ignored
        QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/')) {
            const passwd *const user = ::getpwuid(::geteuid());
            home = user ? QByteArray(user->pw_dir) : QByteArray();
        }
        if (home.isEmpty())
            return {};
        if (make)
            ::mkdir(QByteArray(home + "/.local").constData(), 0700);
        base = home + "/.local/state";
    }
    QByteArray folder = base + "/teloria";
    if (make) {
        ::mkdir(base.constData(), 0700);
        ::mkdir(folder.constData(), 0700);
    }
    return folder;
}

} // namespace savetarget
