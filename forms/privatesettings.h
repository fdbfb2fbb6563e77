// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileio/leftovers.h"

#include <QString>

namespace forms {

/// Keeps Qt's own settings, which file dialogs read and write (the last folder visited, the
/// folder history, the view), in a private folder ($TMPDIR/teloria-settings-XXXXXX) that is
/// removed again with this object: the program neither reads what other programs left there
/// nor leaves anything itself. The folder is locked while the run lives, so that the folders
/// of runs that were killed are told by their lock alone and removed at the next start.
/// One lives for the whole run, made before the first dialog.
class PrivateQtSettings
{
public:
    PrivateQtSettings();
    ~PrivateQtSettings();
    PrivateQtSettings(const PrivateQtSettings &) = delete;
    PrivateQtSettings &operator=(const PrivateQtSettings &) = delete;

    /// Where the settings now live.
    QString path() const { return m_path; }

private:
    leftovers::HeldFolder m_dir;
    QString m_path;
};

} // namespace forms
