// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileio/filework.h"
#include "fileio/posixfile.h"

#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

/// Puts a file's whole content into the descriptor it is given; throws FileFailure when a
/// write fails. It returns nothing: a writer that returned an error number would have it
/// dropped here and its failure taken for success, so such a writer does not compile.
class ContentWriter
{
public:
    // Not explicit: a lambda is handed over where a writer is asked for.
    template <typename Write, typename = std::enable_if_t<std::is_invocable_v<Write &, int>>>
    // cppcheck-suppress noExplicitConstructor
    ContentWriter(Write write) : m_write(std::move(write)) // NOLINT(google-explicit-constructor)
    {
        static_assert(std::is_void_v<std::invoke_result_t<Write &, int>>,
                      "a content writer throws on failure and returns nothing");
    }
    void operator()(int fd) const { m_write(fd); }

private:
    std::function<void(int fd)> m_write;
};

/// Writes the file @p fileName through @p write, the one way every file of the program is
/// saved. Symbolic links are followed to the file they name, so a link stays a link; in a
/// shared folder (sticky, writable by others) only links, named pipes and files of ours or
/// of the folder's owner are followed or written (see savetarget.h). An existing file is
/// locked for the whole save, so that saves of one file never mix: a second one waits.
///
/// A regular file is replaced atomically where the new file can be what the old one was:
/// the content goes to a temporary file in the same folder, which takes the old file's
/// owner, group, mode, ACL, extended attributes and inode flags, is synced and then renamed
/// over the old file; any failure removes the temporary file and leaves the old file byte
/// for byte.
///
/// Where a new file cannot be that (a file with more than one hard link, an owner, group,
/// attribute or flag we cannot give, a folder that refuses a new file or the rename
/// although the file itself is writable), the file is rewritten in place: its old bytes
/// are copied to a backup first (beside it, or in $XDG_STATE_HOME/teloria/), which is tied
/// to the file by its name before the first byte of the file changes, and any failure
/// writes them back; should even that fail, the failure's message names the backup. The
/// backup is removed after a save that worked. A rewrite cut short by SIGKILL leaves the
/// tied backup, which loading the file finds again (savebackup.h).
///
/// A save into a folder first removes what earlier saves that were killed left there
/// (leftovers.h). A device or named pipe, or a /proc/self/fd link to a pipe or socket, is
/// written in place as the device it is. Names whose bytes Qt's file-name encoding cannot
/// give back are taken as posixfile::fileNameBytes says. Returns what the saved file is
/// now (unknown for a device). With @p work, waiting for another save of the file can be
/// cancelled too. Throws FileFailure, or WorkCancelled (the old file left as it was).
posixfile::FileIdentity replaceFile(const QString &fileName, const ContentWriter &write,
                                    const FileWork *work = nullptr);

/// Writes an existing regular file @p fileName through @p write in place, as replaceFile
/// does where a new file could not be the old one, whatever the file is: a backup first,
/// the old bytes back on any failure. Throws FileFailure.
posixfile::FileIdentity rewriteFile(const QString &fileName, const ContentWriter &write);
