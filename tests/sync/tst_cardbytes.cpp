// SPDX-License-Identifier: GPL-3.0-or-later
// Cards' bytes moved to a spool on disk read back as they went in, compare as the bytes they
// are, stay in memory where the disk does not take them, and leave no file behind.
#include "sync/cardbytes.h"

#include "fileio/savesignals.h"
#include "sync/syncfailure.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using namespace cardsync;

class TestCardBytes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
        setUpSignalsForSaving(); // a write past the size limit fails instead of ending us
    }

    void spooledBytesReadBack_data()
    {
        QTest::addColumn<QList<QByteArray>>("cards");
        QTest::newRow("one card") << QList<QByteArray>{"BEGIN:VCARD\r\nFN:Анна\r\nEND:VCARD\r\n"};
        QTest::newRow("an empty one among them")
            << QList<QByteArray>{"BEGIN:VCARD\r\nEND:VCARD\r\n", {}, "x"};
        QTest::newRow("a 0 inside") << QList<QByteArray>{QByteArray("a\0b", 3), "c"};
        QList<QByteArray> many;
        for (int i = 0; i < 3000; ++i)
            many << "BEGIN:VCARD\r\nUID:" + QByteArray::number(i) + "\r\nEND:VCARD\r\n";
        many[1500] = QByteArray(3 * 1024 * 1024, 'p'); // a photo
        QTest::newRow("many, one large") << many;
    }
    void spooledBytesReadBack()
    {
        QFETCH(QList<QByteArray>, cards);
        const std::shared_ptr<CardSpool> spool = CardSpool::make();
        QVERIFY(spool);
        std::vector<CardBytes> bytes(cards.begin(), cards.end());
        std::vector<CardBytes *> all;
        for (CardBytes &b : bytes)
            all.push_back(&b);
        CardBytes::intoSpool(spool, all);
        CardBytes::intoSpool(spool, all); // twice changes nothing
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            QCOMPARE(bytes[i].inSpool(), !cards[qsizetype(i)].isEmpty());
            QCOMPARE(bytes[i].size(), cards[qsizetype(i)].size());
            QCOMPARE(bytes[i].bytes(), cards[qsizetype(i)]);
            QVERIFY(bytes[i] == cards[qsizetype(i)]);
            QVERIFY(bytes[i] == CardBytes(cards[qsizetype(i)]));
        }
        // The spool's file has no name: nothing is left in the state folder.
        const QDir folder(m_state.filePath(QStringLiteral("teloria/sync")));
        QVERIFY(folder.exists());
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void equalityIsOfTheBytes()
    {
        const std::shared_ptr<CardSpool> spool = CardSpool::make();
        QVERIFY(spool);
        CardBytes a("FN:Анна");
        CardBytes b("FN:Анна");
        CardBytes c("FN:Юля!"); // the same size, other bytes
        CardBytes::intoSpool(spool, {&a, &b, &c});
        const CardBytes held("FN:Анна");
        QVERIFY(a == b);    // two places of one spool
        QVERIFY(a == held); // spooled and held
        QVERIFY(!(a == c));
        QVERIFY(!(held == c));
        const CardBytes copy = a;
        QVERIFY(copy == a);
        QVERIFY(!(a == CardBytes("FN:Анн")));
    }

    void aFullDiskKeepsThemInMemory()
    {
        const std::shared_ptr<CardSpool> spool = CardSpool::make();
        QVERIFY(spool);
        CardBytes small("BEGIN:VCARD\r\nEND:VCARD\r\n");
        CardBytes::intoSpool(spool, {&small});
        QVERIFY(small.inSpool());
        // The disk fills up: the file takes no more than it has.
        struct rlimit old
        {
        };
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit tight = old;
        tight.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
        const QByteArray large(64 * 1024, 'n');
        CardBytes big(large);
        CardBytes::intoSpool(spool, {&big});
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        QVERIFY(!big.inSpool());
        QCOMPARE(big.bytes(), large);
        QCOMPARE(small.bytes(), QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n"));
        // And it takes cards again once there is room.
        CardBytes::intoSpool(spool, {&big});
        QVERIFY(big.inSpool());
        QCOMPARE(big.bytes(), large);
    }

    void aStateFolderOutOfReachFallsBackToTheTemporaryOne()
    {
        // A file where the state folder would be: it cannot be made, even by root.
        QTemporaryDir other;
        QVERIFY(other.isValid());
        QFile blocker(other.filePath(QStringLiteral("teloria")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_STATE_HOME", other.path().toUtf8());
        const std::shared_ptr<CardSpool> spool = CardSpool::make();
        qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
        QVERIFY(spool);
        CardBytes card("BEGIN:VCARD\r\nEND:VCARD\r\n");
        CardBytes::intoSpool(spool, {&card});
        QVERIFY(card.inSpool());
        QCOMPARE(card.bytes(), QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n"));
    }

private:
    QTemporaryDir m_state;
};

QTEST_GUILESS_MAIN(TestCardBytes)
#include "tst_cardbytes.moc"
