// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace forms {

/// The top-left corner for a window of @p size that was designed to stand at @p designed:
/// that point where the window lies wholly on @p area, otherwise the point the least
/// distance from it that brings the window onto the area. A window larger than the area
/// keeps its top-left corner on it, so its title and menu stay in reach.
QPoint pointOnArea(QPoint designed, QSize size, const QRect &area);

/// Moves the window @p window to its designed top-left corner @p designed on the screen,
/// or, where it would run past the screen's available area there (a large scale factor
/// makes the window larger than its designed place allows), the least distance onto it.
/// Call it once the window has its size; when the desktop has framed the shown window, it
/// is placed once more so that its title bar and borders fit too.
void placeWindow(QWidget *window, QPoint designed);

} // namespace forms
