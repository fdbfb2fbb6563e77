// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileio/filework.h"
#include "fileio/posixfile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace posixfile {
class Descriptor;
}

/// Reads the whole of @p fileName, as every reader of the program does: links are followed
/// under the shared-folder rule (savetarget.h); a named pipe is opened without waiting for a
/// writer and then read whole; a regular file is read under a shared lock, after a save of
/// it that is going on; a file larger than
/// @p maxSize (a regular file by its size, anything else once that much has come) throws
/// FileFailure "File too large". A failure to open throws FileFailure. A read that fails
/// part way returns what had been read and sets @p readError to the system's error number
/// (0 otherwise), so that the caller decides what to keep. @p identity, when given, receives
/// what the file read was. With @p work, the reading counts its bytes there and stops with
/// WorkCancelled once the work is cancelled, also while a pipe's writer is idle.
QByteArray readWholeFile(const QString &fileName, std::int64_t maxSize, int &readError,
                         posixfile::FileIdentity *identity = nullptr, FileWork *work = nullptr);

/// Asks for the big buffer @p buffer to be backed by 2 MB pages where the system offers them:
/// filling it then costs a few dozen page faults instead of thousands. Only advice: where it
/// is refused, nothing changes.
void adviseHugePages(QByteArray &buffer);

/// A file opened for reading in parts, as readWholeFile opens it (the shared-folder rule, a
/// shared lock on a regular file, a named pipe without waiting for a writer; a folder
/// refused). A regular file larger than @p maxSize is refused at once, anything else (a
/// pipe, a device) once @p maxStreamSize bytes have come: FileFailure "File too large".
/// With @p work, the reading counts its bytes there and stops with WorkCancelled once the
/// work is cancelled, also while a pipe's writer is idle.
class FileParts
{
public:
    /// Throws FileFailure when the file cannot be opened (WorkCancelled while waiting for a
    /// save of it to end, when @p work is cancelled).
    FileParts(const QString &fileName, std::int64_t maxSize, std::int64_t maxStreamSize,
              FileWork *work = nullptr);
    ~FileParts();
    FileParts(const FileParts &) = delete;
    FileParts &operator=(const FileParts &) = delete;

    /// The file's size where the system knows it (a regular file), else 0.
    std::int64_t knownSize() const { return m_knownSize; }

    /// Puts up to @p size bytes of the file at @p data and returns how many, 0 at its end.
    /// Throws FileFailure when reading fails or the file passes its size limit, and
    /// WorkCancelled once the work is cancelled.
    qsizetype read(char *data, qsizetype size);

    /// Back to the file's first byte, for reading it again. Throws FileFailure.
    void rewind();

private:
    std::unique_ptr<posixfile::Descriptor> m_fd;
    std::int64_t m_maxSize;
    std::int64_t m_knownSize = 0;
    std::int64_t m_read = 0;
    FileWork *m_work;
    std::int64_t m_counted = 0; // bytes told to the work: a second reading counts none again
    int m_flags = -1;           // the descriptor's own flags, put back at the end
};
