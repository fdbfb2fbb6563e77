// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/textstore.h"

#include <QAbstractListModel>
#include <QByteArray>

#include <memory>
#include <vector>

/// One of the book's three lists (names, numbers or comments): its rows, its selected row
/// (ItemIndex) and its first visible row (TopIndex). Views show it; the commands change it
/// only through the operations below. Rows are the book's single-byte text.
class RecordList : public QAbstractListModel
{
    Q_OBJECT
public:
    /// A list keeping its texts in @p store, which the book's three lists share.
    explicit RecordList(std::shared_ptr<TextStore> store, QObject *parent = nullptr);

    /// Items.Count: the number of rows.
    int count() const { return static_cast<int>(m_rows.size()); }
    /// Items[i]: the text of row @p i; throws ListFailure "List index out of bounds (i)".
    QByteArray item(qsizetype i) const;
    /// Items[i] without a copy, for rows known to exist.
    QByteArrayView itemView(int i) const
    {
        return m_store->view(m_rows[static_cast<std::size_t>(i)]);
    }
    /// Where row @p i's text lies in the store, for rows known to exist.
    TextRef ref(int i) const { return m_rows[static_cast<std::size_t>(i)]; }
    /// Items.IndexOf: the lowest row equal to @p text with letter case ignored, or -1.
    int indexOf(QByteArrayView text) const;

    /// ItemIndex: the selected row, or -1.
    int itemIndex() const { return m_itemIndex; }
    /// ItemIndex := i. A row outside the list removes the selection, as -1 does.
    void setItemIndex(int i);
    /// TopIndex: the first visible row, as the view last reported it.
    int topIndex() const { return m_topIndex; }
    /// TopIndex := i: asks the views to scroll row @p i to the top, as far as they can.
    void setTopIndex(int i);
    /// Records where the view has scrolled to (by hand, or after a TopIndex request).
    void noteTopIndex(int i) { m_topIndex = i; }

    /// The first row after @p start (from the top when start is -1), wrapping round and
    /// ending with @p start itself, whose text begins with @p prefix, letter case ignored;
    /// -1 when none does.
    int findPrefix(int start, QByteArrayView prefix) const;
    /// The list box's select-string: findPrefix, and the row found becomes the selection.
    /// When nothing matches, the selection is left as it was and -1 is returned.
    int selectString(int start, QByteArrayView prefix);

    const std::shared_ptr<TextStore> &store() const { return m_store; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    /// The selection has changed, by a command or by a row change.
    void itemIndexChanged(int row);
    /// A command asks the views to scroll @p row to the top.
    void topIndexRequested(int row);

private:
    // Rows change only through the book (Book's record operations), so that no caller can
    // leave the three lists at different lengths. The only steps that can fail are
    // reserveRows and copyRows; the book takes them for all three lists before it changes
    // any, and every other step below cannot fail.
    friend class Book;
    void reserveRows(qsizetype extra);
    /// Items.Insert of a stored text before row @p i (0 <= i <= count(), room reserved).
    void insertRow(int i, TextRef ref) noexcept;
    /// Row @p i (which exists) takes @p ref; returns the text it had.
    TextRef replaceRow(int i, TextRef ref) noexcept;
    /// Items.Delete: removes row @p i; a row outside the list removes nothing.
    void removeRow(int i) noexcept;
    /// A copy of the rows from @p first on.
    std::vector<TextRef> copyRows(int first) const;
    /// Removes the rows from @p first on.
    void truncateRows(int first) noexcept;
    /// Appends @p rows (room reserved).
    void appendRows(const std::vector<TextRef> &rows) noexcept;
    /// Exchanges the rows with @p rows and takes its texts from @p store: the list is reset,
    /// with no selection.
    void swapRows(std::vector<TextRef> &rows, const std::shared_ptr<TextStore> &store) noexcept;
    void beginAppend(qsizetype n);
    void appendRow(TextRef ref) { m_rows.push_back(ref); }
    void endAppend() { endInsertRows(); }
    /// Bytes the rows take.
    std::size_t rowBytes() const { return m_rows.capacity() * sizeof(TextRef); }

    void changeItemIndex(int row);

    std::shared_ptr<TextStore> m_store;
    std::vector<TextRef> m_rows;
    int m_itemIndex = -1;
    int m_topIndex = 0;
};
