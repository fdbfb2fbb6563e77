// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filework.h"
#include "posixfile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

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
