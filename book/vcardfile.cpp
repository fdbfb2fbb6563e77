// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcardfile.h"

#include "bufferedwriter.h"
#include "fileread.h"
#include "filereplace.h"
#include "vcardlines.h"
#include "vcardreader.h"

namespace vcard {

Cards readFile(const QString &fileName)
{
    FileParts file(fileName, kMaxFileSize, kMaxStreamSize);
    LineReader lines([&file](char *data, qsizetype size) { return file.read(data, size); },
                     kIoChunk);
    return readCards(lines, static_cast<qsizetype>(file.knownSize()));
}

qsizetype writeFile(const Book &book, Version version, const QString &fileName)
{
    qsizetype cards = 0;
    replaceFile(fileName, [&](int fd) { return write(book, version, fd, cards); });
    return cards;
}

} // namespace vcard
