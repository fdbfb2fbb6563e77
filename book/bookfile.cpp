// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/bookfile.h"

#include "book/book.h"
#include "fileio/bufferedwriter.h"
#include "fileio/failures.h"
#include "fileio/fileread.h"
#include "fileio/filereplace.h"

#include <QCryptographicHash>

#include <cstring>

namespace {

constexpr char kEndOfFile = 26;

// ---------------------------------------------------------------------------------------
// Reading

/// The number of CRs in [begin, end), counted in runs short enough for a byte counter:
/// the compiler turns that into wide compares, several times faster than a search per line.
qsizetype countLineEnds(const char *begin, const char *end)
{
    constexpr qsizetype kRun = 255;
    qsizetype count = 0;
    const char *p = begin;
    for (; end - p >= kRun; p += kRun) {
        unsigned char run = 0;
        for (qsizetype i = 0; i < kRun; ++i)
            run += p[i] == '\r' ? 1 : 0;
        count += run;
    }
    for (; p < end; ++p)
        count += *p == '\r' ? 1 : 0;
    return count;
}

/// Splits @p data into records and appends them to @p book. When @p wholeOnly is set (the
/// read failed part way), only records whose three lines all ended are taken.
void appendRecords(Book &book, QByteArray data, bool wholeOnly)
{
    const char *begin = data.constData();
    if (const void *eof = std::memchr(begin, kEndOfFile, static_cast<size_t>(data.size()))) {
        data.truncate(static_cast<const char *>(eof) - begin);
        wholeOnly = false; // the book ends before the part that failed
    }
    if (data.size() < data.capacity() / 2)
        data.squeeze();
    begin = data.constData();
    const char *const end = begin + data.size();

    // Each line end holds exactly one CR, so the lines are the CRs plus a last line
    // that has none; a record takes three lines, the last one possibly fewer.
    const qsizetype lineEnds = countLineEnds(begin, end);
    const char *lastLineStart = begin;
    if (lineEnds > 0) {
        lastLineStart =
            static_cast<const char *>(::memrchr(begin, '\r', static_cast<size_t>(end - begin))) + 1;
        if (lastLineStart < end && *lastLineStart == '\n')
            ++lastLineStart;
    }
    const qsizetype lines = lineEnds + (lastLineStart < end ? 1 : 0);
    const qsizetype records = wholeOnly ? lineEnds / 3 : (lines + 2) / 3;
    if (records == 0)
        return;

    book.appendBlock(data, records, [&](std::uint32_t base, auto put) noexcept {
        const char *p = begin;
        auto readLine = [&]() -> TextRef {
            if (p >= end)
                return {};
            const void *cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
            const char *lineEnd = cr ? static_cast<const char *>(cr) : end;
            const TextRef ref{base + static_cast<std::uint32_t>(p - begin),
                              static_cast<std::uint32_t>(lineEnd - p)};
            p = lineEnd;
            if (p < end) {
                ++p;
                if (p < end && *p == '\n')
                    ++p;
            }
            return ref;
        };
        for (qsizetype r = 0; r < records; ++r) {
            const TextRef name = readLine();
            const TextRef number = readLine();
            const TextRef comment = readLine();
            put(name, number, comment);
        }
    });
}

// ---------------------------------------------------------------------------------------
// Writing

/// The book's lines as the book file holds them.
void putLines(const Book &book, BufferedWriter &out)
{
    const int n = book.names.count();
    for (int i = 0; i < n && !out.failed(); ++i) {
        out.put(book.names.itemView(i));
        out.put("\r\n");
        out.put(book.numbers.itemView(i));
        out.put("\r\n");
        out.put(book.comments.itemView(i));
        out.put("\r\n");
    }
}

/// Writes the book's lines to @p fd through the shared buffer (and, with @p work, through the
/// work's writing, which counts and can be cancelled); returns 0 or the error.
int writeLines(const Book &book, int fd, FileWork *work)
{
    BufferedWriter out(work ? BufferedWriter::Sink([fd, work](const char *data, qsizetype size) {
        work->write(fd, data, size); // throws on a failure or a cancel
        return 0;
    })
                            : BufferedWriter::toFile(fd));
    putLines(book, out);
    return out.finish();
}

} // namespace

BookFileBytes ReadBookFile(const QString &fileName, FileWork *work)
{
    BookFileBytes file;
    file.data = readWholeFile(fileName, kMaxBookFileSize, file.readError, &file.identity, work);
    return file;
}

void AppendBookFile(Book &book, BookFileBytes file)
{
    appendRecords(book, std::move(file.data), file.readError != 0);
    if (file.readError)
        throw FileFailure::fromErrno(file.readError);
}

QByteArray BookFileHash(const Book &book)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    BufferedWriter out([&hash](const char *data, qsizetype size) {
        hash.addData(QByteArrayView(data, size));
        return 0;
    });
    putLines(book, out);
    out.finish();
    return hash.result();
}

QByteArray BookFileHash(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

posixfile::FileIdentity LoadBook(Book &book, const QString &fileName)
{
    BookFileBytes file = ReadBookFile(fileName);
    const posixfile::FileIdentity identity = file.identity;
    AppendBookFile(book, std::move(file));
    return identity;
}

posixfile::FileIdentity SaveBook(const Book &book, const QString &fileName, FileWork *work)
{
    if (work) {
        // The bar's whole: every text and its line end.
        qint64 bytes = 0;
        for (int i = 0; i < book.count(); ++i)
            bytes += book.names.itemView(i).size() + book.numbers.itemView(i).size() +
                     book.comments.itemView(i).size() + 6;
        work->setTotal(bytes);
    }
    return replaceFile(
        fileName,
        [&book, work](int fd) {
            if (const int error = writeLines(book, fd, work))
                throw FileFailure::fromErrno(error);
        },
        work);
}
