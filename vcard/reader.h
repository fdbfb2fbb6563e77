// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/textstore.h"
#include "vcard/card.h"
#include "vcard/lines.h"

class Book;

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

/// True for the properties the reader looks at (BEGIN, END, VERSION, FN, N, ORG, TEL, NOTE,
/// X-ABLabel): only their quoted-printable values go on past a soft line break.
bool isReadProperty(QByteArrayView name);

/// Cards to records: every card that @p lines holds read by the mapping rules (see
/// vcard::read). @p sizeHint, the file's size where it is known, sizes the texts' buffer.
Cards readCards(LineReader &lines, qsizetype sizeHint);

/// What the import makes of one card, and where each record comes from.
struct CardReading
{
    Cards cards;
    /// By record: the card's line of its TEL, or -1 where the reader found that TEL inside a
    /// line of the card (a soft-broken value the card joins and the reader does not read).
    std::vector<int> telLines;
};

/// The records of @p card as vcard::read reads its bytes, with their TEL lines.
CardReading readCard(const Card &card);

/// As readCards, the texts written into @p out's buffers as they are (grown only where they
/// do not suffice, never squeezed); @p endDepth receives how deep in cards the lines ended
/// (0: outside every card).
Cards readCardsInto(LineReader &lines, Cards out, int &endDepth);

} // namespace vcard
