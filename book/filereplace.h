#pragma once

#include <QString>

#include <functional>

/// Puts a file's whole content into the descriptor it is given. Returns 0, or the system's
/// error number when a write fails.
using ContentWriter = std::function<int(int fd)>;

/// Writes the file @p fileName through @p write, the one way every file of the program is
/// saved. Symbolic links are followed to the file they name, so a link stays a link. A
/// regular file is replaced atomically: the content goes to a temporary file in the same
/// folder, which takes the old file's mode and owner, is synced and then renamed over the
/// old file; any failure removes the temporary file and leaves the old file byte for byte.
/// A device or named pipe is written in place. Throws FileFailure.
void replaceFile(const QString &fileName, const ContentWriter &write);
