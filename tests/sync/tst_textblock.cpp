// SPDX-License-Identifier: GPL-3.0-or-later
// Texts moved into one shared block: each keeps its bytes, ends in a 0, and is its own array
// for a writer (the others do not change) and for a reader once the others are gone.
#include "textblock.h"

#include <QSet>
#include <QTest>

using namespace cardsync;

class TestTextBlock : public QObject
{
    Q_OBJECT
private slots:
    void partsKeepTheirBytes();
    void aPartWrittenToIsItsOwn();
    void stringsShareABlockAlike();
};

void TestTextBlock::partsKeepTheirBytes()
{
    QByteArray a = "\"etag-1\"";
    QByteArray empty;
    QByteArray b = QByteArray("BEGIN:VCARD\r\n\0END:VCARD\r\n", 26); // a 0 inside stays
    std::vector<QByteArray *> texts{&a, &empty, &b};
    intoOneBlock(texts);
    QCOMPARE(a, QByteArray("\"etag-1\""));
    QVERIFY(empty.isEmpty());
    QCOMPARE(b, QByteArray("BEGIN:VCARD\r\n\0END:VCARD\r\n", 26));
    QCOMPARE(a.constData()[a.size()], '\0');
    QCOMPARE(b.constData()[b.size()], '\0');
    QCOMPARE(b.constData(), a.constData() + a.size() + 1); // one block
}

void TestTextBlock::aPartWrittenToIsItsOwn()
{
    QByteArray a = "first";
    QByteArray b = "second";
    QByteArray c = "third";
    intoOneBlock({&a, &b, &c});
    a.append("-and-more-than-the-block-had");
    b[0] = 'S';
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

void TestTextBlock::stringsShareABlockAlike()
{
    QString a = QStringLiteral("/anna/книга/card-1.vcf");
    QString empty;
    QString b = QStringLiteral("/anna/книга/card-2.vcf");
    intoOneBlock(std::vector<QString *>{&a, &empty, &b});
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
}

QTEST_GUILESS_MAIN(TestTextBlock)
#include "tst_textblock.moc"
