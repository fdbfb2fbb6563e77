// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a file is besides its bytes, and giving a new file all of it: the owner, group,
// mode, ACL, extended attributes and inode flags of the file it replaces.

#include <stdexcept>
#include <sys/stat.h>

namespace fileattributes {

/// The new file cannot be what the old one was (an owner or group we cannot give, an
/// attribute we may not read or set, a flag the file system refuses): the old file has to
/// be rewritten in place instead. Not a failure of the save.
class CannotKeep : public std::exception
{
public:
    const char *what() const noexcept override { return "the new file cannot be the old one"; }
};

/// True for the errors with which a folder refuses a new file or a rename, or a file
/// system refuses to give a new file the old one's mode, while the file itself can still
/// be written in place.
bool refusedByTheFolder(int error);

/// Gives the new file @p to the owner, group, mode, extended attributes (the POSIX ACL
/// among them) and inode flags of the old file @p from, whose status is @p old. Throws
/// CannotKeep where one of them cannot be given, FileFailure for any other failure.
void giveWhatTheFileIs(int from, int to, const struct stat &old);

} // namespace fileattributes
