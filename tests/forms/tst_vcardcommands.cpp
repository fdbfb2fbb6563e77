// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/forms/formtest.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

using formtest::bytesOfFile;
using formtest::cp;
using formtest::whenModal;
using formtest::Window;
using formtest::writeFile;

// Lets vcard::Version be a column of test data, as addColumn() and QFETCH need a type known to the
// meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(vcard::Version)

namespace {

/// What a message box showed.
struct Box
{
    // Stays false if the wait ran out or was stopped, so a test checks it before trusting the
    // other fields.
    bool came = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool stop = false; // set once no box is awaited any more
};

/// Closes the next message box, pressing @p button, and tells what it showed; @p seen runs
/// while it is up, @p then once it has gone. Other modal windows (a file dialog still open
/// under it) are waited past.
std::shared_ptr<Box> whenBox(QMessageBox::StandardButton button = QMessageBox::Ok,
                             std::function<void()> seen = {}, std::function<void()> then = {})
{
    // The result is shared between the caller and the pending timer, as either may outlive the
    // other: a test can return while a poll is still queued.
    auto box = std::make_shared<Box>();
    // A function object that posts a copy of itself to the event loop until a box is up. The box's
    // exec() runs a nested loop, so these timers fire even while the command that opened it is
    // still blocked.
    struct Poll
    {
        std::shared_ptr<Box> box;
        QMessageBox::StandardButton button;
        std::function<void()> seen, then;
        int tries = 0;
        void operator()()
        {
            if (box->stop)
                return;
            // Only the topmost modal window is looked at. A file dialog fails the cast and counts
            // as one more try, so a box that opens above it later is still found.
            auto *m = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (m && m->isVisible()) {
                *box = {true, m->windowTitle(), m->text(), m->icon(), false};
                // The texts are copied first and this callback runs next, both while the box
                // exists. The click comes after them, since it ends the box.
                if (seen)
                    seen();
                // A box without the wanted button is closed instead, so that its exec() returns
                // and the test doesn't hang.
                if (QAbstractButton *b = m->button(button))
                    b->click();
                else
                    m->close();
                // Posted rather than called, because the box's exec() has not returned yet at this
                // point.
                if (then)
                    QTimer::singleShot(0, then);
                return;
            }
            // The copy carries the try count on. At 10 ms a step, 300 tries make about three
            // seconds, after which the polling ends quietly with came still false.
            if (++tries < 300)
                QTimer::singleShot(10, Poll(*this));
        }
    };
    // Has to be called before the command that opens the box: that command returns only once the
    // box is closed, so nothing after it could press the button.
    QTimer::singleShot(0, Poll{box, button, std::move(seen), std::move(then)});
    return box;
}

// Three cards in UTF-8, one for each outcome of an import. The first has all its fields, the
// second has no TEL and is left out, and the third is José, whose é is not in Windows-1251 and
// becomes "?".
const QByteArray kCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0\r\n"
    "TEL;TYPE=CELL:+7 (912) 345-67-89\r\nNOTE:\xd0\xb4\xd0\xb0\xd1\x87\xd0\xb0\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nFN:No number\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jos\xc3\xa9\r\nTEL:1\r\nEND:VCARD\r\n";

} // namespace

// Tests vCard import and export from the menu item or shortcut down to the file's bytes, the
// status line and the message box. Most tests put a chooser in place of the file dialogs;
// realDialogs sets none and works the dialogs themselves. A box has to be awaited before the
// command that shows it is given.
class VCardCommandsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menuAndDialogs();
    void importAppendsAndTellsWhatWasLeftOut();
    void importWithNothingToTellShowsNoBox();
    void exportWritesTheChosenVersion_data();
    void exportWritesTheChosenVersion();
    void refusalsLeaveTheWindowAsItWas_data();
    void refusalsLeaveTheWindowAsItWas();
    void shortcutsWorkInTheFields();
    void realDialogs();
};

void VCardCommandsTest::menuAndDialogs()
{
    Window w;
    QStringList order;
    for (QAction *a : w.child<QMenu>("N1")->actions())
        order << a->objectName();
    // The order counts too: both vCard items stand together between N5 and N6.
    QCOMPARE(order, (QStringList{"N2", "N3", "N4", "N5", "importAction", "exportAction", "N6"}));
    QCOMPARE(w.child<QAction>("importAction")->text(), QString("Импорт из vCard…"));
    QCOMPARE(w.child<QAction>("importAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    QCOMPARE(w.child<QAction>("exportAction")->text(), QString("Экспорт в vCard…"));
    QCOMPARE(w.child<QAction>("exportAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));

    // What the next use of each dialog shows.
    const std::unique_ptr<QFileDialog> importDialog = w.form->OpenDialog2.make(w.form.get());
    // The dialog has the form as its parent but is owned by the unique_ptr. It goes before the
    // form does, and a deleted child takes itself off its parent, so it is not deleted twice.
    QFileDialog *import = importDialog.get();
    QCOMPARE(import->nameFilters(),
             (QStringList{"Визитные карточки vCard (*.vcf *.vcard)", "Все файлы (*)"}));
    QCOMPARE(import->selectedNameFilter(), QString("Визитные карточки vCard (*.vcf *.vcard)"));
    QCOMPARE(import->acceptMode(), QFileDialog::AcceptOpen);
    // AnyFile lets a name through that does not exist. The command then meets the missing file
    // itself, which the "import a missing file" row relies on.
    QCOMPARE(import->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(import->windowTitle(), QString("Импорт из vCard"));
    const std::unique_ptr<QFileDialog> saveDialog = w.form->SaveDialog2.make(w.form.get());
    QFileDialog *exportDialog = saveDialog.get();
    QCOMPARE(exportDialog->nameFilters(), (QStringList{"vCard 3.0 (*.vcf)", "vCard 2.1 (*.vcf)"}));
    QCOMPARE(exportDialog->selectedNameFilter(), QString("vCard 3.0 (*.vcf)"));
    QCOMPARE(exportDialog->acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(!exportDialog->testOption(QFileDialog::DontConfirmOverwrite)); // it asks
    QCOMPARE(exportDialog->windowTitle(), QString("Экспорт в vCard"));
    for (QFileDialog *d : {import, exportDialog}) {
        QCOMPARE(d->defaultSuffix(), QString("vcf"));
        // Canonical paths are compared, as the temporary folder may be reached through a symbolic
        // link and be spelled in two ways.
        QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(w.dir.path()).canonicalPath());
        QCOMPARE(d->parent(), w.form.get());
    }
}

void VCardCommandsTest::importAppendsAndTellsWhatWasLeftOut()
{
    Window w;
    w.addRecord("Иван", "1");
    // Makes row 0 the current one, so that the check after the import can tell a kept selection
    // from none.
    w.state().book.AlignLists(0);
    const QString tlx = w.dir.filePath("book.tlx");
    w.state().BookFileName = tlx;
    const QString path = w.dir.filePath("phone.vcf");
    writeFile(path, kCards);
    int asked = 0;
    w.form->setFileChooser([&](QFileDialog &d) {
        ++asked;
        // Only the import dialog gets the path; another dialog would get an empty name. Together
        // with the count this shows that one dialog was asked for, and the right one.
        return d.objectName() == "OpenDialog2" ? path : QString();
    });
    // The box comes once the records are in: the lists already hold them.
    int rowsWhenBoxCame = -1;
    auto box = whenBox(QMessageBox::Ok, [&] { rowsWhenBoxCame = w.state().book.count(); });
    QTest::keyClick(w.form.get(), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QVERIFY(box->came);
    // One record was there and two of the three cards came in, so the book holds 3 when the box
    // appears.
    QCOMPARE(rowsWhenBoxCame, 3);
    QCOMPARE(box->title, QString("Tst_vcardcommands"));
    QCOMPARE(box->icon, QMessageBox::Information);
    QCOMPARE(box->text, QString("Пропущено карточек без номера телефона: 1.\nСимволов, которых "
                                "нет в кодировке Windows-1251, заменено знаком «?»: 1."));
    QCOMPARE(w.names(), (QStringList{"Иван", "Анна", "Jos?"}));
    // The phone type and the note share the comment: TYPE=CELL gives "мобильный", and the card's
    // NOTE is joined to it with "; ".
    QCOMPARE(text::decode(w.state().book.comments.item(1)), QString("мобильный; дача"));
    QCOMPARE(w.status(), QString("Импортировано записей: 2"));
    QCOMPARE(w.state().book.names.itemIndex(), 0); // selection stays
    // The imported file does not become the book's file: the name set before the import stays, and
    // Save is not turned on.
    QCOMPARE(w.state().BookFileName, tlx);
    QVERIFY(!w.child<QAction>("N3")->isEnabled());
}

void VCardCommandsTest::importWithNothingToTellShowsNoBox()
{
    Window w;
    const QString path = w.dir.filePath("phone.vcf");
    // A name and a number are enough. The card has no VERSION line, and it is taken without a
    // remark.
    writeFile(path, "BEGIN:VCARD\r\nFN:A\r\nTEL:1\r\nEND:VCARD\r\n");
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    auto box = whenBox();
    w.child<QAction>("importAction")->trigger();
    box->stop = true; // no later test's box is taken for this one
    QVERIFY(!box->came);
    QCOMPARE(w.names(), QStringList{"A"});
    QCOMPARE(w.status(), QString("Импортировано записей: 1"));
}

void VCardCommandsTest::exportWritesTheChosenVersion_data()
{
    // The filter is how the user picks the version, so these texts must match the name filters of
    // the export dialog letter for letter.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<vcard::Version>("version");
    QTest::newRow("3.0") << "vCard 3.0 (*.vcf)" << vcard::Version::V30;
    QTest::newRow("2.1") << "vCard 2.1 (*.vcf)" << vcard::Version::V21;
}

void VCardCommandsTest::exportWritesTheChosenVersion()
{
    QFETCH(QString, filter);
    QFETCH(vcard::Version, version);
    Window w;
    // The two rows named Иван go into one card with two numbers, which is why three records are
    // reported as 2 cards below.
    w.addRecord("Иван", "+7-912", "мобильный; дача");
    w.addRecord("Иван", "112", "дача");
    w.addRecord("Пётр", "2");
    const QString path = w.dir.filePath("out.vcf");
    w.form->setFileChooser([&](QFileDialog &d) {
        // The filter is set on the dialog before the path is returned, since the command reads the
        // choice from the dialog afterwards.
        d.selectNameFilter(filter);
        return path;
    });
    QTest::keyClick(w.form.get(), Qt::Key_E, Qt::ControlModifier);
    // The expected bytes come from the writer itself. This checks that the chosen version reaches
    // it and that its output lands in the file unchanged; the format as such is not tested here.
    QCOMPARE(bytesOfFile(path), vcard::toBytes(w.state().book, version));
    QCOMPARE(w.status(), QString("Экспортировано карточек: 2"));
    QVERIFY(w.state().BookFileName.isEmpty());
    QVERIFY(!w.child<QAction>("N3")->isEnabled());
}

void VCardCommandsTest::refusalsLeaveTheWindowAsItWas_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The length is given because the data holds zero bytes. Without it the array would end at the
    // first of them, after 8 of the 12 bytes.
    QTest::newRow("import a picture")
        << "importAction"
        << "picture.vcf" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\r", 12)
        << "В файле нет ни одной карточки vCard.";
    QTest::newRow("import a book")
        << "importAction"
        << "book.tlx" << cp("Пётр\r\n112\r\nработа\r\n") << "В файле нет ни одной карточки vCard.";
    QTest::newRow("import a missing file") << "importAction"
                                           << "missing.vcf" << QByteArray() << "File not found.";
    // The folder "none" is never made, so the file can't be created in it.
    QTest::newRow("export into a missing folder")
        << "exportAction"
        << "none/out.vcf" << QByteArray() << "Invalid filename.";
}

void VCardCommandsTest::refusalsLeaveTheWindowAsItWas()
{
    QFETCH(QString, item);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    Window w;
    w.addRecord("Иван", "1");
    const QString path = w.dir.filePath(file);
    // Rows with empty bytes write nothing: the import then finds no file, and the export has none
    // to replace.
    if (!bytes.isEmpty())
        writeFile(path, bytes);
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    auto box = whenBox();
    // Returns only after the box has been closed, so its contents can be checked right away.
    w.child<QAction>(item.toLatin1().constData())->trigger();
    QVERIFY(box->came);
    QCOMPARE(box->text, text);
    QCOMPARE(box->icon, QMessageBox::Critical);
    QCOMPARE(w.names(), QStringList{"Иван"});
    // The status line no longer says "Запись добавлена": the box has said why.
    QCOMPARE(w.status(), item == "importAction" ? QString("Импорт не выполнен")
                                                : QString("Экспорт не выполнен"));
    // The next command works.
    w.addRecord("Пётр", "2");
    QCOMPARE(w.names(), (QStringList{"Иван", "Пётр"}));
}

void VCardCommandsTest::shortcutsWorkInTheFields()
{
    Window w;
    QStringList asked;
    w.form->setFileChooser([&](QFileDialog &d) {
        asked << d.objectName();
        // An empty name stands for a cancelled dialog. Nothing is read or written, and just the
        // order of the requests is kept.
        return QString();
    });
    // A line edit takes Ctrl+E for itself (the end of the line) unless the menu gets it first.
    for (const char *field : {"Edit1", "Edit2", "Edit3"}) {
        auto *edit = w.child<QLineEdit>(field);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_E, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_I, Qt::ControlModifier);
    }
    // Each field gives one export and one import request, in the order the keys were pressed, so
    // three fields make six entries.
    QCOMPARE(asked, (QStringList{"SaveDialog2", "OpenDialog2", "SaveDialog2", "OpenDialog2",
                                 "SaveDialog2", "OpenDialog2"}));
}

void VCardCommandsTest::realDialogs()
{
    Window w;
    w.addRecord("Иван", "1");
    const QString path = w.dir.filePath("phone.vcf");
    writeFile(path, "BEGIN:VCARD\r\nFN:A\r\nTEL:2\r\nEND:VCARD\r\n");
    // A typed name, as the user types it, confirmed with Enter.
    auto typeInto = [](const QString &name) {
        // The name is captured by value, as the handler runs later, when the modal window is up
        // and typeInto has long returned.
        return whenModal([name](QWidget *modal) {
            // "fileNameEdit" is the object name of the name field in Qt's own file dialog. A
            // native dialog of the platform has no such child, so the test needs the Qt one.
            auto *edit = modal->findChild<QLineEdit *>("fileNameEdit");
            QVERIFY(edit);
            edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
        });
    };
    auto came = typeInto(path);
    w.child<QAction>("importAction")->trigger();
    QVERIFY(*came);
    QCOMPARE(w.names(), (QStringList{"Иван", "A"}));
    // The next use offers the same file, in its folder.
    QCOMPARE(QDir(w.form->OpenDialog2.memory().folder).canonicalPath(),
             QDir(w.dir.path()).canonicalPath());
    QCOMPARE(w.form->OpenDialog2.memory().fileName, QString("phone.vcf"));

    // Export onto the existing file: asked first; "No" keeps the file and the dialog open.
    const QByteArray before = bytesOfFile(path);
    bool stayedOpen = false;
    // Both waits are set before the trigger. The file dialog comes first and is passed over here
    // as it is no message box; the question then opens above it, during the Enter typed below.
    auto question = whenBox(QMessageBox::No);
    came = whenModal([&](QWidget *modal) {
        auto *edit = modal->findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(edit);
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return); // the question comes and goes in here
        stayedOpen = modal->isVisible();
        // "No" left the dialog open, so it has to be closed by hand or the export command would
        // never return.
        modal->close();
    });
    w.child<QAction>("exportAction")->trigger();
    QVERIFY(*came);
    QVERIFY(question->came);
    QVERIFY(question->text.contains("phone.vcf"));
    QVERIFY(stayedOpen);
    QCOMPARE(bytesOfFile(path), before);
    // The abandoned export leaves the status line alone: it still tells of the import.
    QCOMPARE(w.status(), QString("Импортировано записей: 1"));
    // "Yes" replaces it.
    came = typeInto("phone");
    // This time just "phone" is typed. The dialog adds its default suffix and looks in its
    // starting folder, so the question is about the same phone.vcf.
    question = whenBox(QMessageBox::Yes);
    w.child<QAction>("exportAction")->trigger();
    QVERIFY(question->came);
    // No filter was picked, so the preselected 3.0 applies. The book now holds Иван and A, hence
    // two cards.
    QCOMPARE(bytesOfFile(path), vcard::toBytes(w.state().book, vcard::Version::V30));
    QCOMPARE(w.status(), QString("Экспортировано карточек: 2"));
}

QTEST_MAIN(VCardCommandsTest)
#include "tst_vcardcommands.moc"
