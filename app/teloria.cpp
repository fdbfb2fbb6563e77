// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"
#include "fileio/savesignals.h"
#include "forms/privatesettings.h"
#include "forms/un_teloria.h"
#include "forms/widgets.h"

#include <QApplication>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

int main(int argc, char *argv[])
{
    // A save past the file size limit or into a pipe closed early fails with its error
    // instead of ending the program; a signal that ends it mid-save leaves no temporary file.
    setUpSignalsForSaving();
    // Read before any window system is touched: --help, --version and a wrong option are
    // answered on the console, with or without a display.
    const QStringList arguments = forms::argumentsOf(argc, argv);
    const forms::CommandLine commandLine = forms::readCommandLine(arguments);
    if (commandLine.outcome != forms::CommandLine::Outcome::Run) {
        const QCoreApplication console(argc, argv);
        QTranslator qtTexts;
        forms::installQtTexts(qtTexts);
        const forms::CommandLine answer = forms::readCommandLine(arguments); // now in Russian
        std::FILE *out = answer.outcome == forms::CommandLine::Outcome::Error ? stderr : stdout;
        std::fputs(answer.text.toLocal8Bit().constData(), out);
        return answer.exitCode();
    }
    // The program keeps nothing between runs and takes nothing from other programs: the
    // file dialogs' settings live in a folder of this run's own, removed at the end.
    const forms::PrivateQtSettings settings;
    QApplication application(argc, argv);
    QApplication::setFont(forms::windowFont());
    // The whole interface is Russian, whatever the desktop's language: Qt's own texts too
    // (file dialogs, the boxes' buttons).
    QTranslator qtTexts;
    forms::installQtTexts(qtTexts);
    QGuiApplication::setDesktopFileName(QStringLiteral("teloria"));
    TForm1 Form1;
    Form1.show();
    // The files named on the command line open once the window shows, so that a failure's
    // box stands over it.
    QTimer namedFiles;
    namedFiles.setSingleShot(true);
    QObject::connect(&namedFiles, &QTimer::timeout, &Form1,
                     [&Form1, &commandLine] { Form1.openFiles(commandLine.files); });
    namedFiles.start(0);
    return QApplication::exec();
}
