// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard/lines.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

namespace vcard {

/// The threads a card file is read on: half the processor's cores, at most six (the
/// reading thread keeps one busy, and a machine is seldom idle).
int readingThreads();

/// Cards to records for a file that @p refill gives (@p sizeHint bytes where known), in
/// segments of about @p segment bytes, each cut where a line begins with BEGIN:VCARD and
/// read on a thread of its own, up to @p threads at a time; the records come out in the
/// file's order, as vcard::read gives them. @p valid is false (and nothing is returned) when
/// a segment ended inside a card (a nested card, a soft break that runs on, such a line
/// inside a value): the file must then be read again in one piece.
Cards readSegments(const Refill &refill, qsizetype segment, int threads, qsizetype sizeHint,
                   bool &valid);

} // namespace vcard
