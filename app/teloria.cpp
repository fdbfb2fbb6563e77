#include "filedialog.h"
#include "un_teloria.h"
#include "widgets.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>

int main(int argc, char *argv[])
{
    // A book larger than the file size limit must fail its save, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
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
