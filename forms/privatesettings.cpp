// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/privatesettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>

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
