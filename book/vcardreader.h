// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard.h"
#include "vcardlines.h"

namespace vcard {

/// True for the properties the reader looks at (BEGIN, END, VERSION, FN, N, ORG, TEL, NOTE,
/// X-ABLabel): only their quoted-printable values go on past a soft line break.
bool isReadProperty(QByteArrayView name);

/// Cards to records: every card that @p lines holds read by the mapping rules (see
/// vcard::read). @p sizeHint, the file's size where it is known, sizes the texts' buffer.
Cards readCards(LineReader &lines, qsizetype sizeHint);

/// The same for a file that @p refill gives (@p sizeHint bytes where known), in segments of
/// about @p segment bytes, each
/// cut where a line begins with BEGIN:VCARD and read on a thread of its own, up to
/// @p threads at a time. @p valid is false (and nothing is returned) when a segment ended
/// inside a card (a nested card, a soft break that runs on, such a line inside a value):
/// the file must then be read again in one piece.
Cards readSegments(const Refill &refill, qsizetype segment, int threads, qsizetype sizeHint,
                   bool &valid);

} // namespace vcard
