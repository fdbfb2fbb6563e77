// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/linkstate.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// What a linked book file's link knows of the book in it, kept so that no kill can part the
// two: before a save the link learns the new book (its bytes' hash, who its rows are, which
// state goes with it) beside the old one; after the save it forgets the old one. A sync's end
// writes its state as the next state first, and that becomes the state only once the book
// that goes with it is in the file. Whichever book a kill leaves in the file, the link knows
// it and its state.
namespace cardsync {

/// At a load of @p bookFile (which is @p identity now, its bytes hashing as @p hash says): who
/// its rows are, when the link knows the file as this program saved it; nothing for a file
/// another program wrote, or one no link knows. A save a kill cut short is finished here: the
/// next state becomes the state when the file holds the book that goes with it.
std::optional<std::vector<RecordId>> recogniseBook(const QString &bookFile,
                                                   const posixfile::FileIdentity &identity,
                                                   const std::function<QByteArray()> &hash);

/// True when @p bookFile has a link to an address book.
bool isLinked(const QString &bookFile);

/// Before the book whose bytes hash to @p sha256 and whose rows are @p ids is saved into
/// @p bookFile, to go with the link's state of @p generation. Throws SyncFailure Storage.
void beforeBookSave(const QString &bookFile, const QByteArray &sha256,
                    const std::vector<RecordId> &ids, quint64 generation);
/// After the save of the book whose bytes hash to @p sha256 and whose rows are @p ids: the
/// file is @p identity. The next state becomes the state when it goes with this book; a
/// save the link did not learn of before goes with the state as it is. Throws SyncFailure
/// Storage.
void afterBookSave(const QString &bookFile, const posixfile::FileIdentity &identity,
                   const QByteArray &sha256, const std::vector<RecordId> &ids);

/// Called at each step of the two functions above and of a sync's end with the step's name:
/// the tests' way to kill the program between two writes.
void setBookLinkStepHook(std::function<void(const char *step)> hook);
/// Calls the hook, if one is set.
void bookLinkStep(const char *step);

} // namespace cardsync
