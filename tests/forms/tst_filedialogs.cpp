// SPDX-License-Identifier: GPL-3.0-or-later
// The real file dialogs of "Загрузить" and "Сохранить как", driven with key presses that go
// where a keyboard's would: to the window that has the keyboard, and to a popup while one
// is open.

#include "forms/privatesettings.h"
#include "tests/forms/formtest.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using formtest::bytesOfFile;
using formtest::cp;
using formtest::whenModal;
using formtest::Window;

namespace {

enum class Close
{
    Enter,
    AcceptButton,
    Escape,
    CancelButton
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

/// The window that receives the keyboard's keys now: an open popup holds the keyboard;
/// when one closes, the window under it has it again (the offscreen platform leaves its
/// focus on the hidden popup).
QWindow *keyboardWindow()
{
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup->windowHandle();
    if (QWindow *focus = QGuiApplication::focusWindow(); focus && focus->isVisible())
        return focus;
    QWidget *active = QApplication::activeWindow();
    return active ? active->windowHandle() : nullptr;
}

/// One key press as the window system delivers it: to the window with the keyboard, where
/// the application hands it to an open popup first.
void press(Qt::Key key, const QString &text = {}, Qt::KeyboardModifiers modifiers = {})
{
    // A real key comes after whatever the window system has queued before it (a window
    // activated, a popup closed); the test's keys are delivered at once, so let those go first.
    QCoreApplication::processEvents();
    QWindow *target = keyboardWindow();
    QVERIFY2(target, "no window has the keyboard");
    QTest::sendKeyEvent(QTest::Press, target, key, text, modifiers);
    QTest::sendKeyEvent(QTest::Release, target, key, text, modifiers);
}

void typeKeys(const QString &text)
{
    for (QChar ch : text)
        press(static_cast<Qt::Key>(ch.toUpper().unicode()), QString(ch));
}

/// A mouse click as the window system delivers it, at @p widget's centre.
void clickOn(QWidget *widget)
{
    QWindow *window = widget->window()->windowHandle();
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
}

QLineEdit *nameField(QWidget *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

/// The name field's completion list, once it has come up for the typed text.
bool waitForCompletion(QLineEdit *field)
{
    QCompleter *completer = field ? field->completer() : nullptr;
    return completer && QTest::qWaitFor([completer] { return completer->popup()->isVisible(); });
}

/// Every window of the program, shown or hidden, but @p main and its own menus.
QStringList otherWindows(QWidget *main)
{
    QStringList out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != main && !(w->parentWidget() && w->parentWidget()->window() == main))
            out << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
    return out;
}

/// Every window of the program that is on screen, but @p main.
QStringList otherVisibleWindows(QWidget *main)
{
    QStringList out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != main && w->isVisible())
            out << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
    return out;
}

struct Seen;
void closeErrorBox(const std::shared_ptr<Seen> &seen);

/// What the user saw in the dialog and did to it.
struct Seen
{
    bool came = false;
    bool completionShown = false;
    QString offered;
    bool offeredSelected = false;
    bool closedByUser = false;
    QString errorBox;
};

/// Answers the next file dialog as a person does: types @p typed into its name field
/// (replacing what is offered when that is selected), waits for the completion list, and
/// closes the dialog the @p how way. A dialog still open after that is rejected, so that a
/// failing check cannot hang the test.
std::shared_ptr<Seen> answerDialog(const QString &typed, Close how)
{
    auto seen = std::make_shared<Seen>();
    whenModal([seen, typed, how](QWidget *modal) {
        seen->came = true;
        QLineEdit *field = nameField(modal);
        if (field) {
            seen->offered = field->text();
            seen->offeredSelected =
                !field->text().isEmpty() && field->selectedText() == field->text();
        }
        if (QTest::qWaitFor([modal] { return keyboardWindow() == modal->windowHandle(); }))
            typeKeys(typed);
        seen->completionShown = waitForCompletion(field);
        auto *buttons = modal->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        switch (how) {
        case Close::Enter:
            press(Qt::Key_Return, QStringLiteral("\r"));
            break;
        case Close::Escape:
            // The first Esc closes the completion list, the next one the dialog.
            for (int i = 0; i < 3 && modal->isVisible(); ++i) {
                press(Qt::Key_Escape, QStringLiteral("\x1b"));
            }
            break;
        case Close::AcceptButton:
            if (buttons)
                clickOn(buttons->buttons().value(0));
            break;
        case Close::CancelButton:
            if (buttons)
                clickOn(buttons->button(QDialogButtonBox::Cancel));
            break;
        }
        if (modal->isVisible() && how == Close::AcceptButton) // the first click closed the list
            clickOn(buttons->buttons().value(0));
        if (modal->isVisible() && how == Close::CancelButton)
            clickOn(buttons->button(QDialogButtonBox::Cancel));
        seen->closedByUser = !modal->isVisible();
        if (!seen->closedByUser)
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        closeErrorBox(seen);
    });
    return seen;
}

/// Closes an error box that the command shows once its dialog has closed, noting its text.
void closeErrorBox(const std::shared_ptr<Seen> &seen)
{
    struct Poll
    {
        std::shared_ptr<Seen> seen;
        int tries = 0;
        void operator()()
        {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen->errorBox = box->text();
                box->close();
                return;
            }
            if (++tries < 50)
                QTimer::singleShot(10, Poll(*this));
        }
    };
    QTimer::singleShot(0, Poll{seen});
}

} // namespace

class FileDialogsTest : public QObject
{
    Q_OBJECT
    // The dialogs read and write Qt's settings: none of the user's.
    forms::PrivateQtSettings m_settings;
private Q_SLOTS:
    void closingGivesTheKeyboardBack_data();
    void closingGivesTheKeyboardBack();
    void offeredNameIsReplacedByTyping_data();
    void offeredNameIsReplacedByTyping();
    void eachDialogKeepsItsFilter();
    void aDialogKindSaysWhatItAsks();
};

void FileDialogsTest::closingGivesTheKeyboardBack_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<Close>("how");
    QTest::addColumn<bool>("done");
    QTest::newRow("load, Enter") << "N5" << Close::Enter << true;
    QTest::newRow("load, open button") << "N5" << Close::AcceptButton << true;
    QTest::newRow("load, Esc") << "N5" << Close::Escape << false;
    QTest::newRow("load, cancel button") << "N5" << Close::CancelButton << false;
    QTest::newRow("save as, Enter") << "N4" << Close::Enter << true;
    QTest::newRow("save as, save button") << "N4" << Close::AcceptButton << true;
    QTest::newRow("save as, Esc") << "N4" << Close::Escape << false;
    QTest::newRow("save as, cancel button") << "N4" << Close::CancelButton << false;
}

void FileDialogsTest::closingGivesTheKeyboardBack()
{
    QFETCH(QString, item);
    QFETCH(Close, how);
    QFETCH(bool, done);
    Window w;
    const QString path = w.dir.filePath("case0.tlx");
    const QByteArray onDisk = cp("Пётр\r\n112\r\nработа\r\n");
    QVERIFY(writeFile(path, onDisk));
    w.addRecord("Иван", "1");
    auto *edit1 = w.child<QLineEdit>("Edit1");
    edit1->setFocus();

    auto seen = answerDialog(path, how);
    w.child<QAction>(item.toLatin1().constData())->trigger();
    QVERIFY(seen->came);
    QVERIFY2(seen->completionShown, "the name field's completion list never came up");
    QVERIFY(seen->closedByUser);
    QCOMPARE(seen->errorBox, QString());

    // The main window has the keyboard: the next keys go to the name field, and nothing
    // but the main window is left on screen.
    typeKeys("Ab");
    QCOMPARE(edit1->text(), QString("Ab"));
    QCOMPARE(keyboardWindow(), w.form->windowHandle());
    QCOMPARE(otherVisibleWindows(w.form.get()), QStringList());
    QTRY_COMPARE(otherWindows(w.form.get()), QStringList()); // the dialog's windows are gone
    press(Qt::Key_Tab);
    typeKeys("5");
    press(Qt::Key_Return, "\r");
    QCOMPARE(w.status(), QString("Запись добавлена"));
    QCOMPARE(w.names().last(), QString("Ab"));

    if (!done) {
        QVERIFY(w.state().BookFileName.isEmpty());
        QCOMPARE(bytesOfFile(path), onDisk);
    } else if (item == "N5") {
        QCOMPARE(w.state().BookFileName, path);
        QCOMPARE(w.names(), (QStringList{"Иван", "Пётр", "Ab"}));
    } else {
        QCOMPARE(w.state().BookFileName, path);
        QCOMPARE(bytesOfFile(path), cp("Иван\r\n1\r\n\r\n"));
    }
}

void FileDialogsTest::offeredNameIsReplacedByTyping_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("load") << "N5";
    QTest::newRow("save as") << "N4";
}

void FileDialogsTest::offeredNameIsReplacedByTyping()
{
    QFETCH(QString, item);
    Window w;
    const QString first = w.dir.filePath("case0.tlx");
    const QString second = w.dir.filePath("case1.tlx");
    QVERIFY(writeFile(first, cp("Пётр\r\n112\r\n\r\n")));
    QVERIFY(writeFile(second, cp("Анна\r\n333\r\n\r\n")));
    w.addRecord("Иван", "1");
    w.child<QLineEdit>("Edit1")->setFocus();
    QAction *action = w.child<QAction>(item.toLatin1().constData());

    auto seen = answerDialog(first, Close::Enter);
    action->trigger();
    QVERIFY(seen->came && seen->closedByUser);
    QCOMPARE(seen->errorBox, QString());
    QCOMPARE(w.state().BookFileName, first);

    // The second time the dialog offers the same file, selected, so typing replaces it.
    seen = answerDialog(second, Close::Enter);
    action->trigger();
    QVERIFY(seen->came && seen->closedByUser);
    QCOMPARE(seen->errorBox, QString());
    QCOMPARE(seen->offered, QString("case0.tlx"));
    QVERIFY(seen->offeredSelected);
    QCOMPARE(w.state().BookFileName, second);
    QCOMPARE(otherVisibleWindows(w.form.get()), QStringList());
    if (item == "N5")
        QCOMPARE(w.names(), (QStringList{"Иван", "Пётр", "Анна"}));
    else
        QCOMPARE(bytesOfFile(second), cp("Иван\r\n1\r\n\r\n"));
}

void FileDialogsTest::eachDialogKeepsItsFilter()
{
    Window w;
    const QString book = w.dir.filePath("book");
    QVERIFY(writeFile(book, cp("Пётр\r\n112\r\n\r\n")));
    // The user chooses "Все файлы" in the open dialog and a file without the suffix.
    w.form->setFileChooser([&](QFileDialog &d) {
        d.selectNameFilter("Все файлы (*)");
        return book;
    });
    w.child<QAction>("N5")->trigger();
    QCOMPARE(w.state().BookFileName, book);
    QStringList offered;
    w.form->setFileChooser([&](QFileDialog &d) {
        offered << d.objectName() + ": " + d.selectedNameFilter() + ", " + nameField(&d)->text();
        return QString();
    });
    w.child<QAction>("N5")->trigger();
    w.child<QAction>("N4")->trigger();
    w.child<QAction>("N5")->trigger(); // a cancel leaves what is offered
    QCOMPARE(offered, (QStringList{"OpenDialog1: Все файлы (*), book",
                                   "SaveDialog1: Файлы Teloria (*.tlx), ",
                                   "OpenDialog1: Все файлы (*), book"}));
}

void FileDialogsTest::aDialogKindSaysWhatItAsks()
{
    // A save dialog that asks before replacing a file and whose file type the caller reads.
    const QString v3 = "vCard 3.0 (*.vcf)";
    const QString v21 = "vCard 2.1 (*.vcf)";
    forms::FileDialog exportDialog(
        {"ExportDialog", QFileDialog::AcceptSave, {v3, v21}, "vcf", true, {}});
    QTemporaryDir dir;
    exportDialog.setFolder(dir.path());
    {
        const std::unique_ptr<QFileDialog> d = exportDialog.make(nullptr);
        QCOMPARE(d->objectName(), QString("ExportDialog"));
        QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(d->defaultSuffix(), QString("vcf"));
        QCOMPARE(d->selectedNameFilter(), v3);
        QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    }
    const QString file = dir.filePath("phones.vcf");
    forms::FileChoice choice = exportDialog.choose(nullptr, [&](QFileDialog &d) {
        d.selectNameFilter(v21);
        return file;
    });
    QVERIFY(choice.chosen());
    QCOMPARE(choice.file, file);
    QCOMPARE(choice.nameFilter, v21);
    QCOMPARE(exportDialog.memory().fileName, QString("phones.vcf"));
    QCOMPARE(exportDialog.memory().nameFilter, v21);
    choice = exportDialog.choose(nullptr, [&](QFileDialog &d) {
        d.selectNameFilter(v3);
        return QString();
    });
    QVERIFY(!choice.chosen());
    QCOMPARE(choice.nameFilter, QString());
    QCOMPARE(exportDialog.make(nullptr)->selectedNameFilter(), v21);

    // An open dialog with its own filters; the book dialogs never ask.
    forms::FileDialog importDialog({"ImportDialog",
                                    QFileDialog::AcceptOpen,
                                    {"Визитные карточки vCard (*.vcf *.vcard)", "Все файлы (*)"},
                                    {},
                                    false,
                                    {}});
    QCOMPARE(importDialog.make(nullptr)->nameFilters().value(0),
             QString("Визитные карточки vCard (*.vcf *.vcard)"));
    Window w;
    QVERIFY(w.form->SaveDialog1.make(nullptr)->testOption(QFileDialog::DontConfirmOverwrite));
}

QTEST_MAIN(FileDialogsTest)
#include "tst_filedialogs.moc"
