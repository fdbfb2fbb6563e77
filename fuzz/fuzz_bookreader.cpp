// SPDX-License-Identifier: GPL-3.0-or-later
// The book reader on any bytes at all: the records it finds must be the ones the reading
// rules give, the three lists must stay in step, and what it read must save and load back
// byte for byte.

#include "book/book.h"
#include "book/bookfile.h"
#include "fileio/failures.h"
#include "fuzz/fuzzsupport.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

using fuzz::check;
using fuzz::difference;
using fuzz::Row;
using fuzz::Rows;

namespace {

constexpr char kCtrlZ = 26;

/// The reading rules, one byte at a time: a line ends at CR, an LF right after that CR
/// belongs to the line end, byte 26 or the physical end ends the file, a line read at the
/// end is empty, and the end is tested only before each record.
Rows readByTheRules(QByteArrayView bytes)
{
    qsizetype pos = 0;
    auto atEnd = [&] { return pos >= bytes.size() || bytes[pos] == kCtrlZ; };
    auto readLine = [&] {
        QByteArray line;
        while (!atEnd() && bytes[pos] != '\r')
            line.append(bytes[pos++]);
        if (!atEnd()) { // the CR
            ++pos;
            if (!atEnd() && bytes[pos] == '\n')
                ++pos;
        }
        return line;
    };
    Rows rows;
    while (!atEnd()) {
        Row row;
        row.name = readLine();
        row.number = readLine();
        row.comment = readLine();
        rows.append(row);
    }
    return rows;
}

/// The file SaveBook must write for @p rows: every text followed by CR LF.
QByteArray fileFor(const Rows &rows)
{
    QByteArray bytes;
    for (const Row &r : rows)
        bytes += r.name + "\r\n" + r.number + "\r\n" + r.comment + "\r\n";
    return bytes;
}

void checkConsistent(const Book &book, const char *which)
{
    check(book.numbers.count() == book.names.count() && book.comments.count() == book.names.count(),
          "the three lists differ in length", which);
    for (const RecordList *list : {&book.names, &book.numbers, &book.comments})
        check(list->itemIndex() == -1, "a load changed the selection", which);
    check(book.RecordIndex == 0 && book.PickedName.isEmpty(),
          "a load changed RecordIndex or PickedName", which);
}

void load(Book &book, const QString &path)
{
    try {
        LoadBook(book, path);
    } catch (const Failure &e) {
        check(false, "loading a readable file failed", e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::ScratchFolder &scratch = fuzz::ScratchFolder::instance();
    scratch.write("input.tlx", data, size);

    Book book;
    load(book, scratch.filePath("input.tlx"));
    checkConsistent(book, "first load");
    const Rows rows = fuzz::rowsOf(book);
    const Rows expected =
        readByTheRules(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    check(rows == expected, "the reader broke the reading rules", difference(rows, expected));

    // A loaded text can hold an LF (ordinary text) but never a CR or a byte 26, which end a
    // line or the file; since the writer ends every line with CR LF and the reader takes only
    // the one LF after a CR, every loaded book saves and loads back unchanged.
    for (const Row &r : rows) {
        for (const QByteArray *t : {&r.name, &r.number, &r.comment})
            check(!t->contains('\r') && !t->contains(kCtrlZ),
                  "a loaded text holds a line or file end");
    }
    try {
        SaveBook(book, scratch.filePath("saved.tlx"));
    } catch (const Failure &e) {
        check(false, "saving a loaded book failed", e.what());
    }
    check(scratch.read("saved.tlx") == fileFor(rows),
          "the writer did not write three CR LF lines a record");

    Book again;
    load(again, scratch.filePath("saved.tlx"));
    checkConsistent(again, "second load");
    const Rows reloaded = fuzz::rowsOf(again);
    check(reloaded == rows, "a saved book loaded back differently", difference(reloaded, rows));

    // Loading appends: beside a typed record and the rows of the first load, nothing moves.
    book.insertRecord(0, book.storeTexts("typed", "1", ""));
    load(book, scratch.filePath("saved.tlx"));
    checkConsistent(book, "appending load");
    const Rows appended = fuzz::rowsOf(book);
    const Rows want = Rows{{"typed", "1", ""}} + rows + rows;
    check(appended == want, "an appending load lost or moved rows", difference(appended, want));
    return 0;
}
