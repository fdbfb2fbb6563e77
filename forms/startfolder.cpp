// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/startfolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <unistd.h>

namespace forms {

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

} // namespace forms
