// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "textstore.h"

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
    /// A list keeping its texts in @p store, which the book's three lists share; a list of
    /// its own when none is given.
    explicit RecordList(std::shared_ptr<TextStore> store = {}, QObject *parent = nullptr);

    /// Items.Count: the number of rows.
    int count() const { return static_cast<int>(m_rows.size()); }
    /// Items[i]: the text of row @p i; throws ListFailure "List index out of bounds (i)".
    QByteArray item(qsizetype i) const;
    /// Items[i] without a copy, for rows known to exist.
    QByteArrayView itemView(int i) const
    {
        return m_store->view(m_rows[static_cast<std::size_t>(i)]);
    }
    /// Items.Add: appends @p text as the last row; throws ListFailure "Unable to insert a line".
    void add(QByteArrayView text);
    /// Items.Insert: inserts @p text before row @p i (i == count() appends); a row the list
    /// cannot take throws ListFailure "Unable to insert a line".
    void insert(int i, QByteArrayView text);
    /// Items.Delete: removes row @p i; a row outside the list removes nothing.
    void remove(int i);
    /// Items.Clear: removes every row and the selection.
    void clear();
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
    // Appending many rows at once is the book's alone (Book::appendBlock), so that no
    // caller can leave the three lists at different lengths: reserveRows may throw; once it
    // has succeeded, beginAppend, appendRow and endAppend cannot fail.
    friend class Book;
    void reserveRows(qsizetype extra);
    void beginAppend(qsizetype n);
    void appendRow(TextRef ref) { m_rows.push_back(ref); }
    void endAppend() { endInsertRows(); }

    void changeItemIndex(int row);
    TextRef store(QByteArrayView text);

    bool m_ownsStore;
    std::shared_ptr<TextStore> m_store;
    std::vector<TextRef> m_rows;
    int m_itemIndex = -1;
    int m_topIndex = 0;
};
