// SPDX-License-Identifier: GPL-3.0-or-later
// The list column view on its own: geometry, picks by mouse and keyboard, scrolling.

#include "book/book.h"
#include "book/recordlist.h"
#include "book/text.h"
#include "forms/recordlistview.h"
#include "forms/widgets.h"
#include <QApplication>
#include <QScrollBar>

#include <QSignalSpy>
#include <QTest>

using forms::RecordListView;

class ViewTest : public QObject
{
    Q_OBJECT
    static QByteArray cp(const char *s) { return text::encode(QString::fromUtf8(s)); }
    struct Fixture
    {
        Book book;
        RecordList &list = book.names;
        RecordListView view;
        Fixture(int rows, bool show = true)
        {
            for (int i = 0; i < rows; ++i) {
                const QByteArray name = cp(i % 3 == 0 ? "Иван" : i % 3 == 1 ? "Пётр" : "anna");
                book.addRecord(name, "1", "");
            }
            view.setGeometry(0, 0, 129, 105);
            view.setRecordList(&list);
            if (show) {
                view.show();
                QVERIFY(QTest::qWaitForWindowExposed(&view));
            }
        }
        void click(int row, Qt::KeyboardModifiers m = {}, Qt::MouseButton b = Qt::LeftButton)
        {
            QTest::mouseClick(view.viewport(), b, m, view.visualRect(list.index(row, 0)).center());
        }
    };
private Q_SLOTS:
    void basics()
    {
        Fixture f(50);
        QCOMPARE(f.view.visualRect(f.list.index(0, 0)).height(), 13);
        QVERIFY(f.view.verticalScrollBar()->isVisible());
        QCOMPARE(f.view.viewport()->palette().color(QPalette::Base),
                 f.view.palette().color(QPalette::ToolTipBase));
        Fixture small(3);
        QVERIFY(!small.view.verticalScrollBar()->isVisible());
    }
    void clickAndRepick()
    {
        Fixture f(10);
        QSignalSpy spy(&f.view, &RecordListView::userSelected);
        f.click(2);
        QCOMPARE(f.list.itemIndex(), 2);
        QCOMPARE(spy.count(), 1);
        f.click(2);
        QCOMPARE(spy.count(), 2);
        f.click(2, Qt::ControlModifier);
        QCOMPARE(f.list.itemIndex(), 2);
        QCOMPARE(spy.count(), 3);
        f.click(4, Qt::ControlModifier);
        QCOMPARE(f.list.itemIndex(), 4);
        // A right click on the same row picks nothing again.
        f.click(4, {}, Qt::RightButton);
        QCOMPARE(spy.count(), 4);
        // Nor does a right or middle click, or a double click with them, on another row.
        for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
            f.click(6, {}, b);
            QTest::mouseDClick(f.view.viewport(), b, {},
                               f.view.visualRect(f.list.index(7, 0)).center());
            QCOMPARE(f.list.itemIndex(), 4);
            QCOMPARE(f.view.selectionModel()->selectedIndexes().value(0).row(), 4);
            QCOMPARE(spy.count(), 4);
        }
        Fixture g(3);
        QSignalSpy spy2(&g.view, &RecordListView::userSelected);
        g.click(1);
        QTest::mouseClick(g.view.viewport(), Qt::LeftButton, {}, QPoint(5, 60));
        QCOMPARE(g.list.itemIndex(), 1);
        QCOMPARE(spy2.count(), 1);
        // A command's selection is shown but is no pick.
        g.list.setItemIndex(0);
        QCOMPARE(spy2.count(), 1);
        QCOMPARE(g.view.selectionModel()->selectedIndexes().value(0).row(), 0);
        g.list.setItemIndex(-1);
        QVERIFY(g.view.selectionModel()->selectedIndexes().isEmpty());
    }
    void keys()
    {
        Fixture f(100);
        QSignalSpy spy(&f.view, &RecordListView::userSelected);
        f.view.setFocus();
        f.click(0);
        const int page = f.view.viewport()->height() / 13;
        QTest::keyClick(&f.view, Qt::Key_Down);
        QCOMPARE(f.list.itemIndex(), 1);
        QTest::keyClick(&f.view, Qt::Key_Up);
        QTest::keyClick(&f.view, Qt::Key_Up);
        QCOMPARE(f.list.itemIndex(), 0);
        QCOMPARE(spy.count(), 3); // click, down, up (second up no change)
        QTest::keyClick(&f.view, Qt::Key_PageDown);
        QCOMPARE(f.list.itemIndex(), page - 1);
        QTest::keyClick(&f.view, Qt::Key_PageDown);
        QCOMPARE(f.list.itemIndex(), 2 * page - 2);
        QCOMPARE(f.view.firstVisibleRow(), page - 1);
        QCOMPARE(f.list.topIndex(), page - 1);
        QTest::keyClick(&f.view, Qt::Key_PageUp);
        QCOMPARE(f.list.itemIndex(), page - 1);
        QTest::keyClick(&f.view, Qt::Key_PageUp);
        QCOMPARE(f.list.itemIndex(), 0);
        QTest::keyClick(&f.view, Qt::Key_End);
        QCOMPARE(f.list.itemIndex(), 99);
        QCOMPARE(f.view.firstVisibleRow(), 100 - page);
        QTest::keyClick(&f.view, Qt::Key_Home);
        QCOMPARE(f.list.itemIndex(), 0);
        QCOMPARE(f.view.firstVisibleRow(), 0);
        // A typed letter selects the next row beginning with it, case ignored.
        QTest::keyClicks(&f.view, "a");
        QCOMPARE(f.list.itemIndex(), 2);
        QTest::keyClicks(&f.view, "A");
        QCOMPARE(f.list.itemIndex(), 5);
        QTest::keyClick(&f.view, Qt::Key_Z);
        QCOMPARE(f.list.itemIndex(), 5);
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("п"));
        QApplication::sendEvent(&f.view, &press);
        QCOMPARE(f.list.itemIndex(), 7);
    }
    void topIndex()
    {
        Fixture f(100);
        const int page = f.view.viewport()->height() / 13;
        f.list.setTopIndex(40);
        QCOMPARE(f.view.firstVisibleRow(), 40);
        QCOMPARE(f.list.topIndex(), 40);
        f.list.setTopIndex(98);
        QCOMPARE(f.view.firstVisibleRow(), 100 - page);
        QCOMPARE(f.list.topIndex(), 100 - page);
        f.list.setTopIndex(-1);
        QCOMPARE(f.view.firstVisibleRow(), 100 - page);
        // Scrolling by hand is reported back to the list.
        f.view.verticalScrollBar()->setValue(10);
        QCOMPARE(f.list.topIndex(), 10);
        QWheelEvent wheel(QPointF(5, 5), f.view.viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.viewport(), &wheel);
        QVERIFY(f.view.firstVisibleRow() > 10);
        QCOMPARE(f.list.topIndex(), f.view.firstVisibleRow());
        // Removing rows near the end keeps the last row at the bottom.
        f.list.setTopIndex(93);
        for (int i = 0; i < 5; ++i)
            f.book.removeRecord(99 - i);
        QCOMPARE(f.view.firstVisibleRow(), 95 - page);
        QCOMPARE(f.list.topIndex(), 95 - page);
        f.book.clear();
        QCOMPARE(f.view.firstVisibleRow(), 0);
    }
    void hiddenRequest()
    {
        Fixture f(100, false);
        f.list.setTopIndex(50);
        f.list.setItemIndex(50);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        QCOMPARE(f.view.firstVisibleRow(), 50);
        QCOMPARE(f.list.topIndex(), 50);
    }
    void selectionFollowsRowChanges()
    {
        Fixture f(10);
        f.list.setItemIndex(5);
        f.book.removeRecord(2);
        QCOMPARE(f.list.itemIndex(), 4);
        QCOMPARE(f.view.selectionModel()->selectedIndexes().value(0).row(), 4);
        f.book.insertRecord(0, f.book.storeTexts(cp("x"), "1", ""));
        QCOMPARE(f.view.selectionModel()->selectedIndexes().value(0).row(), 5);
        f.book.removeRecord(5);
        QCOMPARE(f.list.itemIndex(), -1);
        QVERIFY(f.view.selectionModel()->selectedIndexes().isEmpty());
    }
    void drag()
    {
        Fixture f(100);
        QSignalSpy spy(&f.view, &RecordListView::userSelected);
        const QPoint p0 = f.view.visualRect(f.list.index(1, 0)).center();
        QTest::mousePress(f.view.viewport(), Qt::LeftButton, {}, p0);
        QMouseEvent move(QEvent::MouseMove, QPointF(p0 + QPoint(0, 26)),
                         f.view.viewport()->mapToGlobal(QPointF(p0 + QPoint(0, 26))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.view.viewport(), &move);
        QCOMPARE(f.list.itemIndex(), 3);
        QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {}, p0 + QPoint(0, 26));
        QCOMPARE(spy.count(), 2);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setFont(forms::windowFont());
    ViewTest t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_recordlistview.moc"
