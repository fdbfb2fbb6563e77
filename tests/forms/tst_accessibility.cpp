// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader sees: the accessible tree of the main window and the search dialogs,
// the rows of the lists with their text, the events a reader announces, and the focus frame.

#include "book/recordlist.h"
#include "forms/recordlistaccessible.h"
#include "forms/recordlistview.h"
#include "forms/search_name.h"
#include "forms/search_tel.h"
#include "tests/forms/formtest.h"

#include <QAccessible>
#include <QLineEdit>
#include <QVBoxLayout>

// Under the offscreen platform no screen reader ever switches accessibility on, and Qt then
// drops every event before it reaches a handler; the test switches it on as a reader's
// bridge does.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <vector>

using formtest::cp;
using formtest::Window;

namespace {

// Checks what assistive technology gets from the windows: roles, names, row items, events and the
// focus frame. A handler installed once for the run turns accessibility events into plain records
// in one shared vector, which is emptied before each test function or data row and again inside a
// test just before the action of interest. Tests then act through the main window's state, the
// keyboard or the accessible interfaces, and filter that vector by widget and event type.
// Interfaces are compared by pointer or by id, since Qt caches one interface per object and an id
// stops resolving once its item is gone.
struct Heard
{
    // These fields are copied out because the event object belongs to whoever sends it and may be
    // gone once the handler returns. The child is the row number for events about a row and -1 for
    // events about the list itself.
    QAccessible::Event type;
    QObject *object;
    int child;
    QString name; // the name of what the event is about, read when it came
    // Meaningful for TableModelChanged only; other events carry the ModelReset placeholder that
    // listen() fills in.
    QAccessibleTableModelChangeEvent::ModelChangeType change;
};

// Global because QAccessible::installUpdateHandler() takes a plain function pointer, so the
// handler has no object to keep its results in. The order of the entries is the order of arrival,
// which focusEvents() relies on.
std::vector<Heard> g_heard;

// Runs inside QAccessible::updateAccessibility(), at the moment a widget reports a change. It
// reads the name straight away because a row number may stand for another record by the time a
// test looks at the result.
void listen(QAccessibleEvent *event)
{
    Heard h{event->type(),
            event->object(),
            event->child(),
            {},
            QAccessibleTableModelChangeEvent::ModelReset};
    switch (event->type()) {
    case QAccessible::Focus:
    case QAccessible::Selection:
    case QAccessible::SelectionAdd:
    case QAccessible::SelectionRemove:
        // The event may have no interface to offer, for instance when its row is already gone; the
        // name then stays empty.
        if (QAccessibleInterface *iface = event->accessibleInterface())
            h.name = iface->text(QAccessible::Name);
        break;
    case QAccessible::TableModelChanged:
        // The cast relies on the event type: TableModelChanged events are sent as
        // QAccessibleTableModelChangeEvent, the one class that has modelChangeType().
        h.change = static_cast<QAccessibleTableModelChangeEvent *>(event)->modelChangeType();
        break;
    default:
        break;
    }
    g_heard.push_back(h);
}

/// The events heard about @p object, of @p type.
std::vector<Heard> heard(QObject *object, QAccessible::Event type)
{
    // The result is a copy in order of arrival, so front() is the earliest event and back() the
    // latest, and it stays valid after g_heard is cleared or grows.
    std::vector<Heard> out;
    for (const Heard &h : g_heard) {
        if (h.object == object && h.type == type)
            out.push_back(h);
    }
    return out;
}

/// Every interface under @p root, depth first; the rows of a list only when @p rows is set.
void walk(QAccessibleInterface *root, QList<QAccessibleInterface *> &out, bool rows = true)
{
    // The root goes in before its children, so a list is still reported when its rows are left
    // out.
    out << root;
    if (!rows && root->role() == QAccessible::List)
        return;
    for (int i = 0; i < root->childCount(); ++i) {
        // A child can be null even below childCount(), and such gaps are skipped rather than
        // followed.
        if (QAccessibleInterface *c = root->child(i))
            walk(c, out, rows);
    }
}

// Collects the interfaces reachable from a widget downwards through child(). A control that exists
// but is not linked to its parent is therefore absent, which is what the contains() checks are
// meant to show.
QList<QAccessibleInterface *> tree(QObject *top, bool rows = true)
{
    QList<QAccessibleInterface *> out;
    walk(QAccessible::queryAccessibleInterface(top), out, rows);
    return out;
}

// Creates the interface on the first call and returns the cached one afterwards, so two calls for
// the same widget can be compared by pointer.
QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

// QTest runs the private slots: initTestCase() once, init() before each function or data row, and
// a slot ending in _data to supply the rows for its namesake. Tests build their own windows and
// share nothing but g_heard and the installed handler.
class AccessibilityTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Must come before any test makes a window, because events sent while accessibility is
        // inactive are dropped and g_heard would stay empty.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        QVERIFY(QAccessible::isActive());
        // With an update handler installed, Qt calls it in place of the platform's bridge, so
        // events end in listen().
        QAccessible::installUpdateHandler(listen);
    }
    // Also drops events that came from closing the previous test's window, whose object pointers
    // are no longer valid.
    void init() { g_heard.clear(); }

    void mainWindowControls_data()
    {
        // The first column is the objectName used to find the widget, the second the role it must
        // report, and the third the exact name a reader speaks. An edit field and the list of the
        // same column share a name and differ by role.
        QTest::addColumn<QString>("object");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("name field") << "Edit1" << QAccessible::EditableText << "Имя";
        QTest::newRow("number field") << "Edit2" << QAccessible::EditableText << "Номер";
        QTest::newRow("comment field") << "Edit3" << QAccessible::EditableText << "Комментарий";
        QTest::newRow("names list") << "ListBox1" << QAccessible::List << "Имя";
        QTest::newRow("numbers list") << "ListBox2" << QAccessible::List << "Номер";
        QTest::newRow("comments list") << "ListBox3" << QAccessible::List << "Комментарий";
        QTest::newRow("add button") << "BitBtn1" << QAccessible::Button << "Добавить";
        QTest::newRow("delete button") << "BitBtn2" << QAccessible::Button << "Удалить";
        QTest::newRow("status bar") << "StatusBar1" << QAccessible::StatusBar << "Строка состояния";
        QTest::newRow("menu bar") << "MainMenu1" << QAccessible::MenuBar << "Главное меню";
    }
    void mainWindowControls()
    {
        QFETCH(QString, object);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        Window w;
        auto *widget = w.form->findChild<QWidget *>(object);
        QVERIFY(widget);
        // Both directions of the tree are checked from here on: from the window down to the
        // control by walking, and from the control up to a parent that can give its index. A
        // reader uses both, and one can break while the other works.
        QAccessibleInterface *iface = accessible(widget);
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        // A reader reaches it from the window, and its parent leads back.
        QVERIFY(tree(w.form.get()).contains(iface));
        QVERIFY(iface->parent());
        QVERIFY(iface->parent()->indexOfChild(iface) >= 0);
    }

    // Every control a reader can land on has a name, and the ones the keyboard reaches say
    // what they are for.
    void everyControlNamed()
    {
        Window w;
        // One record gives the lists rows, so ListItem interfaces are among those checked.
        w.addRecord(QStringLiteral("Иван"), QStringLiteral("111"), QStringLiteral("друг"));
        TForm3 byName(w.form.get(), w.state());
        TForm4 byNumber(w.form.get(), w.state());
        // The dialogs are examined without being shown, as their names and descriptions do not
        // depend on visibility.
        for (QWidget *top : {static_cast<QWidget *>(w.form.get()), static_cast<QWidget *>(&byName),
                             static_cast<QWidget *>(&byNumber)}) {
            int controls = 0;
            for (QAccessibleInterface *iface : tree(top)) {
                const QAccessible::Role role = iface->role();
                // An interface counts as a control by its role or by being focusable. The second
                // condition catches a focusable widget whose role is not in the list.
                const bool control =
                    role == QAccessible::EditableText || role == QAccessible::List ||
                    role == QAccessible::ListItem || role == QAccessible::Button ||
                    role == QAccessible::MenuBar || role == QAccessible::MenuItem ||
                    role == QAccessible::PopupMenu || role == QAccessible::StatusBar ||
                    role == QAccessible::StaticText || role == QAccessible::Dialog ||
                    role == QAccessible::Window || iface->state().focusable;
                if (!control)
                    continue;
                ++controls;
                // Label for a failure message: window name, role in hexadecimal, object name. A
                // list row may have no QObject behind it, in which case the last part is empty.
                const QString what = top->objectName() + QLatin1Char('/') +
                                     QString::number(role, 16) + QLatin1Char('/') +
                                     (iface->object() ? iface->object()->objectName() : QString());
                QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(what));
                // Rows are exempt from a description because their text is the record itself.
                if (iface->state().focusable && role != QAccessible::ListItem)
                    QVERIFY2(!iface->text(QAccessible::Description).isEmpty(), qPrintable(what));
            }
            // Guards against passing for nothing: if the walk found no controls, the checks above
            // would never have run.
            QVERIFY(controls >= 2);
        }
    }

    void searchDialogs_data()
    {
        QTest::addColumn<bool>("byNumber");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("field");
        QTest::newRow("TForm3") << false << "По имени"
                                << "Поиск по имени";
        QTest::newRow("TForm4") << true << "По телефону"
                                << "Поиск по телефону";
    }
    void searchDialogs()
    {
        QFETCH(bool, byNumber);
        QFETCH(QString, caption);
        QFETCH(QString, field);
        Window w;
        // Declared after the window, so it is destroyed first, while the form and the state it was
        // constructed with still exist.
        std::unique_ptr<forms::SearchDialog> dialog;
        if (byNumber)
            dialog = std::make_unique<TForm4>(w.form.get(), w.state());
        else
            dialog = std::make_unique<TForm3>(w.form.get(), w.state());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QAccessibleInterface *window = accessible(dialog.get());
        // The caption is what a reader says when the dialog opens, and the field's name is what it
        // says when the keyboard lands there, so the two are compared separately.
        QCOMPARE(window->role(), QAccessible::Dialog);
        QCOMPARE(window->text(QAccessible::Name), caption);
        QAccessibleInterface *edit = accessible(dialog->Edit1);
        QCOMPARE(edit->role(), QAccessible::EditableText);
        QCOMPARE(edit->text(QAccessible::Name), field);
        QVERIFY(!edit->text(QAccessible::Description).isEmpty());
        QVERIFY(tree(dialog.get()).contains(edit));
    }

    void rows()
    {
        Window w;
        const QStringList names{QStringLiteral("Иван Петров"), QStringLiteral("Ёжик"),
                                QStringLiteral("anna")};
        for (const QString &n : names)
            w.addRecord(n, QStringLiteral("+7-495"), QStringLiteral("друг ") + n);
        // Clears the selection left by adding records, so that the loop below can expect no row to
        // be selected.
        w.state().book.names.setItemIndex(-1);
        auto *view = w.child<forms::RecordListView>("ListBox1");
        QAccessibleInterface *list = accessible(view);
        QCOMPARE(list->role(), QAccessible::List);
        // The list offers its rows twice, as children and as cells of a table with one column. The
        // loop checks that both ways lead to the same item.
        QCOMPARE(list->childCount(), 3);
        QVERIFY(list->tableInterface());
        QCOMPARE(list->tableInterface()->rowCount(), 3);
        QCOMPARE(list->tableInterface()->columnCount(), 1);
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *row = list->child(i);
            QVERIFY(row);
            QCOMPARE(row->role(), QAccessible::ListItem);
            QCOMPARE(row->text(QAccessible::Name), names[i]);
            QCOMPARE(row->parent(), list);
            QCOMPARE(list->indexOfChild(row), i);
            QCOMPARE(list->tableInterface()->cellAt(i, 0), row);
            QCOMPARE(row->tableCellInterface()->rowIndex(), i);
            QVERIFY(!row->state().selected);
            QVERIFY(!row->state().disabled);
            // The same row is the same object, so a reader can follow it.
            QCOMPARE(list->child(i), row);
            QCOMPARE(QAccessible::uniqueId(list->child(i)), QAccessible::uniqueId(row));
            // rect() and childAt() both use screen coordinates, so the centre of a row must lead
            // back to that row.
            QCOMPARE(list->childAt(row->rect().center().x(), row->rect().center().y()), row);
        }
        // Indexes just outside 0 to 2 give null rather than a neighbouring row.
        QCOMPARE(list->child(-1), nullptr);
        QCOMPARE(list->child(3), nullptr);
        QVERIFY(list->tableInterface()->selectedRows().isEmpty());

        // The selected state is read from the list on request: the items made earlier show the new
        // index without being renewed.
        w.state().book.names.setItemIndex(1);
        QVERIFY(list->child(1)->state().selected);
        QVERIFY(!list->child(0)->state().selected);
        QCOMPARE(list->tableInterface()->selectedRows(), QList<int>{1});
        QVERIFY(list->tableInterface()->isRowSelected(1));

        // The comments list follows the other two and takes nothing from a reader either.
        QAccessibleInterface *comments = accessible(w.child<forms::RecordListView>("ListBox3"));
        QCOMPARE(comments->child(2)->text(QAccessible::Name), QStringLiteral("друг anna"));
        // A disabled row tells the reader that it cannot be picked, and selectRow() on this list
        // accordingly returns false.
        QVERIFY(comments->child(2)->state().disabled);
        QVERIFY(!comments->tableInterface()->selectRow(0));

        // A reader's pick is the user's pick: the record goes into the fields.
        QVERIFY(list->tableInterface()->selectRow(2));
        QCOMPARE(w.state().book.names.itemIndex(), 2);
        QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QStringLiteral("anna"));
    }

    void selectionEvents()
    {
        Window w;
        for (const char *n : {"Анна", "Борис", "Вера"})
            w.addRecord(QString::fromUtf8(n), QStringLiteral("1"));
        // Both lists start on row 0, so the search has a selection to take away as well as one to
        // make.
        for (RecordList *list : {&w.state().book.names, &w.state().book.numbers})
            list->setItemIndex(0);
        auto *names = w.child<forms::RecordListView>("ListBox1");
        auto *numbers = w.child<forms::RecordListView>("ListBox2");
        // Forgets the events from adding the records and from setting the index, leaving only
        // those of the search.
        g_heard.clear();
        // A search picks the record in every list, and a reader hears which one.
        w.state().search(MainState::SearchedList::Names, cp(QStringLiteral("ве")));
        QCOMPARE(w.state().book.names.itemIndex(), 2);
        // Moving from row 0 to row 2 is reported as one SelectionRemove for child 0 and one
        // Selection for child 2. The lower-case "ве" finds "Вера", so the match ignores case.
        auto picked = heard(names, QAccessible::Selection);
        QCOMPARE(picked.size(), 1u);
        QCOMPARE(picked[0].child, 2);
        QCOMPARE(picked[0].name, QStringLiteral("Вера"));
        QCOMPARE(heard(numbers, QAccessible::Selection).size(), 1u);
        auto lost = heard(names, QAccessible::SelectionRemove);
        QCOMPARE(lost.size(), 1u);
        QCOMPARE(lost[0].child, 0);
        // The lists do not have the keyboard, so the focus stays where it is.
        QVERIFY(heard(names, QAccessible::Focus).empty());

        g_heard.clear();
        // None of the three names contains "я", so the index drops from 2 to -1: a removal for row
        // 2 is heard and no new selection.
        w.state().search(MainState::SearchedList::Names, cp(QStringLiteral("я")));
        QCOMPARE(w.state().book.names.itemIndex(), -1);
        lost = heard(names, QAccessible::SelectionRemove);
        QCOMPARE(lost.size(), 1u);
        QCOMPARE(lost[0].child, 2);
        QVERIFY(heard(names, QAccessible::Selection).empty());
    }

    void focusEvents()
    {
        Window w;
        for (const char *n : {"Анна", "Борис", "Вера"})
            w.addRecord(QString::fromUtf8(n), QStringLiteral("1"));
        w.state().book.names.setItemIndex(0);
        auto *names = w.child<forms::RecordListView>("ListBox1");
        g_heard.clear();
        // Tab into the list: the list, then the record the keyboard is on.
        w.child<QLineEdit>("Edit3")->setFocus();
        QTest::keyClick(w.child<QLineEdit>("Edit3"), Qt::Key_Tab);
        QVERIFY(names->hasFocus());
        // Polled because the row's event may follow the list's own. The empty() test must come
        // first, since back() on an empty vector is undefined.
        QTRY_VERIFY(!heard(names, QAccessible::Focus).empty() &&
                    heard(names, QAccessible::Focus).back().child == 0);
        auto focus = heard(names, QAccessible::Focus);
        // The list itself is reported with child -1 before its row 0, so a reader says which list
        // it is and then which record.
        QCOMPARE(focus.front().child, -1);
        QCOMPARE(focus.back().name, QStringLiteral("Анна"));
        // focusChild() answers a reader that asks instead of listening, and it must agree with the
        // events.
        QVERIFY(accessible(names)->focusChild() == accessible(names)->child(0));
        QVERIFY(accessible(names)->child(0)->state().focused);

        // An arrow key picks the next record, and it is that record a reader announces.
        g_heard.clear();
        QTest::keyClick(names, Qt::Key_Down);
        QCOMPARE(w.state().book.names.itemIndex(), 1);
        QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QStringLiteral("Борис"));
        focus = heard(names, QAccessible::Focus);
        // Exactly one focus event: a second one would make a reader say the record twice.
        QCOMPARE(focus.size(), 1u);
        QCOMPARE(focus[0].child, 1);
        QCOMPARE(focus[0].name, QStringLiteral("Борис"));
        QVERIFY(accessible(names)->child(1)->state().focused);
        QVERIFY(!accessible(names)->child(0)->state().focused);
        // The list tells the selection first and the focus last, so the record is what a
        // reader ends on.
        std::vector<Heard> fromList;
        // The key press also changes Edit1, so events about other widgets may lie in between. Only
        // those about this list are kept before their order is checked.
        std::copy_if(g_heard.begin(), g_heard.end(), std::back_inserter(fromList),
                     [names](const Heard &h) { return h.object == names; });
        // Needed for the index size() - 2 below, which would wrap round for a shorter vector.
        QVERIFY(fromList.size() >= 2);
        QCOMPARE(fromList.back().type, QAccessible::Focus);
        QCOMPARE(fromList[fromList.size() - 2].type, QAccessible::Selection);
    }

    // Rows inserted, removed or cleared: items of rows that now hold another record are
    // renewed, the rest stay.
    void rowChanges()
    {
        Window w;
        for (const char *n : {"Анна", "Борис", "Вера", "Глеб"})
            w.addRecord(QString::fromUtf8(n), QStringLiteral("1"));
        auto *names = w.child<forms::RecordListView>("ListBox1");
        QAccessibleInterface *list = accessible(names);
        QAccessibleInterface *first = list->child(0);
        // Ids are kept because a removed item's pointer may dangle, while looking up its id simply
        // gives null.
        const QAccessible::Id firstId = QAccessible::uniqueId(first);
        const QAccessible::Id thirdId = QAccessible::uniqueId(list->child(2));
        g_heard.clear();
        // Row 1 is "Борис". Deleting it leaves "Анна" at row 0 and moves "Вера" from row 2 to row
        // 1.
        w.state().book.names.setItemIndex(1);
        w.state().pick(w.state().book.names);
        w.state().deleteRecord();
        QCOMPARE(w.names(), (QStringList{QStringLiteral("Анна"), QStringLiteral("Вера"),
                                         QStringLiteral("Глеб")}));
        const auto changes = heard(names, QAccessible::TableModelChanged);
        QVERIFY(!changes.empty());
        QCOMPARE(changes[0].change, QAccessibleTableModelChangeEvent::RowsRemoved);
        // The item made for row 2 stood for "Вера", whose row number has changed, so it is
        // dropped. The item of row 0 lies above the deletion and keeps both its id and its
        // address.
        QCOMPARE(QAccessible::accessibleInterface(thirdId), nullptr);
        QCOMPARE(QAccessible::accessibleInterface(firstId), first);
        QCOMPARE(list->child(0), first);
        QCOMPARE(list->childCount(), 3);
        QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("Вера"));

        w.addRecord(QStringLiteral("Дина"), QStringLiteral("2"));
        // Three records were left, so the new one is row 3.
        QCOMPARE(list->child(3)->text(QAccessible::Name), QStringLiteral("Дина"));
        QCOMPARE(list->child(0), first); // rows above the new one keep their items

        w.state().newBook();
        // The id no longer resolves, so the pointer in first must not be used from here on.
        QCOMPARE(QAccessible::accessibleInterface(firstId), nullptr);
        QCOMPARE(list->childCount(), 0);
        QCOMPARE(list->child(0), nullptr);
    }

    // A reader may walk a million rows: only the rows asked for are made, and only the last
    // few are kept.
    void millionRows()
    {
        constexpr int kRows = 1'000'000;
        // The rows come in at once, as a load brings them: through the book, one block.
        Book book;
        QByteArray block;
        // One entry per name, giving its start within block and its length. The names lie end to
        // end with no separator, so the start is simply the size of block before the name is
        // appended.
        std::vector<TextRef> names;
        for (int i = 0; i < kRows; ++i) {
            const QByteArray name = cp(QStringLiteral("Запись %1").arg(i));
            names.push_back({static_cast<std::uint32_t>(block.size()),
                             static_cast<std::uint32_t>(name.size())});
            block += name;
        }
        // The book passes the base at which the block landed in its own text, and the callback
        // turns offsets within the block into offsets within the book by adding it. The numbers
        // and comments are empty TextRefs.
        book.appendBlock(block, kRows, [&names](std::uint32_t base, auto put) noexcept {
            for (const TextRef &n : names)
                put(TextRef{base + n.start, n.length}, TextRef{}, TextRef{});
        });
        RecordList &records = book.names;
        // Declared after the book, so the view is destroyed before the list it displays.
        forms::RecordListView view;
        view.setGeometry(0, 0, 129, 105);
        view.setRecordList(&records);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAccessibleInterface *list = accessible(&view);
        QCOMPARE(list->childCount(), kRows);
        // The last row is asked for first, which needs no item for any row before it.
        QCOMPARE(list->child(kRows - 1)->text(QAccessible::Name), QStringLiteral("Запись 999999"));

        std::vector<QAccessible::Id> ids;
        constexpr int kWalked = 20'000;
        // The step is 1,000,000 / 20,000 = 50, so the rows visited are 0, 50, 100 and so on up to
        // 999,950.
        for (int i = 0; i < kWalked; ++i) {
            QAccessibleInterface *row = list->child(i * (kRows / kWalked));
            QVERIFY(row);
            ids.push_back(QAccessible::uniqueId(row));
        }
        // An id that still resolves stands for an item that is still kept. Their number must not
        // exceed kAccessibleRowsKept, however many rows were visited.
        const auto alive = std::count_if(ids.begin(), ids.end(), [](QAccessible::Id id) {
            return QAccessible::accessibleInterface(id) != nullptr;
        });
        QVERIFY(alive > 0);
        QVERIFY(static_cast<std::size_t>(alive) <= forms::kAccessibleRowsKept);
        // The oldest item is the one dropped, and the newest is handed out again rather than
        // remade.
        QCOMPARE(QAccessible::accessibleInterface(ids.front()), nullptr);
        QCOMPARE(QAccessible::accessibleInterface(ids.back()),
                 list->child((kWalked - 1) * (kRows / kWalked)));
        // Row 123,456 is not a multiple of 50, so it was not visited above; its item is made now,
        // after others have been dropped.
        QCOMPARE(list->child(123'456)->text(QAccessible::Name), QStringLiteral("Запись 123456"));
    }

    // The list that has the keyboard is framed in the selection colour, empty or not.
    void focusFrame_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("empty list") << 0;
        QTest::newRow("list with a selected row") << 3;
    }
    void focusFrame()
    {
        QFETCH(int, rows);
        Book book;
        RecordList &records = book.names;
        for (int i = 0; i < rows; ++i)
            book.addRecord(cp(QStringLiteral("Иван")), "1", "");
        // With no rows this is -1, no selection. With three it is 2, the last row, so the top
        // middle point sampled below does not lie on the selected row.
        records.setItemIndex(rows - 1);
        QWidget top;
        auto *view = new forms::RecordListView(&top);
        view->setGeometry(0, 0, 129, 105);
        view->setRecordList(&records);
        auto *other = new QLineEdit(&top);
        other->setGeometry(0, 110, 129, 21);
        top.resize(140, 140);
        top.show();
        top.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&top));
        // The Active colour group applies because the window has been waited for until active.
        const QColor frame = view->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor base = view->palette().color(QPalette::Active, QPalette::Base);
        // If the two colours were equal, the comparisons below could not tell a frame from its
        // absence.
        QVERIFY(frame != base);
        // Paints the viewport afresh on each call, so there is no paint event to wait for. The
        // points come from the image's own size, which may differ from the widget's on a scaled
        // display: both bottom corners and the middle of the top and bottom edges.
        auto corners = [view] {
            const QImage image = view->viewport()->grab().toImage();
            const int w = image.width() - 1;
            const int h = image.height() - 1;
            return QList<QColor>{image.pixelColor(0, h), image.pixelColor(w, h),
                                 image.pixelColor(w / 2, 0), image.pixelColor(w / 2, h)};
        };
        // The keyboard goes elsewhere first, to show that the edges have the plain background
        // without focus, even when a row is selected.
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        for (const QColor &c : corners())
            QCOMPARE(c, base);
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        for (const QColor &c : corners())
            QCOMPARE(c, frame);
    }
};

// Supplies main() with the QApplication that the widgets need.
QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
