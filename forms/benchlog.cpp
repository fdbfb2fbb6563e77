// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/benchlog.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace forms::benchlog {
namespace {

// Opens the log once, on first use, so an unset variable or a failed open leaves timing off for
// the whole run.
std::FILE *logFile()
{
    static std::FILE *const file = [] {
        const QByteArray name = qgetenv("TELORIA_BENCH_LOG");
        return name.isEmpty() ? nullptr : std::fopen(name.constData(), "a");
    }();
    return file;
}

} // namespace

bool enabled()
{
    return logFile() != nullptr;
}

void mark(const char *step)
{
    std::FILE *const file = logFile();
    if (!file)
        return;
    static std::mutex lock;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The time is taken before the lock, so waiting for another thread is not counted, though
    // lines may land slightly out of time order.
    const std::lock_guard guard(lock);
    std::fprintf(file, "%.3f %s\n", double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6, step);
    std::fflush(file);
}

} // namespace forms::benchlog
