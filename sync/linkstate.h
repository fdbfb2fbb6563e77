// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "posixfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace cardsync {

/// A record as the book holds it: name, number and comment in the book's code page.
struct Record
{
    QByteArray name;
    QByteArray number;
    QByteArray comment;
    friend bool operator==(const Record &, const Record &) = default;
};

/// A card as it stood on the server at the last sync.
struct CardState
{
    QString href; ///< absolute path on the server
    QByteArray etag;
    QByteArray uid;
    QByteArray bytes;      ///< the card as the server last sent it, or as we put it
    QList<Record> records; ///< what the import makes of bytes, one a TEL with a number
    friend bool operator==(const CardState &, const CardState &) = default;
};

/// A book row at the last sync and where it came from.
struct BaseRow
{
    Record record;
    int card = -1; ///< index into LinkState::cards, -1 for a row no card carries
    int tel = -1;  ///< which of that card's records it is
    friend bool operator==(const BaseRow &, const BaseRow &) = default;
};

/// The link of one book file to one address book, and the state of its last sync.
struct LinkState
{
    QUrl url; ///< the address book's collection
    QString user;
    QByteArray syncToken;
    QByteArray pinnedSha256;       ///< a certificate the user chose to trust, or empty
    bool plainHttpAllowed = false; ///< the user's answer for http to another host
    bool rememberPassword = false; ///< the password is in the Secret Service
    QList<CardState> cards;
    QList<BaseRow> rows;
    friend bool operator==(const LinkState &, const LinkState &) = default;
};

/// Where link states live: $XDG_STATE_HOME/teloria/sync (~/.local/state/teloria/sync).
QString stateFolder();

/// The state file of the book file @p bookFile, named after its real path (links
/// followed), so that every name of one file finds the same link. Throws SyncFailure
/// Storage when the book file cannot be found.
QString statePath(const QString &bookFile);

/// The link state of @p bookFile, or nothing when it has no link. Throws SyncFailure
/// Storage for a state that cannot be read (the file is then left as it is).
std::optional<LinkState> loadState(const QString &bookFile);

/// Writes the link state of @p bookFile through the atomic replace: the folder made 0700,
/// the file 0600. Throws SyncFailure Storage; the old state is then whole.
void saveState(const QString &bookFile, const LinkState &state);

/// Forgets the link of @p bookFile (its state and what it knows of the book file).
void removeState(const QString &bookFile);

/// The book file @p bookFile as its link last knew it: its device, inode, size and
/// modification time after the save that ended the last sync, or after a later save of
/// that synced book. Nothing when not known. A file that is not so holds another book (one
/// saved over it, or copied there), which the link's state does not describe.
std::optional<posixfile::FileIdentity> loadBookIdentity(const QString &bookFile);
/// Keeps @p identity as what the link knows of @p bookFile (a file beside the state, 0600,
/// through the atomic replace). Throws SyncFailure Storage.
void saveBookIdentity(const QString &bookFile, const posixfile::FileIdentity &identity);

} // namespace cardsync
