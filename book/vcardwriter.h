// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcardlinewriter.h"

class Book;
class BufferedWriter;

namespace vcard {

/// Records to new cards: every record of @p book written to @p out, consecutive records
/// with the same name and the same note as one card with one TEL each (a record without a
/// number as an empty TEL). Returns the number of cards.
qsizetype writeCards(const Book &book, Version version, BufferedWriter &out);

} // namespace vcard
