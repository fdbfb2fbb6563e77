// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/bookfile.h"
#include "fileio/leftovers.h"
#include "fileio/savebackup.h"
#include "forms/handlerguard.h"
#include "forms/privatesettings.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>

using formtest::bytesOfFile;
using formtest::cp;
using formtest::whenModal;
using formtest::Window;
using formtest::writeFile;

namespace {

/// What a question box showed, and the answer given to it.
struct Asked
{
    // Stays false when no question box appeared, which is what the tests for "asks nothing" check.
    bool came = false;
    QString title;
    QString text;
    // The box's informative text, the smaller explanation below the question.
    QString more;
    // Empty when the box has no default button.
    QString defaultButton;
    QStringList buttons;
};

/// Answers the next question box with the button captioned @p answer. One that never
/// comes leaves its wait running for two seconds, so it touches nothing but a question box.
std::shared_ptr<Asked> answerQuestion(const QString &answer)
{
    // Shared between the caller and the callback, because the wait can still be pending after the
    // test that started it has returned.
    auto asked = std::make_shared<Asked>();
    whenModal([asked, answer](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return; // another test's window (a progress dialog): not ours to close
        asked->came = true;
        asked->title = box->windowTitle();
        asked->text = box->text();
        asked->more = box->informativeText();
        asked->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        // Captions are compared exactly, so a button whose caption differs even by a mnemonic mark
        // is not found.
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            asked->buttons << b->text();
            if (b->text() == answer)
                chosen = b;
        }
        // With no matching button the box is closed anyway; otherwise its modal loop would keep
        // the command, and the test, from returning.
        if (chosen)
            chosen->click();
        else
            box->close();
    });
    return asked;
}

/// Closes the next error box and returns its text.
std::shared_ptr<QString> catchErrorBox()
{
    // Stays empty if no message box comes, so a comparison with the expected message then fails.
    auto text = std::make_shared<QString>();
    whenModal([text](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            *text = box->text();
        // Closes whatever modal window came, message box or not, so that the command under test
        // can return.
        modal->close();
    });
    return text;
}

} // namespace

// Qt Test runs a slot once for each row of its matching _data slot. The actions go by their object
// names: N3 is Save, N4 Save as, N5 load, N15 the vCard import and N18 undo.
class FileCommandsTest : public QObject
{
    Q_OBJECT
    // The dialogs read and write Qt's settings: none of the user's.
    forms::PrivateQtSettings m_settings;
private Q_SLOTS:
    void dialogsAreSetUp();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void saveAsWritesAndRemembers();
    void saveAsReplacesWithoutAQuestion();
    void missingFileThenSaveCreatesIt();
    void saveAfterLoadWritesTheCombinedBook();
    void newThenSaveDoesNothing();
    void chosenFolderBecomesCurrent();
    void everyFailureLeavesTheWindowWorking_data();
    void everyFailureLeavesTheWindowWorking();
    void failedLoadOfAFileThatIsThereKeepsTheSaveTarget_data();
    void failedLoadOfAFileThatIsThereKeepsTheSaveTarget();
    void interruptedSaveIsAskedAbout_data();
    void interruptedSaveIsAskedAbout();
    void changedFileIsAskedAbout_data();
    void changedFileIsAskedAbout();
    void saveAsAsksNothingOnAChangedFile();
    void undoneLoadKnowsTheEarlierFile();
    void loadOfAPipeThatNeverEndsIsCancelled_data();
    void loadOfAPipeThatNeverEndsIsCancelled();
};

void FileCommandsTest::dialogsAreSetUp()
{
    Window w;
    // What the next use of each dialog shows.
    for (forms::FileDialog *kept : {&w.form->SaveDialog1, &w.form->OpenDialog1}) {
        // The dialog gets the form as parent but is owned here; it is deleted at the end of the
        // loop step, before the form, so the two owners do not clash.
        const std::unique_ptr<QFileDialog> d = kept->make(w.form.get());
        QCOMPARE(d->nameFilters(), (QStringList{"Файлы Teloria (*.tlx)", "Все файлы (*)"}));
        QCOMPARE(d->selectedNameFilter(), QString("Файлы Teloria (*.tlx)"));
        QCOMPARE(d->defaultSuffix(), QString("tlx"));
        // Both sides are made canonical, so a temporary folder reached through a symbolic link
        // still compares equal.
        QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(w.dir.path()).canonicalPath());
        QVERIFY(d->testOption(QFileDialog::DontConfirmOverwrite));
        // AnyFile lets the user name a file that does not exist; missingFileThenSaveCreatesIt
        // covers what the open command does with such a name.
        QCOMPARE(d->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(d->parent(), w.form.get());
    }
    QCOMPARE(w.form->SaveDialog1.make(nullptr)->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(w.form->OpenDialog1.make(nullptr)->acceptMode(), QFileDialog::AcceptOpen);
    // The commands show those dialogs.
    QStringList shown;
    // The chooser stands in for showing the dialog: it receives the prepared dialog and returns
    // the chosen path. An empty string means the user cancelled, so neither command below goes on
    // to touch a file.
    w.form->setFileChooser([&](QFileDialog &d) {
        shown << d.objectName() + (d.acceptMode() == QFileDialog::AcceptSave ? " save" : " open");
        return QString();
    });
    w.child<QAction>("N4")->trigger();
    w.child<QAction>("N5")->trigger();
    QCOMPARE(shown, (QStringList{"SaveDialog1 save", "OpenDialog1 open"}));
}

void FileCommandsTest::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("save as") << "N4";
    QTest::newRow("load") << "N5";
}

void FileCommandsTest::cancelChangesNothing()
{
    QFETCH(QString, item);
    Window w;
    w.addRecord("Иван", "1");
    int asked = 0;
    w.form->setFileChooser([&](QFileDialog &) {
        ++asked;
        return QString();
    });
    w.child<QAction>(item.toLatin1().constData())->trigger();
    QCOMPARE(asked, 1);
    QVERIFY(!w.child<QAction>("N3")->isEnabled());
    QVERIFY(w.state().BookFileName.isEmpty());
    QCOMPARE(w.names(), QStringList{"Иван"});
    QCOMPARE(w.status(), QString("Запись добавлена"));
    QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void FileCommandsTest::saveAsWritesAndRemembers()
{
    Window w;
    w.addRecord("Иван", "+7-000");
    w.addRecord("Пётр", "112", "работа");
    const QString path = w.dir.filePath("book.tlx");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    w.child<QAction>("N4")->trigger();
    QCOMPARE(bytesOfFile(path), cp("Иван\r\n+7-000\r\n\r\nПётр\r\n112\r\nработа\r\n"));
    QCOMPARE(w.status(), QString("База сохранена"));
    QVERIFY(w.child<QAction>("N3")->isEnabled());
    QCOMPARE(w.state().BookFileName, path);
    // The dialog offers the same file next time.
    QCOMPARE(w.form->SaveDialog1.make(nullptr)->selectedFiles().value(0), path);
    // Ctrl+S writes the book again, now with a third record.
    w.addRecord("Анна", "3");
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(bytesOfFile(path).endsWith(cp("Анна\r\n3\r\n\r\n")));
}

void FileCommandsTest::saveAsReplacesWithoutAQuestion()
{
    Window w;
    const QString path = w.dir.filePath("old.tlx");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n");
    old.close();
    w.addRecord("Иван", "1");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    auto came = whenModal([](QWidget *modal) { modal->close(); });
    w.child<QAction>("N4")->trigger();
    QVERIFY(!*came);
    QCOMPARE(bytesOfFile(path), cp("Иван\r\n1\r\n\r\n"));
}

void FileCommandsTest::missingFileThenSaveCreatesIt()
{
    Window w;
    w.addRecord("Иван", "1");
    const QString path = w.dir.filePath("new.tlx");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    auto error = catchErrorBox();
    QTest::keyClick(w.form.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(*error, QString("File not found."));
    QVERIFY(w.child<QAction>("N3")->isEnabled());
    QCOMPARE(w.status(), QString("Загрузка не выполнена"));
    // The window has the keyboard back once the box has gone.
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(bytesOfFile(path), QByteArray("\xc8\xe2\xe0\xed\r\n1\r\n\r\n"));
    QCOMPARE(w.status(), QString("База сохранена"));
}

void FileCommandsTest::saveAfterLoadWritesTheCombinedBook()
{
    Window w;
    const QString path = w.dir.filePath("book.tlx");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(cp("Пётр\r\n112\r\nработа\r\n"));
    f.close();
    w.addRecord("Иван", "1");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    w.child<QAction>("N5")->trigger();
    QCOMPARE(w.status(), QString("База загружена"));
    QCOMPARE(w.names(), (QStringList{"Иван", "Пётр"}));
    QCOMPARE(w.state().book.names.itemIndex(), 0); // the selection stays where it was
    w.child<QAction>("N3")->trigger();
    QCOMPARE(bytesOfFile(path), cp("Иван\r\n1\r\n\r\nПётр\r\n112\r\nработа\r\n"));
}

void FileCommandsTest::newThenSaveDoesNothing()
{
    Window w;
    w.addRecord("Иван", "1");
    const QString path = w.dir.filePath("book.tlx");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    w.child<QAction>("N4")->trigger();
    const QByteArray saved = bytesOfFile(path);
    QTest::keyClick(w.form.get(), Qt::Key_N, Qt::ControlModifier);
    QVERIFY(!w.child<QAction>("N3")->isEnabled());
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(bytesOfFile(path), saved);
    QCOMPARE(w.status(), QString("База обнулена"));
    QCOMPARE(w.state().BookFileName, path); // kept for the next Save as
}

void FileCommandsTest::chosenFolderBecomesCurrent()
{
    Window w;
    QVERIFY(QDir(w.dir.path()).mkdir("sub"));
    const QString path = w.dir.filePath("sub/book.tlx");
    w.addRecord("Иван", "1");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    w.child<QAction>("N4")->trigger();
    // The command changes the current folder of the whole process, not just what the dialog
    // remembers.
    QCOMPARE(QDir::current().canonicalPath(), QDir(w.dir.filePath("sub")).canonicalPath());
    QCOMPARE(QDir(w.form->SaveDialog1.make(nullptr)->directory()).canonicalPath(),
             QDir::current().canonicalPath());
}

void FileCommandsTest::everyFailureLeavesTheWindowWorking_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::newRow("load a missing file") << "N5"
                                         << "missing.tlx"
                                         << "File not found.";
    QTest::newRow("load from a missing folder") << "N5"
                                                << "none/book.tlx"
                                                << "Invalid filename.";
    QTest::newRow("load a folder") << "N5"
                                   << "folder"
                                   << "File access denied.";
    // The device can be read without end, so this row passes only if the load gives up at a size
    // limit and not at the end of the data.
    QTest::newRow("load a file that never ends") << "N5"
                                                 << "/dev/zero"
                                                 << "File too large.";
    QTest::newRow("save into a missing folder") << "N4"
                                                << "none/book.tlx"
                                                << "Invalid filename.";
    QTest::newRow("save onto a folder") << "N4"
                                        << "folder"
                                        << "File access denied.";
}

void FileCommandsTest::everyFailureLeavesTheWindowWorking()
{
    QFETCH(QString, item);
    QFETCH(QString, file);
    QFETCH(QString, text);
    Window w;
    QVERIFY(QDir(w.dir.path()).mkdir("folder"));
    w.addRecord("Иван", "1");
    const QString path = file.startsWith('/') ? file : w.dir.filePath(file);
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    auto error = catchErrorBox();
    w.child<QAction>(item.toLatin1().constData())->trigger();
    QCOMPARE(*error, text);
    QCOMPARE(w.names(), QStringList{"Иван"});
    // The status line no longer says "Запись добавлена": the box has said why.
    QCOMPARE(w.status(),
             item == "N5" ? QString("Загрузка не выполнена") : QString("Сохранение не выполнено"));
    // The next command works, and so does a save to a good file.
    w.addRecord("Пётр", "2");
    QCOMPARE(w.names(), (QStringList{"Иван", "Пётр"}));
    const QString good = w.dir.filePath("good.tlx");
    w.form->setFileChooser([&](QFileDialog &) { return good; });
    w.child<QAction>("N4")->trigger();
    QCOMPARE(w.status(), QString("База сохранена"));
    QCOMPARE(bytesOfFile(good), cp("Иван\r\n1\r\n\r\nПётр\r\n2\r\n\r\n"));
}

void FileCommandsTest::failedLoadOfAFileThatIsThereKeepsTheSaveTarget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("too large") << "sparse"
                               << "File too large.";
    QTest::newRow("a folder") << "folder"
                              << "File access denied.";
}

void FileCommandsTest::failedLoadOfAFileThatIsThereKeepsTheSaveTarget()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    Window w;
    const QString bad = w.dir.filePath("bad.tlx");
    if (kind == "folder") {
        QVERIFY(QDir(w.dir.path()).mkdir("bad.tlx"));
    } else {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(kMaxBookFileSize + 1)); // holes: no disk used
    }
    const QString good = w.dir.filePath("good.tlx");
    w.addRecord("Иван", "1");
    w.form->setFileChooser([&](QFileDialog &) { return good; });
    w.child<QAction>("N4")->trigger();
    QCOMPARE(bytesOfFile(good), cp("Иван\r\n1\r\n\r\n"));

    w.form->setFileChooser([&](QFileDialog &) { return bad; });
    auto error = catchErrorBox();
    QTest::keyClick(w.form.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(*error, text);
    // Ctrl+S still writes the book to the file it was saved to, and the file that could
    // not be read stays as it was.
    QCOMPARE(w.state().BookFileName, good);
    QVERIFY(w.child<QAction>("N3")->isEnabled());
    w.addRecord("Пётр", "2");
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.status(), QString("База сохранена"));
    QCOMPARE(bytesOfFile(good), cp("Иван\r\n1\r\n\r\nПётр\r\n2\r\n\r\n"));
    if (kind == "folder")
        QVERIFY(QFileInfo(bad).isDir());
    else
        QCOMPARE(QFileInfo(bad).size(), kMaxBookFileSize + 1);
}

void FileCommandsTest::interruptedSaveIsAskedAbout_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("handedOver"); // named on the command line or dropped
    QTest::addColumn<QStringList>("names");
    QTest::newRow("Да: the old version back") << "Да" << false << QStringList{"Анна"};
    QTest::newRow("Нет: the file as it is, the old version put aside")
        << "Нет" << false << QStringList{"torn", ""};
    QTest::newRow("a book on the command line, Да") << "Да" << true << QStringList{"Анна"};
}

void FileCommandsTest::interruptedSaveIsAskedAbout()
{
    // A rewrite of book.tlx was cut short: its old bytes lie in a backup tied to it.
    QFETCH(QString, answer);
    QFETCH(bool, handedOver);
    QFETCH(QStringList, names);
    Window w;
    const QString state = w.dir.filePath("state");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    const auto restoreState = qScopeGuard([&] { qputenv("XDG_STATE_HOME", oldState); });
    const QString path = w.dir.filePath("book.tlx");
    const QByteArray old = cp("Анна\r\n+7-111\r\n\r\n");
    const QByteArray torn = "torn\r\n+7-11\r\n\r\n\r\n\r\n";
    writeFile(path, torn);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    const QString backup = w.dir.filePath(QFile::decodeName(leftovers::tiedName(st, "Ab12Cd")));
    writeFile(backup, old);

    w.form->setFileChooser([&](QFileDialog &) { return path; });
    auto asked = answerQuestion(answer);
    if (handedOver)
        w.form->openFiles({path});
    else
        w.child<QAction>("N5")->trigger();
    QVERIFY(asked->came);
    QCOMPARE(asked->title, forms::applicationTitle());
    QCOMPARE(asked->text,
             QString("Сохранение этого файла было прервано. Восстановить прежнюю версию?"));
    QCOMPARE(asked->buttons.size(), 2);
    QCOMPARE(asked->defaultButton, QString("Да"));
    // The box says where "Нет" puts the old version.
    const QString recovered = state + "/teloria/recovered";
    QVERIFY2(asked->more.contains(recovered + "/book-"), qPrintable(asked->more));

    QCOMPARE(w.names(), names);
    QCOMPARE(w.status(), QString("База загружена"));
    QVERIFY(!QFileInfo::exists(backup));
    const QStringList put = QDir(recovered).entryList(QDir::Files);
    if (answer == "Да") {
        QCOMPARE(bytesOfFile(path), old);
        QCOMPARE(put, QStringList());
    } else {
        QCOMPARE(bytesOfFile(path), torn);
        QCOMPARE(put.size(), 1);
        QVERIFY(asked->more.contains(recovered + "/" + put[0]));
        QCOMPARE(bytesOfFile(recovered + "/" + put[0]), old);
    }
    // Asked once: the next load of the file just loads it.
    auto again = answerQuestion("Да");
    w.child<QAction>("N5")->trigger();
    QVERIFY(!again->came);
}

void FileCommandsTest::changedFileIsAskedAbout_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Нет: nothing written") << "Нет";
    QTest::newRow("Да: replaced") << "Да";
}

void FileCommandsTest::changedFileIsAskedAbout()
{
    QFETCH(QString, answer);
    Window w;
    const QString path = w.dir.filePath("book.tlx");
    writeFile(path, cp("Анна\r\n1\r\n\r\n"));
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    w.child<QAction>("N5")->trigger();
    w.addRecord("Иван", "2");
    // Another program writes the file: same size, another time.
    const QByteArray theirs = cp("Пётр\r\n3\r\n\r\n");
    writeFile(path, theirs);
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);

    auto asked = answerQuestion(answer);
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(asked->came);
    QCOMPARE(asked->title, forms::applicationTitle());
    QCOMPARE(asked->text, QString("Файл изменён другой программой после загрузки. Заменить его?"));
    QCOMPARE(asked->defaultButton, QString("Нет"));
    if (answer == "Нет") {
        QCOMPARE(bytesOfFile(path), theirs);
        QCOMPARE(w.status(), QString("Запись добавлена"));
        return;
    }
    QCOMPARE(bytesOfFile(path), cp("Анна\r\n1\r\n\r\nИван\r\n2\r\n\r\n"));
    QCOMPARE(w.status(), QString("База сохранена"));
    // What was saved is what the window knows now: the next save asks nothing.
    auto next = answerQuestion("Нет");
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!next->came);
}

void FileCommandsTest::saveAsAsksNothingOnAChangedFile()
{
    Window w;
    const QString path = w.dir.filePath("book.tlx");
    writeFile(path, cp("Анна\r\n1\r\n\r\n"));
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    w.child<QAction>("N5")->trigger();
    writeFile(path, "changed elsewhere\r\n");
    auto asked = answerQuestion("Нет");
    w.child<QAction>("N4")->trigger();
    QVERIFY(!asked->came);
    QCOMPARE(bytesOfFile(path), cp("Анна\r\n1\r\n\r\n"));
}

void FileCommandsTest::undoneLoadKnowsTheEarlierFile()
{
    // Undoing a load gives back the earlier file as Save's target; what the window knew of
    // that file still holds, so Ctrl+S asks nothing.
    Window w;
    const QString first = w.dir.filePath("first.tlx");
    const QString second = w.dir.filePath("second.tlx");
    writeFile(first, cp("Анна\r\n1\r\n\r\n"));
    writeFile(second, cp("Пётр\r\n2\r\n\r\n"));
    QString chosen = first;
    w.form->setFileChooser([&](QFileDialog &) { return chosen; });
    w.child<QAction>("N5")->trigger();
    chosen = second;
    w.child<QAction>("N5")->trigger();
    w.child<QAction>("undoAction")->trigger(); // Отменить: the second load
    QCOMPARE(w.state().BookFileName, first);
    auto asked = answerQuestion("Нет");
    w.child<QAction>("N3")->trigger();
    QVERIFY(!asked->came);
    QCOMPARE(bytesOfFile(first), cp("Анна\r\n1\r\n\r\n"));
    QCOMPARE(w.status(), QString("База сохранена"));
}

void FileCommandsTest::loadOfAPipeThatNeverEndsIsCancelled_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("sent"); // what the writer sends before it goes idle
    QTest::newRow("Загрузить") << "N5"
                               << "Загрузка…" << QByteArray("\xc0\xed\xed\xe0\r\n+7");
    QTest::newRow("Импорт из vCard")
        << "importAction"
        << "Импорт…" << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nTEL:1\r\n");
}

void FileCommandsTest::loadOfAPipeThatNeverEndsIsCancelled()
{
    QFETCH(QString, item);
    QFETCH(QString, caption);
    QFETCH(QByteArray, sent);
    // "Загрузить" of a named pipe whose writer sends half a record and then stays idle: the
    // progress dialog comes with the command's text, Esc stops the load, nothing is appended,
    // and the window works again at once. (The dialog's own behaviour is tst_workprogress's.)
    Window w;
    w.addRecord("Иван", "1");
    const QString fifo = w.dir.filePath("pipe.tlx");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
    QVERIFY(writer >= 0);
    const auto closeWriter = qScopeGuard([&] { ::close(writer); });
    QCOMPARE(::write(writer, sent.constData(), size_t(sent.size())), ssize_t(sent.size()));
    const QString statusBefore = w.status();

    w.form->setFileChooser([&](QFileDialog &) { return fifo; });
    struct Seen
    {
        bool dialog = false;
        QString label;
    };
    auto seen = std::make_shared<Seen>();
    QElapsedTimer sinceEsc;
    QLineEdit *name = w.child<QLineEdit>("Edit1");
    std::function<void()> poll = [&, tries = 0]() mutable {
        auto *dialog = w.form->findChild<QDialog *>(forms::kWorkProgressName);
        if (!dialog || !dialog->isVisible()) {
            if (++tries < 300)
                QTimer::singleShot(10, poll);
            return;
        }
        seen->dialog = true;
        seen->label = dialog->findChild<QLabel *>("workLabel")->text();
        QTimer::singleShot(50, [&, dialog] {
            sinceEsc.start();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
    };
    QTimer::singleShot(0, poll);
    // An error box would be closed and told (one that is not wanted here).
    QString error;
    const auto closeErrorBox = [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            error = box->text();
            box->close();
        }
    };
    QTimer boxes;
    connect(&boxes, &QTimer::timeout, this, closeErrorBox);
    boxes.start(10);
    w.child<QAction>(item.toLatin1().constData())->trigger(); // returns when the work ended
    QVERIFY(seen->dialog);
    QVERIFY(sinceEsc.isValid());
    // Esc ends a read that would never end by itself: well within seconds, also under the
    // sanitizers on a loaded machine (the bound catches a hang, not a speed).
    QVERIFY2(sinceEsc.elapsed() < 10000, qPrintable(QString::number(sinceEsc.elapsed())));
    QCOMPARE(seen->label, caption);
    // Cancelled: nothing appended, no box, the status line and Save as they were.
    QCOMPARE(w.names(), QStringList{"Иван"});
    QCOMPARE(w.status(), statusBefore);
    QVERIFY(!w.child<QAction>("N3")->isEnabled());
    QCOMPARE(w.state().BookFileName, QString());
    // What the work's end posted (the held input replayed, a box it would show) has run.
    QVERIFY(formtest::handlePostedEvents());
    boxes.stop();
    closeErrorBox(); // one that is up now, between two looks of the timer
    QCOMPARE(error, QString());

    // A record typed and saved straight after.
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    name->setFocus();
    formtest::typeText(name, "Пётр");
    formtest::typeText(w.child<QLineEdit>("Edit2"), "112");
    QTest::keyClick(w.child<QLineEdit>("Edit2"), Qt::Key_Return);
    const QString saved = w.dir.filePath("saved.tlx");
    w.form->setFileChooser([&](QFileDialog &) { return saved; });
    w.child<QAction>("N4")->trigger();
    // Esc ends a read that would never end by itself: well within seconds, also under the
    // sanitizers on a loaded machine (the bound catches a hang, not a speed).
    QVERIFY2(sinceEsc.elapsed() < 10000, qPrintable(QString::number(sinceEsc.elapsed())));
    QCOMPARE(bytesOfFile(saved), cp("Иван\r\n1\r\n\r\nПётр\r\n112\r\n\r\n"));
    QCOMPARE(w.status(), QString("База сохранена"));
}

QTEST_MAIN(FileCommandsTest)
#include "tst_filecommands.moc"
