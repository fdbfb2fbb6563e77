// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small pieces the file readers and writers share: a descriptor that closes itself, the
// folder of a path, the failure for a file that cannot be opened, and writing a whole buffer.

#include <QByteArray>

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace posixfile {

/// Closes a descriptor on every path out of a function.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    /// Closes the descriptor held, if any, and holds @p fd instead.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    /// Closes now and reports the system's error, or 0.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (fd < 0)
            return 0; // closed already
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

/// The folder part of @p path ("." for a bare name, "/" for a file at the root).
QByteArray folderOf(const QByteArray &path);

/// The last part of @p path, the name within its folder.
QByteArray nameOf(const QByteArray &path);

/// The bytes that name @p fileName on disk. A name that Qt's file-name encoding gives back
/// unchanged is simply encoded. A part that does not survive it (its bytes were not UTF-8,
/// so the file dialog shows U+FFFD in their place) is the one entry of its folder that
/// decodes to it; when no entry or more than one does, the name cannot be told apart from
/// another file's and is refused ("Invalid filename"), rather than naming some other file.
QByteArray fileNameBytes(const QString &fileName);

/// Throws the FileFailure for opening @p path failing with @p error: ENOENT means
/// "File not found" when the folder is there, "Invalid filename" when not.
[[noreturn]] void throwOpenFailure(int error, const QByteArray &path);

/// Clears O_NONBLOCK again on a descriptor that was opened with it (so that opening a named
/// pipe does not wait for ever); throws FileFailure when that fails.
void makeBlocking(int fd);

/// Writes all @p size bytes of @p data to @p fd, going on after interruptions. Returns 0 or
/// the system's error.
int writeAll(int fd, const char *data, qsizetype size);

} // namespace posixfile
