// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

/// Puts a file's whole content into the descriptor it is given. Returns 0, or the system's
/// error number when a write fails.
using ContentWriter = std::function<int(int fd)>;

/// Writes the file @p fileName through @p write, the one way every file of the program is
/// saved. Symbolic links are followed to the file they name, so a link stays a link.
///
/// A regular file is replaced atomically where the new file can be what the old one was:
/// the content goes to a temporary file in the same folder, which takes the old file's
/// owner, group, mode, ACL and extended attributes, is synced and then renamed over the old
/// file; any failure removes the temporary file and leaves the old file byte for byte.
///
/// Where a new file cannot be that (a file with more than one hard link, an owner or group
/// we cannot give, a folder that refuses a new file or the rename although the file itself
/// is writable), the file is rewritten in place: its old bytes are copied to a backup first
/// (beside it, or in $XDG_STATE_HOME/teloria/), and any failure writes them back; should
/// even that fail, the failure's message names the backup. The backup is removed after a
/// save that worked.
///
/// A device or named pipe is written in place. Names whose bytes Qt's file-name encoding
/// cannot give back are taken as posixfile::fileNameBytes says. Throws FileFailure.
void replaceFile(const QString &fileName, const ContentWriter &write);

/// Sets up the process's signals for saving, once at start: a write past the file size
/// limit (SIGXFSZ) or into a pipe whose reader has gone (SIGPIPE) fails with its error
/// instead of ending the program, and SIGTERM, SIGINT or SIGHUP during a save first
/// removes the save's temporary file (or puts back the old bytes of a file being rewritten
/// in place, keeping the backup where that fails) and then ends the program as the signal
/// asks. A signal that the program was started with ignored stays ignored. Called from
/// the thread that saves; a signal that another thread receives is passed on to it.
void setUpSignalsForSaving();
