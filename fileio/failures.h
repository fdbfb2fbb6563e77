// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <stdexcept>
#include <string>

/// A failure that ends the command that met it. The window's handler guard is the one place
/// that catches it and shows its message in the error box.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A record list operation that cannot be done: a row outside the list, or a row the list
/// cannot take.
class ListFailure : public Failure
{
public:
    using Failure::Failure;
    /// "List index out of bounds (%d)".
    static ListFailure indexOutOfBounds(qsizetype index);
    /// "Unable to insert a line".
    static ListFailure unableToInsert();
};

/// A book file that cannot be read or written. The message follows from the system's error
/// number (see fromErrno).
class FileFailure : public Failure
{
public:
    FileFailure(const std::string &message, int errorNumber)
        : Failure(message), m_errorNumber(errorNumber)
    {
    }
    /// The failure for the system error @p errorNumber: "File not found", "Invalid filename",
    /// "Too many open files", "File access denied" or "I/O error %d".
    static FileFailure fromErrno(int errorNumber);
    /// A folder on the file's path that does not exist ("Invalid filename").
    static FileFailure invalidFileName(int errorNumber);
    /// @p first, from a file rewritten in place whose old bytes could not be put back:
    /// the message names @p backupPath, which holds them ("I/O error 28 (old file kept in
    /// /home/u/.teloria-backup.Ab12Cd)").
    static FileFailure withBackup(const FileFailure &first, const QByteArray &backupPath);
    /// A book too large to be held ("File too large").
    static FileFailure tooLarge();
    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};

/// Long file work that the user cancelled: not a failure, so no box shows it; everything is
/// left as a failure would leave it.
class WorkCancelled : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

/// The error box's text for @p message: a full stop is added when the last character comes
/// after "." in byte order, so "File not found" gets one and "(5)" does not.
QByteArray withFullStop(const QByteArray &message);
