// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/file.h"

#include "fileio/bufferedwriter.h"
#include "fileio/failures.h"
#include "fileio/fileread.h"
#include "fileio/filereplace.h"
#include "vcard/lines.h"
#include "vcard/reader.h"
#include "vcard/segments.h"
#include "vcard/writer.h"

namespace vcard {

namespace {

/// The segments a regular file is read in, each on a thread of its own: large enough that
/// a thread has work for a while, small enough that a few in flight take little memory.
constexpr qsizetype kSegment = 4 * kIoChunk;

} // namespace

Cards readFile(const QString &fileName, FileWork *work)
{
    FileParts file(fileName, kMaxFileSize, kMaxStreamSize, work);
    const Refill refill = [&file](char *data, qsizetype size) { return file.read(data, size); };
    if (file.knownSize() > 0) {
        bool valid = false;
        Cards cards = readSegments(refill, kSegment, readingThreads(),
                                   static_cast<qsizetype>(file.knownSize()), valid);
        if (valid)
            return cards;
        file.rewind(); // a card ran on past a segment's end: in one piece, then
    }
    LineReader lines(refill, kIoChunk);
    return readCards(lines, static_cast<qsizetype>(file.knownSize()));
}

qsizetype writeFile(const Book &book, Version version, const QString &fileName, FileWork *work)
{
    qsizetype cards = 0;
    if (!work) {
        replaceFile(fileName, [&](int fd) {
            if (const int error = write(book, version, fd, cards))
                throw FileFailure::fromErrno(error);
        });
        return cards;
    }
    replaceFile(
        fileName,
        [&](int fd) {
            BufferedWriter out([fd, work](const char *data, qsizetype size) {
                work->write(fd, data, size); // throws on a failure or a cancel
                return 0;
            });
            cards = writeCards(book, version, out);
            if (const int error = out.finish())
                throw FileFailure::fromErrno(error);
        },
        work);
    return cards;
}

} // namespace vcard
