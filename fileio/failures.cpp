// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/failures.h"

#include <cerrno>

// Builds failures as values for the caller to throw, keeping the error number beside the text so
// that a catcher can still decide by it, as replaceAtomically does.
ListFailure ListFailure::indexOutOfBounds(qsizetype index)
{
    return ListFailure("List index out of bounds (" + std::to_string(index) + ")");
}

ListFailure ListFailure::unableToInsert()
{
    return ListFailure("Unable to insert a line");
}

FileFailure FileFailure::fromErrno(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
        return FileFailure("File not found", errorNumber);
    case ENOTDIR:
        return FileFailure("Invalid filename", errorNumber);
    case EMFILE:
    case ENFILE:
        return FileFailure("Too many open files", errorNumber);
    // EISDIR shares this text but keeps its own number, which refusedByTheFolder does not accept,
    // unlike the other three.
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return FileFailure("File access denied", errorNumber);
    default:
        return FileFailure("I/O error " + std::to_string(errorNumber), errorNumber);
    }
}

FileFailure FileFailure::invalidFileName(int errorNumber)
{
    return FileFailure("Invalid filename", errorNumber);
}

FileFailure FileFailure::withBackup(const FileFailure &first, const QByteArray &backupPath)
{
    return FileFailure(std::string(first.what()) + " (old file kept in " +
                           backupPath.toStdString() + ")",
                       first.errorNumber());
}

FileFailure FileFailure::tooLarge()
{
    // The size checks call this with no errno set, so the number is given here; fromErrno(EFBIG)
    // would say "I/O error 27".
    return FileFailure("File too large", EFBIG);
}

QByteArray withFullStop(const QByteArray &message)
{
    // Bytes are compared unsigned, so text ending in a UTF-8 letter (0x80 and up) gets its stop
    // too.
    QByteArray shown = message;
    // Appended in place: the string builder's QByteArray + char yields an empty array here.
    if (!shown.isEmpty() && static_cast<unsigned char>(shown.back()) > '.')
        shown.append('.');
    return shown;
}
