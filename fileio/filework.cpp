// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/filework.h"

#include "fileio/failures.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

FileWork::FileWork() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FileWork::~FileWork()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void FileWork::cancel()
{
    m_cancelled.store(true);
    if (m_wake >= 0) {
        const eventfd_t one = 1;
        [[maybe_unused]] const auto n = ::write(m_wake, &one, sizeof one);
    }
}

int FileWork::waitOn(int fd, short events, int ms) const
{
    pollfd p[2] = {{fd, events, 0}, {m_wake, POLLIN, 0}};
    const int ready = ::poll(p, m_wake >= 0 ? 2 : 1, ms);
    if (ready < 0)
        return ready;
    return p[0].revents != 0 ? 1 : 0;
}

void FileWork::checkCancelled() const
{
    if (cancelled())
        throw WorkCancelled();
}

void FileWork::waitToWrite(int fd) const
{
    for (;;) {
        checkCancelled();
        const int ready = waitOn(fd, POLLOUT, 100);
        if (ready > 0)
            return; // room, or an error that the write itself reports
        if (ready < 0 && errno != EINTR)
            throw FileFailure::fromErrno(errno);
    }
}

void FileWork::pauseToRead(int fd) const
{
    // A pipe that never had a writer never becomes readable: the read after this one gives
    // its end, so the wait is one tenth of a second and no more.
    if (waitOn(fd, POLLIN, 100) < 0 && errno != EINTR)
        throw FileFailure::fromErrno(errno);
    checkCancelled();
}

void FileWork::pause() const
{
    waitOn(-1, 0, 100); // poll passes over a negative descriptor: only the cancel wakes it
    checkCancelled();
}

void FileWork::write(int fd, const char *data, qsizetype size)
{
    constexpr qsizetype kPiece = qsizetype(1) << 20;
    while (size > 0) {
        waitToWrite(fd);
        const ssize_t put = ::write(fd, data, size_t(std::min(size, kPiece)));
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw FileFailure::fromErrno(errno);
        }
        data += put;
        size -= put;
        addDone(put);
    }
}

void runFileWorkHere(FileWork::Kind, const std::function<void(FileWork &)> &job)
{
    FileWork work;
    job(work);
}
