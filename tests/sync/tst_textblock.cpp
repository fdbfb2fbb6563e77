// SPDX-License-Identifier: GPL-3.0-or-later
// Texts kept on a shelf of shared blocks: each keeps its bytes, ends in a 0, and is its own
// array for a writer (the others, and the texts kept after it, do not change) and for a
// reader once the others are gone.
#include "sync/textblock.h"

#include <QSet>
#include <QTest>

using namespace cardsync;

class TestTextBlock : public QObject
{
    Q_OBJECT
private slots:
    void partsKeepTheirBytes();
    void aPartWrittenToIsItsOwn();
    void manyTextsTakeNewBlocks();
    void stringsShareABlockAlike();
};

void TestTextBlock::partsKeepTheirBytes()
{
    TextShelf shelf;
    const QByteArray a = shelf.keep("\"etag-1\"");
    const QByteArray empty = shelf.keep(QByteArrayView());
    const QByteArray inside("BEGIN:VCARD\r\n\0END:VCARD\r\n", 26); // a 0 inside stays
    const QByteArray b = shelf.keep(inside);
    QCOMPARE(a, QByteArray("\"etag-1\""));
    QVERIFY(empty.isEmpty());
    QCOMPARE(b, inside);
    QCOMPARE(a.constData()[a.size()], '\0');
    QCOMPARE(b.constData()[b.size()], '\0');
    QCOMPARE(b.constData(), a.constData() + a.size() + 1); // one block
}

void TestTextBlock::aPartWrittenToIsItsOwn()
{
    QByteArray a;
    QByteArray b;
    QByteArray c;
    {
        TextShelf shelf;
        a = shelf.keep("first");
        b = shelf.keep("second");
        a.append("-and-more-than-the-block-had");
        b[0] = 'S';
        c = shelf.keep("third"); // kept after the others were written to
    }
    QCOMPARE(a, QByteArray("first-and-more-than-the-block-had"));
    QCOMPARE(b, QByteArray("Second"));
    QCOMPARE(c, QByteArray("third"));
    // The last part left holds the block alone, and may grow in place over the others.
    a = {};
    b = {};
    c.append("-grown");
    QCOMPARE(c, QByteArray("third-grown"));
    QCOMPARE(QByteArray(c.constData()), QByteArray("third-grown"));
}

void TestTextBlock::manyTextsTakeNewBlocks()
{
    // More than one block's room, and one text larger than a block, which gets its own.
    TextShelf shelf;
    QList<QByteArray> kept;
    QList<QByteArray> wanted;
    for (int i = 0; i < 5000; ++i) {
        wanted << "\"" + QByteArray::number(i) + "-" + QByteArray(i % 40, 'e') + "\"";
        if (i == 2500)
            wanted.last() = QByteArray(200 * 1024, 'x');
        kept << shelf.keep(wanted.last());
    }
    QCOMPARE(kept, wanted);
    // A text not right after the one before begins a block.
    int blocks = 1;
    for (qsizetype i = 1; i < kept.size(); ++i)
        blocks += kept[i].constData() != kept[i - 1].constData() + kept[i - 1].size() + 1;
    QVERIFY2(blocks > 2, QByteArray::number(blocks));
    QVERIFY2(blocks < 10, QByteArray::number(blocks)); // not a block a text
    for (const QByteArray &k : std::as_const(kept))
        QCOMPARE(k.constData()[k.size()], '\0');
}

void TestTextBlock::stringsShareABlockAlike()
{
    TextShelf shelf;
    const QString a = shelf.keep(QStringLiteral("/anna/книга/card-1.vcf"));
    const QString empty = shelf.keep(QStringView());
    QString b = shelf.keep(QStringLiteral("/anna/книга/card-2.vcf"));
    QCOMPARE(a, QStringLiteral("/anna/книга/card-1.vcf"));
    QVERIFY(empty.isEmpty());
    QCOMPARE(b, QStringLiteral("/anna/книга/card-2.vcf"));
    QCOMPARE(a.constData()[a.size()], QChar());
    QCOMPARE(b.constData(), a.constData() + a.size() + 1);
    // A hash of them finds them as any strings.
    const QSet<QString> found{a, b};
    QVERIFY(found.contains(QStringLiteral("/anna/книга/card-2.vcf")));
    b[0] = QLatin1Char('~');
    QCOMPARE(a, QStringLiteral("/anna/книга/card-1.vcf"));
    QCOMPARE(b, QStringLiteral("~anna/книга/card-2.vcf"));
    QCOMPARE(shelf.keep(QStringLiteral("third")), QStringLiteral("third"));
    QCOMPARE(b, QStringLiteral("~anna/книга/card-2.vcf"));
}

QTEST_GUILESS_MAIN(TestTextBlock)
#include "tst_textblock.moc"
