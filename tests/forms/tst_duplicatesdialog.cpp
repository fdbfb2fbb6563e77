// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/duplicates.h"
#include "forms/un_teloria.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using formtest::cp;
using formtest::whenModal;
using formtest::Window;

namespace {

// Drives the duplicates window with synthesized keys and checks what it does to the book, to undo
// and to later runs. withDuplicates() arms a modal poll, then triggers the menu action, which
// returns only after the window has closed, so a test's steps run in a callback inside the
// dialog's event loop. enterAnswering() nests the same scheme for the question box opened from
// that window. Small helpers turn the dialog's models and the book into strings, so that states
// can be compared before and after.
void addDoneWhenBook(Window &w)
{
    // These three share one number: the leading 8 and +7 are read as the same prefix and
    // punctuation is ignored. Their names count as one person's, despite the changed order and the
    // short form "Ваня".
    w.addRecord("Иван Петров", "8 (916) 123-45-67", "работа");
    w.addRecord("Петров Иван", "+7-916-123-45-67");
    w.addRecord("Ваня Петров", "89161234567", "дача");
    // The same number under different names: this is the pair that makes the window ask before
    // merging.
    w.addRecord("Мама", "8 (495) 123-45-67");
    w.addRecord("Папа", "+7 495 123-45-67", "дом");
    // This record and the next end in the same seven digits as those above, but one has another
    // area code and the other has none, so neither joins a group.
    w.addRecord("Сосед", "8 (812) 123-45-67");
    w.addRecord("Вахта", "123-45-67");
    w.addRecord("Горячая линия", "8-800-555-35-35");
    w.addRecord("линия горячая", "+7 800 555 35 35", "бесплатно");
}

// Gives one line per row of the list. When there are no groups the list still has a row, "Повторов
// нет", so the result is not empty.
QStringList groupLines(forms::DuplicatesDialog *d)
{
    QStringList lines;
    const QAbstractItemModel *m = d->groupList->model();
    for (int i = 0; i < m->rowCount(); ++i)
        lines << m->index(i, 0).data().toString();
    return lines;
}

// Joins the three columns with " | ". An empty comment leaves the separator at the end of the
// line.
QStringList recordLines(forms::DuplicatesDialog *d)
{
    QStringList lines;
    const QAbstractItemModel *m = d->recordTable->model();
    for (int i = 0; i < m->rowCount(); ++i)
        lines << m->index(i, 0).data().toString() + " | " + m->index(i, 1).data().toString() +
                     " | " + m->index(i, 2).data().toString();
    return lines;
}

// Takes a decoded copy of the whole book, name, number and comment per record, that later edits do
// not touch.
QList<QStringList> records(Window &w)
{
    QList<QStringList> out;
    for (int i = 0; i < w.state().book.count(); ++i)
        out << QStringList{text::decode(w.state().book.names.item(i)),
                           text::decode(w.state().book.numbers.item(i)),
                           text::decode(w.state().book.comments.item(i))};
    return out;
}

/// Opens "Найти повторы…" and hands the window "Повторы" to @p drive, which closes it.
bool withDuplicates(Window &w, const std::function<void(forms::DuplicatesDialog *)> &drive)
{
    // Armed before the action is triggered, because trigger() does not return while the window is
    // open.
    auto came = whenModal([&drive](QWidget *modal) {
        auto *d = qobject_cast<forms::DuplicatesDialog *>(modal);
        QVERIFY2(d, "the window Повторы");
        drive(d);
        // Closes the window if the callback left it open, including when a failed check in it
        // returned early; otherwise trigger() would never return.
        if (d->isVisible())
            d->reject();
    });
    w.child<QAction>("findDuplicatesAction")->trigger();
    return *came;
}

/// Presses Enter in the window's list and answers the question about different names with
/// the keyboard: Enter for the default "Нет", or Tab to "Да" and Space.
bool enterAnswering(forms::DuplicatesDialog *d, bool yes)
{
    // The poll first runs in the event loop of the question box, when that box and no longer the
    // duplicates window is the active modal widget.
    auto asked = whenModal([yes](QWidget *box) {
        auto *b = qobject_cast<QMessageBox *>(box);
        QVERIFY(b);
        QCOMPARE(b->text(), QString("Имена разные. Объединить записи?"));
        QCOMPARE(b->defaultButton()->text(), QString("Нет"));
        if (yes)
            b->button(QMessageBox::Yes)->click();
        else
            QTest::keyClick(box, Qt::Key_Return);
    });
    // Returns only once the box has been answered, so the flag is final when it is read.
    QTest::keyClick(d->groupList, Qt::Key_Return);
    return *asked;
}

} // namespace

// Tests create their own Window and book, so records and undo history do not pass from one to the
// next.
class DuplicatesWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mergedByKeyboardAndUndone();
    void emptyBookSaysNoDuplicates();
    void notDuplicatesRememberedAfterRestart();
    void numbersReadInTheLocalesRegion_data();
    void numbersReadInTheLocalesRegion();
};

void DuplicatesWindowTest::mergedByKeyboardAndUndone()
{
    Window w;
    addDoneWhenBook(w);
    const QList<QStringList> start = records(w);
    auto *menu = w.child<QAction>("findDuplicatesAction");
    QVERIFY(menu);
    QCOMPARE(menu->text(), QString("Найти повторы…"));
    // Right after "Упорядочить по имени".
    const QList<QAction *> service = w.child<QMenu>("N12")->actions();
    QCOMPARE(service.indexOf(menu), service.indexOf(w.child<QAction>("sortAction")) + 1);

    // Filled inside the callback and mostly compared after the window has closed, since a failed
    // check in the callback leaves only the callback.
    QStringList seenGroups, seenRecords;
    // The book after each of the three merges, to be matched against the undo steps in reverse.
    QList<QList<QStringList>> afterEach;
    bool askedNo = false, askedYes = false, enterDidNothing = false, mergeDisabled = false;
    QString lastLine;
    QVERIFY(withDuplicates(w, [&](forms::DuplicatesDialog *d) {
        QCOMPARE(d->windowTitle(), QString("Повторы"));
        seenGroups = groupLines(d);
        QCOMPARE(d->selectedGroup(), 0);
        seenRecords = recordLines(d);
        // No question is expected here: the names of the first group count as the same, and so do
        // those of the second, which differ in word order and case.
        QTest::keyClick(d->groupList, Qt::Key_Return);
        afterEach << records(w);
        QCOMPARE(d->selectedGroup(), 0); // the next group
        QTest::keyClick(d->groupList, Qt::Key_Return);
        afterEach << records(w);
        askedNo = enterAnswering(d, false);
        QCOMPARE(records(w), afterEach.last()); // "Нет" merges nothing
        askedYes = enterAnswering(d, true);
        afterEach << records(w);
        lastLine = groupLines(d).join("/");
        mergeDisabled = !d->mergeButton->isEnabled();
        // No groups are left, so Enter must change nothing and must not close the window either.
        QTest::keyClick(d->groupList, Qt::Key_Return);
        enterDidNothing = records(w) == afterEach.last() && d->isVisible();
        QTest::keyClick(d->groupList, Qt::Key_Escape);
        QVERIFY(!d->isVisible());
    }));
    QCOMPARE(seenGroups, (QStringList{"Иван Петров, 8 (916) 123-45-67 — 3 записи",
                                      "Горячая линия, 8-800-555-35-35 — 2 записи",
                                      "Мама, 8 (495) 123-45-67 — 2 записи, разные имена"}));
    QCOMPARE(seenRecords, (QStringList{"Иван Петров | 8 (916) 123-45-67 | работа",
                                       "Петров Иван | +7-916-123-45-67 | ",
                                       "Ваня Петров | 89161234567 | дача"}));
    QVERIFY(askedNo);
    QVERIFY(askedYes);
    QCOMPARE(lastLine, QString("Повторов нет"));
    QVERIFY(mergeDisabled);
    QVERIFY(enterDidNothing);
    // Nine records become five: the merges remove two, one and one. The merged records carry the
    // number written with +7, and the comments are joined with "; ", skipping the empty one.
    QCOMPARE(records(w), (QList<QStringList>{{"Иван Петров", "+7-916-123-45-67", "работа; дача"},
                                             {"Мама", "+7 495 123-45-67", "дом"},
                                             {"Сосед", "8 (812) 123-45-67", ""},
                                             {"Вахта", "123-45-67", ""},
                                             {"Горячая линия", "+7 800 555 35 35", "бесплатно"}}));
    // The count is that of the last merge, which joined two records.
    QCOMPARE(w.state().statusText(), QString("Записи объединены: 2"));

    // Ctrl+Z three times, where the keyboard is once the window has closed.
    for (int k = 2; k >= 0; --k) {
        QCOMPARE(records(w), afterEach[k]);
        // Focus may return to the main window only after the event loop has run, and the key needs
        // a widget there to receive it.
        QTRY_VERIFY(QApplication::focusWidget() &&
                    QApplication::focusWidget()->window() == w.form.get());
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
    }
    QCOMPARE(records(w), start);
    QCOMPARE(w.state().statusText(), QString("Отменено: объединение записей"));

    // Opened again, it offers the three groups again.
    QVERIFY(withDuplicates(
        w, [&](forms::DuplicatesDialog *d) { QCOMPARE(groupLines(d), seenGroups); }));
}

void DuplicatesWindowTest::emptyBookSaysNoDuplicates()
{
    // The book is not empty: it holds two records that share neither name nor number.
    Window w;
    w.addRecord("a", "1");
    w.addRecord("b", "2");
    QVERIFY(withDuplicates(w, [&](forms::DuplicatesDialog *d) {
        QCOMPARE(groupLines(d), QStringList{"Повторов нет"});
        QVERIFY(!d->mergeButton->isEnabled());
        QVERIFY(!d->notDuplicatesButton->isEnabled());
        QTest::keyClick(d->groupList, Qt::Key_Return);
        QVERIFY(d->isVisible());
        QCOMPARE(w.state().book.count(), 2);
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(!d->isVisible());
    }));
    // Looking for duplicates adds no undo step: at most the two additions are in the history.
    QVERIFY(!w.state().canUndo() || w.state().history().done() == 2);
}

// "Не повторы" takes the group out for this book file, also in the next run of the program;
// a book in another file still offers its own.
void DuplicatesWindowTest::notDuplicatesRememberedAfterRestart()
{
    QTemporaryDir state;
    // Set before the first window is made, so that state kept under this directory goes to a
    // temporary folder and is shared by the windows of this test.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QTemporaryDir books;
    const QString file = books.filePath("book.tlx");
    const QString other = books.filePath("other.tlx");
    QStringList before;
    {
        Window w;
        addDoneWhenBook(w);
        // The same book is saved to both files. The second save makes book.tlx the current file,
        // so the answer given below belongs to that one.
        w.state().saveAs(other);
        w.state().saveAs(file);
        QVERIFY(withDuplicates(w, [&](forms::DuplicatesDialog *d) {
            before = groupLines(d);
            // Down to the second group, Tab on to "Не повторы" past the records and
            // "Объединить", Space.
            QTest::keyClick(d->groupList, Qt::Key_Down);
            QCOMPARE(d->selectedGroup(), 1);
            d->notDuplicatesButton->setFocus();
            QTest::keyClick(d->notDuplicatesButton, Qt::Key_Space);
            // The middle group is gone and the third has moved up to row 1, where the selection
            // stays.
            QCOMPARE(groupLines(d), (QStringList{before[0], before[2]}));
            QCOMPARE(d->selectedGroup(), 1);
        }));
        QCOMPARE(w.state().book.count(), 9); // nothing merged
    }
    // The first window was destroyed at the end of the block, so a new one loading the file plays
    // the next run.
    Window restarted;
    restarted.state().load(file);
    QVERIFY(withDuplicates(restarted, [&](forms::DuplicatesDialog *d) {
        QCOMPARE(groupLines(d), (QStringList{before[0], before[2]}));
    }));
    // Opened while the previous window is still alive. They are destroyed in reverse order, which
    // restores the current folder step by step.
    Window another;
    another.state().load(other);
    QVERIFY(withDuplicates(another,
                           [&](forms::DuplicatesDialog *d) { QCOMPARE(groupLines(d), before); }));
    qunsetenv("XDG_STATE_HOME");
}

void DuplicatesWindowTest::numbersReadInTheLocalesRegion_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("groups");
    // A Kyiv number written without and with its country code, and a Moscow one.
    QTest::newRow("uk_UA") << "uk_UA" << QStringList{"Офис, 044 123 4567 — 2 записи"};
    // The same four records are used for both rows, and the locale decides which pair is one
    // number: 044 matches +380 44 in Ukraine, while 8 (495) matches +7 495 in Russia.
    QTest::newRow("ru_RU") << "ru_RU" << QStringList{"Москва, 8 (495) 123-45-67 — 2 записи"};
}

void DuplicatesWindowTest::numbersReadInTheLocalesRegion()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, groups);
    // A default-constructed QLocale copies the current default, which is put back below.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    Window w;
    w.addRecord("Офис", "044 123 4567");
    w.addRecord("Офис", "+380 44 123 4567");
    w.addRecord("Москва", "8 (495) 123-45-67");
    w.addRecord("Москва", "+7 495 123-45-67");
    QStringList seen;
    QVERIFY(withDuplicates(w, [&](forms::DuplicatesDialog *d) { seen = groupLines(d); }));
    // Put back before the comparison, since a failed QCOMPARE returns from the test at once.
    QLocale::setDefault(before);
    QCOMPARE(seen, groups);
}

// Supplies main() with a QApplication, which these windows need.
QTEST_MAIN(DuplicatesWindowTest)
#include "tst_duplicatesdialog.moc"
