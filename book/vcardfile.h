// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bookfile.h"
#include "vcard.h"

#include <QString>

#include <cstdint>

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
Cards readFile(const QString &fileName);

/// Writes every record of @p book to @p fileName as cards (see vcard::write) through
/// replaceFile, the atomic replace that SaveBook uses. Returns the number of cards. Throws
/// FileFailure, the old file left as it was.
qsizetype writeFile(const Book &book, Version version, const QString &fileName);

} // namespace vcard
