// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileread.h"

#include "bufferedwriter.h"
#include "failures.h"
#include "posixfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

} // namespace

// Reading a book of a million records into such a buffer costs a few dozen page faults
// instead of fifteen thousand, and New gives the pages back several times faster.
void adviseHugePages(QByteArray &buffer)
{
    constexpr quintptr kHugePage = quintptr(2) << 20;
    char *const data = buffer.data();
    const auto start = reinterpret_cast<quintptr>(data);
    const quintptr from = (start + kHugePage - 1) & ~(kHugePage - 1);
    const quintptr to = (start + static_cast<quintptr>(buffer.size())) & ~(kHugePage - 1);
    if (to > from)
        ::madvise(data + (from - start), to - from, MADV_HUGEPAGE);
}

namespace {

/// Reads the whole of @p fd. On a read error, returns what was read and sets @p error.
QByteArray readAll(int fd, const struct stat &st, std::int64_t maxSize, int &error)
{
    error = 0;
    QByteArray buffer;
    qsizetype used = 0;
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > maxSize)
            throw FileFailure::tooLarge();
        // One allocation for the whole file; one extra byte shows whether it has grown.
        buffer.resize(static_cast<qsizetype>(st.st_size) + 1);
        adviseHugePages(buffer);
    }
    for (;;) {
        if (used == buffer.size()) {
            if (buffer.size() > maxSize)
                throw FileFailure::tooLarge();
            buffer.resize(std::min<qsizetype>(buffer.size() + std::max(kIoChunk, buffer.size()),
                                              maxSize + 1));
        }
        const ssize_t got =
            ::read(fd, buffer.data() + used, static_cast<size_t>(buffer.size() - used));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        used += got;
    }
    buffer.resize(used);
    return buffer;
}

} // namespace

namespace {

/// Opens @p fileName into @p fd for reading as every reader of the program does; fills @p st.
void openForReading(const QString &fileName, posixfile::Descriptor &fd, struct stat &st)
{
    const QByteArray path = posixfile::fileNameBytes(fileName);
    // Without O_NONBLOCK, opening a named pipe would wait for a writer, for ever if none
    // comes. Reading blocks again, so a pipe that has a writer is read whole.
    fd.reset(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        posixfile::throwOpenFailure(errno, path);
    posixfile::makeBlocking(fd.get());
    if (::fstat(fd.get(), &st) != 0)
        throw FileFailure::fromErrno(errno);
    if (S_ISDIR(st.st_mode))
        throw FileFailure::fromErrno(EISDIR);
}

} // namespace

QByteArray readWholeFile(const QString &fileName, std::int64_t maxSize, int &readError)
{
    struct stat st;
    posixfile::Descriptor fd(-1);
    openForReading(fileName, fd, st);
    QByteArray data = readAll(fd.get(), st, maxSize, readError);
    fd.close(); // nothing was written, so closing cannot lose anything
    return data;
}

FileParts::FileParts(const QString &fileName, std::int64_t maxSize, std::int64_t maxStreamSize)
    : m_fd(std::make_unique<posixfile::Descriptor>(-1)), m_maxSize(maxStreamSize)
{
    struct stat st;
    openForReading(fileName, *m_fd, st);
    if (S_ISREG(st.st_mode)) {
        m_maxSize = maxSize;
        if (st.st_size > maxSize)
            throw FileFailure::tooLarge();
        m_knownSize = st.st_size;
    }
}

// Nothing was written, so closing cannot lose anything.
FileParts::~FileParts() = default;

qsizetype FileParts::read(char *data, qsizetype size)
{
    for (;;) {
        const ssize_t got = ::read(m_fd->get(), data, static_cast<size_t>(size));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileFailure::fromErrno(errno);
        }
        m_read += got;
        if (m_read > m_maxSize)
            throw FileFailure::tooLarge();
        return got;
    }
}

void FileParts::rewind()
{
    if (::lseek(m_fd->get(), 0, SEEK_SET) != 0)
        throw FileFailure::fromErrno(errno);
    m_read = 0;
}
