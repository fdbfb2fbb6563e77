// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/davclient.h"
#include "sync/linkstate.h"
#include "sync/merge.h"

#include <functional>

namespace cardsync {

/// What one sync did, for the status line and the information box.
struct SyncReport
{
    RecordTable book; ///< the book's records after the sync
    LinkState state;  ///< to be saved after the book
    MergeCounts counts;
    int refused = 0; ///< uploads and deletes the server refused (tried again next time)
    int outside = 0; ///< cards the server named outside the address book, left out
    bool bookChanged = false;
};

struct SyncHooks
{
    /// Progress: cards done of cards to do (from the client's thread).
    std::function<void(int done, int total)> progress;
    /// Called before each round of uploads (round 0, 1, 2): the tests' way to race.
    std::function<void(int round)> beforeUploads;
};

/// One sync of @p book with the address book at @p base.url: the server's changes
/// (sync-collection, else a full listing), the cards that changed (multiget), the
/// three-way merge, then the uploads and deletes. A card that changed on the server while
/// it was being sent (412) is fetched and merged again, at most three times in all.
/// Nothing is saved: the caller saves the book, then the state. Throws SyncFailure; the
/// book and the state are then as they were, and the next sync goes on from the server
/// as it is, finding what this one sent by its content.
SyncReport synchronize(DavClient &client, const LinkState &base, const QList<Record> &book,
                       const SyncHooks &hooks = {});
/// The same for a book whose rows are @p ids (merge() says how they are paired). The
/// report's state rows carry the serials of the book's records they are.
SyncReport synchronize(DavClient &client, const LinkState &base, const QList<Record> &book,
                       const std::vector<RecordId> &ids, const SyncHooks &hooks = {});

} // namespace cardsync
