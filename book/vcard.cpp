// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard.h"

#include "book.h"
#include "bufferedwriter.h"
#include "vcardkinds.h"
#include "vcardlines.h"
#include "vcardreader.h"
#include "vcardwriter.h"

namespace vcard {

Cards read(QByteArrayView file)
{
    LineReader lines(file);
    return readCards(lines, file.size());
}

void append(Book &book, const Cards &cards)
{
    const qsizetype n = cards.records();
    book.appendBlock(cards.texts, n, [&cards, n](std::uint32_t base, auto put) noexcept {
        const TextRef *r = cards.refs.data();
        // The refs count from the start of cards.texts, so each is shifted by the offset the
        // callback gets as base: with base 1000, {20, 5} becomes {1020, 5}. The length stays.
        auto moved = [base](TextRef ref) { return TextRef{base + ref.start, ref.length}; };
        // The reader gives the records of one card one name text.
        for (qsizetype i = 0; i < n; ++i, r += 3)
            put(moved(r[0]), moved(r[1]), moved(r[2]), true);
    });
}

int write(const Book &book, Version version, int fd, qsizetype &cards)
{
    BufferedWriter out(BufferedWriter::toFile(fd));
    // The count is set before finish reports the result, so the caller gets it even when an error
    // number is returned.
    cards = writeCards(book, version, out);
    return out.finish();
}

CommentParts commentParts(QByteArrayView comment)
{
    const Comment c = splitComment(comment);
    CommentParts parts;
    forEachKind(c.kinds, [&parts](Kind kind) { parts.types << QByteArray(kindType(kind)); });
    // Copied, so that the result owns its bytes and doesn't depend on the view held in c.
    parts.note = c.note.toByteArray();
    return parts;
}

QByteArray toBytes(const Book &book, Version version, qsizetype *cards)
{
    QByteArray bytes;
    BufferedWriter out(BufferedWriter::toBytes(bytes));
    const qsizetype written = writeCards(book, version, out);
    out.finish();
    if (cards)
        *cards = written;
    return bytes;
}

} // namespace vcard
