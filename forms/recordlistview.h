// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractItemView>
#include <QBasicTimer>

class QPainter;
class RecordList;

namespace forms {

/// A list column over a record list: shows the list's rows, its ItemIndex as the selection
/// and scrolls when the list asks. Every row is 13 pixels high, so the view finds any row's
/// place by arithmetic: it keeps nothing per row, and a row added or removed costs it the
/// same whether the book holds ten records or a million. Only the rows in view are drawn,
/// straight from the list's bytes.
class RecordListView : public QAbstractItemView
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 13;

    explicit RecordListView(QWidget *parent = nullptr);
    void setRecordList(RecordList *list);
    RecordList *recordList() const { return m_list; }

    /// The first row in view.
    int firstVisibleRow() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void keyboardSearch(const QString &search) override;

Q_SIGNALS:
    /// The user has selected a row, with the mouse or the keyboard (never when a command
    /// sets the selection).
    void userSelected();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void reset() override;

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // A screen reader sees the rows through these, reads the geometry and picks a row as
    // the user would.
    friend class RecordListAccessible;
    friend class RecordRowAccessible;

    int rowCount() const;
    /// Rows that fit whole in the viewport (at least one).
    int rowsPerPage() const;
    int rowAt(int y) const;
    /// The row the keyboard moves from: the selection, else where it last was.
    int cursorRow() const;
    void showItemIndex(int row);
    void scrollRowToTop(int row);
    void rowsChanged();
    /// The user has chosen @p row: it becomes the list's ItemIndex and userSelected is
    /// emitted when the selection changed, or always when @p repick is set (a click).
    void selectByUser(int row, bool repick);
    /// Draws the rows of @p area that the list holds (@p n of them).
    void paintRows(QPainter &painter, const QRect &area, int n);
    /// The selected row as the view shows it, or -1.
    int shownSelection() const;
    /// Tells a listening screen reader that the selection went from @p previous to @p row.
    void announceSelection(int previous, int row);
    /// Tells a listening screen reader which row the keyboard is on, while the view has the
    /// focus.
    void announceFocusRow();

    RecordList *m_list = nullptr;
    /// A TopIndex request made before the view knew its height, applied once it does.
    int m_pendingTop = -1;
    /// Tells a reader the focused row once the list's own focus has been told.
    QBasicTimer m_focusRowNote;
};

} // namespace forms
