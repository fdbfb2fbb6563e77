// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

/// The program's file dialogs. A window keeps, for each of its file dialogs, what is fixed
/// about it (a FileDialogKind) and what it remembers from one use to the next (a
/// FileDialogMemory). Each use makes a new QFileDialog seeded from those, shows it and
/// destroys it: a dialog kept and shown again through exec() can leave its name field's
/// completion list on screen after it closes, holding the keyboard.
namespace forms {

/// What is fixed about one file dialog of a window.
struct FileDialogKind
{
    /// The object name of each dialog made ("OpenDialog1").
    QString objectName;
    /// Open (the file may be missing: the command reports that) or save.
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    /// The file type choices, "Файлы Teloria (*.tlx)" style; the first is chosen until the
    /// user chooses another one in this dialog.
    QStringList nameFilters;
    /// Added to a name typed without one ("tlx", without the dot); empty for none.
    QString defaultSuffix;
    /// Save dialogs: ask before an existing file is replaced.
    bool confirmOverwrite = false;
    /// The dialog's caption; empty for the toolkit's own ("Открыть", "Сохранить как").
    QString title;
};

/// What a file dialog offers the next time it opens: the last folder and file chosen in it
/// and the file type last chosen in it.
struct FileDialogMemory
{
    QString folder;
    /// A bare file name, offered selected in the name field; empty for none.
    QString fileName;
    /// One of the kind's name filters; empty for the first.
    QString nameFilter;
};

/// The outcome of one use of a file dialog.
struct FileChoice
{
    /// The chosen file, as the dialog gives it; empty when the user cancelled.
    QString file;
    /// The name filter chosen in the dialog when it was accepted; empty when cancelled.
    QString nameFilter;

    bool chosen() const { return !file.isEmpty(); }
};

/// Shows a made and seeded dialog and returns the chosen file, or "" when the user cancels.
/// Tests answer the dialog through one of their own.
using FileChooser = std::function<QString(QFileDialog &dialog)>;

/// The real chooser: shows @p dialog modally, then hands the keyboard back to @p owner's
/// window.
QString showFileDialog(QFileDialog &dialog, QWidget *owner);

/// One file dialog of a window: its kind and its memory, for the window's life.
class FileDialog
{
public:
    explicit FileDialog(FileDialogKind kind);

    const FileDialogKind &kind() const { return m_kind; }
    const FileDialogMemory &memory() const { return m_memory; }
    /// The folder offered from now on (the window's start).
    void setFolder(const QString &folder) { m_memory.folder = folder; }
    /// Offers @p file and its folder from now on, as when it is chosen in the dialog (a
    /// file opened from outside: the command line, a drop).
    void remember(const QString &file);

    /// A new dialog of this kind with @p parent, seeded from the memory, not yet shown.
    std::unique_ptr<QFileDialog> make(QWidget *parent) const;

    /// Makes a dialog, lets @p chooser show it, and destroys it again. A chosen file and
    /// the filter it was chosen with are remembered and offered next time; a cancel leaves
    /// the memory as it was.
    FileChoice choose(QWidget *parent, const FileChooser &chooser);

private:
    FileDialogKind m_kind;
    FileDialogMemory m_memory;
};

} // namespace forms
