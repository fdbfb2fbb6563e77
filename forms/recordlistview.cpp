// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/recordlistview.h"

#include "book/recordlist.h"
#include "book/text.h"
#include "forms/recordlistaccessible.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QTimerEvent>

#include <algorithm>
#include <optional>

namespace forms {
namespace {

constexpr int kTextMargin = 2;

} // namespace

RecordListView::RecordListView(QWidget *parent) : QAbstractItemView(parent)
{
    installRecordListAccessibility();
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerItem);
    // The view scrolls only where the list or the user says: not on its own when the
    // current row changes.
    setAutoScroll(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The lists have the tooltip background, enabled or not.
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Base, p.color(QPalette::Active, QPalette::ToolTipBase));
    setPalette(p);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int row) {
        if (m_list)
            m_list->noteTopIndex(row);
    });
}

void RecordListView::setRecordList(RecordList *list)
{
    if (m_list)
        disconnect(m_list, nullptr, this, nullptr);
    m_list = list;
    setModel(list);
    connect(list, &RecordList::itemIndexChanged, this, &RecordListView::showItemIndex);
    connect(list, &RecordList::topIndexRequested, this, &RecordListView::scrollRowToTop);
    connect(list, &QAbstractItemModel::rowsRemoved, this, &RecordListView::rowsChanged);
    rowsChanged();
    showItemIndex(list->itemIndex());
}

int RecordListView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

int RecordListView::rowCount() const
{
    return m_list ? m_list->count() : 0;
}

int RecordListView::rowsPerPage() const
{
    return std::max(1, viewport()->height() / kRowHeight);
}

int RecordListView::rowAt(int y) const
{
    if (y < 0)
        return -1;
    const int row = firstVisibleRow() + y / kRowHeight;
    return row < rowCount() ? row : -1;
}

int RecordListView::cursorRow() const
{
    if (m_list && m_list->itemIndex() >= 0)
        return m_list->itemIndex();
    const QModelIndex current = currentIndex();
    return current.isValid() && current.row() < rowCount() ? current.row() : -1;
}

// ---------------------------------------------------------------------------------------
// Geometry: row r stands at (r - first visible row) * 13 pixels.

QRect RecordListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model())
        return {};
    return {0, (index.row() - firstVisibleRow()) * kRowHeight, viewport()->width(), kRowHeight};
}

QModelIndex RecordListView::indexAt(const QPoint &point) const
{
    const int row = rowAt(point.y());
    return row >= 0 ? model()->index(row, 0) : QModelIndex();
}

int RecordListView::horizontalOffset() const
{
    return 0;
}

int RecordListView::verticalOffset() const
{
    return firstVisibleRow() * kRowHeight;
}

bool RecordListView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void RecordListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= rowCount())
        return;
    const int row = index.row();
    const int page = rowsPerPage();
    const int top = firstVisibleRow();
    int newTop = top;
    switch (hint) {
    case EnsureVisible:
        if (row < top)
            newTop = row;
        else if (row >= top + page)
            newTop = row - page + 1;
        break;
    case PositionAtTop:
        newTop = row;
        break;
    case PositionAtBottom:
        newTop = row - page + 1;
        break;
    case PositionAtCenter:
        newTop = row - page / 2;
        break;
    }
    verticalScrollBar()->setValue(newTop); // the bar's range keeps it where the list can go
}

void RecordListView::updateGeometries()
{
    const int page = rowsPerPage();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(page);
    // Scrolled to its end, the list shows its last row at the bottom.
    bar->setRange(0, std::max(0, rowCount() - page));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void RecordListView::rowsChanged()
{
    updateGeometries();
    viewport()->update();
}

void RecordListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    rowsChanged();
}

void RecordListView::reset()
{
    QAbstractItemView::reset();
    rowsChanged();
}

void RecordListView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
    // A request made while the view was hidden was measured against a height it did not
    // have yet.
    if (m_pendingTop >= 0 && m_list) {
        const int row = m_pendingTop;
        m_pendingTop = -1;
        scrollRowToTop(row);
    }
}

void RecordListView::scrollContentsBy(int, int)
{
    viewport()->update();
}

// ---------------------------------------------------------------------------------------
// Selection

void RecordListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const int n = rowCount();
    if (n == 0)
        return;
    const QRect r = rect.normalized();
    const int top = firstVisibleRow();
    const int first = std::clamp(top + r.top() / kRowHeight, 0, n - 1);
    const int last = std::clamp(top + r.bottom() / kRowHeight, 0, n - 1);
    selectionModel()->select(QItemSelection(model()->index(first, 0), model()->index(last, 0)),
                             command);
}

QRegion RecordListView::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    const int top = firstVisibleRow();
    const int bottom = top + rowsPerPage(); // a row cut by the bottom edge counts too
    for (const QItemSelectionRange &range : selection) {
        const int from = std::max(range.top(), top);
        const int to = std::min(range.bottom(), bottom);
        if (from <= to)
            region += QRect(0, (from - top) * kRowHeight, viewport()->width(),
                            (to - from + 1) * kRowHeight);
    }
    return region;
}

int RecordListView::shownSelection() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void RecordListView::showItemIndex(int row)
{
    // Only a listening screen reader needs to know which row loses the selection.
    const bool reader = QAccessible::isActive();
    const int previous = reader ? shownSelection() : -1;
    if (row < 0 || row >= rowCount()) {
        selectionModel()->clearSelection();
    } else {
        const QModelIndex index = model()->index(row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index, EnsureVisible);
    }
    viewport()->update();
    if (reader)
        announceSelection(previous, row);
}

void RecordListView::announceSelection(int previous, int row)
{
    const int n = rowCount();
    if (previous >= 0 && previous < n && previous != row) {
        QAccessibleEvent lost(this, QAccessible::SelectionRemove);
        lost.setChild(previous);
        QAccessible::updateAccessibility(&lost);
    }
    if (row >= 0 && row < n) {
        QAccessibleEvent picked(this, QAccessible::Selection);
        picked.setChild(row);
        QAccessible::updateAccessibility(&picked);
        announceFocusRow();
    }
}

void RecordListView::announceFocusRow()
{
    const int row = cursorRow();
    if (!hasFocus() || row < 0)
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(row);
    QAccessible::updateAccessibility(&focus);
}

void RecordListView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    // The window tells a reader that the list got the focus once this returns; the row the
    // keyboard is on comes after that, from the event loop, so that the reader ends on the
    // record.
    if (QAccessible::isActive())
        m_focusRowNote.start(0, this);
}

void RecordListView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_focusRowNote.timerId()) {
        QAbstractItemView::timerEvent(event);
        return;
    }
    m_focusRowNote.stop();
    announceFocusRow();
}

void RecordListView::scrollRowToTop(int row)
{
    // A request for row -1 (after a search that found nothing) leaves the list where it is.
    if (row < 0 || row >= rowCount())
        return;
    m_pendingTop = isVisible() ? -1 : row;
    scrollTo(model()->index(row, 0), PositionAtTop);
    m_list->noteTopIndex(firstVisibleRow());
}

void RecordListView::selectByUser(int row, bool repick)
{
    if (!m_list || row < 0 || row >= rowCount())
        return;
    const bool changed = row != m_list->itemIndex();
    m_list->setItemIndex(row);
    if (changed || repick)
        Q_EMIT userSelected();
}

// ---------------------------------------------------------------------------------------
// The user's mouse and keyboard

void RecordListView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Only the left button selects, as in a list box; a right or middle click changes
    // nothing. A click beside the rows changes nothing either; a left click on a row picks
    // it, even when it was selected already.
    if (event->button() != Qt::LeftButton)
        return;
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0)
        selectByUser(row, true);
}

void RecordListView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!(event->buttons() & Qt::LeftButton) || rowCount() == 0)
        return;
    // Dragging past an edge moves the selection on by a row at a time, scrolling with it.
    const int y = event->position().toPoint().y();
    const int top = firstVisibleRow();
    int row = y < 0                       ? top - 1
              : y >= viewport()->height() ? top + rowsPerPage()
                                          : top + y / kRowHeight;
    row = std::clamp(row, 0, rowCount() - 1);
    selectByUser(row, false);
}

void RecordListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void RecordListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event); // the second click of a double click is a click too
}

QModelIndex RecordListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int n = rowCount();
    if (n == 0)
        return {};
    const int row = cursorRow();
    const int page = rowsPerPage();
    const int top = firstVisibleRow();
    const int bottom = top + page - 1;
    const int target = [&] {
        switch (cursorAction) {
        case MoveUp:
        case MoveLeft:
        case MovePrevious:
            return row < 0 ? 0 : row - 1;
        case MoveDown:
        case MoveRight:
        case MoveNext:
            return row + 1;
        case MoveHome:
            return 0;
        case MoveEnd:
            return n - 1;
        case MovePageUp:
            // First to the top row in view, then a page at a time.
            return row < 0 || (row > top && row <= bottom) ? top : row - (page - 1);
        case MovePageDown:
            return row < 0 || (row >= top && row < bottom) ? bottom : row + (page - 1);
        }
        return row;
    }();
    return model()->index(std::clamp(target, 0, n - 1), 0);
}

void RecordListView::keyPressEvent(QKeyEvent *event)
{
    const std::optional<CursorAction> action = [key =
                                                    event->key()]() -> std::optional<CursorAction> {
        switch (key) {
        case Qt::Key_Up:
            return MoveUp;
        case Qt::Key_Down:
            return MoveDown;
        case Qt::Key_Left:
            return MoveLeft;
        case Qt::Key_Right:
            return MoveRight;
        case Qt::Key_PageUp:
            return MovePageUp;
        case Qt::Key_PageDown:
            return MovePageDown;
        case Qt::Key_Home:
            return MoveHome;
        case Qt::Key_End:
            return MoveEnd;
        default:
            return std::nullopt;
        }
    }();
    if (!action) {
        const QString typed = event->text();
        const auto commandKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (!typed.isEmpty() && typed.at(0).isPrint() && !(event->modifiers() & commandKeys)) {
            keyboardSearch(typed);
            event->accept();
        } else {
            event->ignore(); // Enter, Esc and the rest belong to the window
        }
        return;
    }
    event->accept();
    const QModelIndex target = moveCursor(*action, event->modifiers());
    if (target.isValid())
        selectByUser(target.row(), false);
}

void RecordListView::keyboardSearch(const QString &search)
{
    // Typing a letter selects the next row beginning with it, as a list box does.
    if (!m_list || search.isEmpty())
        return;
    const int row = m_list->findPrefix(m_list->itemIndex(), text::encode(search.right(1)));
    if (row >= 0)
        selectByUser(row, false);
}

// ---------------------------------------------------------------------------------------
// Drawing: the rows in view, and nothing else.

void RecordListView::paintEvent(QPaintEvent *event)
{
    const int n = rowCount();
    QPainter painter(viewport());
    paintRows(painter, event->rect(), n);
    if (hasFocus()) {
        // The list that has the keyboard is framed, empty or not, in whatever style: the
        // style's own focus mark on a selected row is drawn in the selection's colour.
        painter.setPen(palette().color(QPalette::Active, QPalette::Highlight));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
    }
}

void RecordListView::paintRows(QPainter &painter, const QRect &area, int n)
{
    if (n == 0)
        return;
    const int top = firstVisibleRow();
    const int first = top + std::max(0, area.top()) / kRowHeight;
    const int last = std::min(n - 1, top + std::max(0, area.bottom()) / kRowHeight);
    const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                       : isActiveWindow() ? QPalette::Active
                                                          : QPalette::Inactive;
    const QPalette &colours = palette();
    const int width = viewport()->width();
    const int selected = m_list->itemIndex();
    // No glyph is narrower than a pixel, so a row never shows more characters than the view
    // is wide; the cap keeps a very long text from being laid out whole.
    const qsizetype shown = std::max(64, 4 * width);
    for (int row = first; row <= last; ++row) {
        const QRect r(0, (row - top) * kRowHeight, width, kRowHeight);
        if (row == selected) {
            painter.fillRect(r, colours.brush(group, QPalette::Highlight));
            painter.setPen(colours.color(group, QPalette::HighlightedText));
        } else {
            painter.setPen(colours.color(group, QPalette::Text));
        }
        const QByteArrayView bytes = m_list->itemView(row);
        painter.drawText(r.adjusted(kTextMargin, 0, -kTextMargin, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         text::decode(bytes.first(std::min(shown, bytes.size()))));
    }
    const int cursor = cursorRow();
    if (hasFocus() && cursor >= first && cursor <= last) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = QRect(0, (cursor - top) * kRowHeight, width, kRowHeight);
        focus.backgroundColor =
            colours.color(group, cursor == selected ? QPalette::Highlight : QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace forms
