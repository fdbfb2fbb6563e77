// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/recordlist.h"

#include "book/text.h"
#include "fileio/failures.h"

#include <algorithm>
#include <array>
#include <climits>
#include <new>

namespace {

/// True when the first @p n bytes of @p a and @p b are equal, letter case ignored.
bool sameFolded(const std::array<unsigned char, 256> &fold, const char *a, const char *b,
                qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        // The casts keep bytes from 0x80 up as indices 128 to 255; where char is signed, 0xC0
        // would index at -64.
        if (fold[static_cast<unsigned char>(a[i])] != fold[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

} // namespace

RecordList::RecordList(std::shared_ptr<TextStore> store, QObject *parent)
    : QAbstractListModel(parent), m_store(std::move(store))
{
}

QByteArray RecordList::item(qsizetype i) const
{
    // itemView does no check of its own, so the range is tested before i is narrowed to int.
    if (i < 0 || i >= count())
        throw ListFailure::indexOutOfBounds(i);
    return itemView(static_cast<int>(i)).toByteArray();
}

void RecordList::reserveRows(qsizetype extra)
{
    const std::size_t wanted = m_rows.size() + static_cast<std::size_t>(extra);
    // Tests extra first, since a negative one may have wrapped the sum round. The upper limit
    // keeps count(), an int, exact.
    if (extra < 0 || wanted > static_cast<std::size_t>(INT_MAX))
        throw ListFailure::unableToInsert();
    if (wanted <= m_rows.capacity())
        return;
    try {
        // Grows by at least half, so that adding rows one at a time does not move them all each
        // time: at capacity 100, a need for 101 asks for 150.
        m_rows.reserve(std::max(wanted, m_rows.capacity() + m_rows.capacity() / 2));
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    } catch (const std::length_error &) {
        throw ListFailure::unableToInsert();
    }
}

// The selection moves only after endInsertRows, so listeners find the new row in place. With row 2
// selected, an insert at 2 selects 3.
void RecordList::insertRow(int i, TextRef ref) noexcept
{
    beginInsertRows(QModelIndex(), i, i);
    m_rows.insert(m_rows.begin() + i, ref); // capacity is reserved: cannot throw
    endInsertRows();
    // The selection stays on its text, as it does when a row above it is removed.
    if (m_itemIndex >= i)
        changeItemIndex(m_itemIndex + 1);
}

TextRef RecordList::replaceRow(int i, TextRef ref) noexcept
{
    const TextRef old = m_rows[static_cast<std::size_t>(i)];
    m_rows[static_cast<std::size_t>(i)] = ref;
    const QModelIndex changed = index(i);
    Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
    return old;
}

// Removing the selected row clears the selection, and a selection further down moves up to keep
// its text: with 5 selected, removing 2 selects 4.
void RecordList::removeRow(int i) noexcept
{
    if (i < 0 || i >= count())
        return;
    beginRemoveRows(QModelIndex(), i, i);
    m_rows.erase(m_rows.begin() + i);
    endRemoveRows();
    if (m_itemIndex == i)
        changeItemIndex(-1);
    else if (m_itemIndex > i)
        changeItemIndex(m_itemIndex - 1);
}

std::vector<TextRef> RecordList::copyRows(int first) const
{
    try {
        return {m_rows.begin() + first, m_rows.end()};
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
}

void RecordList::truncateRows(int first) noexcept
{
    if (first >= count())
        return;
    beginRemoveRows(QModelIndex(), first, count() - 1);
    m_rows.resize(static_cast<std::size_t>(first));
    endRemoveRows();
    if (m_itemIndex >= first)
        changeItemIndex(-1);
}

void RecordList::appendRows(const std::vector<TextRef> &rows) noexcept
{
    // An empty batch would announce a range whose last row lies before its first.
    if (rows.empty())
        return;
    beginAppend(static_cast<qsizetype>(rows.size()));
    m_rows.insert(m_rows.end(), rows.begin(), rows.end()); // capacity is reserved
    endAppend();
}

void RecordList::swapRows(std::vector<TextRef> &rows,
                          const std::shared_ptr<TextStore> &store) noexcept
{
    // A TextRef has meaning only in its own store, so rows and store change within one reset. The
    // caller is left holding the old rows.
    beginResetModel();
    m_rows.swap(rows);
    m_store = store;
    endResetModel();
    changeItemIndex(-1);
    m_topIndex = 0;
}

int RecordList::indexOf(QByteArrayView text) const
{
    const auto &fold = text::foldTable();
    const TextStore &texts = *m_store;
    const auto length = static_cast<std::uint32_t>(text.size());
    const int n = count();
    // Only rows of the same length need their text, and those lie scattered through the
    // book: a batch of rows is sifted first and the texts of its candidates are fetched
    // together, so that the waits for memory overlap instead of coming one after another.
    constexpr int kBatch = 256;
    int candidates[kBatch];
    for (int batch = 0; batch < n; batch += kBatch) {
        const int end = std::min(n, batch + kBatch);
        int found = 0;
        for (int i = batch; i < end; ++i) {
            candidates[found] = i;
            // The row just written is kept only when its length matches; otherwise the next one
            // overwrites it. found never exceeds the rows already sifted in this batch, so the
            // write stays inside the buffer.
            found += m_rows[static_cast<std::size_t>(i)].length == length ? 1 : 0;
        }
        if (found == 0)
            continue;
        if (length == 0)
            return candidates[0];
        for (int k = 0; k < found; ++k)
            __builtin_prefetch(texts.view(m_rows[static_cast<std::size_t>(candidates[k])]).data());
        // Candidates are in ascending order, so the first match is the lowest row.
        for (int k = 0; k < found; ++k) {
            const TextRef entry = m_rows[static_cast<std::size_t>(candidates[k])];
            if (sameFolded(fold, texts.view(entry).data(), text.data(), text.size()))
                return candidates[k];
        }
    }
    return -1;
}

void RecordList::setItemIndex(int i)
{
    changeItemIndex(i >= 0 && i < count() ? i : -1);
}

void RecordList::changeItemIndex(int row)
{
    if (row == m_itemIndex)
        return;
    // Stored before the signal, so a slot that asks itemIndex() gets the new row.
    m_itemIndex = row;
    Q_EMIT itemIndexChanged(row);
}

void RecordList::setTopIndex(int i)
{
    if (i == m_topIndex)
        return;
    // The view answers with noteTopIndex once it has scrolled, as near as it can get.
    m_topIndex = i;
    // Sent last, so that a noteTopIndex call made during the signal is not overwritten.
    Q_EMIT topIndexRequested(i);
}

int RecordList::findPrefix(int start, QByteArrayView prefix) const
{
    const int n = count();
    if (n == 0)
        return -1;
    const auto &fold = text::foldTable();
    const TextStore &texts = *m_store;
    const auto length = static_cast<std::uint32_t>(prefix.size());
    // With 5 rows and start 3 the order is 4, 0, 1, 2, 3. Start 4 gives first = 5, which wraps to
    // 0 below; a start outside the list begins at row 0.
    const int first = (start >= 0 && start < n) ? start + 1 : 0;
    for (int step = 0; step < n; ++step) {
        int row = first + step;
        if (row >= n)
            row -= n;
        const TextRef entry = m_rows[static_cast<std::size_t>(row)];
        // The length test comes first because sameFolded reads prefix.size() bytes of the entry
        // unchecked. An empty prefix matches the first row tried.
        if (entry.length >= length && (length == 0 || sameFolded(fold, texts.view(entry).data(),
                                                                 prefix.data(), prefix.size())))
            return row;
    }
    return -1;
}

int RecordList::selectString(int start, QByteArrayView prefix)
{
    const int row = findPrefix(start, prefix);
    if (row >= 0)
        changeItemIndex(row);
    return row;
}

void RecordList::beginAppend(qsizetype n)
{
    const int first = count();
    // The range is inclusive: 2 rows added to 3 are announced as 3 to 4. endAppend must follow
    // once the rows are in.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(n) - 1);
}

int RecordList::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root index has rows under it.
    return parent.isValid() ? 0 : count();
}

QVariant RecordList::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count())
        return {};
    return text::decode(itemView(index.row()));
}
