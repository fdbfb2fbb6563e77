// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small pieces the file readers and writers share: a descriptor that closes itself, the
// folder of a path, the failure for a file that cannot be opened, and writing a whole buffer.

#include <QByteArray>

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace posixfile {

/// What tells a file on disk from the same file changed by another program: device, inode,
/// size and modification time to the nanosecond.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};

    /// Unknown: no file, or one that is no regular file.
    bool known() const { return inode != 0; }
    static FileIdentity of(const struct stat &st)
    {
        if (!S_ISREG(st.st_mode))
            return {};
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    }
    friend bool operator==(const FileIdentity &a, const FileIdentity &b)
    {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

/// What the file @p path (links followed) is now; unknown when there is none.
FileIdentity identityOf(const QByteArray &path);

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
    Descriptor(Descriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    /// Hands the descriptor over without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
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
