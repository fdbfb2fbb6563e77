// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/fileattributes.h"

#include "fileio/failures.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fileattributes {

namespace {

/// The value of the extended attribute @p name of @p fd; sets @p error (ENODATA when
/// there is none).
QByteArray attributeValue(int fd, const char *name, int &error)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            break;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            error = 0;
            value.truncate(got);
            return value;
        }
        if (errno != ERANGE) // grown since it was measured: measure again
            break;
    }
    error = errno;
    return {};
}

/// The names of @p fd's extended attributes; sets @p error.
QList<QByteArray> attributeNames(int fd, int &error)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            break;
        QByteArray list(size, Qt::Uninitialized);
        const ssize_t got = ::flistxattr(fd, list.data(), size_t(list.size()));
        if (got >= 0) {
            error = 0;
            list.truncate(got);
            QList<QByteArray> names = list.split('\0');
            names.removeAll(QByteArray());
            return names;
        }
        if (errno != ERANGE)
            break;
    }
    error = errno;
    return {};
}

/// Gives @p to every extended attribute of @p from, the POSIX ACL (system.posix_acl_access)
/// among them, and takes away those @p from does not have (an ACL inherited from the
/// folder).
void copyAttributes(int from, int to)
{
    int error = 0;
    const QList<QByteArray> names = attributeNames(from, error);
    if (error == ENOTSUP)
        return; // the file system keeps none
    if (error)
        throw FileFailure::fromErrno(error);
    for (const QByteArray &name : names) {
        const QByteArray value = attributeValue(from, name.constData(), error);
        if (error == ENODATA)
            continue; // removed meanwhile
        if (error)
            throw CannotKeep(); // one we may not read, so only the file itself keeps it
        int has = 0;
        if (attributeValue(to, name.constData(), has) == value && has == 0)
            continue; // given already (a security label, say)
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            throw CannotKeep();
    }
    const QList<QByteArray> extra = attributeNames(to, error);
    for (const QByteArray &name : extra) {
        if (!names.contains(name))
            ::fremovexattr(to, name.constData());
    }
}

/// Gives @p to the inode flags of @p from that a user may change (no dump, no atime,
/// compression, secure deletion...). A file system without flags has none to keep; one
/// that refuses a flag on the new file leaves it to the old file to keep it.
void copyFlags(int from, int to)
{
    int old = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &old) != 0)
        return; // no flags on this file system (ENOTTY), or none we may see
    int now = 0;
    if (::ioctl(to, FS_IOC_GETFLAGS, &now) != 0) {
        if ((old & FS_FL_USER_MODIFIABLE) != 0)
            throw CannotKeep();
        return;
    }
    const int wanted = (now & ~FS_FL_USER_MODIFIABLE) | (old & FS_FL_USER_MODIFIABLE);
    if (wanted == now)
        return;
    // Some file systems take a flag and quietly drop it: what the new file has is checked.
    if (::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0 || ::ioctl(to, FS_IOC_GETFLAGS, &now) != 0 ||
        (now & FS_FL_USER_MODIFIABLE) != (old & FS_FL_USER_MODIFIABLE))
        throw CannotKeep();
}

} // namespace

bool refusedByTheFolder(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case EXDEV:
    case ENOSYS:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

void giveWhatTheFileIs(int from, int to, const struct stat &old)
{
    const mode_t mode = old.st_mode & 07777;
    // The owner first: a change of owner clears the set-id bits that the mode then sets.
    if (old.st_uid != ::geteuid()) {
        if (::fchown(to, old.st_uid, old.st_gid) != 0)
            throw CannotKeep();
    } else if (old.st_gid != ::getegid()) {
        if (::fchown(to, uid_t(-1), old.st_gid) != 0) // the group on its own
            throw CannotKeep();
    }
    // A file system without modes (fusefat: ENOSYS) gives every file the same one, which
    // the check below compares.
    if (::fchmod(to, mode) != 0 && !refusedByTheFolder(errno))
        throw FileFailure::fromErrno(errno);
    // An ACL sets the group bits from its mask; the old mode shows that same mask.
    copyAttributes(from, to);
    copyFlags(from, to);
    struct stat now;
    if (::fstat(to, &now) != 0)
        throw FileFailure::fromErrno(errno);
    if ((now.st_mode & 07777) != mode && (::fchmod(to, mode) != 0 || ::fstat(to, &now) != 0))
        throw CannotKeep();
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != mode)
        throw CannotKeep();
}

} // namespace fileattributes
