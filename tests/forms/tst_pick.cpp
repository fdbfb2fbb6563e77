// SPDX-License-Identifier: GPL-3.0-or-later
// Picking a record in the main window's lists and changing it, with clicks and keys: a pick
// is made by the left button only and is used up by one change.

#include "forms/recordlistview.h"
#include "tests/forms/formtest.h"

#include <QLabel>
#include <QLineEdit>

using forms::RecordListView;
using formtest::cp;
using formtest::Window;

namespace {

void clickRow(RecordListView *list, int row, Qt::MouseButton button = Qt::LeftButton)
{
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), button, {}, r.center());
}

QList<QStringList> records(Window &w)
{
    QList<QStringList> out;
    const Book &b = w.state().book;
    for (int i = 0; i < b.count(); ++i)
        out << QStringList{text::decode(b.names.item(i)), text::decode(b.numbers.item(i)),
                           text::decode(b.comments.item(i))};
    return out;
}

} // namespace

class PickTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aChangeEndsThePick();
    void onlyTheLeftButtonPicks_data();
    void onlyTheLeftButtonPicks();
};

void PickTest::aChangeEndsThePick()
{
    Window w;
    w.addRecord("Анна", "111");
    w.addRecord("Иван", "222");
    w.addRecord("Пётр", "333");
    auto *edit1 = w.child<QLineEdit>("Edit1");
    auto *edit2 = w.child<QLineEdit>("Edit2");
    auto *status = w.child<QLabel>("StatusPanel");
    // Click Иван, add "9" to the number, Enter.
    clickRow(w.child<RecordListView>("ListBox1"), 1);
    edit2->setFocus();
    edit2->end(false);
    formtest::typeText(edit2, "9");
    QTest::keyClick(edit2, Qt::Key_Return);
    QCOMPARE(status->text(), QString("Запись изменена"));
    QCOMPARE(w.state().book.names.itemIndex(), 1); // the row stays selected
    // Then Олег, 444, Enter: a new record; Иван stays.
    formtest::typeText(edit1, "Олег");
    formtest::typeText(edit2, "444");
    QTest::keyClick(edit2, Qt::Key_Return);
    QCOMPARE(status->text(), QString("Запись добавлена"));
    QCOMPARE(
        records(w),
        (QList<QStringList>{
            {"Анна", "111", ""}, {"Иван", "2229", ""}, {"Пётр", "333", ""}, {"Олег", "444", ""}}));
}

void PickTest::onlyTheLeftButtonPicks_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void PickTest::onlyTheLeftButtonPicks()
{
    QFETCH(Qt::MouseButton, button);
    Window w;
    w.addRecord("Анна", "111");
    w.addRecord("Иван", "222");
    w.state().book.AlignLists(-1); // no row selected, nothing picked
    for (const char *name : {"ListBox1", "ListBox2"}) {
        clickRow(w.child<RecordListView>(name), 1, button);
        QCOMPARE(w.state().book.names.itemIndex(), -1);
        QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QString());
        QVERIFY(!w.state().deleteEnabled());
        QVERIFY(w.state().book.PickedName.isEmpty());
    }
    // Typed texts then add a record, as nothing was picked.
    formtest::typeText(w.child<QLineEdit>("Edit1"), "Олег");
    formtest::typeText(w.child<QLineEdit>("Edit2"), "444");
    QTest::keyClick(w.child<QLineEdit>("Edit2"), Qt::Key_Return);
    QCOMPARE(w.state().book.count(), 3);
}

QTEST_MAIN(PickTest)
#include "tst_pick.moc"
