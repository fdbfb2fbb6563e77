// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard/kinds.h"
#include "vcard/linewriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>
#include <vector>

class Book;
class BufferedWriter;

namespace vcard {

/// Records to new cards: every record of @p book written to @p out, the records of one card
/// (Book::sameCard) as that card, with their own labels as Apple's, and consecutive records of
/// no card with the same name and the same note as one card with one TEL each (a record
/// without a number as an empty TEL). Returns the number of cards.
qsizetype writeCards(const Book &book, Version version, BufferedWriter &out);

/// One TEL of a new card (book text).
struct NewTel
{
    QByteArrayView number;
    KindList kinds = 0;
    QByteArrayView label; ///< a label of its own ("дача"), or none
};

/// The texts of one new card (book text), for a card made outside a book (the sync's).
struct NewCard
{
    QByteArrayView uid; ///< a UID line after VERSION where not empty
    QByteArrayView name;
    QByteArrayView note; ///< a NOTE line where not empty
    /// One TEL each: its number, its kinds and its own label (Apple's itemN.X-ABLABEL).
    std::vector<NewTel> tels;
};

/// The bytes of @p card written as writeCards writes the card of a run of records.
QByteArray writeCard(const NewCard &card, Version version);

/// Writes every record of @p book to @p fd as cards, one TEL a record: consecutive records of
/// one card (Book::sameCard) form that card again, so that an imported file's cards come
/// back as they were read; consecutive records of no card with the same name and note form
/// one card. Returns 0 or the system's error number; @p cards receives the number of cards
/// written.
int write(const Book &book, Version version, int fd, qsizetype &cards);

/// A comment as the writer reads it: the TEL types its kind words name ("CELL", "HOME",
/// "WORK", "FAX", "PAGER", in the comment's order) and the rest, the card's note.
struct CommentParts
{
    QList<QByteArray> types;
    QByteArray note;
};
CommentParts commentParts(QByteArrayView comment);

/// The cards of @p book as bytes, as write() puts them into a file.
QByteArray toBytes(const Book &book, Version version, qsizetype *cards = nullptr);

} // namespace vcard
