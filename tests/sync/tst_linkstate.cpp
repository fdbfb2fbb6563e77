// SPDX-License-Identifier: GPL-3.0-or-later
// The link's state on disk: found by the book's real path, private to its user, written
// whole or not at all.

#include "sync/linkstate.h"
#include "sync/syncfailure.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "fileio/savesignals.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cardsync;

namespace {

// The book's rows that the sample's card carries, in the book's code page.
const Record ivan[2] = {{"\xc8\xe2\xe0\xed", "+7900", "\xf1\xee\xf2."},
                        {"\xc8\xe2\xe0\xed", "2", ""}};

LinkState sample()
{
    LinkState s;
    s.url = QUrl(QStringLiteral("https://dav.example.org/anna/книга/"));
    s.user = QStringLiteral("anna");
    s.syncToken = "http://radicale.org/ns/sync/abc";
    s.pinnedSha256 = QByteArray(32, '\x5a');
    s.plainHttpAllowed = true;
    s.noSyncCollection = true;
    ServerCard c;
    c.href = QStringLiteral("/anna/%D0%BA/ivan.vcf");
    c.etag = "\"e1\"";
    c.bytes =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ivan-uid\r\nFN:\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\r\n"
        "TEL;TYPE=CELL:+7900\r\nTEL:2\r\nEND:VCARD\r\n";
    s.cards = {c};
    // card and tel are indexes: {ivan[1], 0, 1} is the second record of cards[0], made by the
    // card's second TEL. The local row between the two has no card, which -1, -1 stands for, so
    // loading must accept that pair although it is no valid index.
    s.rows = {{ivan[0], 0, 0}, {{"local", "", "no number"}, -1, -1}, {ivan[1], 0, 1}};
    return s;
}

/// A state file as the version before this one wrote it: each card with its UID and its
/// records after its bytes.
QByteArray firstVersionOf(const LinkState &s)
{
    // Written by hand and not through saveState(), so that the old layout stays fixed whatever the
    // present writer does. The order and width of the fields are the format: the stream version is
    // pinned, and counts are cast to 32 bits because QDataStream writes as many bytes as the type
    // has.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << QByteArray("TELORIA-LINK") << qint32(1) << s.url.toString(QUrl::FullyEncoded) << s.user
        << s.syncToken << s.pinnedSha256 << s.plainHttpAllowed << s.rememberPassword
        << quint32(s.cards.size());
    // The UID and the two records are constants, so this is right only for states with the one
    // card of sample().
    for (const ServerCard &c : s.cards)
        out << c.href << c.etag << QByteArray("ivan-uid") << c.bytes << quint32(2) << ivan[0].name
            << ivan[0].number << ivan[0].comment << ivan[1].name << ivan[1].number
            << ivan[1].comment;
    out << quint32(s.rows.size());
    for (const BaseRow &r : s.rows)
        out << r.record.name << r.record.number << r.record.comment << qint32(r.card)
            << qint32(r.tel);
    return bytes;
}

// The permission bits without the file type. A failed stat gives 0, which none of the expected
// modes equals, so a missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class TestLinkState : public QObject
{
    Q_OBJECT
private:
    // One folder serves the whole run and nothing empties it between tests, so a state saved by
    // one test can still be there for the next. roundTripIsExactAndPrivate, which starts by
    // finding no state, has to stay the first.
    QTemporaryDir m_dir;
    QString m_book;

private Q_SLOTS:
    void init()
    {
        // Points the state folder into the temporary one, away from the user's own. The book is
        // created as an empty file because statePath() fails for a path that does not exist.
        qputenv("XDG_STATE_HOME", m_dir.filePath(QStringLiteral("state")).toUtf8());
        m_book = m_dir.filePath(QStringLiteral("книга.tlx"));
        QFile f(m_book);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    void roundTripIsExactAndPrivate()
    {
        QVERIFY(!loadState(m_book));
        const LinkState s = sample();
        saveState(m_book, s);
        const auto back = loadState(m_book);
        QVERIFY(back);
        QVERIFY(*back == s);
        // The cards' bytes went to a spool as they were read, and are written again from it.
        for (const ServerCard &c : back->cards)
            QVERIFY(c.bytes.inSpool());
        // Saves over the very file the state was loaded from, which works because the cards' bytes
        // no longer depend on it.
        saveState(m_book, *back);
        QVERIFY(loadState(m_book) == s);
        // The spool's file has no name: the folder holds the state alone.
        QCOMPARE(
            QDir(stateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(statePath(m_book)).fileName()});
        // The file names each card's UID beside its bytes, for whoever reads it.
        {
            QFile f(statePath(m_book));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray file = f.readAll();
            QCOMPARE(file.count("ivan-uid"), 2);
        }
        QCOMPARE(modeOf(stateFolder()), mode_t(0700));
        QCOMPARE(modeOf(statePath(m_book)), mode_t(0600));
        QVERIFY(
            statePath(m_book).startsWith(m_dir.filePath(QStringLiteral("state/teloria/sync/"))));
        // Saved again over a file someone opened up: it is closed again.
        ::chmod(QFile::encodeName(statePath(m_book)).constData(), 0644);
        ::chmod(QFile::encodeName(stateFolder()).constData(), 0755);
        saveState(m_book, s);
        QCOMPARE(modeOf(statePath(m_book)), mode_t(0600));
        QCOMPARE(modeOf(stateFolder()), mode_t(0700));
        removeState(m_book);
        QVERIFY(!loadState(m_book));
    }

    void aStateOfTheVersionBeforeLoads()
    {
        LinkState s = sample();
        s.noSyncCollection = false; // not known then: the next sync asks for the report again
        QFile f(statePath(m_book));
        QDir().mkpath(stateFolder());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(firstVersionOf(s));
        f.close();
        const auto back = loadState(m_book);
        QVERIFY(back);
        QVERIFY(*back == s);
        // Saved again, it is of this version, and the same.
        saveState(m_book, *back);
        QVERIFY(loadState(m_book) == s);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file must now differ from the old layout, or the second load would merely have read
        // the old file again.
        QVERIFY(f.readAll() != firstVersionOf(s));
    }

    void whatTheLinkKnowsOfTheBookFile()
    {
        QVERIFY(loadBookRecords(m_book).isEmpty());
        const posixfile::FileIdentity id = posixfile::identityOf(QFile::encodeName(m_book));
        QVERIFY(id.known());
        saveState(m_book, sample());
        // The second record has an unknown identity and an empty list, and the first holds the
        // largest positive value of a signed 32-bit number, so the edges of the format make the
        // round trip too.
        const QList<BookRecord> records{
            {id, QByteArray(32, 'h'), 7, {{1, 0}, {2, 1}, {0x7fffffffu, 1}}},
            {{}, QByteArray(32, 'g'), 8, {}}};
        saveBookRecords(m_book, records);
        QCOMPARE(loadBookRecords(m_book), records);
        // Beside the state, as private as it.
        QString beside = statePath(m_book);
        beside.replace(QStringLiteral(".link"), QStringLiteral(".book"));
        QCOMPARE(modeOf(beside), mode_t(0600));
        // Anything else there is no record: the book is then taken for another.
        QFile f(beside);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray ours = f.readAll();
        f.close();
        // Foreign text, the real file one byte short, the same one byte too long, and an empty
        // file. Unlike loadState(), which throws on damage, loadBookRecords() answers with an
        // empty list.
        for (const QByteArray &junk :
             {QByteArray("1 2 3 4 5"), ours.left(ours.size() - 1), ours + 'x', QByteArray()}) {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(junk);
            f.close();
            QVERIFY2(loadBookRecords(m_book).isEmpty(), junk.toHex().constData());
        }
        saveBookRecords(m_book, records);
        removeState(m_book);
        QVERIFY(loadBookRecords(m_book).isEmpty());
        QVERIFY(!QFile::exists(beside));
    }

    void everyNameOfTheFileFindsOneLink()
    {
        const QString link = m_dir.filePath(QStringLiteral("ссылка.tlx"));
        QVERIFY(QFile::link(m_book, link));
        QCOMPARE(statePath(link), statePath(m_book));
        QCOMPARE(statePath(m_dir.path() + QStringLiteral("/./книга.tlx")), statePath(m_book));
        const QString other = m_dir.filePath(QStringLiteral("другая.tlx"));
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(statePath(other) != statePath(m_book));
    }

    void aBookWithoutFileHasNoState()
    {
        try {
            statePath(m_dir.filePath(QStringLiteral("нет.tlx")));
            QFAIL("no failure");
        } catch (const SyncFailure &f) {
            QCOMPARE(f.kind(), SyncFailure::Kind::Storage);
            QVERIFY(!f.platformText().isEmpty());
        }
    }

    void damagedStateIsRefusedAndKept_data()
    {
        // The first two rows are file contents as they stand; the others are tags, which the test
        // replaces with bytes made from a real state file.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("foreign") << QByteArray("not a link at all");
        QTest::newRow("cut short") << QByteArray("cut");
        QTest::newRow("cut at a row's end") << QByteArray("cut row");
        QTest::newRow("trailing bytes") << QByteArray("trailing");
        QTest::newRow("a row past its card's records") << QByteArray("tel past");
    }
    void damagedStateIsRefusedAndKept()
    {
        QFETCH(QByteArray, bytes);
        LinkState state = sample();
        // The card makes records 0 and 1, so index 2 is out of range. saveState() writes it
        // without complaint; loadState() has to notice.
        if (bytes == "tel past")
            state.rows << BaseRow{ivan[1], 0, 2};
        saveState(m_book, state);
        QFile f(statePath(m_book));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray whole = f.readAll();
        f.close();
        // Seven bytes less ends inside the last row: the file closes with two 4-byte indexes and a
        // 1-byte flag, so two bytes of the card index are left. The second cut takes 8 + 5 + 4 + 4
        // + 4 + 1 = 26 bytes and ends exactly after the second of three rows, where no value is
        // cut in half.
        if (bytes == "cut")
            bytes = whole.left(whole.size() - 7);
        else if (bytes == "cut row") // the last row: "\xc8\xe2\xe0\xed", "2", "", 0, 1; the flag
            bytes = whole.left(whole.size() - (4 + 4) - (4 + 1) - (4 + 0) - 4 - 4 - 1);
        else if (bytes == "trailing")
            bytes = whole + "x";
        else if (bytes == "tel past")
            bytes = whole;
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        try {
            loadState(m_book);
            QFAIL("no failure");
        } catch (const SyncFailure &e) {
            QCOMPARE(e.kind(), SyncFailure::Kind::Storage);
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    void aFailedSaveKeepsTheOldState()
    {
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process, so the
        // signals are set up before the limit is.
        setUpSignalsForSaving();
        LinkState big = sample();
        big.cards[0].bytes = big.cards[0].bytes.bytes().replace(
            "END:VCARD", "NOTE:" + QByteArray(100000, 'x') + "\r\nEND:VCARD");
        saveState(m_book, big);
        // The disk fills up half-way through the new state (a file size limit).
        struct rlimit old
        {
        };
        // Only the soft limit is lowered, so the old one can be put back without privileges. At
        // 50000 bytes it stops the write about half-way through a state of a little over 100000.
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = 50000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        LinkState other = big;
        other.user = QStringLiteral("boris");
        // The text is kept and checked after the limit is lifted: a failing check returns at once
        // and would leave the limit on for the rest of the run.
        QString failure;
        try {
            saveState(m_book, other);
        } catch (const SyncFailure &e) {
            failure = QString::fromUtf8(e.what());
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(
            failure.startsWith(QStringLiteral("Не удалось записать состояние синхронизации.\n")));
        QVERIFY(loadState(m_book) == big);
        // A single file means that the half-written one was cleared away.
        QCOMPARE(QDir(stateFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLinkState)
#include "tst_linkstate.moc"
