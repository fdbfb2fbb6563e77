// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/recordlistview.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QWheelEvent>

using forms::RecordListView;
using formtest::cp;
using formtest::whenModal;
using formtest::Window;

namespace {

// Clicks the centre of the row's first cell. visualRect() is in viewport coordinates, so the click
// goes to the viewport and not to the list itself. The row must be scrolled into view, or the
// point falls outside the viewport.
void clickRow(RecordListView *list, int row)
{
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

} // namespace

// Every test builds its own Window, so none depends on records left by another. A slot ending in
// _data fills a table, and Qt Test runs the slot of the same name once for each row, again with a
// new Window.
class MainWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsAsDesigned();
    void controlsStandWhereDesigned_data();
    void controlsStandWhereDesigned();
    void menuAsDesigned_data();
    void menuAsDesigned();
    void typedRecordIsAddedWithEnter();
    void numberFieldTakesOnlyNumberCharacters_data();
    void numberFieldTakesOnlyNumberCharacters();
    void foreignCharactersNeverEnterAField();
    void clickPicksARow();
    void keyboardMovesThePick();
    void longTextsStayWholeInTheFields();
    void fullStopInAListDeletes_data();
    void fullStopInAListDeletes();
    void commandSelectionDoesNotPick();
    void ctrlNEmptiesTheBook();
    void tabOrder();
    void failureShowsTheErrorBox();
    void disabledSaveShortcutDoesNothing();
    void columnsScrollTogether_data();
    void columnsScrollTogether();
    void alignedLastRowStaysInLine();
    void countBoxShowsTheCount();
};

void MainWindowTest::startsAsDesigned()
{
    Window w;
    QCOMPARE(w.form->windowTitle(), QString("Teloria 1.0"));
    QCOMPARE(w.status(), QString("Программа запущена"));
    QVERIFY(!w.child<QPushButton>("BitBtn2")->isEnabled());
    QVERIFY(!w.child<QAction>("N3")->isEnabled());
    QVERIFY(!w.child<RecordListView>("ListBox3")->isEnabled());
    for (const char *e : {"Edit1", "Edit2", "Edit3"})
        QVERIFY(w.child<QLineEdit>(e)->text().isEmpty());
    QCOMPARE(w.state().book.count(), 0);
    // Fixed size: the client area below the menu bar is 482 × 160.
    QCOMPARE(w.form->minimumSize(), w.form->maximumSize());
    // The menu bar's height depends on style and font, so it is subtracted instead of being part
    // of a fixed total.
    QCOMPARE(w.form->height() - w.form->menuBar()->height(), 160);
    QCOMPARE(w.form->width(), 482);
    QCOMPARE(w.child<QStatusBar>("StatusBar1")->geometry(),
             QRect(0, w.form->height() - 19, 482, 19));
    QCOMPARE(w.child<QLabel>("StatusPanel")->width(), 300);
    QVERIFY(!(w.form->windowFlags() & Qt::WindowMaximizeButtonHint));
    // A line longer than the panel (a big sync's counts) is shown whole on the bar; a short
    // one gives the panel its width back.
    auto *panel = w.child<QLabel>("StatusPanel");
    const QString longLine =
        QStringLiteral("Синхронизировано: получено 10000, отправлено 10000, удалено 10000");
    // Set directly on the state, so that the panel is tested without a real sync.
    w.state().setStatusText(longLine);
    // Guards the premise: if the line fitted in 300 pixels with the current font, the next check
    // would prove nothing about growing.
    QVERIFY(panel->fontMetrics().horizontalAdvance(longLine) > 300);
    QVERIFY2(panel->contentsRect().width() >= panel->fontMetrics().horizontalAdvance(longLine),
             qPrintable(QString::number(panel->width())));
    // QRect::right() is left + width - 1, so the window's last pixel column is 481. The bound lets
    // the panel reach at most column 485, a few pixels past the edge.
    QVERIFY(panel->geometry().right() < 482 + 4);
    w.state().setStatusText(QStringLiteral("Запись добавлена"));
    // The width must not stay at what the long line needed.
    QCOMPARE(panel->width(), 300);
}

void MainWindowTest::controlsStandWhereDesigned_data()
{
    // The meaning of the text column depends on the kind of control: the shown text for labels and
    // buttons, the tooltip for edit fields. For the lists it is unused, and only their geometry is
    // checked.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // The splitter is 8 pixels wider than the 482 pixel window, and this is the expected geometry.
    QTest::newRow("Splitter1") << "Splitter1" << QRect(0, 0, 490, 1) << "";
    QTest::newRow("Label1") << "Label1" << QRect(136, 8, 22, 13) << "Имя";
    QTest::newRow("Label2") << "Label2" << QRect(264, 8, 34, 13) << "Номер";
    QTest::newRow("Label3") << "Label3" << QRect(368, 8, 70, 13) << "Комментарий";
    QTest::newRow("Edit1") << "Edit1" << QRect(0, 8, 129, 21) << "Имя";
    QTest::newRow("Edit2") << "Edit2" << QRect(0, 32, 129, 21) << "Номер";
    QTest::newRow("Edit3") << "Edit3" << QRect(0, 56, 129, 21) << "Комментарий";
    // Neighbouring lists overlap by one pixel column: 136 + 129 = 265 while ListBox2 starts at
    // 264, and 264 + 105 = 369 while ListBox3 starts at 368. The last one ends at 481, inside the
    // window.
    QTest::newRow("ListBox1") << "ListBox1" << QRect(136, 24, 129, 105) << "";
    QTest::newRow("ListBox2") << "ListBox2" << QRect(264, 24, 105, 105) << "";
    QTest::newRow("ListBox3") << "ListBox3" << QRect(368, 24, 113, 105) << "";
    // The buttons overlap by one pixel row in the same way: 80 + 25 = 105, and BitBtn2 starts at
    // 104.
    QTest::newRow("BitBtn1") << "BitBtn1" << QRect(0, 80, 130, 25) << "Добавить";
    QTest::newRow("BitBtn2") << "BitBtn2" << QRect(0, 104, 130, 25) << "Удалить";
}

void MainWindowTest::controlsStandWhereDesigned()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    Window w;
    QWidget *control = w.form->findChild<QWidget *>(name);
    // Stops the test here on a misspelt name, before the pointer is used.
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(label->text(), text);
        // The text must fit the label's designed width.
        QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= geometry.width(),
                 qPrintable(name));
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        QCOMPARE(edit->toolTip(), text);
    } else if (auto *button = qobject_cast<QPushButton *>(control)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->icon().isNull());
        // A default button would be pressed by Enter from elsewhere in a dialog, whereas here
        // Enter in a field has a meaning of its own.
        QVERIFY(!button->isDefault());
    }
}

void MainWindowTest::menuAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("N2") << "N2"
                        << "Файл"
                        << "Новый" << QKeySequence("Ctrl+N");
    QTest::newRow("N3") << "N3"
                        << "Файл"
                        << "Сохранить" << QKeySequence("Ctrl+S");
    // An empty key sequence means that the item must have no shortcut at all, so one added by
    // mistake fails the row.
    QTest::newRow("N4") << "N4"
                        << "Файл"
                        << "Сохранить как" << QKeySequence();
    QTest::newRow("N5") << "N5"
                        << "Файл"
                        << "Загрузить" << QKeySequence("Ctrl+O");
    QTest::newRow("N6") << "N6"
                        << "Файл"
                        << "Выход" << QKeySequence("Ctrl+Q");
    QTest::newRow("N8") << "N8"
                        << "Поиск"
                        << "По имени" << QKeySequence("Ctrl+F");
    QTest::newRow("N9") << "N9"
                        << "Поиск"
                        << "По телефону" << QKeySequence("Ctrl+Alt+F");
    QTest::newRow("undoAction") << "undoAction"
                                << "Правка"
                                << "Отменить" << QKeySequence("Ctrl+Z");
    QTest::newRow("redoAction") << "redoAction"
                                << "Правка"
                                << "Повторить" << QKeySequence("Ctrl+Shift+Z");
    QTest::newRow("N13") << "N13"
                         << "Сервис"
                         << "Емкость" << QKeySequence();
    QTest::newRow("sortAction") << "sortAction"
                                << "Сервис"
                                << "Упорядочить по имени" << QKeySequence();
    QTest::newRow("N11") << "N11"
                         << "Помощь"
                         << "О программе" << QKeySequence("F1");
    QTest::newRow("N14") << "N14"
                         << "Помощь"
                         << "Подробнее" << QKeySequence("Ctrl+F1");
}

void MainWindowTest::menuAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QString, menu);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);
    Window w;
    const QList<QAction *> top = w.form->menuBar()->actions();
    QStringList topCaptions;
    for (QAction *a : top)
        topCaptions << a->text();
    QCOMPARE(topCaptions, (QStringList{"Файл", "Правка", "Поиск", "Сервис", "Помощь"}));
    // The temporary byte array lives until the end of this statement, long enough for the lookup
    // by name.
    QAction *item = w.child<QAction>(name.toLatin1().constData());
    QVERIFY(item);
    QCOMPARE(item->text(), caption);
    QCOMPARE(item->shortcut(), shortcut);
    // An action can be attached to several objects, for example to a menu and to a window. The
    // item passes if at least one of them is a menu with the expected title; other objects give a
    // null cast and are passed over.
    const QList<QObject *> owners = item->associatedObjects();
    QVERIFY(std::any_of(owners.begin(), owners.end(), [&](QObject *o) {
        auto *m = qobject_cast<QMenu *>(o);
        return m && m->title() == menu;
    }));
}

void MainWindowTest::typedRecordIsAddedWithEnter()
{
    Window w;
    auto *edit1 = w.child<QLineEdit>("Edit1");
    auto *edit2 = w.child<QLineEdit>("Edit2");
    auto *edit3 = w.child<QLineEdit>("Edit3");
    formtest::typeText(edit1, "Иван");
    formtest::typeText(edit2, "+7-912");
    formtest::typeText(edit3, "друг");
    // Enter is pressed in the number field although the comment was typed last: the record is
    // built from all three fields, whichever of the two fields gets the key.
    QTest::keyClick(edit2, Qt::Key_Return);
    QCOMPARE(w.names(), QStringList{"Иван"});
    // The book holds its texts in the form that cp() produces, so expected texts are converted
    // before they are compared.
    QCOMPARE(w.state().book.numbers.item(0), cp("+7-912"));
    QCOMPARE(w.state().book.comments.item(0), cp("друг"));
    QCOMPARE(w.status(), QString("Запись добавлена"));
    QVERIFY(edit1->text().isEmpty() && edit2->text().isEmpty() && edit3->text().isEmpty());
    // After adding, the focus is back in the name field, ready for the next record.
    QCOMPARE(QApplication::focusWidget(), edit1);
    // With nothing selected, value(0) gives an invalid index whose row is -1, so the comparison
    // fails cleanly instead of reading past an empty list.
    QCOMPARE(
        w.child<RecordListView>("ListBox3")->selectionModel()->selectedIndexes().value(0).row(), 0);

    // Enter in the comment field adds too; Enter in the name field does nothing.
    formtest::typeText(edit1, "Пётр");
    formtest::typeText(edit2, "112");
    QTest::keyClick(edit1, Qt::Key_Return);
    // Still one record: Enter in the name field must not add, even with name and number both
    // filled in.
    QCOMPARE(w.state().book.count(), 1);
    QTest::keyClick(edit3, Qt::Key_Return);
    QCOMPARE(w.names(), (QStringList{"Иван", "Пётр"}));
}

// Each row gives what is typed and what must remain. Refused characters are dropped one by one and
// the rest is kept, so "8 (912)" loses the space and both parentheses and leaves "8912".
void MainWindowTest::numberFieldTakesOnlyNumberCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole number") << "+7-912"
                                  << "+7-912";
    QTest::newRow("letter") << "1a2"
                            << "12";
    QTest::newRow("space and parentheses") << "8 (912)"
                                           << "8912";
    QTest::newRow("cyrillic") << "тел"
                              << "";
}

void MainWindowTest::numberFieldTakesOnlyNumberCharacters()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Window w;
    auto *edit2 = w.child<QLineEdit>("Edit2");
    formtest::typeText(edit2, typed);
    QCOMPARE(edit2->text(), shown);
    QTest::keyClick(edit2, Qt::Key_Backspace); // backspace works as usual
    // "12" must become "1". For the row where nothing was accepted the field is already empty, and
    // chopped(1) on an empty string is not allowed, hence the 0.
    QCOMPARE(edit2->text(), shown.chopped(shown.isEmpty() ? 0 : 1));
}

void MainWindowTest::foreignCharactersNeverEnterAField()
{
    Window w;
    auto *edit1 = w.child<QLineEdit>("Edit1");
    // The Greek letter is dropped while the euro sign stays, so the filter is not a plain ASCII
    // check.
    formtest::typeText(edit1, "Aλb€");
    QCOMPARE(edit1->text(), QString("Ab€"));
    // Pasting goes round the key presses, so it is tested separately. The line break \r\n must
    // turn into a single space, and the Chinese character and the control character 0x1a must
    // vanish, which leaves "Пётр 1" after the typed "Ab€".
    QApplication::clipboard()->setText("Пётр\r\n漢1\x1a");
    // Some platforms do not hand back what was put on the clipboard. Only the paste part is
    // skipped then, since the typing check has already run.
    if (QApplication::clipboard()->text() != QString("Пётр\r\n漢1\x1a"))
        QSKIP("no clipboard on this platform");
    edit1->paste();
    QCOMPARE(edit1->text(), QString("Ab€Пётр 1"));
    // The state must follow the field after a paste as well, not only after typing.
    QCOMPARE(w.state().entryText(MainState::Field::Name), cp("Ab€Пётр 1"));
}

// A click in either enabled list picks the whole record: it fills all three fields, enables
// BitBtn2 and moves the index of the other columns along. Rows count from 0, so row 1 is the
// second record.
void MainWindowTest::clickPicksARow()
{
    Window w;
    w.addRecord("Иван", "+7-111", "друг");
    w.addRecord("Пётр", "112", "работа");
    auto *list1 = w.child<RecordListView>("ListBox1");
    auto *list2 = w.child<RecordListView>("ListBox2");
    clickRow(list1, 1);
    QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QString("Пётр"));
    QCOMPARE(w.child<QLineEdit>("Edit2")->text(), QString("112"));
    QCOMPARE(w.child<QLineEdit>("Edit3")->text(), QString("работа"));
    QVERIFY(w.child<QPushButton>("BitBtn2")->isEnabled());
    // The picked record is kept both in RecordIndex and as the item index of the columns, and
    // these have to agree.
    QCOMPARE(w.state().book.RecordIndex, 1);
    QCOMPARE(w.state().book.comments.itemIndex(), 1);
    clickRow(list2, 0);
    QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QString("Иван"));
    QCOMPARE(w.state().book.names.itemIndex(), 0);
    // Change the picked record: a new number and Enter.
    auto *edit2 = w.child<QLineEdit>("Edit2");
    edit2->clear();
    formtest::typeText(edit2, "+7-000");
    // With a record picked, Enter writes the fields back into it instead of adding a new one. That
    // is why the count below is still 2.
    QTest::keyClick(edit2, Qt::Key_Return);
    QCOMPARE(w.state().book.numbers.item(0), cp("+7-000"));
    QCOMPARE(w.status(), QString("Запись изменена"));
    QCOMPARE(w.state().book.count(), 2);
    // A second Enter at once leaves the record as it is.
    QTest::keyClick(edit2, Qt::Key_Return);
    QCOMPARE(w.state().book.names.item(0), cp("Иван"));
    QCOMPARE(w.state().book.numbers.item(0), cp("+7-000"));
}

// Moving with the keys must pick just as a click does. The first click gives the list a current
// row to move from: Down goes from 0 to 1, and End jumps to the last row, 2.
void MainWindowTest::keyboardMovesThePick()
{
    Window w;
    for (const char *n : {"a", "b", "c"})
        w.addRecord(n, "1");
    auto *list1 = w.child<RecordListView>("ListBox1");
    clickRow(list1, 0);
    QTest::keyClick(list1, Qt::Key_Down);
    QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QString("b"));
    QCOMPARE(w.state().book.numbers.itemIndex(), 1);
    QTest::keyClick(list1, Qt::Key_End);
    QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QString("c"));
}

void MainWindowTest::longTextsStayWholeInTheFields()
{
    Window w;
    // QLineEdit cuts texts at 32767 characters unless told otherwise. A name of 40000 would lose
    // its end in a field left at that limit, and saving would then shorten the stored record.
    const QString longName(40000, QLatin1Char('n'));
    w.addRecord(longName, "1");
    clickRow(w.child<RecordListView>("ListBox1"), 0);
    QCOMPARE(w.child<QLineEdit>("Edit1")->text().size(), longName.size());
    // Puts the cursor behind the last character, so that the "x" is appended and the expected
    // result is simply longName + "x".
    QTest::keyClick(w.child<QLineEdit>("Edit1"), Qt::Key_End);
    formtest::typeText(w.child<QLineEdit>("Edit1"), "x");
    // The record is still picked, so the button changes it in place and item 0 holds the longer
    // name.
    w.child<QPushButton>("BitBtn1")->click();
    QCOMPARE(w.state().book.names.item(0), cp(longName + "x"));
}

// Row 1 is "b", so deleting the picked record leaves "a" and "c". Without a pick the key must
// leave all three names alone.
void MainWindowTest::fullStopInAListDeletes_data()
{
    QTest::addColumn<bool>("picked");
    QTest::addColumn<QStringList>("namesAfter");
    QTest::newRow("after a pick") << true << QStringList{"a", "c"};
    QTest::newRow("while Delete is disabled") << false << QStringList{"a", "b", "c"};
}

void MainWindowTest::fullStopInAListDeletes()
{
    QFETCH(bool, picked);
    QFETCH(QStringList, namesAfter);
    Window w;
    for (const char *n : {"a", "b", "c"})
        w.addRecord(n, "1");
    auto *list2 = w.child<RecordListView>("ListBox2");
    // Focus alone is not a pick, so without the click below the list gets the key while Delete is
    // still disabled.
    list2->setFocus();
    if (picked)
        clickRow(list2, 1);
    QTest::keyClick(list2, '.');
    QCOMPARE(w.names(), namesAfter);
    // In the second case the status line still shows the message of the last addRecord(), which
    // proves that the key did nothing.
    QCOMPARE(w.status(), QString(picked ? "Запись удалена" : "Запись добавлена"));
    // Holds in both cases: without a pick the button was never enabled, and after a deletion
    // nothing is picked any more.
    QVERIFY(!w.child<QPushButton>("BitBtn2")->isEnabled());
}

void MainWindowTest::commandSelectionDoesNotPick()
{
    Window w;
    w.addRecord("Иван", "1");
    w.addRecord("Пётр", "2");
    // Lower case "пё" has to find "Пётр" in row 1, so the search ignores case for Cyrillic letters
    // too.
    w.state().search(MainState::SearchedList::Names, cp("пё"));
    QCOMPARE(
        w.child<RecordListView>("ListBox1")->selectionModel()->selectedIndexes().value(0).row(), 1);
    // The search selects the row in the list, but only the user's own click or key fills the
    // fields and enables deletion. Otherwise a search would overwrite what is being typed.
    QVERIFY(w.child<QLineEdit>("Edit1")->text().isEmpty());
    QVERIFY(!w.child<QPushButton>("BitBtn2")->isEnabled());
}

void MainWindowTest::ctrlNEmptiesTheBook()
{
    Window w;
    w.addRecord("Иван", "1");
    // Leaves something half typed, to prove that the command clears the fields as well as the
    // records.
    formtest::typeText(w.child<QLineEdit>("Edit3"), "typed");
    QTest::keyClick(w.form.get(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(w.state().book.count(), 0);
    // The list's model is checked apart from the book, since a view that missed the change would
    // go on showing the old row.
    QCOMPARE(w.child<RecordListView>("ListBox1")->model()->rowCount(), 0);
    QVERIFY(w.child<QLineEdit>("Edit3")->text().isEmpty());
    QCOMPARE(w.status(), QString("База обнулена"));
}

void MainWindowTest::tabOrder()
{
    Window w;
    w.addRecord("Иван", "1");
    clickRow(w.child<RecordListView>("ListBox1"), 0); // enables Удалить
    w.child<QLineEdit>("Edit1")->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    // Seven Tabs from Edit1 pass six other controls and come back to the start, which gives eight
    // names. ListBox3 is missing from the ring because it is disabled, and BitBtn2 would be
    // missing too without the pick made above.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"Edit1", "Edit2", "Edit3", "ListBox1", "ListBox2", "BitBtn1",
                                 "BitBtn2", "Edit1"}));
    // Enter presses a focused button.
    w.child<QPushButton>("BitBtn2")->setFocus();
    QTest::keyClick(w.child<QPushButton>("BitBtn2"), Qt::Key_Return);
    // The record picked at the start is still the picked one, so the button deletes it and the
    // book is empty.
    QCOMPARE(w.state().book.count(), 0);
}

void MainWindowTest::failureShowsTheErrorBox()
{
    Window w;
    // The chooser answers at once with a path in the window's own folder where no file exists, so
    // loading has to fail without any user input.
    w.form->setFileChooser([&](QFileDialog &) { return w.dir.filePath("missing.tlx"); });
    QString title, text;
    // Starts at a value other than the expected Critical, so the check below fails if the callback
    // met something that is not a message box.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    auto came = whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
        }
        modal->close();
    });
    w.child<QAction>("N5")->trigger();
    QVERIFY(*came);
    // The title is the program file's name: this test's own here.
    QCOMPARE(title, QString("Tst_un_teloria"));
    QCOMPARE(text, QString("File not found."));
    QCOMPARE(icon, QMessageBox::Critical);
    // Save is disabled at the start; here it must be enabled even though the load failed.
    QVERIFY(w.child<QAction>("N3")->isEnabled());
    QCOMPARE(w.status(), QString("Загрузка не выполнена"));
    // The window goes on working.
    w.addRecord("Иван", "1");
    QCOMPARE(w.status(), QString("Запись добавлена"));
}

void MainWindowTest::disabledSaveShortcutDoesNothing()
{
    Window w;
    w.addRecord("Иван", "1");
    // Closes a box if one does appear, so a failing test reports through *came instead of hanging
    // on the open window.
    auto came = whenModal([](QWidget *modal) { modal->close(); });
    // Save is still disabled in a new window, since adding a record does not enable it. Its
    // shortcut must then do nothing, without falling back to asking for a file name.
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    // Whatever the key set going has run by the time a marker posted behind it comes round.
    QVERIFY(formtest::handlePostedEvents());
    QVERIFY(!*came);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(w.status(), QString("Запись добавлена"));
    // Hidden files are listed too, so a temporary file with a leading dot would also be noticed.
    QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void MainWindowTest::columnsScrollTogether_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("how");
    // Two lists by four ways of scrolling make eight rows, named for example "ListBox1 Page Down".
    // The row added after the loop is the ninth.
    for (const char *list : {"ListBox1", "ListBox2"}) {
        for (const char *how : {"wheel", "bar", "Page Down", "End"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(list, how))) << list << how;
    }
    // The comments list takes no input, but its scroll bar still moves.
    QTest::newRow("ListBox3 bar") << "ListBox3"
                                  << "bar";
}

void MainWindowTest::columnsScrollTogether()
{
    QFETCH(QString, list);
    QFETCH(QString, how);
    Window w;
    // A list is 105 pixels high and a row 13, so at most 8 of the 50 rows fit and there is plenty
    // to scroll.
    for (int i = 0; i < 50; ++i)
        w.addRecord(QString("name %1").arg(i), QString::number(i));
    auto *scrolled = w.child<RecordListView>(list.toLatin1().constData());
    // Adding records may have moved the lists, so all are brought back to the top first. The next
    // line makes sure of it, because the later check for top > 0 needs a start at 0.
    w.state().book.AlignLists(0);
    QCOMPARE(scrolled->firstVisibleRow(), 0);
    if (how == "wheel") {
        const QPoint at = scrolled->viewport()->rect().center();
        // An angle delta of -120 is one notch of an ordinary wheel turned towards the user, which
        // scrolls down. The event is sent to the viewport, where a real wheel event arrives.
        QWheelEvent wheel(at, scrolled->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scrolled->viewport(), &wheel);
    } else if (how == "bar") {
        scrolled->verticalScrollBar()->setValue(20);
    } else {
        scrolled->setFocus();
        QTest::keyClick(scrolled, how == "End" ? Qt::Key_End : Qt::Key_PageDown);
    }
    // How far each way of scrolling goes depends on style and settings, so no fixed row is
    // expected. The list must have moved at all, and the others must stand at the same row.
    const int top = scrolled->firstVisibleRow();
    QVERIFY2(top > 0, "the list did not scroll");
    for (const char *name : {"ListBox1", "ListBox2", "ListBox3"}) {
        QCOMPARE(w.child<RecordListView>(name)->firstVisibleRow(), top);
        // The record list behind each view keeps a top index of its own, which must follow the
        // view, or the next alignment would start from an old position.
        QCOMPARE(w.child<RecordListView>(name)->recordList()->topIndex(), top);
    }
}

void MainWindowTest::alignedLastRowStaysInLine()
{
    Window w;
    for (int i = 0; i < 50; ++i)
        w.addRecord(QString("name %1").arg(i), QString::number(i));
    // Row 49 is the last of 50 and cannot be scrolled to the top, as no rows follow to fill the
    // space below. The lists have to stop at the same place nevertheless.
    w.state().book.AlignLists(49);
    for (const char *name : {"ListBox1", "ListBox2", "ListBox3"}) {
        auto *list = w.child<RecordListView>(name);
        // The rectangle is in viewport coordinates; contains() below accepts it only if the row is
        // visible in full, not cut off at the bottom.
        const QRect last = list->visualRect(list->model()->index(49, 0));
        QVERIFY2(list->viewport()->rect().contains(last), name); // at the bottom, in view
        QCOMPARE(list->firstVisibleRow(), w.child<RecordListView>("ListBox1")->firstVisibleRow());
        // Equal row heights in all three lists keep the cells of one record on one line.
        QCOMPARE(last.height(), 13);
    }
}

void MainWindowTest::countBoxShowsTheCount()
{
    Window w;
    w.addRecord("Иван", "1");
    w.addRecord("Пётр", "2");
    QString title, text;
    // The expected icon is NoIcon, so the variable starts at Critical; starting at NoIcon would
    // let the check pass without a box having been read.
    QMessageBox::Icon icon = QMessageBox::Critical;
    auto came = whenModal([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
        }
        modal->close();
    });
    w.child<QAction>("N13")->trigger();
    QVERIFY(*came);
    QCOMPARE(text, QString("Записей в телефонной книге: 2"));
    QCOMPARE(title, QString("Tst_un_teloria"));
    QCOMPARE(icon, QMessageBox::NoIcon);
}

QTEST_MAIN(MainWindowTest)
#include "tst_un_teloria.moc"
