// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/leftovers.h"

#include "fileio/failures.h"
#include "fileio/savesignals.h"

#include <QList>
#include <QRandomGenerator>

#include <cstring>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using posixfile::Descriptor;

namespace leftovers {

namespace {

QByteArray freshName(const QByteArray &prefix)
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = prefix;
    for (int i = 0; i < 6; ++i)
        name.append(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    return name;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Takes the lock of a file or folder we have just made, and checks that its name is still
/// ours: a cleaner that found it in the moment before the lock may have removed it.
bool holdMade(int folderFd, const QByteArray &name, int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        // No locks here: no cleaner can tell either, so none removes it.
        return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
    }
    struct stat mine, named;
    return ::fstat(fd, &mine) == 0 &&
           ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(mine, named);
}

/// Removes the entry @p name of @p folderFd and, for a folder, everything in it, without
/// following a link. Returns 0 or the error.
int removeTree(int folderFd, const QByteArray &name)
{
    struct stat st;
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folderFd, name.constData(), 0) == 0 ? 0 : errno;
    const int fd =
        ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR *const dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return errno;
    }
    QList<QByteArray> entries;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries << QByteArray(entry->d_name);
    }
    for (const QByteArray &entry : entries)
        removeTree(::dirfd(dir), entry);
    ::closedir(dir);
    return ::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool startsWith(const char *name, const char *prefix)
{
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

} // namespace

Descriptor makeHeldFile(int folderFd, const QByteArray &prefix, mode_t mode, QByteArray &name,
                        void (*remember)(int, const QByteArray &))
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = freshName(prefix);
        Descriptor fd(-1);
        {
            const savesignals::SignalsHeld held;
            fd.reset(::openat(folderFd, candidate.constData(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd.get() >= 0 && remember)
                remember(folderFd, candidate);
        }
        if (fd.get() < 0 && errno == EEXIST)
            continue;
        if (fd.get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                throw FileFailure::invalidFileName(errno);
            throw FileFailure::fromErrno(errno);
        }
        if (holdMade(folderFd, candidate, fd.get())) {
            name = candidate;
            return fd;
        }
        // Taken for a leftover and removed: another name.
    }
    throw FileFailure::fromErrno(EEXIST);
}

HeldFolder::HeldFolder(const QByteArray &parent, const QByteArray &prefix)
    : m_parent(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_parent.get() < 0)
        return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = freshName(prefix);
        if (::mkdirat(m_parent.get(), candidate.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return;
        }
        m_fd.reset(::openat(m_parent.get(), candidate.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (m_fd.get() >= 0 && holdMade(m_parent.get(), candidate, m_fd.get())) {
            m_name = candidate;
            m_path = parent;
            if (!m_path.endsWith('/'))
                m_path.append('/');
            m_path.append(candidate);
            return;
        }
        m_fd.reset(-1);
    }
}

HeldFolder::~HeldFolder()
{
    if (m_fd.get() >= 0)
        removeTree(m_parent.get(), m_name);
}

void removeStale(int folderFd)
{
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return; // a folder we may not list keeps what it has
    DIR *const dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    QList<QByteArray> candidates;
    while (const dirent *entry = ::readdir(dir)) {
        if (startsWith(entry->d_name, kTemporaryPrefix) ||
            startsWith(entry->d_name, kBackupPrefix) || startsWith(entry->d_name, kSettingsPrefix))
            candidates << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    for (const QByteArray &name : candidates) {
        struct stat st;
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_uid != ::geteuid())
            continue;
        const bool folder = name.startsWith(kSettingsPrefix);
        if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
            continue;
        const Descriptor fd(
            ::openat(folderFd, name.constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
        if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // held by a live process, or nothing we can tell
        struct stat opened;
        if (::fstat(fd.get(), &opened) != 0 || !sameFile(opened, st))
            continue;
        // Still locked by us while it goes, so that its maker, should it be just starting,
        // sees the name gone once it has the lock and makes another.
        removeTree(folderFd, name);
    }
}

void removeStale(const QByteArray &path)
{
    const Descriptor fd(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        removeStale(fd.get());
}

QByteArray tiedPrefix(const struct stat &file)
{
    return ".teloria-interrupted." + QByteArray::number(quint64(file.st_dev), 16) + '.' +
           QByteArray::number(quint64(file.st_ino), 16) + '.';
}

QByteArray tiedName(const struct stat &file, const QByteArray &suffix)
{
    return tiedPrefix(file) + suffix;
}

} // namespace leftovers
