// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/book.h"
#include "sync/linkstate.h"

#include <QUrl>

#include <functional>
#include <vector>

// The sync's decisions before and after the network's work, apart from the window that asks
// the questions: which last sync the book is met against, what the merge is given, and
// what the link keeps of the client's answers.
namespace cardsync {

/// How a sync finds the book's rows among the last sync's.
enum class Pairing
{
    ByIdentity,        ///< the synced book: by its records' identities
    OtherProgramsBook, ///< the file as another program left it: by content
    AnotherBook,       ///< not the book the link synced: as a first sync
};

/// The pairing for a book that the link knows as its synced book (@p syncedBook), as the one
/// another program left in the file (@p otherProgramsBook), or as neither, with @p link's
/// last sync. Another book in the file (saved over it, copied there, or the synced book's
/// undone sync) would show the state's records as the user's deletions, so it is met as in
/// a first sync; a link that has synced nothing yet has nothing to mistake.
Pairing pairingFor(bool syncedBook, bool otherProgramsBook, const LinkState &link);

/// The last sync's state as this sync's base: for another book, the server's cards are met
/// by content as in a first sync (no token, no cards, no rows), so nothing is deleted.
LinkState baseFor(LinkState link, Pairing pairing);

/// The book's row identities as the merge is given them: another program's book goes
/// without its serials, which the state does not know; whether a row is of a card goes with
/// every book.
std::vector<RecordId> idsFor(std::vector<RecordId> ids, Pairing pairing);

/// After a sync whose client ended at @p clientUrl: a server that moved the link from http
/// to https on the same host keeps it on https from now on.
void followClientScheme(LinkState &state, const QUrl &clientUrl);

/// The same scheme, host and port: a pinned certificate or a yes to plain http given for
/// @p a holds for @p b.
bool sameServer(const QUrl &a, const QUrl &b);

/// After "no connection" to the https address @p url: true when the server there answered,
/// but not with TLS, so that it may want http://. Only the handshake is looked at: no
/// certificate is checked, nothing is sent. Gives up after @p giveUpMs. @p setStop is given
/// a function that ends the wait from any thread, and nullptr once it may no longer be
/// called.
bool answersWithoutTls(const QUrl &url, const std::function<void(std::function<void()>)> &setStop,
                       int giveUpMs = 10000);

} // namespace cardsync
