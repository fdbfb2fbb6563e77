// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/fileread.h"

#include "fileio/bufferedwriter.h"
#include "fileio/failures.h"
#include "fileio/posixfile.h"
#include "fileio/savetarget.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
QByteArray readAll(int fd, const struct stat &st, std::int64_t maxSize, int &error, FileWork *work)
{
    error = 0;
    QByteArray buffer;
    qsizetype used = 0;
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > maxSize)
            throw FileFailure::tooLarge();
        if (work)
            work->setTotal(st.st_size);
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
        if (work)
            work->checkCancelled();
        // A megabyte at a time where the work can be cancelled, so that it is looked at.
        const qsizetype want =
            work ? std::min(buffer.size() - used, kIoChunk) : buffer.size() - used;
        const ssize_t got = ::read(fd, buffer.data() + used, static_cast<size_t>(want));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && work) { // an idle writer: wait a little, then again
                work->pauseToRead(fd);
                continue;
            }
            error = errno;
            break;
        }
        if (got == 0)
            break;
        used += got;
        if (work)
            work->addDone(got);
    }
    buffer.resize(used);
    return buffer;
}

} // namespace

QByteArray readWholeFile(const QString &fileName, std::int64_t maxSize, int &readError,
                         posixfile::FileIdentity *identity, FileWork *work)
{
    posixfile::Descriptor fd = savetarget::openForReading(fileName, work);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throw FileFailure::fromErrno(errno);
    if (S_ISDIR(st.st_mode))
        throw FileFailure::fromErrno(EISDIR);
    if (identity)
        *identity = posixfile::FileIdentity::of(st);
    // Work that can be cancelled reads without blocking, so that an idle writer of a pipe
    // cannot hold it; the descriptor's flags are put back (it may be shared, as stdin is).
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (work && flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    QByteArray data;
    try {
        data = readAll(fd.get(), st, maxSize, readError, work);
    } catch (...) {
        if (work && flags >= 0)
            ::fcntl(fd.get(), F_SETFL, flags);
        throw;
    }
    if (work && flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags);
    fd.close(); // nothing was written, so closing cannot lose anything
    return data;
}

FileParts::FileParts(const QString &fileName, std::int64_t maxSize, std::int64_t maxStreamSize,
                     FileWork *work)
    : m_fd(std::make_unique<posixfile::Descriptor>(savetarget::openForReading(fileName, work))),
      m_maxSize(maxStreamSize), m_work(work)
{
    struct stat st;
    if (::fstat(m_fd->get(), &st) != 0)
        throw FileFailure::fromErrno(errno);
    if (S_ISDIR(st.st_mode))
        throw FileFailure::fromErrno(EISDIR);
    if (S_ISREG(st.st_mode)) {
        m_maxSize = maxSize;
        if (st.st_size > maxSize)
            throw FileFailure::tooLarge();
        m_knownSize = st.st_size;
    }
    if (m_work) {
        m_work->setTotal(S_ISREG(st.st_mode) ? st.st_size : -1);
        // Work that can be cancelled reads without blocking, so that an idle writer of a
        // pipe cannot hold it; the flags are put back (the descriptor may be shared).
        m_flags = ::fcntl(m_fd->get(), F_GETFL);
        if (m_flags >= 0)
            ::fcntl(m_fd->get(), F_SETFL, m_flags | O_NONBLOCK);
    }
}

FileParts::~FileParts()
{
    // Nothing was written, so closing cannot lose anything.
    if (m_flags >= 0)
        ::fcntl(m_fd->get(), F_SETFL, m_flags);
}

qsizetype FileParts::read(char *data, qsizetype size)
{
    for (;;) {
        if (m_work)
            m_work->checkCancelled();
        // A megabyte at a time where the work can be cancelled, so that it is looked at.
        const qsizetype want = m_work ? std::min(size, kIoChunk) : size;
        const ssize_t got = ::read(m_fd->get(), data, static_cast<size_t>(want));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN && m_work) { // an idle writer: wait a little, then again
                m_work->pauseToRead(m_fd->get());
                continue;
            }
            throw FileFailure::fromErrno(errno);
        }
        m_read += got;
        if (m_read > m_maxSize)
            throw FileFailure::tooLarge();
        if (m_work && m_read > m_counted) {
            m_work->addDone(m_read - m_counted);
            m_counted = m_read;
        }
        return got;
    }
}

void FileParts::rewind()
{
    if (::lseek(m_fd->get(), 0, SEEK_SET) != 0)
        throw FileFailure::fromErrno(errno);
    m_read = 0;
}
