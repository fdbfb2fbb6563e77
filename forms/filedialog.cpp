// SPDX-License-Identifier: GPL-3.0-or-later
#include "filedialog.h"

#include "widgets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

#include <cerrno>

#include <unistd.h>

namespace forms {

namespace {

/// A folder that can never be made (/dev/null is no folder): settings pointed there are
/// neither read nor written.
const QString kNowhere = QStringLiteral("/dev/null/teloria-settings");

void pointQtSettingsAt(const QString &folder)
{
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope,
                               folder + (scope == QSettings::UserScope ? u"/user" : u"/system"));
}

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
        const QFileInfo info(choice.file);
        m_memory.folder = info.absolutePath();
        m_memory.fileName = info.fileName();
        m_memory.nameFilter = choice.nameFilter;
    }
    return choice;
}

QString startFolder()
{
    QByteArray bytes(4096, '\0');
    while (!::getcwd(bytes.data(), static_cast<size_t>(bytes.size()))) {
        if (errno != ERANGE)
            return QDir::homePath(); // the current folder is gone or out of reach
        bytes.resize(bytes.size() * 2);
    }
    bytes.truncate(static_cast<qsizetype>(qstrlen(bytes.constData())));
    const QString folder = QFile::decodeName(bytes);
    return QFile::encodeName(folder) == bytes ? folder : QDir::homePath();
}

namespace {
/// The folder of the settings folders; the leftovers of killed runs go first.
QByteArray settingsParent()
{
    QByteArray parent = QFile::encodeName(QDir::tempPath());
    leftovers::removeStale(parent);
    return parent;
}
} // namespace

PrivateQtSettings::PrivateQtSettings()
    : m_dir(settingsParent(), leftovers::kSettingsPrefix),
      m_path(m_dir.valid() ? QFile::decodeName(m_dir.path()) : kNowhere)
{
    pointQtSettingsAt(m_path);
}

PrivateQtSettings::~PrivateQtSettings()
{
    // Whatever is still written after this lands nowhere, rather than making the folder
    // again.
    pointQtSettingsAt(kNowhere);
}

} // namespace forms
