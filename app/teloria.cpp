// SPDX-License-Identifier: GPL-3.0-or-later
#include "filereplace.h"
#include "privatesettings.h"
#include "un_teloria.h"
#include "widgets.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // A save past the file size limit or into a pipe closed early fails with its error
    // instead of ending the program; a signal that ends it mid-save leaves no temporary file.
    setUpSignalsForSaving();
    // The program keeps nothing between runs and takes nothing from other programs: the
    // file dialogs' settings live in a folder of this run's own, removed at the end.
    const forms::PrivateQtSettings settings;
    QApplication application(argc, argv);
    QApplication::setFont(forms::windowFont());
    // The whole interface is Russian, whatever the desktop's language: Qt's own texts too
    // (file dialogs, the boxes' buttons).
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    QGuiApplication::setDesktopFileName(QStringLiteral("teloria"));
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
