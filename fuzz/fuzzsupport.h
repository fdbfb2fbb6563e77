// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the fuzz targets share: a check that stops the run with a message, a scratch folder
// for book files, and the book's rows as plain values to compare.

#include "book/book.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzz {

/// Stops the run (the fuzzer keeps the input) when @p ok is false.
inline void check(bool ok, const char *what, const std::string &detail = {})
{
    if (ok)
        return;
    std::fprintf(stderr, "\n*** invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

/// One record as three texts.
struct Row
{
    QByteArray name, number, comment;
    friend bool operator==(const Row &, const Row &) = default;
};
using Rows = QList<Row>;

inline Rows rowsOf(const Book &book)
{
    Rows rows;
    rows.reserve(book.count());
    for (int i = 0; i < book.count(); ++i)
        rows.append({book.names.itemView(i).toByteArray(), book.numbers.itemView(i).toByteArray(),
                     book.comments.itemView(i).toByteArray()});
    return rows;
}

/// The first difference between two books, for the failure message.
inline std::string difference(const Rows &got, const Rows &want)
{
    if (got.size() != want.size())
        return "rows " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (!(got[i] == want[i]))
            return "row " + std::to_string(i) + " differs: \"" + got[i].name.toHex().toStdString() +
                   "\" ... vs \"" + want[i].name.toHex().toStdString() + "\" ...";
    }
    return {};
}

/// A scratch folder for this process's book files, in memory where the system offers one
/// (saving syncs the file, which a disk would make slow), removed at exit.
class ScratchFolder
{
public:
    static ScratchFolder &instance()
    {
        static ScratchFolder folder;
        return folder;
    }
    QString filePath(const char *name) const
    {
        return QFile::decodeName(m_path) + QLatin1Char('/') + QLatin1String(name);
    }
    /// Writes @p size bytes to the file @p name, replacing it.
    void write(const char *name, const void *data, size_t size) const
    {
        const QByteArray path = QFile::encodeName(filePath(name));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        check(fd >= 0, "cannot create a scratch file", std::strerror(errno));
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            const ssize_t put = ::write(fd, p, size);
            check(put > 0, "cannot write a scratch file", std::strerror(errno));
            p += put;
            size -= static_cast<size_t>(put);
        }
        ::close(fd);
    }
    QByteArray read(const char *name) const
    {
        QFile file(filePath(name));
        check(file.open(QIODevice::ReadOnly), "cannot read a scratch file");
        return file.readAll();
    }

    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

private:
    ScratchFolder()
    {
        const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        m_path = QByteArray(base && *base ? base : "/tmp") + "/teloria-fuzz.XXXXXX";
        check(::mkdtemp(m_path.data()) != nullptr, "cannot create the scratch folder",
              std::strerror(errno));
    }
    ~ScratchFolder() { QDir(QFile::decodeName(m_path)).removeRecursively(); }
    QByteArray m_path;
};

} // namespace fuzz
