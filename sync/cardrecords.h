// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/linkstate.h"
#include "vcard/card.h"

#include <QByteArray>
#include <QList>

// The sync's side of the card model: a card's records as the import makes them, the edits
// the merge makes by record, and new cards as the export writes them.
namespace cardsync {

/// What the import makes of a card: its records and, for each, the TEL line it comes from.
struct CardRecords
{
    bool readable = false; ///< one card, which the import reads
    QList<Record> records;
    QList<int> telLines;
};
CardRecords recordsOf(const vcard::Card &card);

/// A new vCard 3.0 card for @p records (one name and note) with @p uid, as the export
/// writes the card of a run of records.
QByteArray newCard(const QList<Record> &records, const QByteArray &uid);

/// What the import makes of @p record written into a card of its own: the record as a
/// card can carry it (the number with only dialling characters, and so on).
Record asCardCarriesIt(const Record &record);

/// True when @p card holds something the book does not show: EMAIL, ADR, PHOTO, ORG,
/// BDAY, URL or an X- property other than a number's Apple label. Such a card stays on the server
/// when its last TEL goes.
bool hasUnshown(const vcard::Card &card);

/// The note of @p card as the import reads it into its numbers' comments (the NOTE's first
/// line, in the book's text), empty when it has none.
QByteArray noteOf(const vcard::Card &card);

/// A new TEL for @p record's number, kinds and label before line @p before (the comment read
/// against the card's note); returns its line.
int insertTel(vcard::Card &card, int before, const Record &record);

/// The Apple label a TEL of @p kinds (its TYPE) and its own @p label needs: @p label, else
/// the label of a kind no TYPE names (main, other), else none. With the TYPE it says the
/// number's kind as a comment does, whatever label the TEL had before.
QByteArray numberLabel(vcard::KindList kinds, QByteArrayView label);

} // namespace cardsync
