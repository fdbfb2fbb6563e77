// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QStringList>

#include <functional>

class QMimeData;
class QWidget;

/// Files dropped on a window from a file manager.
namespace forms {

/// The local files a drag carries (text/uri-list), in its order; empty when it carries
/// none, or anything that is not a local file (a web address, a file on a remote share).
QStringList droppedFiles(const QMimeData *data);

/// Lets @p window take drops of local files, also over @p fields, and hands the files to
/// @p open once the drop is over (not inside it: the file manager waits for the drop to
/// end, and opening may show a box). A drop is always a copy, never a move, so the file
/// manager leaves the file where it is; a drag that offers no copy is refused. A drag of anything
/// but local files is refused over the fields, so a file's name or address never becomes a field's
/// text; text from another program can still be dropped into them.
void acceptFileDrops(QWidget *window, const QList<QWidget *> &fields,
                     std::function<void(const QStringList &files)> open);

} // namespace forms
