// SPDX-License-Identifier: GPL-3.0-or-later
#include "bookfile.h"
#include "formtest.h"
#include "privatesettings.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

using formtest::cp;
using formtest::whenModal;
using formtest::Window;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString status(Window &w)
{
    return w.child<QLabel>("StatusPanel")->text();
}

/// Closes the next error box and returns its text.
std::shared_ptr<QString> catchErrorBox()
{
    auto text = std::make_shared<QString>();
    whenModal([text](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            *text = box->text();
        modal->close();
    });
    return text;
}

} // namespace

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
};

void FileCommandsTest::dialogsAreSetUp()
{
    Window w;
    // What the next use of each dialog shows.
    for (forms::FileDialog *kept : {&w.form->SaveDialog1, &w.form->OpenDialog1}) {
        const std::unique_ptr<QFileDialog> d = kept->make(w.form.get());
        QCOMPARE(d->nameFilters(), (QStringList{"Файлы Teloria (*.tlx)", "Все файлы (*)"}));
        QCOMPARE(d->selectedNameFilter(), QString("Файлы Teloria (*.tlx)"));
        QCOMPARE(d->defaultSuffix(), QString("tlx"));
        QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(w.dir.path()).canonicalPath());
        QVERIFY(d->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(d->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(d->parent(), w.form.get());
    }
    QCOMPARE(w.form->SaveDialog1.make(nullptr)->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(w.form->OpenDialog1.make(nullptr)->acceptMode(), QFileDialog::AcceptOpen);
    // The commands show those dialogs.
    QStringList shown;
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
    QCOMPARE(status(w), QString("Запись добавлена"));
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
    QCOMPARE(readFile(path), cp("Иван\r\n+7-000\r\n\r\nПётр\r\n112\r\nработа\r\n"));
    QCOMPARE(status(w), QString("База сохранена"));
    QVERIFY(w.child<QAction>("N3")->isEnabled());
    QCOMPARE(w.state().BookFileName, path);
    // The dialog offers the same file next time.
    QCOMPARE(w.form->SaveDialog1.make(nullptr)->selectedFiles().value(0), path);
    // Ctrl+S writes the book again, now with a third record.
    w.addRecord("Анна", "3");
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(readFile(path).endsWith(cp("Анна\r\n3\r\n\r\n")));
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
    QCOMPARE(readFile(path), cp("Иван\r\n1\r\n\r\n"));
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
    QCOMPARE(status(w), QString("Запись добавлена"));
    // The window has the keyboard back once the box has gone.
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(readFile(path), QByteArray("\xc8\xe2\xe0\xed\r\n1\r\n\r\n"));
    QCOMPARE(status(w), QString("База сохранена"));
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
    QCOMPARE(status(w), QString("База загружена"));
    QCOMPARE(w.names(), (QStringList{"Иван", "Пётр"}));
    QCOMPARE(w.state().book.names.itemIndex(), 0); // the selection stays where it was
    w.child<QAction>("N3")->trigger();
    QCOMPARE(readFile(path), cp("Иван\r\n1\r\n\r\nПётр\r\n112\r\nработа\r\n"));
}

void FileCommandsTest::newThenSaveDoesNothing()
{
    Window w;
    w.addRecord("Иван", "1");
    const QString path = w.dir.filePath("book.tlx");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    w.child<QAction>("N4")->trigger();
    const QByteArray saved = readFile(path);
    QTest::keyClick(w.form.get(), Qt::Key_N, Qt::ControlModifier);
    QVERIFY(!w.child<QAction>("N3")->isEnabled());
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(readFile(path), saved);
    QCOMPARE(status(w), QString("База обнулена"));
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
    QCOMPARE(status(w), QString("Запись добавлена"));
    // The next command works, and so does a save to a good file.
    w.addRecord("Пётр", "2");
    QCOMPARE(w.names(), (QStringList{"Иван", "Пётр"}));
    const QString good = w.dir.filePath("good.tlx");
    w.form->setFileChooser([&](QFileDialog &) { return good; });
    w.child<QAction>("N4")->trigger();
    QCOMPARE(status(w), QString("База сохранена"));
    QCOMPARE(readFile(good), cp("Иван\r\n1\r\n\r\nПётр\r\n2\r\n\r\n"));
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
    QCOMPARE(readFile(good), cp("Иван\r\n1\r\n\r\n"));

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
    QCOMPARE(status(w), QString("База сохранена"));
    QCOMPARE(readFile(good), cp("Иван\r\n1\r\n\r\nПётр\r\n2\r\n\r\n"));
    if (kind == "folder")
        QVERIFY(QFileInfo(bad).isDir());
    else
        QCOMPARE(QFileInfo(bad).size(), kMaxBookFileSize + 1);
}

QTEST_MAIN(FileCommandsTest)
#include "tst_filecommands.moc"
