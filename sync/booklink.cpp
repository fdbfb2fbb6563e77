// SPDX-License-Identifier: GPL-3.0-or-later
#include "booklink.h"

#include "syncfailure.h"

#include <QFileInfo>

namespace cardsync {
namespace {

std::function<void(const char *)> &stepHook()
{
    static std::function<void(const char *)> hook;
    return hook;
}

} // namespace

void setBookLinkStepHook(std::function<void(const char *step)> hook)
{
    stepHook() = std::move(hook);
}

void bookLinkStep(const char *step)
{
    if (stepHook())
        stepHook()(step);
}

bool isLinked(const QString &bookFile)
{
    try {
        return QFileInfo::exists(statePath(bookFile));
    } catch (const SyncFailure &) {
        return false; // no book file: no link knows it
    }
}

std::optional<std::vector<RecordId>> recogniseBook(const QString &bookFile,
                                                   const posixfile::FileIdentity &identity,
                                                   const std::function<QByteArray()> &hash)
{
    if (!isLinked(bookFile))
        return std::nullopt;
    const QList<BookRecord> records = loadBookRecords(bookFile);
    const BookRecord *found = nullptr;
    for (const BookRecord &r : records) {
        if (r.identity.known() && r.identity == identity)
            found = &r;
    }
    if (!found) {
        // Not the file as the last save here left it, but maybe its bytes: a save killed
        // before it learnt the file, or the same book put back.
        const QByteArray sha = records.isEmpty() ? QByteArray() : hash();
        for (const BookRecord &r : records) {
            if (!r.sha256.isEmpty() && r.sha256 == sha)
                found = &r;
        }
    }
    if (!found)
        return std::nullopt;
    BookRecord known = *found;
    // The state that goes with this book: the state, or the next one a kill left behind.
    if (stateGeneration(bookFile) != known.generation &&
        !commitNextState(bookFile, known.generation))
        return std::nullopt;
    known.identity = identity;
    if (records.size() != 1 || !(records[0] == known))
        saveBookRecords(bookFile, {known});
    return std::move(known.ids);
}

void beforeBookSave(const QString &bookFile, const QByteArray &sha256,
                    const std::vector<RecordId> &ids, quint64 generation)
{
    // The book in the file now stays known beside the new one: a kill before the rename
    // leaves it there.
    QList<BookRecord> records;
    for (const BookRecord &r : loadBookRecords(bookFile)) {
        if (r.identity.known())
            records = {r};
    }
    records << BookRecord{{}, sha256, generation, ids};
    saveBookRecords(bookFile, records);
    bookLinkStep("book record before the save");
}

void afterBookSave(const QString &bookFile, const posixfile::FileIdentity &identity,
                   const QByteArray &sha256, const std::vector<RecordId> &ids)
{
    bookLinkStep("book saved");
    const QList<BookRecord> records = loadBookRecords(bookFile);
    BookRecord saved{identity, sha256, stateGeneration(bookFile), ids};
    for (const BookRecord &r : records) {
        if (!r.identity.known() && r.sha256 == sha256 && r.ids == ids)
            saved.generation = r.generation; // the save learnt before
    }
    if (stateGeneration(bookFile) != saved.generation) {
        commitNextState(bookFile, saved.generation);
        bookLinkStep("next state committed");
    }
    saveBookRecords(bookFile, {saved});
    bookLinkStep("book record after the save");
}

MainState::SyncedFiles syncedFiles(const quint64 *nextGeneration)
{
    MainState::SyncedFiles files;
    files.knownRows = [](const QString &file, const posixfile::FileIdentity &identity,
                         const std::function<QByteArray()> &hash) {
        try {
            return recogniseBook(file, identity, hash);
        } catch (const std::exception &) {
            // A link that cannot be read or finished knows no book: the book is then taken
            // for another program's, which costs a sync by content and loses nothing.
            return std::optional<std::vector<RecordId>>();
        }
    };
    files.knowsABook = [](const QString &file) {
        try {
            return isLinked(file) && !loadBookRecords(file).isEmpty();
        } catch (const std::exception &) {
            return false;
        }
    };
    files.replaced = [](const QString &file) {
        // Not the synced book, and no other program's either: the next sync takes it for
        // another book, as a first sync, and deletes nothing on the server.
        try {
            if (isLinked(file))
                saveBookRecords(file, {});
        } catch (const std::exception &) {
        }
    };
    files.saving = [nextGeneration](const QString &file, const QByteArray &sha256,
                          const std::vector<RecordId> &ids) {
        // Only a linked file is worth telling; a link that cannot learn it takes the file
        // for another program's book next time, which costs a sync by content.
        try {
            if (isLinked(file))
                beforeBookSave(file, sha256, ids,
                                         *nextGeneration ? *nextGeneration : stateGeneration(file));
        } catch (const std::exception &) {
        }
    };
    files.saved = [](const QString &file, const posixfile::FileIdentity &identity,
                     const QByteArray &sha256, const std::vector<RecordId> &ids) {
        try {
            if (isLinked(file))
                afterBookSave(file, identity, sha256, ids);
        } catch (const std::exception &) {
        }
    };
    return files;
}

void saveSyncedBook(MainState &main, const QString &bookFile, const SyncReport &report,
                    quint64 &nextGeneration)
{
    // The state first, as the link's next state; then the book, the link told before and
    // after as at every save of a synced book; the next state becomes the state once the
    // book is in the file. A kill at any point leaves a book the link knows with its state.
    LinkState state = report.state;
    state.generation = stateGeneration(bookFile) + 1;
    for (qsizetype j = 0; j < state.rows.size(); ++j) {
        if (!report.bookChanged)
            state.rows.setId(j, main.book.id(int(j)).serial);
        else if (state.rows.id(j) == 0)
            state.rows.setId(j, main.book.newId().serial); // new to the book
    }
    saveNextState(bookFile, state);
    bookLinkStep("next state written");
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

} // namespace cardsync
