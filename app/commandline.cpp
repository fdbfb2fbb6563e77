// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace forms {

namespace {

// The command line's own texts.
const QString kProgram = QStringLiteral("teloria");
const QString kDescription =
    QStringLiteral("Teloria — телефонный справочник.\n"
                   "Книги (*.tlx) из командной строки загружаются, как их загружает «Загрузить»,\n"
                   "файлы vCard (*.vcf, *.vcard) импортируются, как «Импорт из vCard…»,\n"
                   "по порядку.");
const QString kFilesName = QStringLiteral("файлы");
const QString kFilesAbout = QStringLiteral("Книги (*.tlx) и файлы vCard (*.vcf, *.vcard).");
// Takes the place of the plain name in the usage line; the brackets and the ellipsis tell the
// reader that files are optional and may repeat.
const QString kFilesSyntax = QStringLiteral("[файл…]");
const QString kHelpAbout = QStringLiteral("Показать эту справку и выйти.");
const QString kVersionAbout = QStringLiteral("Показать версию программы и выйти.");

/// Qt's own options, which the application object takes out of the arguments itself: those
/// of every Qt program, of widgets, and of the X11 platform. Only their names matter here,
/// and whether a value follows.
struct QtOption
{
    const char *name;
    // Decides what becomes of the next argument. In "-platform offscreen a.tlx", true lets the
    // parser take "offscreen" as the value, leaving one file; with false, "offscreen" would be
    // read as a second file. A flag wrongly marked true would swallow the file after it.
    bool takesValue;
};
const QtOption kQtOptions[] = {{"platform", true},
                               {"platformpluginpath", true},
                               {"platformtheme", true},
                               {"plugin", true},
                               {"qwindowgeometry", true},
                               {"geometry", true},
                               {"qwindowtitle", true},
                               {"title", true},
                               {"qwindowicon", true},
                               {"icon", true},
                               {"session", true},
                               {"display", true},
                               {"name", true},
                               {"visual", true},
                               {"style", true},
                               {"stylesheet", true},
                               {"qmljsdebugger", true},
                               {"reverse", false},
                               {"widgetcount", false},
                               {"nograb", false},
                               {"dograb", false},
                               {"sync", false},
                               {"testability", false}};

} // namespace

// Works from argc and argv because main() needs the list before an application object exists. The
// local 8-bit decoding matches the encoding main() uses when it prints the answer.
QStringList argumentsOf(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Keeps no state between calls, so main() can call it twice on the same list: once to learn the
// outcome, and again after installQtTexts() for the translated text.
CommandLine readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Qt's options have one dash and whole words ("-platform"); ours take either form.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, kHelpAbout);
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     kVersionAbout);
    parser.addOption(help);
    parser.addOption(version);
    // This reading comes before QApplication has removed its options from argv, so an unregistered
    // "-style" would end as an unknown option.
    for (const QtOption &qt : kQtOptions) {
        // A non-empty value name is what makes the parser expect a value; the word itself is not
        // shown, since the option is hidden from the help.
        QCommandLineOption option(QLatin1String(qt.name), QString(),
                                  qt.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(kFilesName, kFilesAbout, kFilesSyntax);

    CommandLine line;
    // parse() only records what it finds, whereas process() would print and exit by itself. The
    // order of the branches sets the precedence: a wrong option beats --help, and --help beats
    // --version.
    if (!parser.parse(arguments)) {
        line.outcome = CommandLine::Outcome::Error;
        line.text = kProgram + QStringLiteral(": ") + parser.errorText() + u'\n';
    } else if (parser.isSet(help)) {
        line.outcome = CommandLine::Outcome::Help;
        line.text = parser.helpText();
    } else if (parser.isSet(version)) {
        line.outcome = CommandLine::Outcome::Version;
        // TELORIA_VERSION has to be a string literal, as QStringLiteral accepts nothing else.
        line.text = kProgram + u' ' + QStringLiteral(TELORIA_VERSION) + u'\n';
    } else {
        // Started in /home/u, "a.tlx" becomes "/home/u/a.tlx". An empty argument stays empty and
        // keeps its place in the list.
        for (const QString &file : parser.positionalArguments())
            line.files << (file.isEmpty() ? file : QFileInfo(file).absoluteFilePath());
    }
    return line;
}

// Call it once the application object exists. Installing does not pass ownership, so the
// translator must live as long as its texts are needed.
void installQtTexts(QTranslator &translator)
{
    if (translator.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}

} // namespace forms
