// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/filedialog.h"

#include "forms/widgets.h"

#include <QFileInfo>
#include <QLineEdit>

namespace forms {

namespace {

/// The dialog's name field (Qt's own file dialog; a desktop's native one has none).
QLineEdit *nameField(QFileDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

} // namespace

QString showFileDialog(QFileDialog &dialog, QWidget *owner)
{
    return runModal(dialog, owner) == QDialog::Accepted ? dialog.selectedFiles().value(0)
                                                        : QString();
}

FileDialog::FileDialog(FileDialogKind kind) : m_kind(std::move(kind)) {}

std::unique_ptr<QFileDialog> FileDialog::make(QWidget *parent) const
{
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setObjectName(m_kind.objectName);
    if (!m_kind.title.isEmpty())
        dialog->setWindowTitle(m_kind.title);
    dialog->setAcceptMode(m_kind.acceptMode);
    dialog->setFileMode(QFileDialog::AnyFile); // a missing file is the command's to report
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !m_kind.confirmOverwrite);
    dialog->setNameFilters(m_kind.nameFilters);
    const bool known = m_kind.nameFilters.contains(m_memory.nameFilter);
    dialog->selectNameFilter(known ? m_memory.nameFilter : m_kind.nameFilters.value(0));
    dialog->setDefaultSuffix(m_kind.defaultSuffix);
    dialog->setDirectory(m_memory.folder);
    if (!m_memory.fileName.isEmpty()) {
        dialog->selectFile(m_memory.fileName);
        // Offered selected, as in every desktop's file dialog: what the user types replaces
        // it instead of being appended to it.
        if (QLineEdit *field = nameField(*dialog))
            field->selectAll();
    }
    return dialog;
}

FileChoice FileDialog::choose(QWidget *parent, const FileChooser &chooser)
{
    FileChoice choice;
    {
        // Gone again with everything it opened (its name field's completion list too)
        // before the command goes on.
        const std::unique_ptr<QFileDialog> dialog = make(parent);
        choice.file = chooser(*dialog);
        if (choice.chosen())
            choice.nameFilter = dialog->selectedNameFilter();
    }
    if (choice.chosen()) {
        remember(choice.file);
        m_memory.nameFilter = choice.nameFilter;
    }
    return choice;
}

void FileDialog::remember(const QString &file)
{
    const QFileInfo info(file);
    m_memory.folder = info.absolutePath();
    m_memory.fileName = info.fileName();
}

} // namespace forms
