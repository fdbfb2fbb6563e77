#include "un_teloria.h"
#include "widgets.h"

#include <QApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    // A book larger than the file size limit must fail its save, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setFont(forms::windowFont());
    QGuiApplication::setDesktopFileName(QStringLiteral("teloria"));
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
