// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <initializer_list>
#include <iterator>

namespace cardsync {

/// A record as the book holds it: name, number and comment in the book's code page.
struct Record
{
    QByteArray name;
    QByteArray number;
    QByteArray comment;
    friend bool operator==(const Record &, const Record &) = default;
};

/// An iterator over a list whose items are made as they are read (a copy each), by index.
template <typename List, typename Item> class ReadIterator
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = qsizetype;
    using pointer = void;
    using reference = Item;
    ReadIterator(const List *list, qsizetype i) : m_list(list), m_i(i) {}
    Item operator*() const { return (*m_list)[m_i]; }
    ReadIterator &operator++() { return ++m_i, *this; }
    ReadIterator operator++(int) { return {m_list, m_i++}; }
    friend bool operator==(const ReadIterator &, const ReadIterator &) = default;

private:
    const List *m_list;
    qsizetype m_i;
};

/// Records held compactly: their texts one after another in a few large blocks, and for
/// each record where its texts stand (20 bytes a record, where a list of records costs 72
/// and a heap block for each text). A sync's book and its base rows are tens of thousands
/// of records. A record is read out as a copy; views compare without one.
class RecordTable
{
public:
    RecordTable() = default;
    explicit RecordTable(std::initializer_list<Record> records);
    explicit RecordTable(const QList<Record> &records);

    qsizetype size() const { return m_spans.size(); }
    bool isEmpty() const { return m_spans.isEmpty(); }
    /// Record @p i as a record of its own.
    Record operator[](qsizetype i) const;
    Record value(qsizetype i) const { return i >= 0 && i < size() ? (*this)[i] : Record{}; }
    QByteArrayView name(qsizetype i) const { return text(i, 0); }
    QByteArrayView number(qsizetype i) const { return text(i, 1); }
    QByteArrayView comment(qsizetype i) const { return text(i, 2); }
    /// True when record @p i is @p r.
    bool is(qsizetype i, const Record &r) const
    {
        return name(i) == r.name && number(i) == r.number && comment(i) == r.comment;
    }
    bool same(qsizetype i, const RecordTable &other, qsizetype j) const
    {
        return name(i) == other.name(j) && number(i) == other.number(j) &&
               comment(i) == other.comment(j);
    }

    void reserve(qsizetype records);
    RecordTable &operator<<(const Record &r);
    QList<Record> toList() const;

    using const_iterator = ReadIterator<RecordTable, Record>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const RecordTable &a, const RecordTable &b);
    friend bool operator==(const RecordTable &a, const QList<Record> &b);

private:
    struct Span
    {
        quint32 block;
        quint32 at;
        quint32 sizes[3]; ///< name, number, comment, one after another from at
    };
    QByteArrayView text(qsizetype i, int part) const
    {
        const Span &s = m_spans[i];
        const char *at = m_blocks[s.block].constData() + s.at;
        for (int p = 0; p < part; ++p)
            at += s.sizes[p];
        return {at, qsizetype(s.sizes[part])};
    }

    QList<QByteArray> m_blocks; ///< each filled up to its room, never grown
    QList<Span> m_spans;
};

} // namespace cardsync
