// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the sync tests: records from literals, and a server in memory that
// takes a merge's uploads and deletes as a CardDAV server does (preconditions checked,
// ETags from the content, cards optionally re-serialised as Radicale does).

#include "book/text.h"
#include "sync/merge.h"

#include <QCryptographicHash>
#include <QTest>

#include <algorithm>
#include <concepts>
#include <map>

namespace synctest {

using cardsync::Record;

/// A record from UTF-8 literals, in the book's code page.
inline Record rec(const QString &name, const QString &number, const QString &comment = {})
{
    return {text::encode(name), text::encode(number), text::encode(comment)};
}

inline QString show(const QList<Record> &records)
{
    QStringList out;
    for (const Record &r : records)
        out << text::decode(r.name) + QLatin1Char('|') + text::decode(r.number) + QLatin1Char('|') +
                   text::decode(r.comment);
    return out.join(QLatin1Char('\n'));
}

/// The same for a sync's book (a template, so that a braced list means the list above).
template <typename Table>
requires std::same_as<Table, cardsync::RecordTable> QString show(const Table &records)
{
    return show(records.toList());
}

/// A card from lines joined with CR LF.
inline QByteArray vcf(const QStringList &lines)
{
    return (QStringList{QStringLiteral("BEGIN:VCARD")} + lines +
            QStringList{QStringLiteral("END:VCARD"), QString()})
        .join(QStringLiteral("\r\n"))
        .toUtf8();
}

struct MemoryServer
{
    std::map<QString, QByteArray> cards; // href -> bytes
    bool reserialise = false;

    static QByteArray etagOf(const QByteArray &bytes)
    {
        return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex() + '"';
    }
    QList<cardsync::ServerCard> list() const
    {
        QList<cardsync::ServerCard> out;
        for (const auto &[href, bytes] : cards)
            out << cardsync::ServerCard{href, etagOf(bytes), bytes};
        return out;
    }
    /// As Radicale does: the card's lines in another order is the same card.
    QByteArray stored(const QByteArray &bytes) const
    {
        if (!reserialise)
            return bytes;
        QList<QByteArray> lines = bytes.split('\n');
        // VERSION after BEGIN is moved to the end before END.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith("VERSION:") && i + 2 < lines.size()) {
                const QByteArray v = lines.takeAt(i);
                lines.insert(lines.size() - 2, v);
                break;
            }
        }
        return lines.join('\n');
    }
};

/// Who the rows of a sync's result are, as the window gives them to the book: the serials
/// the result carries, a new one for each record new to the book from @p serials on, and
/// each of a card when a card carries it.
inline std::vector<RecordId> identitiesAfter(cardsync::LinkState &state, quint32 &serials)
{
    std::vector<RecordId> ids;
    for (qsizetype j = 0; j < state.rows.size(); ++j) {
        if (state.rows.id(j) == 0)
            state.rows.setId(j, ++serials);
        ids.push_back({state.rows.id(j), state.rows.card(j) >= 0 ? 1u : 0u});
    }
    return ids;
}

/// A book, a server and the link between them. The book's rows keep their identities in
/// ids as the window's book does, when edited through insert, removeAt and reverse (or in
/// place); a book whose ids are not as long as it is goes to the merge without identities,
/// as a book another program wrote.
struct World
{
    cardsync::LinkState state;
    QList<Record> book;
    std::vector<RecordId> ids;
    MemoryServer server;
    int uids = 0;
    quint32 serials = 1000;
    cardsync::MergeResult last;

    void insert(qsizetype i, const Record &r)
    {
        book.insert(i, r);
        ids.insert(ids.begin() + i, RecordId{++serials, 0});
    }
    void append(const Record &r) { insert(book.size(), r); }
    void removeAt(qsizetype i)
    {
        book.removeAt(i);
        ids.erase(ids.begin() + i);
    }
    void reverse()
    {
        std::reverse(book.begin(), book.end());
        std::reverse(ids.begin(), ids.end());
    }
    /// The book as another program leaves it: the same records, no identities known.
    void forgetIdentities() { ids.clear(); }

    /// One sync: the merge, its uploads and deletes made, the state kept.
    void sync()
    {
        const std::vector<RecordId> given =
            ids.size() == std::size_t(book.size()) ? ids : std::vector<RecordId>();
        last =
            cardsync::merge(state, book, given, server.list(), QStringLiteral("/book/"),
                            [this]() -> QByteArray { return "uid-" + QByteArray::number(++uids); });
        for (const cardsync::Upload &u : std::as_const(last.uploads)) {
            auto it = server.cards.find(u.href);
            if (u.ifMatch.isEmpty())
                QVERIFY2(it == server.cards.end(), qPrintable(u.href));
            else
                QVERIFY2(it != server.cards.end() && MemoryServer::etagOf(it->second) == u.ifMatch,
                         qPrintable(u.href));
            server.cards[u.href] = server.stored(u.card);
        }
        for (const cardsync::Member &d : std::as_const(last.deletes)) {
            auto it = server.cards.find(d.href);
            QVERIFY(it != server.cards.end() && MemoryServer::etagOf(it->second) == d.etag);
            server.cards.erase(it);
        }
        book = last.book.toList();
        state = last.state;
        ids = identitiesAfter(state, serials);
        for (cardsync::ServerCard &c : state.cards)
            c.etag = MemoryServer::etagOf(server.cards[c.href]);
    }
    bool changedNothing() const { return last.uploads.isEmpty() && last.deletes.isEmpty(); }
};

} // namespace synctest
