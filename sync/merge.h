// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/alignment.h"
#include "sync/davclient.h"
#include "sync/linkstate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace cardsync {

struct MergeCounts
{
    int received = 0;  ///< server cards whose change came into the book
    int sent = 0;      ///< cards put on the server
    int deleted = 0;   ///< cards deleted on the server, and server deletes taken into the book
    int conflicts = 0; ///< records changed differently on both sides (both kept)
    int skipped = 0;   ///< server cards the import cannot read (left alone)
};

struct MergeResult
{
    RecordTable book;      ///< the book's records after the sync
    QList<Upload> uploads; ///< If-Match the server's ETag, or If-None-Match: * for new cards
    QList<Member> deletes; ///< with If-Match
    /// The base for the next sync once every upload and delete is done: the uploaded
    /// cards' ETags are those they had (new ones none) until the server's answer tells.
    LinkState state;
    MergeCounts counts;
};

/// The three-way merge of a sync: the book and the server each against the last sync's
/// state @p base. A pure function: nothing is sent or written.
///
/// @p server is every card on the server now (a card whose ETag is unchanged may carry the
/// base's bytes). New cards go under @p collectionPath with UIDs from @p newUid. Merging
/// again with the same base after some of the uploads were made gives the same result
/// without them: a record already on the server is found there by its content.
///
/// @p ids are who the book's rows are (one a row): a row is the base's row of its serial.
/// Without them (empty, or serials 0), or for a base whose rows have none, the rows are found
/// by their content (alignByContent): for a book another program wrote. Rows of cards
/// (RecordId::fromCard) of one name in a row go up as one card whatever their comments. The
/// result's rows carry the serials of the book's records they are, 0 for records new to the book.
MergeResult merge(const LinkState &base, const QList<Record> &book,
                  const std::vector<RecordId> &ids, QList<ServerCard> server,
                  const QString &collectionPath, const std::function<QByteArray()> &newUid);
/// The merge of a book without identities: by content.
MergeResult merge(const LinkState &base, const QList<Record> &book, QList<ServerCard> server,
                  const QString &collectionPath, const std::function<QByteArray()> &newUid);

} // namespace cardsync
