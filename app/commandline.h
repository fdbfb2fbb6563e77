// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

/// The program's command line: `teloria [FILE…]`, --help, --version, and Qt's own options.
namespace forms {

/// What the command line asks for.
struct CommandLine
{
    enum class Outcome
    {
        Run,     ///< start the window and open the files
        Help,    ///< print text to standard output and end
        Version, ///< print text to standard output and end
        Error    ///< print text to standard error and end
    };
    Outcome outcome = Outcome::Run;
    /// The files to open once the window shows, in the order given, each made absolute
    /// against the current folder at start (a later file dialog changes that folder).
    QStringList files;
    /// The help or version text, or the one-line error; each ends with a line end.
    QString text;

    /// 0 for a run, the help and the version; 2 for a wrong command line.
    int exitCode() const { return outcome == Outcome::Error ? 2 : 0; }
};

/// Reads @p arguments (the program's own name first, as in argv). Qt's own options
/// (-platform, -style, -display …, with one dash or two) are accepted and left to Qt; "--"
/// ends the options, so a file whose name begins with "-" can follow it. Needs no
/// application object, so nothing here touches the window system. The texts come in the
/// language of Qt's texts at the time (installQtTexts()).
CommandLine readCommandLine(const QStringList &arguments);

/// The arguments of main() as readCommandLine() takes them.
QStringList argumentsOf(int argc, const char *const *argv);

/// Loads Qt's own texts (the file dialogs, the boxes' buttons, the command line's help) in
/// Russian, as the whole interface is, into @p translator and installs it in the running
/// application; does nothing when Qt's Russian texts are not installed.
void installQtTexts(QTranslator &translator);

} // namespace forms
