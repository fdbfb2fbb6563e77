// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/recordlistaccessible.h"

#include "book/recordlist.h"
#include "book/text.h"
#include "forms/recordlistview.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace forms {

/// One row of a list as a screen reader sees it: a list item whose name is the row's text.
/// It holds only its view and its row number; the text is decoded each time it is asked for,
/// so the item always tells what the row holds now.
class RecordRowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    RecordRowAccessible(RecordListView *view, int row) : m_view(view), m_row(row) {}

    bool isValid() const override { return m_view && m_row < m_view->rowCount(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name || !isValid())
            return {};
        return text::decode(m_view->recordList()->itemView(m_row));
    }
    void setText(QAccessible::Text, const QString &) override {}
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QWidget *viewport = m_view->viewport();
        const QRect row(0, (m_row - m_view->firstVisibleRow()) * RecordListView::kRowHeight,
                        viewport->width(), RecordListView::kRowHeight);
        return row.translated(viewport->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = isSelected();
        s.focused = m_view->hasFocus() && m_row == m_view->cursorRow();
        s.disabled = !m_view->isEnabled();
        s.invisible = !m_view->isVisible();
        // A row cut by the bottom edge is still in view.
        const int top = m_view->firstVisibleRow();
        s.offscreen = m_row < top || m_row > top + m_view->rowsPerPage();
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface *>(this)
                   : nullptr;
    }

    // The list is a table of one column.
    bool isSelected() const override
    {
        return isValid() && m_view->recordList()->itemIndex() == m_row;
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    const RecordListView *view() const { return m_view.data(); }

private:
    QPointer<RecordListView> m_view;
    int m_row;
};

/// A record list as a screen reader sees it: a list (and a table of one column, the only way
/// a reader asks a list for its selection through this Qt) whose children are its rows. The
/// row items it hands out are registered with Qt's accessibility cache, which owns them;
/// this keeps the ids of the last kAccessibleRowsKept and removes older ones from the cache,
/// so the cache stays small however many rows a reader walks through.
class RecordListAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit RecordListAccessible(RecordListView *view) : QAccessibleWidget(view, QAccessible::List)
    {
    }
    ~RecordListAccessible() override { forgetRows(0); }

    RecordListView *view() const { return static_cast<RecordListView *>(widget()); }

    int childCount() const override { return view()->rowCount(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                        [index](const KeptRow &kept) { return kept.row == index; });
        if (found != m_rows.end()) {
            QAccessibleInterface *known = QAccessible::accessibleInterface(found->id);
            if (known) {
                std::rotate(found, found + 1, m_rows.end()); // the most recent stands last
                return known;
            }
            m_rows.erase(found);
        }
        if (m_rows.size() >= kAccessibleRowsKept) {
            QAccessible::deleteAccessibleInterface(m_rows.front().id);
            m_rows.erase(m_rows.begin());
        }
        auto *row = new RecordRowAccessible(view(), index);
        m_rows.push_back({index, QAccessible::registerAccessibleInterface(row)});
        return row;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *row = dynamic_cast<const RecordRowAccessible *>(child);
        return row && row->view() == view() && row->isValid() ? row->rowIndex() : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QWidget *viewport = view()->viewport();
        const QPoint point = viewport->mapFromGlobal(QPoint(x, y));
        if (!viewport->rect().contains(point))
            return nullptr;
        const int row = view()->rowAt(point.y());
        return row >= 0 ? child(row) : nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        if (view()->hasFocus()) {
            if (QAccessibleInterface *row = child(view()->cursorRow()))
                return row;
        }
        return QAccessibleWidget::focusChild();
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The table of one column.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        return column == 0 ? child(row) : nullptr;
    }
    int selectedCellCount() const override { return selectedRow() >= 0 ? 1 : 0; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        if (QAccessibleInterface *row = child(selectedRow()))
            return {row};
        return {};
    }
    QString columnDescription(int column) const override
    {
        return column == 0 ? text(QAccessible::Name) : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return selectedCellCount(); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        const int row = selectedRow();
        return row >= 0 ? QList<int>{row} : QList<int>{};
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && row == selectedRow(); }
    bool selectRow(int row) override
    {
        // A reader picks a row as the user's click would; the disabled list takes none.
        if (!view()->isEnabled() || row < 0 || row >= rowCount())
            return false;
        view()->selectByUser(row, false);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; } // the user cannot unselect a row either
    bool unselectColumn(int) override { return false; }

    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        // An item stays the same object only while its row holds the same record: rows from
        // the first one inserted or removed on get new items, and a reset renews them all.
        switch (event->modelChangeType()) {
        case QAccessibleTableModelChangeEvent::RowsInserted:
        case QAccessibleTableModelChangeEvent::RowsRemoved:
            forgetRows(std::max(0, event->firstRow()));
            break;
        case QAccessibleTableModelChangeEvent::DataChanged:
            break; // an item reads its row's text when asked
        case QAccessibleTableModelChangeEvent::ModelReset:
        case QAccessibleTableModelChangeEvent::ColumnsInserted:
        case QAccessibleTableModelChangeEvent::ColumnsRemoved:
            forgetRows(0);
            break;
        }
    }

private:
    struct KeptRow
    {
        int row;
        QAccessible::Id id;
    };

    int selectedRow() const
    {
        const RecordList *list = view()->recordList();
        return list ? list->itemIndex() : -1;
    }

    /// Removes the items of the rows from @p first on from Qt's cache.
    void forgetRows(int first)
    {
        const auto moved =
            std::stable_partition(m_rows.begin(), m_rows.end(),
                                  [first](const KeptRow &kept) { return kept.row < first; });
        for (auto it = moved; it != m_rows.end(); ++it)
            QAccessible::deleteAccessibleInterface(it->id);
        m_rows.erase(moved, m_rows.end());
    }

    /// The rows handed out last, the most recent at the end.
    mutable std::vector<KeptRow> m_rows;
};

namespace {

QAccessibleInterface *recordListFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<RecordListView *>(object))
        return new RecordListAccessible(view);
    return nullptr;
}

} // namespace

void installRecordListAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(recordListFactory);
        return true;
    }();
    (void)installed;
}

} // namespace forms
