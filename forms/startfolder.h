// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace forms {

/// The folder file dialogs start in: the current one, or the home folder when the current
/// folder's name cannot be given to the dialogs (bytes that are not valid in the file name
/// encoding would name another folder).
QString startFolder();

} // namespace forms
