// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/booklink.h"

#include "sync/syncfailure.h"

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

} // namespace cardsync
