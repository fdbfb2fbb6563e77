// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "linkstate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace cardsync {

/// A card as its content lines, kept as read: a line the sync does not edit is written back
/// byte for byte, folds and line ends included. The sync edits cards only through this,
/// one property at a time (the smallest card model the merge needs).
class CardLines
{
public:
    struct Line
    {
        QByteArray raw;     ///< the physical lines as read, line ends included
        QByteArray content; ///< unfolded, without its line end
        int tag = -1;       ///< the merge's mark: which book row this TEL carries
    };

    explicit CardLines(QByteArrayView bytes = {});
    QByteArray bytes() const;

    int count() const { return int(m_lines.size()); }
    const Line &line(int i) const { return m_lines[i]; }
    void setTag(int i, int tag) { m_lines[i].tag = tag; }

    /// The property name of line @p i in upper case, its group left out ("item1.TEL" is TEL).
    QByteArray name(int i) const;
    /// The first line at or after @p from named @p name, or -1.
    int find(QByteArrayView name, int from = 0) const;
    /// Every line named @p name, in order.
    QList<int> all(QByteArrayView name) const;
    /// 21, 30 or 40 from VERSION (30 when there is none).
    int version() const;

    /// Puts @p content in place of line @p i, written as new (folded, CR LF).
    void replace(int i, const QByteArray &content);
    /// Inserts @p content before line @p i.
    void insert(int i, const QByteArray &content);
    void remove(int i);
    /// The index of END:VCARD (where new properties go), or count().
    int end() const;

    /// True when the card holds something the book does not show: EMAIL, ADR, PHOTO, ORG,
    /// BDAY, URL or an X- property.
    bool hasUnshown() const;

    // The edits of one field, each rewriting only the line that carries it.
    /// FN, and N's given name (the other components of the old name go with it).
    void setName(QByteArrayView name);
    /// The first line of NOTE; the further lines stay.
    void setNote(QByteArrayView note);
    /// The number of TEL line @p i.
    void setNumber(int i, QByteArrayView number);
    /// The kinds of TEL line @p i ("CELL", …); its other types stay.
    void setKinds(int i, const QList<QByteArray> &types);
    /// A new TEL line before line @p before, for @p record's number and kinds.
    int insertTel(int before, const Record &record);

private:
    QList<Line> m_lines;
};

/// What the import makes of a card: its records and, for each, the TEL line it comes from.
struct CardRecords
{
    bool readable = false; ///< one card, which the import reads
    QList<Record> records;
    QList<int> telLines;
};
CardRecords recordsOf(const CardLines &card);

/// A new vCard 3.0 card for @p records (one name and note) with @p uid.
QByteArray newCard(const QList<Record> &records, const QByteArray &uid);

/// What the import makes of @p record written into a card of its own: the record as a
/// card can carry it (the number with only dialling characters, and so on).
Record asCardCarriesIt(const Record &record);

/// @p book text as UTF-8.
QByteArray utf8(QByteArrayView book);

} // namespace cardsync
