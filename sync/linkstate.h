// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/book.h"
#include "fileio/posixfile.h"
#include "sync/recordtable.h"
#include "sync/servercard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <initializer_list>
#include <optional>
#include <vector>

namespace cardsync {

/// A book row at the last sync and where it came from.
struct BaseRow
{
    Record record;
    int card = -1; ///< index into LinkState::cards, -1 for a row no card carries
    int tel = -1;  ///< which of that card's records it is
    /// The serial of the book's record it is (RecordId::serial), 0 where the sync gave the
    /// book a record it did not have yet, or for a state written before rows had one.
    quint32 id = 0;
    friend bool operator==(const BaseRow &, const BaseRow &) = default;
};

/// The book's rows at the last sync and the cards they came from. The records are held as
/// one list, which the book made by a sync shares; each row's card beside it.
class BaseRows
{
public:
    BaseRows() = default;
    BaseRows(std::initializer_list<BaseRow> rows);

    qsizetype size() const { return m_records.size(); }
    bool isEmpty() const { return m_records.isEmpty(); }
    BaseRow operator[](qsizetype j) const
    {
        return {m_records[j], m_links[j].card, m_links[j].tel, m_links[j].id};
    }
    BaseRow value(qsizetype j) const { return j >= 0 && j < size() ? (*this)[j] : BaseRow{}; }
    Record record(qsizetype j) const { return m_records[j]; }
    int card(qsizetype j) const { return m_links[j].card; }
    int tel(qsizetype j) const { return m_links[j].tel; }
    quint32 id(qsizetype j) const { return m_links[j].id; }
    /// Every row's serial, in order.
    std::vector<quint32> ids() const;
    /// True when every row has a serial: the book's rows can be found by them.
    bool identified() const;
    /// Every row's record, in order.
    const RecordTable &records() const { return m_records; }

    void reserve(qsizetype n);
    BaseRows &operator<<(const BaseRow &row);
    void setCard(qsizetype j, int card) { m_links[j].card = card; }
    void setId(qsizetype j, quint32 id) { m_links[j].id = id; }

    using const_iterator = ReadIterator<BaseRows, BaseRow>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const BaseRows &, const BaseRows &) = default;

private:
    struct Link
    {
        qint32 card = -1;
        qint32 tel = -1;
        quint32 id = 0;
        friend bool operator==(const Link &, const Link &) = default;
    };
    RecordTable m_records;
    QList<Link> m_links;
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
    /// The server has no sync-collection report: each sync asks for the listing at once.
    bool noSyncCollection = false;
    /// The cards as they stood on the server at the last sync. Their UIDs and records (what
    /// the import makes of each, one a TEL with a number) are read from their bytes where they
    /// are needed, not held beside them.
    QList<ServerCard> cards;
    BaseRows rows;
    /// Which sync's state this is: one more with each sync, so that what the link knows of
    /// the book file can say which state goes with the book in it (BookRecord).
    quint64 generation = 0;
    friend bool operator==(const LinkState &, const LinkState &) = default;
};

/// Where link states live: $XDG_STATE_HOME/teloria/sync (~/.local/state/teloria/sync).
QString stateFolder();
/// Makes the state folder, and its missing parents, 0700. Throws SyncFailure Storage.
void makeStateFolder();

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

/// Writes @p state as the next state of @p bookFile's link, beside the state it follows: a
/// sync's end writes it before the book, and it becomes the state (commitNextState) once
/// the book that goes with it is in the file. Throws SyncFailure Storage.
void saveNextState(const QString &bookFile, const LinkState &state);
/// The next state becomes the state when it is of @p generation; returns whether it did.
/// Throws SyncFailure Storage when the rename fails.
bool commitNextState(const QString &bookFile, quint64 generation);
/// The generation of the state of @p bookFile's link, 0 when there is none.
quint64 stateGeneration(const QString &bookFile);

/// A book file as this program saved it into a linked file: the file (its device, inode,
/// size and modification time, unknown until the save is done), a SHA-256 of its bytes, who
/// its rows are (one a row) and the generation of the link's state that goes with it. A
/// file that is neither that file nor those bytes holds a book another program wrote.
struct BookRecord
{
    posixfile::FileIdentity identity;
    QByteArray sha256;
    quint64 generation = 0;
    std::vector<RecordId> ids;
    friend bool operator==(const BookRecord &, const BookRecord &) = default;
};
/// What the link knows of @p bookFile: one record, or two while a save is under way (the
/// file before it and after it, either of which a kill may leave). None when not known, or
/// for a file that is not ours.
QList<BookRecord> loadBookRecords(const QString &bookFile);
/// Keeps @p records as what the link knows of @p bookFile (a file beside the state, 0600,
/// through the atomic replace). Throws SyncFailure Storage.
void saveBookRecords(const QString &bookFile, const QList<BookRecord> &records);

} // namespace cardsync
