/*
 * Splits off a path's folder, chooses the failure that a failed open throws, and works on raw
 * descriptors. throwOpenFailure uses folderOf to tell a missing file from a missing folder.
 * makeBlocking throws on failure, while writeAll hands the errno value back.
 */
#include "posixfile.h"

#include "failures.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace posixfile {

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

void throwOpenFailure(int error, const QByteArray &path)
{
    if (error == ENOENT) {
        struct stat st;
        // For /a/b.txt this checks /a. stat may overwrite errno, so the failure carries the
        // parameter instead.
        if (::stat(folderOf(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw FileFailure::invalidFileName(error);
    }
    throw FileFailure::fromErrno(error);
}

void makeBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileFailure::fromErrno(errno);
}

int writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, static_cast<size_t>(size));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write may take fewer bytes than asked: 4 of 10 leaves 6 to send from data + 4.
        data += put;
        size -= put;
    }
    return 0;
}

} // namespace posixfile
