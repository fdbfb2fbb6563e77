// SPDX-License-Identifier: GPL-3.0-or-later
// Records held compactly read back as they went in: every text, empty ones, a record larger
// than a block, in order; a copy is a list of its own.
#include "sync/recordtable.h"

#include <QTest>

using namespace cardsync;

// Sends the same lists of records through RecordTable and compares every way of reading them: by
// index, by field view, as a whole list and by comparison. The second test then checks that a
// copied table and its source grow apart.
class TestRecordTable : public QObject
{
    Q_OBJECT
private slots:
    void recordsReadBackAsTheyWentIn_data();
    void recordsReadBackAsTheyWentIn();
    void aCopyIsItsOwn();
};

void TestRecordTable::recordsReadBackAsTheyWentIn_data()
{
    QTest::addColumn<QList<Record>>("records");
    QTest::newRow("none") << QList<Record>{};
    // The last name has a zero byte inside. Its length of 3 is given because a plain literal would
    // end at the a.
    QTest::newRow("texts and empty ones")
        << QList<Record>{{"\xc8\xe2\xe0\xed", "+7 900", "\xf1\xee\xf2."},
                         {"", "", ""},
                         {"\xc8\xe2\xe0\xed", "", "no number"},
                         {QByteArray("a\0b", 3), "1", ""}};
    // Past one block of texts, and one record larger than a block.
    QList<Record> many;
    for (int i = 0; i < 5000; ++i)
        many << Record{"name " + QByteArray::number(i), QByteArray::number(i * 7), {}};
    // The large record sits among small ones, so the rows after it are checked too: index 1235
    // must read back as "name 1234". The list ends with 5001 records.
    many.insert(1234, Record{QByteArray(200000, 'n'), "2", QByteArray(70000, 'c')});
    QTest::newRow("many, one large") << many;
}

void TestRecordTable::recordsReadBackAsTheyWentIn()
{
    QFETCH(QList<Record>, records);
    RecordTable table;
    for (const Record &r : records)
        table << r;
    QCOMPARE(table.size(), records.size());
    QCOMPARE(table.isEmpty(), records.isEmpty());
    for (qsizetype i = 0; i < records.size(); ++i) {
        QCOMPARE(table[i], records[i]);
        QCOMPARE(table.name(i), QByteArrayView(records[i].name));
        QCOMPARE(table.number(i), QByteArrayView(records[i].number));
        QCOMPARE(table.comment(i), QByteArrayView(records[i].comment));
        QVERIFY(table.is(i, records[i]));
    }
    QCOMPARE(table.toList(), records);
    QVERIFY(table == records);
    QVERIFY(table == RecordTable(records));
    // One index past the end gives a default Record instead of failing.
    QCOMPARE(table.value(records.size()), Record{});
    // last() and removeLast() need a record to work on, so the empty list stops here.
    if (!records.isEmpty()) {
        QList<Record> other = records;
        other.last().comment += 'x';
        QVERIFY(!(table == other));
        QVERIFY(!table.is(records.size() - 1, other.last()));
        other.removeLast();
        QVERIFY(!(table == other));
    }
}

void TestRecordTable::aCopyIsItsOwn()
{
    RecordTable a{Record{"one", "1", ""}};
    RecordTable b = a;
    b << Record{"two", "2", "c"};
    QCOMPARE(a.size(), 1);
    QCOMPARE(a[0], (Record{"one", "1", ""}));
    QCOMPARE(b.size(), 2);
    QCOMPARE(b[1], (Record{"two", "2", "c"}));
    // Both tables now append at index 1. Storage still shared between them would show up as
    // "three" in b or "two" in a.
    a << Record{"three", "3", ""};
    QCOMPARE(b[1], (Record{"two", "2", "c"}));
    QCOMPARE(a[1], (Record{"three", "3", ""}));
}

QTEST_GUILESS_MAIN(TestRecordTable)
#include "tst_recordtable.moc"
