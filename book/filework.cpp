// SPDX-License-Identifier: GPL-3.0-or-later
#include "filework.h"

#include "failures.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

void FileWork::checkCancelled() const
{
    if (cancelled())
        throw WorkCancelled();
}

void FileWork::waitToWrite(int fd) const
{
    for (;;) {
        checkCancelled();
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 100);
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
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0 && errno != EINTR)
        throw FileFailure::fromErrno(errno);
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
