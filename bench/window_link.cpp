// SPDX-License-Identifier: GPL-3.0-or-later
// Links a book file with an address book, nothing synced yet, its password in the Secret
// Service: what "Сервер адресной книги…" leaves behind. bench/window_sync.py starts each of
// its first syncs through the window from such a book.
//   teloria_window_link <book file> <address book URL> <user>

#include "sync/linkstate.h"
#include "sync/syncfailure.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: teloria_window_link <book file> <address book URL> <user>\n");
        return 2;
    }
    cardsync::LinkState link;
    link.url = QUrl(args[2]);
    link.user = args[3];
    link.rememberPassword = true;
    try {
        cardsync::saveState(args[1], link);
    } catch (const cardsync::SyncFailure &f) {
        std::fprintf(stderr, "%s\n", f.what());
        return 1;
    }
    return 0;
}
