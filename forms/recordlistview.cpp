#include "recordlistview.h"

#include "recordlist.h"
#include "text.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace forms {
namespace {

constexpr int kRowHeight = 13;

class RowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }
};

} // namespace

RecordListView::RecordListView(QWidget *parent) : QListView(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setItemDelegate(new RowDelegate(this));
    setTextElideMode(Qt::ElideNone);
    // The lists have the tooltip background, enabled or not.
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Base, p.color(QPalette::Active, QPalette::ToolTipBase));
    setPalette(p);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
        if (m_list)
            m_list->noteTopIndex(firstVisibleRow());
    });
}

void RecordListView::setRecordList(RecordList *list)
{
    m_list = list;
    setModel(list);
    connect(list, &RecordList::itemIndexChanged, this, &RecordListView::showItemIndex);
    connect(list, &RecordList::topIndexRequested, this, &RecordListView::scrollRowToTop);
    showItemIndex(list->itemIndex());
}

int RecordListView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

void RecordListView::showItemIndex(int row)
{
    m_applying = true;
    if (row < 0) {
        selectionModel()->clearSelection();
    } else {
        const QModelIndex index = model()->index(row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index, EnsureVisible);
    }
    m_applying = false;
}

void RecordListView::scrollRowToTop(int row)
{
    // A request for row -1 (after a search that found nothing) leaves the list where it is.
    if (row < 0 || row >= model()->rowCount())
        return;
    scrollTo(model()->index(row, 0), PositionAtTop);
    m_list->noteTopIndex(firstVisibleRow());
}

bool RecordListView::takeUserSelection()
{
    if (!m_list)
        return false;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    if (row == m_list->itemIndex())
        return false;
    m_list->setItemIndex(row);
    return true;
}

void RecordListView::mousePressEvent(QMouseEvent *event)
{
    QListView::mousePressEvent(event);
    const bool onRow = indexAt(event->position().toPoint()).isValid();
    // A click on a row picks it, even when it was selected already.
    if (takeUserSelection() || (onRow && event->button() == Qt::LeftButton))
        Q_EMIT userSelected();
}

void RecordListView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    if (takeUserSelection())
        Q_EMIT userSelected();
}

void RecordListView::keyPressEvent(QKeyEvent *event)
{
    QListView::keyPressEvent(event);
    if (takeUserSelection())
        Q_EMIT userSelected();
}

void RecordListView::keyboardSearch(const QString &search)
{
    // Typing a letter selects the next row beginning with it, as a list box does; the
    // list's own search is far cheaper than asking the model for every row's text.
    if (!m_list || search.isEmpty())
        return;
    const QString typed = search.right(1);
    const int row = m_list->findPrefix(m_list->itemIndex(), text::encode(typed));
    if (row >= 0)
        selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

QItemSelectionModel::SelectionFlags RecordListView::selectionCommand(const QModelIndex &index,
                                                                     const QEvent *event) const
{
    // A list box never loses its selection to a Ctrl+click or a click beside the rows.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return flags;
}

} // namespace forms
