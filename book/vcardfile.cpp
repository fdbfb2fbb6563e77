// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcardfile.h"

#include "bufferedwriter.h"
#include "fileread.h"
#include "filereplace.h"
#include "vcardlines.h"
#include "vcardreader.h"

#include <algorithm>
#include <thread>

namespace vcard {

namespace {

/// The segments a regular file is read in, each on a thread of its own: large enough that
/// a thread has work for a while, small enough that a few in flight take little memory.
constexpr qsizetype kSegment = 4 * kIoChunk;

/// Half the processor's cores, at most six: the reading thread keeps one busy, and a
/// machine is seldom idle.
int readingThreads()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u));
}

} // namespace

Cards readFile(const QString &fileName)
{
    FileParts file(fileName, kMaxFileSize, kMaxStreamSize);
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

qsizetype writeFile(const Book &book, Version version, const QString &fileName)
{
    qsizetype cards = 0;
    replaceFile(fileName, [&](int fd) { return write(book, version, fd, cards); });
    return cards;
}

} // namespace vcard
