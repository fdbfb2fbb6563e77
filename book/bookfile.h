// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileio/filework.h"
#include "fileio/posixfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

class Book;

/// The largest book file LoadBook reads: far above any real phone book (a million
/// records take about 60 MB), low enough that a file that never ends, such as a device,
/// is refused before it eats the machine's memory.
inline constexpr std::int64_t kMaxBookFileSize = std::int64_t(512) * 1024 * 1024;

/// Writes every record of @p book to @p fileName, three lines a record, each ending in
/// CR LF, through replaceFile: a temporary file in the same folder renamed over the
/// old file only once it is whole on disk, or, where a new file could not be what the old
/// one was, the old file rewritten after a backup of its bytes; either way a failure leaves
/// the old file as it was. Returns what the saved file is now. Throws FileFailure. With
/// @p work, the writing counts its bytes there and stops with WorkCancelled once the work is
/// cancelled, the old file left byte for byte.
posixfile::FileIdentity SaveBook(const Book &book, const QString &fileName,
                                 FileWork *work = nullptr);

/// The SHA-256 of the bytes SaveBook writes for @p book, and of a file's @p bytes: a book
/// file whose bytes hash as the book saved there did is that book, whatever its identity.
QByteArray BookFileHash(const Book &book);
QByteArray BookFileHash(QByteArrayView bytes);

/// Reads @p fileName and appends its records to @p book. A line ends at CR (an LF right
/// after it belongs to the line end); byte 26 ends the file; a record cut short gets empty
/// texts. Selection, scroll position, RecordIndex and PickedName stay as they were. Throws
/// FileFailure; the records read whole before a failure stay, and the three lists always
/// keep the same length. Returns what the file read was.
posixfile::FileIdentity LoadBook(Book &book, const QString &fileName);

/// A book file read whole, not yet in a book: what LoadBook does in two halves, so that the
/// reading can run off the window's thread and the append stays one call on it.
struct BookFileBytes
{
    QByteArray data;
    /// The read failed part way with this error (only whole records are then taken).
    int readError = 0;
    posixfile::FileIdentity identity;
};

/// The first half of LoadBook: reads @p fileName (with @p work, as readWholeFile says).
/// Throws FileFailure or WorkCancelled.
BookFileBytes ReadBookFile(const QString &fileName, FileWork *work = nullptr);

/// The second half of LoadBook: appends the records of @p file to @p book, all or nothing,
/// then throws the read's failure, if it had one.
void AppendBookFile(Book &book, BookFileBytes file);
