// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/book.h"
#include "sync/recordtable.h"

#include <QList>

#include <functional>
#include <utility>
#include <vector>

// Which row of one list is which row of another: the book's rows against the last sync's
// (by identity, or by content for a book another program wrote), and a card's TELs on the
// server against the same card at the last sync.
namespace cardsync {

/// How the rows of one list went into another: each old row's new index (-1 gone), each
/// new row's old index (-1 new), and whether a paired row changed.
struct Alignment
{
    std::vector<int> oldToNew;
    std::vector<int> newToOld;
    std::vector<bool> changed; // by new row
};

/// Index pairs (i, j) of equal items of two sequences of lengths @p n and @p m, as few
/// edits apart as can be found (Myers' diff), in increasing order.
std::vector<std::pair<int, int>> commonItems(int n, int m,
                                             const std::function<bool(int, int)> &equal);

/// The book's rows against the last sync's by their identities: a row is the last sync's
/// row of its serial, whatever its place and texts; a serial the last sync did not have is
/// a new record; a last sync's serial the book lacks was deleted.
Alignment alignByIdentity(const std::vector<std::uint32_t> &before,
                          const std::vector<RecordId> &after, const RecordTable &was,
                          const QList<Record> &now);

/// The book's rows against the last sync's by their texts, for a book another program wrote
/// (its identities are not the last sync's): equal rows are the same row (in order first,
/// then moved); of the rest, a row is paired only with a row that has its name or its
/// number, both before one of them, the closest places first. Anything else was deleted or
/// added.
Alignment alignByContent(const RecordTable &was, const QList<Record> &now);

/// A card's records at the last sync against the same card's now: equal ones in order are
/// kept, equal ones elsewhere were moved, and between two kept ones the rest are paired one
/// for one as changes, as the phone edits a card's numbers in place.
Alignment alignTels(const QList<Record> &was, const QList<Record> &now);

} // namespace cardsync
