#include "filereplace.h"

#include "failures.h"
#include "posixfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using posixfile::Descriptor;
using posixfile::folderOf;

namespace {

/// Where a save lands and what was there before.
struct SaveTarget
{
    QByteArray path; // every symbolic link followed
    bool exists = false;
    struct stat old = {};
};

/// The file a save lands in: @p path with every symbolic link followed, so that a link
/// keeps pointing where it did and its target gets the new content.
QByteArray resolveLinks(QByteArray path)
{
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (hops >= 40)
            throw FileFailure::fromErrno(ELOOP);
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, Qt::Uninitialized);
        const ssize_t n =
            ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0)
            throw FileFailure::fromErrno(errno);
        target.truncate(n);
        if (!target.startsWith('/'))
            target.prepend(folderOf(path).append('/'));
        path = target;
    }
}

SaveTarget chooseTarget(const QString &fileName)
{
    SaveTarget target;
    target.path = resolveLinks(QFile::encodeName(fileName));
    target.exists = ::stat(target.path.constData(), &target.old) == 0;
    if (target.exists && S_ISDIR(target.old.st_mode))
        throw FileFailure::fromErrno(EISDIR);
    return target;
}

/// A device, pipe or the like is written in place: renaming a file over it would
/// replace the node itself.
void writeInPlace(const QByteArray &path, const ContentWriter &write)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a reader, for ever if none
    // comes; now it fails at once. Writing blocks again, so a reader gets the content whole.
    Descriptor fd(::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        posixfile::throwOpenFailure(errno, path);
    posixfile::makeBlocking(fd.get());
    if (const int error = write(fd.get()))
        throw FileFailure::fromErrno(error);
    if (const int error = fd.close())
        throw FileFailure::fromErrno(error);
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

/// A temporary file beside the target that removes itself unless it is committed, that is
/// renamed over the target.
class TempFile
{
public:
    explicit TempFile(const QByteArray &folder)
        : m_path(QByteArray(folder).append("/.teloria-save.XXXXXX")),
          m_fd(::mkostemp(m_path.data(), O_CLOEXEC))
    {
        if (m_fd.get() < 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                throw FileFailure::invalidFileName(error);
            throw FileFailure::fromErrno(error);
        }
    }
    ~TempFile()
    {
        if (!m_committed)
            ::unlink(m_path.constData());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int fd() const { return m_fd.get(); }

    /// Syncs and closes the file and renames it over @p target. Returns 0 or the error.
    int commit(const QByteArray &target)
    {
        if (::fsync(m_fd.get()) != 0)
            return errno;
        if (const int error = m_fd.close())
            return error;
        if (::rename(m_path.constData(), target.constData()) != 0)
            return errno;
        m_committed = true;
        return 0;
    }

private:
    QByteArray m_path;
    Descriptor m_fd;
    bool m_committed = false;
};

void replaceAtomically(const SaveTarget &target, const ContentWriter &write)
{
    if (target.exists) {
        // A file the user may not write stays as it is, although the folder would let
        // us replace it.
        Descriptor probe(
            ::open(target.path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (probe.get() < 0)
            throw FileFailure::fromErrno(errno);
    }

    const QByteArray folder = folderOf(target.path);
    TempFile temp(folder);
    const struct stat &old = target.old;
    int error = 0;
    if (::fchmod(temp.fd(), target.exists ? (old.st_mode & 07777) : newFileMode()) != 0)
        error = errno;
    if (!error && target.exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Keeps the owner when we may (as root); otherwise the file becomes ours.
        [[maybe_unused]] const int ignored = ::fchown(temp.fd(), old.st_uid, old.st_gid);
    }
    if (!error)
        error = write(temp.fd());
    if (!error)
        error = temp.commit(target.path);
    if (error)
        throw FileFailure::fromErrno(error);
    // The rename itself is on disk once the folder is synced.
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace

void replaceFile(const QString &fileName, const ContentWriter &write)
{
    const SaveTarget target = chooseTarget(fileName);
    if (target.exists && !S_ISREG(target.old.st_mode))
        writeInPlace(target.path, write);
    else
        replaceAtomically(target, write);
}
