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

void FileWork::waitFor(int fd, bool forWriting) const
{
    for (;;) {
        checkCancelled();
        pollfd p{fd, short(forWriting ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0)
            return; // ready, or an error or hang-up that the read or write itself reports
        if (ready < 0 && errno != EINTR)
            throw FileFailure::fromErrno(errno);
    }
}

void FileWork::write(int fd, const char *data, qsizetype size)
{
    constexpr qsizetype kPiece = qsizetype(1) << 20;
    while (size > 0) {
        waitFor(fd, true);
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
