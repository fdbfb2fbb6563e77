// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard.h"

namespace vcard {

class LineReader;

/// Cards to records: every card that @p lines holds read by the mapping rules (see
/// vcard::read). @p sizeHint, the file's size where it is known, sizes the texts' buffer.
Cards readCards(LineReader &lines, qsizetype sizeHint);

} // namespace vcard
