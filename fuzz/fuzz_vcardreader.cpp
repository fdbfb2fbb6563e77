// SPDX-License-Identifier: GPL-3.0-or-later
// The vCard reader on any bytes at all: it must end, keep the three lists in step, put no
// line or file end into a text, and into a number only the number field's characters as
// the card gave them or dialling characters with single dashes between them; and what it
// read must come back record for record when written as cards and read again, in both
// versions the program writes. And the input made a book of the texts that round-trip
// (no line breaks, numbers of the number field's characters) comes back from its cards
// as the same book.

#include "book/book.h"
#include "fuzz/fuzzsupport.h"
#include "vcard/reader.h"
#include "vcard/segments.h"
#include "vcard/writer.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using fuzz::check;
using fuzz::difference;
using fuzz::Rows;

namespace {

bool isDialling(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',' || c == ';' ||
           c == 'p' || c == 'P' || c == 'w' || c == 'W' || c == 'x' || c == 'X';
}

void checkRecords(const Book &book, const vcard::Cards &cards, const char *which)
{
    check(book.numbers.count() == book.names.count() && book.comments.count() == book.names.count(),
          "the three lists differ in length", which);
    check(book.count() == cards.records(), "the book did not take every record", which);
    check(cards.skippedCards <= cards.cards, "more cards skipped than read", which);
    for (const RecordList *list : {&book.names, &book.numbers, &book.comments})
        check(list->itemIndex() == -1, "an import changed the selection", which);
    for (int i = 0; i < book.count(); ++i) {
        for (const RecordList *list : {&book.names, &book.comments}) {
            const QByteArrayView t = list->itemView(i);
            check(!t.contains('\r') && !t.contains('\n') && !t.contains(char(26)),
                  "an imported text holds a line or file end", which);
        }
        const QByteArrayView number = book.numbers.itemView(i);
        // Taken as it stands: only the number field's own characters (or nothing at all).
        const bool exact = std::all_of(number.begin(), number.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '+' || c == '-';
        });
        for (qsizetype k = 0; !exact && k < number.size(); ++k) {
            const bool ok =
                isDialling(number[k]) ||
                (number[k] == '-' && k > 0 && k + 1 < number.size() && number[k - 1] != '-');
            check(ok, "a number holds more than dialling characters and single dashes", which);
        }
    }
}

/// The input read as a book of the texts that round-trip: lines split at LF, three to a
/// record, CR and 26 left out of every text, and each number's bytes made the number
/// field's characters (digits, "+", "-"), an empty number included.
Rows bookOf(QByteArrayView file)
{
    static constexpr char kField[] = "0123456789+-";
    Rows rows;
    QList<QByteArray> lines = file.toByteArray().split('\n');
    for (QByteArray &l : lines) {
        l.removeIf([](char c) { return c == '\r' || c == 26; });
    }
    for (qsizetype i = 0; i + 2 < lines.size() && rows.size() < 64; i += 3) {
        QByteArray number = lines[i + 1].left(24);
        for (char &c : number)
            c = kField[static_cast<unsigned char>(c) % 12];
        rows.append({lines[i], number, lines[i + 2]});
    }
    return rows;
}

/// The third oracle: a book of any texts without line breaks, numbers of any of the number
/// field's characters, exported and imported again, is the same book.
void roundTripBook(QByteArrayView file)
{
    const Rows rows = bookOf(file);
    Book book;
    for (const fuzz::Row &r : rows)
        book.addRecord(r.name, r.number, r.comment);
    for (vcard::Version version : {vcard::Version::V30, vcard::Version::V21}) {
        const char *which = version == vcard::Version::V30 ? "book, 3.0" : "book, 2.1";
        Book back;
        vcard::append(back, vcard::read(vcard::toBytes(book, version)));
        const Rows reread = fuzz::rowsOf(back);
        check(reread == rows, "a book came back from its cards differently",
              std::string(which) + ": " + difference(reread, rows));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView file(reinterpret_cast<const char *>(data), qsizetype(size));
    const vcard::Cards cards = vcard::read(file);
    Book book;
    vcard::append(book, cards);
    checkRecords(book, cards, "import");
    const Rows rows = fuzz::rowsOf(book);

    // The second oracle: the records written as cards read back as the same records.
    for (vcard::Version version : {vcard::Version::V30, vcard::Version::V21}) {
        const char *which = version == vcard::Version::V30 ? "3.0" : "2.1";
        qsizetype written = 0;
        const QByteArray exported = vcard::toBytes(book, version, &written);
        const vcard::Cards again = vcard::read(exported);
        check(again.cards == written, "the export's cards were not all read back", which);
        check(again.skippedCards == 0 && again.replacedCharacters == 0,
              "reading the export skipped a card or replaced a character", which);
        Book back;
        vcard::append(back, again);
        checkRecords(back, again, which);
        const Rows reread = fuzz::rowsOf(back);
        check(reread == rows, "exported records came back differently",
              std::string(which) + ": " + difference(reread, rows));
    }
    // The fourth: read in segments (each on a thread), the file gives the same records
    // whenever the segments could be read on their own.
    qsizetype at = 0;
    bool valid = false;
    const vcard::Cards segments = vcard::readSegments(
        [&](char *out, qsizetype n) {
            n = std::min(n, file.size() - at);
            std::memcpy(out, file.data() + at, static_cast<size_t>(n));
            at += n;
            return n;
        },
        1 + qsizetype(size % 61), 3, qsizetype(size), valid);
    if (valid) {
        Book parts;
        vcard::append(parts, segments);
        check(segments.cards == cards.cards && segments.skippedCards == cards.skippedCards &&
                  segments.replacedCharacters == cards.replacedCharacters,
              "reading in segments counted otherwise");
        check(fuzz::rowsOf(parts) == rows, "reading in segments gave other records");
    }
    roundTripBook(file);
    return 0;
}
