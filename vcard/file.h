// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/bookfile.h"
#include "fileio/filework.h"
#include "vcard/reader.h"

#include <QString>

#include <cstdint>

/// The phone's address book in and out: vCard files (2.1, 3.0 and 4.0 cards) read into
/// records, and records written as 3.0 or 2.1 cards. The layers below: content lines
/// (lines.h, values.h, linewriter.h), the card model that keeps every line
/// (card.h, cardfile.cpp), cards to records (reader.h, kinds.h, numbers.h, segments.h) and records
/// to new cards (writer.h); the files themselves go through this file.
///
/// vCard files in and out, beside LoadBook and SaveBook.
namespace vcard {

/// The largest card file readFile reads. A book file of n bytes exports to at most about
/// 19 n bytes (2.1: a name written twice, each byte three bytes of UTF-8, each of those
/// "=XX", and a soft break every 25 of them; or about 10.5 n for a book of empty records,
/// 63 bytes of card for the 6 bytes of a record), so every export of a book that LoadBook
/// reads imports. The file is read in parts and never held whole, so the ceiling costs no
/// memory; it only stops a file that never ends.
inline constexpr std::int64_t kMaxFileSize = 20 * kMaxBookFileSize;
/// The largest stream (a named pipe, a device) readFile reads: one that never ends is
/// refused before it takes long.
inline constexpr std::int64_t kMaxStreamSize = kMaxBookFileSize;

/// Reads the cards of @p fileName (see vcard::read), in parts of kIoChunk bytes. Throws
/// FileFailure: the file's own failures as LoadBook's, "File too large" past the ceiling;
/// a failure part way gives nothing.
/// With @p work, the reading counts its bytes there and stops with WorkCancelled once the
/// work is cancelled.
Cards readFile(const QString &fileName, FileWork *work = nullptr);

/// Writes every record of @p book to @p fileName as cards (see vcard::write) through
/// replaceFile, the atomic replace that SaveBook uses. Returns the number of cards. Throws
/// FileFailure, the old file left as it was.
/// With @p work, the writing goes through the work's, which counts and can be cancelled
/// (the old file then left as it was).
qsizetype writeFile(const Book &book, Version version, const QString &fileName,
                    FileWork *work = nullptr);

} // namespace vcard
