// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what it asks for, the real program answering --help and --version
// without a display, and the named files opened in order through the menu commands' way.
#include "app/commandline.h"
#include "tests/forms/formtest.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>

using formtest::cp;
using formtest::whenModal;
using formtest::Window;
using formtest::writeFile;

using Outcome = forms::CommandLine::Outcome;
// Lets addColumn and QFETCH carry this enum through the test tables; the macro must stand outside
// any namespace.
Q_DECLARE_METATYPE(Outcome)

namespace {

/// A book file of records given as name|number|comment.
QByteArray bookBytes(const QStringList &records)
{
    QByteArray bytes;
    // The split keeps empty parts, so "Анна|111|" gives three lines, the last one empty:
    // "Анна\r\n111\r\n\r\n". A record needs both bars, or the lines after it shift into the wrong
    // fields.
    for (const QString &record : records)
        for (const QString &text : record.split(u'|'))
            bytes += cp(text) + "\r\n";
    return bytes;
}

// One contact card in UTF-8, unlike the book files, which are written in the book's code page.
QByteArray cardBytes(const QString &name, const QString &number)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name.toUtf8() + "\r\nTEL:" + number.toUtf8() +
           "\r\nEND:VCARD\r\n";
}

} // namespace

// Tests the command line at three depths: reads() calls the parser in this process,
// theProgramAnswersOnTheConsole() starts the built program, and the last two tests hand file lists
// to a window's form.
class CommandLineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reads_data();
    void reads();
    void theProgramAnswersOnTheConsole_data();
    void theProgramAnswersOnTheConsole();
    void namedFilesOpenInOrder();
    void aFailingFileShowsItsBoxAndTheNextOneOpens();
};

void CommandLineTest::reads_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QStringList>("files"); // relative to the current folder
    QTest::addColumn<QString>("textStart");

    QTest::newRow("nothing") << QStringList{} << Outcome::Run << QStringList{} << QString();
    // The names are out of alphabetical order on purpose: a parser that sorted them would fail
    // here.
    QTest::newRow("files in order") << QStringList{"b.tlx", "a.vcf", "/abs/c.tlx"} << Outcome::Run
                                    << QStringList{"b.tlx", "a.vcf", "/abs/c.tlx"} << QString();
    // An option that takes a value swallows the next argument: "offscreen", "fusion" and ":5" go
    // that way. "--reverse" takes none and "-stylesheet=x.qss" brings its own, which leaves a.tlx
    // and b.tlx as the files.
    QTest::newRow("Qt's options and their values are no files")
        << QStringList{"-platform", "offscreen", "a.tlx", "-style", "fusion",
                       "--reverse", "-display",  ":5",    "b.tlx",  "-stylesheet=x.qss"}
        << Outcome::Run << QStringList{"a.tlx", "b.tlx"} << QString();
    // After "--" even "--help" is a file name, so the outcome is Run and not Help.
    QTest::newRow("-- ends the options") << QStringList{"--", "-odd.tlx", "--help"} << Outcome::Run
                                         << QStringList{"-odd.tlx", "--help"} << QString();
    // A file named before --help is dropped: the expected list is empty. The error rows below
    // expect the same.
    QTest::newRow("--help") << QStringList{"a.tlx", "--help"} << Outcome::Help << QStringList{}
                            << QString("Usage: ");
    QTest::newRow("-h") << QStringList{"-h"} << Outcome::Help << QStringList{}
                        << QString("Usage: ");
    QTest::newRow("--version") << QStringList{"--version"} << Outcome::Version << QStringList{}
                               << QString("teloria 1.0.0\n");
    QTest::newRow("-v") << QStringList{"-v"} << Outcome::Version << QStringList{}
                        << QString("teloria 1.0.0\n");
    QTest::newRow("an unknown option")
        << QStringList{"a.tlx", "--frobnicate"} << Outcome::Error << QStringList{}
        << QString("teloria: Unknown option 'frobnicate'.\n");
    // "-platform" comes last, so there is no argument left for it to take as its value.
    QTest::newRow("a Qt option without its value")
        << QStringList{"a.tlx", "-platform"} << Outcome::Error << QStringList{}
        << QString("teloria: Missing value after '-platform'.\n");
}

void CommandLineTest::reads()
{
    QFETCH(QStringList, arguments);
    QFETCH(Outcome, outcome);
    QFETCH(QStringList, files);
    QFETCH(QString, textStart);
    // No Russian texts are installed here: Qt's own words stay English.
    const forms::CommandLine line = forms::readCommandLine(QStringList{"teloria"} + arguments);
    QCOMPARE(line.outcome, outcome);
    // absoluteFilePath() puts the current folder before "b.tlx" but returns "/abs/c.tlx" as it is,
    // so one loop serves both kinds of name.
    QStringList absolute;
    for (const QString &f : files)
        absolute << QDir::current().absoluteFilePath(f);
    QCOMPARE(line.files, absolute);
    // Rows that run the program give an empty start, which matches any text; their text is not
    // checked.
    QVERIFY2(line.text.startsWith(textStart), qPrintable(line.text));
    QCOMPARE(line.exitCode(), outcome == Outcome::Error ? 2 : 0);
    if (outcome == Outcome::Help) {
        QVERIFY(line.text.contains("--version"));
        QVERIFY(!line.text.contains("platform")); // Qt's options are Qt's to explain
    }
}

void CommandLineTest::theProgramAnswersOnTheConsole_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display"); // the offscreen platform, else none at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // The started program answers in Russian, while reads() sees Qt's English words because it
    // installs no translation.
    const QString help = "Использование: ";
    QTest::newRow("--help, no display") << QStringList{"--help"} << false << 0 << help << "";
    QTest::newRow("--help, offscreen") << QStringList{"--help"} << true << 0 << help << "";
    QTest::newRow("--version, no display")
        << QStringList{"--version"} << false << 0 << "teloria 1.0.0\n"
        << "";
    // The xcb platform cannot start without an X display, so exit code 0 here means the version
    // was printed without loading it.
    QTest::newRow("-platform xcb --version, no display")
        << QStringList{"-platform", "xcb", "--version"} << false << 0 << "teloria 1.0.0\n"
        << "";
    // An error leaves the standard output empty and ends with code 2, so a script can tell it from
    // an answer.
    QTest::newRow("unknown option, no display")
        << QStringList{"--frobnicate", "a.tlx"} << false << 2 << ""
        << "teloria: Неизвестный параметр «frobnicate».\n";
    QTest::newRow("unknown option, offscreen") << QStringList{"-x"} << true << 2 << ""
                                               << "teloria: Неизвестный параметр «x».\n";
}

void CommandLineTest::theProgramAnswersOnTheConsole()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The child inherits the tester's environment except for the display. Both variables go, since
    // either could lead to a real desktop, and the platform is set in both cases so that no
    // inherited choice gets through.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", display ? "offscreen" : "");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(TELORIA_PROGRAM, arguments);
    // Fails after ten seconds, or at once when the program cannot be started. A program that went
    // on to open its window would end up here instead of hanging the test.
    QVERIFY(program.waitForFinished(10000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitCode(), exitCode);
    // Every text starts with the empty one, so an expected empty output needs its own test. For
    // help only the first word is compared.
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QCOMPARE(stdErr, err); // one line, nothing from Qt's platform
}

void CommandLineTest::namedFilesOpenInOrder()
{
    Window w;
    QDir dir(w.dir.path());
    QVERIFY(dir.mkdir("books"));
    const QString first = dir.filePath("books/first.tlx");
    // The upper-case ending checks that a card file is recognised whatever the case of its
    // extension.
    const QString cards = dir.filePath("phone.VCF");
    const QString second = dir.filePath("books/second.tlx");
    writeFile(first, bookBytes({"Анна|111|", "Борис|222|друг"}));
    writeFile(cards, cardBytes("Вера", "333"));
    writeFile(second, bookBytes({"Глеб|444|"}));

    // The paths are absolute, so they still hold when opening a file moves the current folder.
    w.form->openFiles({first, cards, second});
    // A second book is added to the first and does not replace it: two names, then the card's,
    // then the last book's.
    QCOMPARE(w.names(), (QStringList{"Анна", "Борис", "Вера", "Глеб"}));
    // As after "Загрузить" of the last book: Save writes there; the import left it alone.
    QCOMPARE(w.state().BookFileName, second);
    QVERIFY(w.state().saveEnabled());
    QCOMPARE(w.child<QLabel>("StatusPanel")->text(), QString("База загружена"));
    // Each file's dialog offers it next time, and the help page is looked up beside it.
    QCOMPARE(w.form->OpenDialog1.memory().folder, dir.filePath("books"));
    // Books and cards have separate memories: the card file opened between the two books leaves no
    // trace in this one.
    QCOMPARE(w.form->OpenDialog1.memory().fileName, QString("second.tlx"));
    QCOMPARE(w.form->OpenDialog2.memory().folder, dir.path());
    QCOMPARE(w.form->OpenDialog2.memory().fileName, QString("phone.VCF"));
    QCOMPARE(QDir::currentPath(), dir.filePath("books"));
}

void CommandLineTest::aFailingFileShowsItsBoxAndTheNextOneOpens()
{
    Window w;
    QDir dir(w.dir.path());
    const QString missing = dir.filePath("missing.tlx");
    const QString good = dir.filePath("good.vcf");
    writeFile(good, cardBytes("Дина", "555"));
    QString boxText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Must be set up before openFiles(), which does not return while the box is open. The callback
    // copies what the box shows and then accepts it, as the box is gone when the checks below run.
    const auto came = whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        boxText = box->text();
        icon = box->icon();
        box->accept();
    });
    w.form->openFiles({missing, good});
    QVERIFY(*came);
    QCOMPARE(boxText, QString("File not found."));
    QCOMPARE(icon, QMessageBox::Critical);
    // The failed file adds no record and does not stop the list: the card after it is still
    // imported.
    QCOMPARE(w.names(), QStringList{"Дина"});
    // As with "Загрузить": a missing book is the file Save creates.
    QCOMPARE(w.state().BookFileName, missing);
}

// Makes a QApplication, which the windows and message boxes of these tests need.
QTEST_MAIN(CommandLineTest)
#include "tst_commandline.moc"
