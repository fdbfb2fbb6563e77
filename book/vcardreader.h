// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard.h"

namespace vcard {

class LineReader;

/// True for the properties the reader looks at (BEGIN, END, VERSION, FN, N, ORG, TEL, NOTE,
/// X-ABLabel): only their quoted-printable values go on past a soft line break.
bool isReadProperty(QByteArrayView name);

/// Cards to records: every card that @p lines holds read by the mapping rules (see
/// vcard::read). @p sizeHint, the file's size where it is known, sizes the texts' buffer.
Cards readCards(LineReader &lines, qsizetype sizeHint);

} // namespace vcard
