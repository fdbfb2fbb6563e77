// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/posixfile.h"

#include "fileio/failures.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace posixfile {

// Paths are cut at the last slash by their bytes alone, so links and ".." stay as written and the
// disk is not consulted: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".". throwOpenFailure
// depends on this to find the folder whose absence turns a missing file into an invalid name.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

namespace {

/// True when @p name comes back unchanged through Qt's file-name encoding and is no
/// stand-in for bytes that were lost on the way in.
bool survivesEncoding(const QString &name, const QByteArray &bytes)
{
    return !name.contains(QChar::ReplacementCharacter) && QFile::decodeName(bytes) == name;
}

/// The one entry of @p folder whose name decodes to @p name; throws "Invalid filename"
/// when there is none or more than one.
QByteArray entryNamed(const QByteArray &folder, const QString &name)
{
    DIR *const dir = ::opendir(folder.constData());
    if (!dir)
        throw FileFailure::invalidFileName(errno);
    QByteArray found;
    int matches = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        // The first match is kept but counting goes on, so that two entries decoding alike are
        // noticed and refused below.
        if (QFile::decodeName(bytes) == name && matches++ == 0)
            found = bytes;
    }
    ::closedir(dir);
    if (matches != 1)
        throw FileFailure::invalidFileName(ENOENT);
    return found;
}

} // namespace

QByteArray fileNameBytes(const QString &fileName)
{
    QByteArray plain = QFile::encodeName(fileName);
    if (survivesEncoding(fileName, plain))
        return plain;
    const QStringList parts = fileName.split(u'/');
    QByteArray path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Taken before the slash is appended. "/x" splits into "" and "x": at i = 1 the path is
        // still empty, which means the root, while the first part of a relative name is looked up
        // in ".".
        const QByteArray folder = i == 0           ? QByteArrayLiteral(".")
                                  : path.isEmpty() ? QByteArrayLiteral("/")
                                                   : path;
        if (i > 0)
            path.append('/');
        const QByteArray bytes = QFile::encodeName(parts[i]);
        path.append(survivesEncoding(parts[i], bytes) ? bytes : entryNamed(folder, parts[i]));
    }
    return path;
}

FileIdentity identityOf(const QByteArray &path)
{
    // When stat fails, the default identity has inode 0, so known() is false.
    struct stat st;
    return ::stat(path.constData(), &st) == 0 ? FileIdentity::of(st) : FileIdentity{};
}

void throwOpenFailure(int error, const QByteArray &path)
{
    if (error == ENOENT) {
        struct stat st;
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
            // Only an interruption is retried; EAGAIN goes back to the caller as an error.
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += put;
        size -= put;
    }
    return 0;
}

} // namespace posixfile
