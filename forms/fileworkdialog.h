// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "filework.h"

#include <functional>

class QWidget;

namespace forms {

/// Runs @p job, the reading or writing of a file command, on a thread of its own while the
/// window @p window waits for it: the window keeps painting but takes no command (keys,
/// clicks, shortcuts and closing are held back), and Esc cancels the work. After half a
/// second a progress dialog shows "Загрузка…", "Импорт…" or "Сохранение…", with a bar over
/// the bytes where their number is known and "Отмена", which cancels too. Returns once the
/// work has ended and rethrows what it threw (WorkCancelled when it was cancelled).
void runFileWork(QWidget *window, FileWork::Kind kind, const std::function<void(FileWork &)> &job);

} // namespace forms
