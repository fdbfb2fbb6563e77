// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "textstore.h"
#include "vcardlinewriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <vector>

class Book;

/// The phone's address book in and out: vCard files (2.1, 3.0 and 4.0 cards) read into
/// records, and records written as 3.0 or 2.1 cards. The layers below: content lines
/// (vcardlines.h, vcardvalues.h, vcardlinewriter.h), the card model that keeps every line
/// (vcardcard.h), cards to records (vcardreader.h) and records to new cards (vcardwriter.h);
/// the files themselves go through vcardfile.h.
namespace vcard {

/// What the reader made of a file: the records' texts in one block, ready for
/// Book::appendBlock, and what it had to leave out or change.
struct Cards
{
    /// The texts of every record (Windows-1251), one after another; records of one card
    /// share their name and, where it is the same, their comment.
    QByteArray texts;
    /// Three entries a record (name, number, comment), offsets into texts.
    std::vector<TextRef> refs;
    /// Cards found (BEGIN:VCARD outside a card), a card cut short by the file's end included.
    qsizetype cards = 0;
    /// Cards that gave no record, having no number.
    qsizetype skippedCards = 0;
    /// Characters that Windows-1251 lacks, each written as one "?".
    qsizetype replacedCharacters = 0;

    qsizetype records() const { return static_cast<qsizetype>(refs.size() / 3); }
};

/// Reads every card in @p file: one record per TEL, its name from FN (else N, else ORG),
/// its number as the TEL gives it when that is only digits, "+" and "-" (an empty TEL gives
/// an empty number), else with only the dialling characters kept (a tel: URI's extension
/// after a pause ","), its comment from the TEL's types and Apple label and the first line
/// of the card's first NOTE. Any bytes at all are read; none is refused. Throws ListFailure
/// "Unable to insert a line" when the texts would not fit a book, and std::bad_alloc when
/// memory runs out.
Cards read(QByteArrayView file);

/// Appends the records of @p cards to @p book, all or nothing (Book::appendBlock), each as
/// of a card (RecordId::fromCard); the records of one card share their name's text.
void append(Book &book, const Cards &cards);

/// Writes every record of @p book to @p fd as cards, one TEL a record: consecutive records of
/// one card (Book::sameCard) form that card again, so that an imported file's cards come
/// back as they were read; consecutive records of no card with the same name and note form
/// one card. Returns 0 or the system's error
/// number; @p cards receives the number of cards written.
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
