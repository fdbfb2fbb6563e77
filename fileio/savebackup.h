// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A rewrite in place that was cut short (the program killed, the machine gone down) leaves
// the file with new bytes over old ones and the old bytes in a backup tied to the file by
// its name: beside the file, or in $XDG_STATE_HOME/teloria/ where the folder takes no new
// file. Loading the file finds that backup first, and the user chooses: the old version
// back, or the file as it is with the backup put aside under
// $XDG_STATE_HOME/teloria/recovered/. Nothing is removed without that choice.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <sys/stat.h>

namespace savebackup {

/// The backup an interrupted rewrite of a file left.
struct InterruptedSave
{
    /// The file, as chosen.
    QString fileName;
    /// The backup holding the file's old bytes.
    QByteArray backupPath;
    /// When the save was cut short (the backup's last change).
    QDateTime when;
    /// Where "Нет" moves the backup: $XDG_STATE_HOME/teloria/recovered/, under the file's
    /// name and the time.
    QByteArray keptPath;
};

/// The backup an interrupted rewrite of @p fileName left, beside it or in the state folder;
/// none when there is none, the file does not exist, or a save of it is going on right now
/// (its backup is locked). Throws nothing: a file that cannot be looked at has none.
std::optional<InterruptedSave> findInterruptedSave(const QString &fileName);

/// "Да": writes the backup's bytes back into the file in place, the way the rewrite would
/// (a backup of what it now holds first, that put back on any failure), then removes the
/// backup. Throws FileFailure, the backup kept.
void restoreInterruptedSave(const InterruptedSave &save);

/// "Нет": moves the backup to save.keptPath (copied and removed when that lies on another
/// file system). Throws FileFailure, the backup kept where it was.
void keepInterruptedSave(const InterruptedSave &save);

} // namespace savebackup
