// SPDX-License-Identifier: GPL-3.0-or-later
// A merge of duplicates in a linked book, carried to Radicale by the next sync: the merged
// record is one card's change, and the group's other records leave the server as the sync
// deletes records, every line the book does not show kept.

#include "book/duplicates.h"
#include "sync/syncrun.h"
#include "tests/sync/synctest.h"
#include "tests/sync/testservers.h"

#include <QTest>

using namespace cardsync;
using namespace synctest;

class TestMergeSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mergeIsAChangeAndDeletes();
};

void TestMergeSync::mergeIsAChangeAndDeletes()
{
    Radicale server(QMap<QString, QString>{{QStringLiteral("anna"), QStringLiteral("пароль")}});
    QCOMPARE(server.start(), QString());
    const Account account{server.root(), QStringLiteral("anna"), QStringLiteral("пароль"), {}};
    LinkState state;
    {
        DavClient client(account);
        QList<AddressBook> books = client.discover();
        if (books.isEmpty())
            books << client.createAddressBook(client.homes().value(0), QStringLiteral("Teloria"));
        state.url = books[0].url;
        state.user = account.user;
    }
    const auto put = [&](const QString &name, const QByteArray &card) {
        DavClient client(account);
        QVERIFY(client.upload({{state.url.path() + name, card, {}}})[0].done());
    };
    const auto cards = [&] {
        DavClient client(account);
        QStringList hrefs;
        for (const Member &m : client.list(state.url).members)
            hrefs << m.href;
        QMap<QString, QByteArray> out;
        for (const ServerCard &f : client.fetch(state.url, hrefs).cards)
            out.insert(f.href, f.bytes);
        return out;
    };
    // The phone's cards: one person three times, with lines the book does not show.
    put(QStringLiteral("a.vcf"),
        vcf({"VERSION:3.0", "UID:a", "FN:Иван Петров", "TEL:8 (916) 123-45-67", "NOTE:работа",
             "EMAIL:ivan@example.org", "X-PHONE-ONLY:да"}));
    put(QStringLiteral("b.vcf"),
        vcf({"VERSION:3.0", "UID:b", "FN:Петров Иван", "TEL:+7-916-123-45-67"}));
    put(QStringLiteral("c.vcf"),
        vcf({"VERSION:3.0", "UID:c", "FN:Ваня Петров", "TEL:89161234567", "NOTE:дача"}));
    put(QStringLiteral("d.vcf"),
        vcf({"VERSION:3.0", "UID:d", "FN:Сосед", "TEL:8 (812) 123-45-67"}));

    DavClient first(account);
    SyncReport r = synchronize(first, state, {});
    state = r.state;
    QCOMPARE(r.book.size(), 4);

    // The book's merge, as "Объединить" makes it.
    Book book;
    for (const Record &rec : r.book.toList())
        book.addRecord(rec.name, rec.number, rec.comment);
    const std::vector<duplicates::Group> groups =
        duplicates::find(book, phonenumber::Reader(QStringLiteral("RU")));
    QCOMPARE(groups.size(), std::size_t(1));
    const duplicates::Merged m = duplicates::merge(book, groups[0].rows);
    QList<Record> merged = r.book.toList();
    for (auto it = groups[0].rows.rbegin(); it != groups[0].rows.rend() - 1; ++it)
        merged.removeAt(*it);
    merged[groups[0].rows.front()] = {m.name, m.number, m.comment};

    DavClient second(account);
    r = synchronize(second, state, merged);
    state = r.state;
    QCOMPARE(r.counts.conflicts, 0);
    QCOMPARE(show(r.book), show(merged));
    // The merged record is one card's number; the group's other records are gone from the
    // server: a card that held nothing else is deleted, a card with lines the book does not
    // show keeps them without its number.
    const QMap<QString, QByteArray> left = cards();
    int merges = 0;
    QByteArray phoneOnly;
    for (const QByteArray &card : left) {
        if (card.contains("TEL:" + m.number)) {
            ++merges;
            QVERIFY2(card.contains("FN:" + text::decode(m.name).toUtf8()), card.constData());
        }
        QVERIFY2(!card.contains("TEL:8 (916)") && !card.contains("TEL:89161234567"),
                 card.constData());
        QVERIFY2(!card.contains("UID:c") || card.contains("TEL:" + m.number), card.constData());
        if (card.contains("UID:a"))
            phoneOnly = card;
    }
    QCOMPARE(merges, 1);
    QVERIFY2(phoneOnly.contains("EMAIL:ivan@example.org") && phoneOnly.contains("X-PHONE-ONLY:да"),
             phoneOnly.constData());
    QVERIFY(r.counts.deleted + r.counts.sent >= 2);
    DavClient third(account);
    QVERIFY(!synchronize(third, state, r.book.toList()).bookChanged);
}

QTEST_GUILESS_MAIN(TestMergeSync)
#include "tst_mergesync.moc"
