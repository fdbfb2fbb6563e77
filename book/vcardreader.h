// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard.h"
#include "vcardcard.h"
#include "vcardlines.h"

namespace vcard {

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
