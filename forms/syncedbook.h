// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commands/mainstate.h"
#include "sync/syncrun.h"

#include <QString>

// The window's book and its file's link to an address book: what the file commands ask and
// tell the link (sync/booklink does the writing), and the saves at a sync's end.
namespace forms {

/// The file commands' questions and news of a book file for its link (MainState::
/// setSyncedFiles). While @p *nextGeneration is not 0, a save of the synced book goes with
/// the link's next state of that generation (a sync's end).
MainState::SyncedFiles syncedFiles(const quint64 *nextGeneration);

/// The end of a sync of @p main's book, whose file is @p bookFile: the report's state is
/// written as the link's next state, then the book (the synced one, or the book as it is
/// when the sync did not change it) is saved with the link told before and after, and the
/// next state becomes the state. @p nextGeneration is the generation the saves go with
/// meanwhile (syncedFiles' argument). Throws SyncFailure, FileFailure or ListFailure; the
/// book is then as it was, and its file either the old book or the new one, the link
/// knowing it.
void saveSyncedBook(MainState &main, const QString &bookFile, const cardsync::SyncReport &report,
                    quint64 &nextGeneration);

} // namespace forms
