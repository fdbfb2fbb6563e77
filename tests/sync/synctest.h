// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the sync tests: records from literals, and a server in memory that
// takes a merge's uploads and deletes as a CardDAV server does (preconditions checked,
// ETags from the content, cards optionally re-serialised as Radicale does).

#include "sync/merge.h"
#include "book/text.h"

#include <QCryptographicHash>
#include <QTest>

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
    requires std::same_as<Table, cardsync::RecordTable>
QString show(const Table &records)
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

/// A book, a server and the link between them.
struct World
{
    cardsync::LinkState state;
    QList<Record> book;
    MemoryServer server;
    int uids = 0;
    cardsync::MergeResult last;

    /// One sync: the merge, its uploads and deletes made, the state kept.
    void sync()
    {
        last =
            cardsync::merge(state, book, server.list(), QStringLiteral("/book/"),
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
        for (cardsync::CardState &c : state.cards)
            c.etag = MemoryServer::etagOf(server.cards[c.href]);
    }
    bool changedNothing() const { return last.uploads.isEmpty() && last.deletes.isEmpty(); }
};

} // namespace synctest
