// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/syncedbook.h"

#include "sync/booklink.h"

namespace forms {

MainState::SyncedFiles syncedFiles(const quint64 *nextGeneration)
{
    MainState::SyncedFiles files;
    files.knownRows = [](const QString &file, const posixfile::FileIdentity &identity,
                         const std::function<QByteArray()> &hash) {
        try {
            return cardsync::recogniseBook(file, identity, hash);
        } catch (const std::exception &) {
            // A link that cannot be read or finished knows no book: the book is then taken
            // for another program's, which costs a sync by content and loses nothing.
            return std::optional<std::vector<RecordId>>();
        }
    };
    files.knowsABook = [](const QString &file) {
        try {
            return cardsync::isLinked(file) && !cardsync::loadBookRecords(file).isEmpty();
        } catch (const std::exception &) {
            return false;
        }
    };
    files.replaced = [](const QString &file) {
        // Not the synced book, and no other program's either: the next sync takes it for
        // another book, as a first sync, and deletes nothing on the server.
        try {
            if (cardsync::isLinked(file))
                cardsync::saveBookRecords(file, {});
        } catch (const std::exception &) {
        }
    };
    files.saving = [nextGeneration](const QString &file, const QByteArray &sha256,
                                    const std::vector<RecordId> &ids) {
        // Only a linked file is worth telling; a link that cannot learn it takes the file
        // for another program's book next time, which costs a sync by content.
        try {
            if (cardsync::isLinked(file))
                cardsync::beforeBookSave(file, sha256, ids,
                                         *nextGeneration ? *nextGeneration
                                                         : cardsync::stateGeneration(file));
        } catch (const std::exception &) {
        }
    };
    files.saved = [](const QString &file, const posixfile::FileIdentity &identity,
                     const QByteArray &sha256, const std::vector<RecordId> &ids) {
        try {
            if (cardsync::isLinked(file))
                cardsync::afterBookSave(file, identity, sha256, ids);
        } catch (const std::exception &) {
        }
    };
    return files;
}

void saveSyncedBook(MainState &main, const QString &bookFile, const cardsync::SyncReport &report,
                    quint64 &nextGeneration)
{
    // The state first, as the link's next state; then the book, the link told before and
    // after as at every save of a synced book; the next state becomes the state once the
    // book is in the file. A kill at any point leaves a book the link knows with its state.
    cardsync::LinkState state = report.state;
    state.generation = cardsync::stateGeneration(bookFile) + 1;
    for (qsizetype j = 0; j < state.rows.size(); ++j) {
        if (!report.bookChanged)
            state.rows.setId(j, main.book.id(int(j)).serial);
        else if (state.rows.id(j) == 0)
            state.rows.setId(j, main.book.newId().serial); // new to the book
    }
    cardsync::saveNextState(bookFile, state);
    cardsync::bookLinkStep("next state written");
    nextGeneration = state.generation;
    struct Reset
    {
        quint64 &generation;
        ~Reset() { generation = 0; }
    } reset{nextGeneration};
    if (report.bookChanged) {
        main.saveSynced(report.book.size(), [&report, &state](qsizetype i) {
            return MainState::RecordTexts{report.book.name(i), report.book.number(i),
                                          report.book.comment(i), state.rows.id(i),
                                          state.rows.card(i)};
        });
    } else {
        main.saveAsSynced();
    }
}

} // namespace forms
