// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/handlerguard.h"

#include "forms/widgets.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace forms {

QString applicationTitle(const QString &programPath)
{
    QString name = QFileInfo(programPath).completeBaseName().toLower();
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

QString applicationTitle()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}

void showFailure(QWidget *parent, const QByteArray &message)
{
    // Our failure texts are ASCII; a system text may be UTF-8.
    QMessageBox box(QMessageBox::Critical, applicationTitle(),
                    QString::fromUtf8(withFullStop(message)), QMessageBox::Ok, parent);
    runModal(box, parent);
}

} // namespace forms
