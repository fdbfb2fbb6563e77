// SPDX-License-Identifier: GPL-3.0-or-later
// The book's side of the random-edit test in a process of its own, so that the test can
// kill it at a point of a save or a sync that it chose:
//   randomedit_book BOOKFILE SCRIPT KILLPOINT   (the link's password on the first line of stdin)
// It starts on BOOKFILE as the program does (the book loaded, the link's state from
// XDG_STATE_HOME), runs the commands of SCRIPT (randomeditbook.h), prints the status line
// and the boxes' texts, and exits 0. KILLPOINT "rename:N" kills it with SIGKILL just before
// the Nth file rename of the commands (each save's atomic replace is one: the book, the
// link's state, what the link knows of the file); "send:N" just before the Nth write to a
// network socket (a request of the sync); "none" lets it run.

#include "tests/sync/randomeditbook.h"

#include "sync/linkstate.h"

#include <QApplication>
#include <QFile>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum class Point
{
    None,
    Rename,
    Send
};
Point g_point = Point::None;
long g_at = 0;
std::atomic<bool> g_armed{false};
std::atomic<long> g_renames{0};
std::atomic<long> g_sends{0};

void maybeDie(Point point, std::atomic<long> &count)
{
    if (!g_armed.load() || g_point != point)
        return;
    if (count.fetch_add(1) + 1 == g_at) {
        static const char said[] = "randomedit_book: killed here\n";
        [[maybe_unused]] const ssize_t n = ::syscall(SYS_write, 2, said, sizeof said - 1);
        ::kill(::getpid(), SIGKILL);
    }
}

bool isSocket(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The calls the kill points count, put in front of the C library's own: the program's
// saves and Qt's sockets reach them through this program's exported symbols.
extern "C" {

int rename(const char *from, const char *to)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    maybeDie(Point::Rename, g_renames);
    return real(from, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    maybeDie(Point::Rename, g_renames);
    return real(fromDir, from, toDir, to);
}

ssize_t send(int fd, const void *data, size_t size, int flags)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t, int)>("send");
    maybeDie(Point::Send, g_sends);
    return real(fd, data, size, flags);
}

ssize_t sendto(int fd, const void *data, size_t size, int flags, const struct sockaddr *to,
               socklen_t length)
{
    static const auto real =
        next<ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t)>(
            "sendto");
    maybeDie(Point::Send, g_sends);
    return real(fd, data, size, flags, to, length);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    static const auto real = next<ssize_t (*)(int, const struct msghdr *, int)>("sendmsg");
    maybeDie(Point::Send, g_sends);
    return real(fd, message, flags);
}

ssize_t write(int fd, const void *data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    if (g_armed.load() && g_point == Point::Send && isSocket(fd))
        maybeDie(Point::Send, g_sends);
    return real(fd, data, size);
}

} // extern "C"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: randomedit_book BOOKFILE SCRIPT KILLPOINT\n");
        return 2;
    }
    const QString bookFile = QString::fromLocal8Bit(argv[1]);
    QFile scriptFile(QString::fromLocal8Bit(argv[2]));
    if (!scriptFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "randomedit_book: no script\n");
        return 2;
    }
    const QList<randomedit::Command> commands = randomedit::fromScript(scriptFile.readAll());
    const QByteArray point(argv[3]);
    if (point.startsWith("rename:"))
        g_point = Point::Rename;
    else if (point.startsWith("send:"))
        g_point = Point::Send;
    g_at = point.mid(point.indexOf(':') + 1).toLong();

    char password[256] = {};
    if (!std::fgets(password, sizeof password, stdin))
        password[0] = 0;
    password[std::strcspn(password, "\n")] = 0;
    if (const std::optional<cardsync::LinkState> link = cardsync::loadState(bookFile))
        randomedit::BookSide::keepPassword(link->user, link->url.toString(),
                                           QString::fromUtf8(password));

    randomedit::BookSide side(bookFile);
    g_armed = true;
    for (const randomedit::Command &c : commands)
        side.run(c);
    g_armed = false;
    QTextStream out(stdout);
    out << "status: " << side.status() << '\n';
    for (const QString &box : side.takeBoxes())
        out << "box: " << box << '\n';
    return 0;
}
