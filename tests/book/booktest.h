// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the book tests: the book's text from a literal, a book's records, files.

#include "book/book.h"
#include "book/text.h"
#include "fileio/failures.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTest>

#include <functional>

namespace booktest {

/// Records as the lists hold them: name, number and comment bytes of each row.
using Records = QList<QList<QByteArray>>;

/// @p s in the book's code page.
inline QByteArray cp(const QString &s)
{
    return text::encode(s);
}

inline Records recordsOf(const Book &book)
{
    Records out;
    for (int i = 0; i < book.count(); ++i)
        out << QList<QByteArray>{book.names.item(i), book.numbers.item(i), book.comments.item(i)};
    return out;
}

/// Adds @p records to @p book one by one, as typed records come in.
inline void fill(Book &book, const Records &records)
{
    for (const auto &r : records) {
        book.addRecord(r[0], r[1], r[2]);
    }
}

/// The bytes of the file @p path, or a marker that no file holds when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

/// The message of the failure @p action throws, or "" when it throws none.
inline QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Failure &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace booktest
