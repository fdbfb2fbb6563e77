// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/recordlistview.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace formtest;
using forms::RecordListView;

namespace {

/// Types a record into the fields key by key and presses Enter in the number field.
void typeRecord(Window &w, const QString &name, const QString &number, const QString &comment = {})
{
    auto *edit1 = w.child<QLineEdit>("Edit1");
    auto *edit2 = w.child<QLineEdit>("Edit2");
    auto *edit3 = w.child<QLineEdit>("Edit3");
    // The fields are reached by object name and filled like a user would, so the window's own
    // handlers run instead of the book being changed directly.
    edit1->setFocus();
    typeText(edit1, name);
    typeText(edit2, number);
    typeText(edit3, comment);
    // Enter comes last and goes to Edit2, not to Edit3 where the typing ended. By then all three
    // texts are in place; pressed earlier, it would act on a half-filled record.
    QTest::keyClick(edit2, Qt::Key_Return);
}

void clickRow(RecordListView *list, int row)
{
    // The click goes to the viewport, as an item view gets its mouse events there and visualRect()
    // answers in viewport coordinates. The row must exist and be in view.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(row, 0)).center());
}

QByteArray fileBytes(const QString &path)
{
    // A file that can't be opened gives a marker text, so a missing file never compares equal to
    // one that is there but empty.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

} // namespace

// Tests undo and redo through the window: keys, clicks and menu actions go in, and names, status
// text and enabled states are read back. Each test builds its own Window, so its history starts
// empty and no test relies on another having run.
class UndoWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menuFollowsTheHistory();
    void shortcutsWorkFromEveryField_data();
    void shortcutsWorkFromEveryField();
    void undoOfNewGivesBackTheFile();
    void deleteKeyInTheLists_data();
    void deleteKeyInTheLists();
    void typingIsKeptWhenNothingIsAdded();
    void sortFromTheMenu();
};

void UndoWindowTest::menuFollowsTheHistory()
{
    Window w;
    auto *undo = w.child<QAction>("undoAction");
    auto *redo = w.child<QAction>("redoAction");
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    // The list is compared with its order: Ctrl+Shift+Z has to come first, as a QAction's first
    // shortcut is its primary one.
    QCOMPARE(redo->shortcuts(),
             (QList<QKeySequence>{QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")}));
    typeRecord(w, "Иван", "1");
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    // One step is walked back and forth. With a single record in the history, undo empties the
    // book and turns itself off while redo turns on; the redo then swaps them again.
    undo->trigger();
    QCOMPARE(w.names(), QStringList());
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());
    QCOMPARE(w.status(), QString("Отменено: добавление записи"));
    redo->trigger();
    QCOMPARE(w.names(), QStringList{"Иван"});
    QCOMPARE(w.status(), QString("Повторено: добавление записи"));
    QVERIFY(!redo->isEnabled());
}

void UndoWindowTest::shortcutsWorkFromEveryField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QKeySequence>("redoKeys");
    // Five widgets times two redo shortcuts give ten rows. The third list, ListBox3, is left out
    // here and is looked at only for its selection.
    for (const char *field : {"Edit1", "Edit2", "Edit3", "ListBox1", "ListBox2"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, Ctrl+Shift+Z").arg(field)))
            << field << QKeySequence("Ctrl+Shift+Z");
        QTest::newRow(qPrintable(QStringLiteral("%1, Ctrl+Y").arg(field)))
            << field << QKeySequence("Ctrl+Y");
    }
}

void UndoWindowTest::shortcutsWorkFromEveryField()
{
    QFETCH(QString, field);
    QFETCH(QKeySequence, redoKeys);
    Window w;
    typeRecord(w, "Анна", "2");
    typeRecord(w, "Иван", "1");
    auto *target = w.child<QWidget>(field.toLatin1().constData());
    target->setFocus();
    // The target may be a line edit or a list. For a list the cast gives null, and the steps about
    // the field's own text are skipped.
    auto *edit = qobject_cast<QLineEdit *>(target);
    if (edit)
        typeText(edit, "Пё"); // the field's own typing: Ctrl+Z must not take only this back
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    // One Ctrl+Z takes back the whole last record: of Анна and Иван only Анна is left.
    QCOMPARE(w.names(), QStringList{"Анна"});
    QCOMPARE(w.status(), QString("Отменено: добавление записи"));
    if (edit)
        QCOMPARE(edit->text(), QString()); // the fields are emptied by an undo
    // keyClick() wants the key and its modifiers apart. Element 0 is enough because both sequences
    // in the data hold a single combination.
    const QKeyCombination redo = redoKeys[0];
    QTest::keyClick(target, redo.key(), redo.keyboardModifiers());
    QCOMPARE(w.names(), (QStringList{"Анна", "Иван"}));
    QCOMPARE(w.status(), QString("Повторено: добавление записи"));
    // The redone record is selected and in line in all three lists.
    for (const char *list : {"ListBox1", "ListBox2", "ListBox3"})
        QCOMPARE(w.child<RecordListView>(list)->recordList()->itemIndex(), 1);
}

void UndoWindowTest::undoOfNewGivesBackTheFile()
{
    Window w;
    const QString path = w.dir.filePath("book.tlx");
    // The chooser answers instead of a file dialog and gives the same path each time. It holds
    // path by reference, so it may be called only while this function runs.
    w.form->setFileChooser([&](QFileDialog &) { return path; });
    typeRecord(w, "Иван", "1");
    w.child<QAction>("N4")->trigger(); // Сохранить как
    auto *save = w.child<QAction>("N3");
    QVERIFY(save->isEnabled());
    QTest::keyClick(w.child<QLineEdit>("Edit1"), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(w.names(), QStringList());
    // Save follows the book's file through the history: on after "save as", off once the book is
    // cleared, and on again when the clearing is undone.
    QVERIFY(!save->isEnabled());
    QTest::keyClick(w.child<QLineEdit>("Edit1"), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.names(), QStringList{"Иван"});
    QCOMPARE(w.status(), QString("Отменено: очистка книги"));
    QVERIFY(save->isEnabled());
    typeRecord(w, "Пётр", "2");
    QTest::keyClick(w.child<QLineEdit>("Edit1"), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.status(), QString("База сохранена"));
    // A record is three lines, name, number and comment, each ended by CR LF. An empty comment
    // still takes its line, so Иван with number 1 gives "Иван", "1" and a bare CR LF.
    QCOMPARE(fileBytes(path), cp("Иван\r\n1\r\n\r\nПётр\r\n2\r\n\r\n"));
}

void UndoWindowTest::deleteKeyInTheLists_data()
{
    QTest::addColumn<QString>("list");
    QTest::newRow("names") << "ListBox1";
    QTest::newRow("numbers") << "ListBox2";
}

void UndoWindowTest::deleteKeyInTheLists()
{
    QFETCH(QString, list);
    Window w;
    typeRecord(w, "Анна", "1");
    typeRecord(w, "Иван", "2");
    auto *view = w.child<RecordListView>(list.toLatin1().constData());
    view->setFocus();
    // Before a pick "Удалить" is disabled, and so is the key.
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(w.names(), (QStringList{"Анна", "Иван"}));
    clickRow(view, 0);
    QVERIFY(w.child<QPushButton>("BitBtn2")->isEnabled());
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(w.names(), QStringList{"Иван"});
    QCOMPARE(w.status(), QString("Запись удалена"));
    QVERIFY(!w.child<QPushButton>("BitBtn2")->isEnabled());
    // The key goes to the same list that took Delete, so the undo has to work there without the
    // focus being moved first.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(w.names(), (QStringList{"Анна", "Иван"}));
    QCOMPARE(view->recordList()->itemIndex(), 0); // the record is back and selected
}

void UndoWindowTest::typingIsKeptWhenNothingIsAdded()
{
    Window w;
    auto *edit1 = w.child<QLineEdit>("Edit1");
    auto *edit2 = w.child<QLineEdit>("Edit2");
    auto *edit3 = w.child<QLineEdit>("Edit3");
    edit1->setFocus();
    typeText(edit1, "Иванов Иван");
    typeText(edit3, "брат");
    QTest::keyClick(edit3, Qt::Key_Return); // the number was forgotten
    QCOMPARE(w.names(), QStringList());
    QCOMPARE(edit1->text(), QString("Иванов Иван"));
    QCOMPARE(edit3->text(), QString("брат"));
    // The refused Enter moves the focus to the empty number field and leaves the other texts
    // alone. Only the successful add further down empties them.
    QVERIFY(edit2->hasFocus());
    typeText(edit2, "+7-1");
    QTest::keyClick(edit2, Qt::Key_Return);
    QCOMPARE(w.names(), QStringList{"Иванов Иван"});
    QCOMPARE(w.state().book.comments.item(0), cp("брат"));
    QCOMPARE(edit1->text(), QString());
}

void UndoWindowTest::sortFromTheMenu()
{
    Window w;
    // These names tell an alphabetical sort from one by character codes. By Unicode values
    // capitals come before small letters, which would give Борис, Яна, еж, ёж; here Яна must be
    // last and еж must stand before ёж.
    for (const char *name : {"Яна", "ёж", "Борис", "еж"})
        typeRecord(w, QString::fromUtf8(name), "1");
    w.child<QAction>("sortAction")->trigger();
    QCOMPARE(w.names(), (QStringList{"Борис", "еж", "ёж", "Яна"}));
    QCOMPARE(w.status(), QString("Книга упорядочена"));
    // No row stays selected after a sort, hence -1.
    QCOMPARE(w.child<RecordListView>("ListBox1")->recordList()->itemIndex(), -1);
    w.child<QAction>("undoAction")->trigger();
    // Undo brings back the order of entry, which could not be worked out from the sorted names.
    QCOMPARE(w.names(), (QStringList{"Яна", "ёж", "Борис", "еж"}));
    QCOMPARE(w.status(), QString("Отменено: сортировка"));
}

QTEST_MAIN(UndoWindowTest)
#include "tst_undo.moc"
