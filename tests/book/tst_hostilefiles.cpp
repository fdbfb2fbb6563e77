// SPDX-License-Identifier: GPL-3.0-or-later
// Files that no book file should look like, handed to the Load command: very long lines,
// millions of lines, bytes that are not text, and things that are not files at all. Each
// either loads by the reading rules or fails with its message, and the book, the selection,
// the fields and the status line stay whole either way.

#include "book/bookfile.h"
#include "book/text.h"
#include "commands/mainstate.h"
#include "fileio/failures.h"
#include "tests/book/booktest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Field = MainState::Field;

using namespace booktest;

namespace {

constexpr qsizetype kChunk = qsizetype(1) << 20;

/// Writes @p chunk to @p path @p times times over: big files without holding them.
bool writeRepeated(const QString &path, const QByteArray &chunk, qsizetype times,
                   const QByteArray &tail = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (qsizetype i = 0; i < times; ++i) {
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return f.write(tail) == tail.size();
}

/// True when the two files hold the same bytes; compared a chunk at a time.
bool sameFiles(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(kChunk) != fb.read(kChunk))
            return false;
    }
    return true;
}

/// Runs @p action in a child process that an alarm ends after ten seconds, so that a hang
/// fails the test instead of stopping it. "" when the action returned true.
QString inChildWithAlarm(const std::function<bool()> &action)
{
    const pid_t child = fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        alarm(10);
        _exit(action() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return "lost the child";
    if (WIFSIGNALED(status))
        return "hung";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString() : "wrong result";
}

/// A main window state holding two records with the second one picked, a typed name
/// field and a status line: everything that a failed load must leave as it found it.
struct Fixture
{
    MainState state;
    Fixture()
    {
        for (const auto &r :
             QList<QStringList>{{"Анна", "+7-111", "сестра"}, {"Олег", "112", ""}}) {
            state.book.addRecord(text::encode(r[0]), text::encode(r[1]), text::encode(r[2]));
        }
        state.book.numbers.setItemIndex(1);
        state.pick(state.book.numbers);
        state.setEntryText(Field::Name, "typed");
        state.setStatusText("before");
    }
    /// The load command; the failure's message, or "" when it loaded.
    QString load(const QString &path)
    {
        try {
            state.load(path);
        } catch (const Failure &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    bool consistent() const
    {
        const Book &b = state.book;
        return b.numbers.count() == b.names.count() && b.comments.count() == b.names.count();
    }
};

} // namespace

class HostileFilesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void hundredMegabytesOnOneLine();
    void tenMillionEmptyLines();
    void bytesThatAreNotText_data();
    void bytesThatAreNotText();
    void refusedFilesLeaveTheBook_data();
    void refusedFilesLeaveTheBook();
    void namedPipes_data();
    void namedPipes();
    void saveOntoANamedPipe_data();
    void saveOntoANamedPipe();

private:
    QTemporaryDir m_dir;
};

void HostileFilesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void HostileFilesTest::hundredMegabytesOnOneLine()
{
    // A pattern rather than one repeated byte, so that a text cut or shifted anywhere shows.
    QByteArray pattern;
    for (int i = 0; pattern.size() < kChunk; ++i)
        pattern.append(char('0' + i % 75));
    const qsizetype chunks = 100;
    const QString path = m_dir.filePath("long-line.tlx");
    QVERIFY(writeRepeated(path, pattern, chunks, "\r\n+7-000\r\nкомментарий\r\n"));

    Fixture f;
    QCOMPARE(f.load(path), QString());
    QVERIFY(f.consistent());
    QCOMPARE(f.state.book.count(), 3);
    const QByteArrayView name = f.state.book.names.itemView(2);
    QCOMPARE(name.size(), chunks * kChunk);
    for (qsizetype i = 0; i < chunks; ++i)
        QVERIFY2(name.sliced(i * kChunk, kChunk) == pattern, qPrintable(QString::number(i)));
    QCOMPARE(f.state.book.numbers.item(2), QByteArray("+7-000"));
    QCOMPARE(f.state.book.comments.item(2), QByteArray("комментарий"));

    // Saved alone, the record gives back the file it came from, byte for byte.
    f.state.newBook();
    QCOMPARE(f.load(path), QString());
    const QString saved = m_dir.filePath("long-line-saved.tlx");
    f.state.saveAs(saved);
    QVERIFY(sameFiles(saved, path));
    QFile::remove(path);
    QFile::remove(saved);
}

void HostileFilesTest::tenMillionEmptyLines()
{
    const qsizetype lines = 10'000'000;
    const QString path = m_dir.filePath("empty-lines.tlx");
    const QByteArray chunk = QByteArray("\r\n").repeated(1'000'000);
    QVERIFY(writeRepeated(path, chunk, lines / 1'000'000));

    Fixture f;
    const int before = f.state.book.count();
    QCOMPARE(f.load(path), QString());
    QCOMPARE(f.state.statusText(), QString("База загружена"));
    QVERIFY(f.consistent());
    // Three lines a record; the last record has one line, and its number and comment are
    // read at the end of the file, empty.
    const int records = int((lines + 2) / 3);
    QCOMPARE(f.state.book.count(), before + records);
    const Book &b = f.state.book;
    int nonEmpty = 0;
    for (int i = before; i < b.count(); ++i)
        nonEmpty += !b.names.itemView(i).isEmpty() + !b.numbers.itemView(i).isEmpty() +
                    !b.comments.itemView(i).isEmpty();
    QCOMPARE(nonEmpty, 0);
    QCOMPARE(b.names.item(0), text::encode(u"Анна"));
    QCOMPARE(b.names.indexOf(""), before);
    for (const RecordList *l : {&b.names, &b.numbers, &b.comments})
        QCOMPARE(l->itemIndex(), 1); // the picked row stays selected

    // Written back, the book has whole records: two more line ends than it was read from.
    const QString saved = m_dir.filePath("empty-lines-saved.tlx");
    f.state.newBook();
    QCOMPARE(f.load(path), QString());
    f.state.saveAs(saved);
    QCOMPARE(QFileInfo(saved).size(), qint64(records) * 3 * 2);
    QFile::remove(path);
    QFile::remove(saved);
}

void HostileFilesTest::bytesThatAreNotText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Records>("records");

    const QByteArray nuls(4096, '\0');
    QTest::newRow("nothing but NUL bytes") << nuls << Records{{nuls, "", ""}};
    QTest::newRow("NUL bytes in every text")
        << QByteArray("\0a\0\r\n\0\0\r\n\0\r\n", 12)
        << Records{{QByteArray("\0a\0", 3), QByteArray("\0\0", 2), QByteArray("\0", 1)}};

    // 0 to 255 in a row: LF (10) is text, CR (13) ends the name, 14 is no LF so it starts the
    // number, and 26 ends the file there.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("every byte value in one line")
        << all << Records{{all.first(13), all.sliced(14, 12), ""}};

    // Each byte value on a line of its own: the line of 13 is two line ends (CR, CR LF) and
    // the line of 26 ends the file, so 27 lines come before it: 0-12, two empty, 14-25.
    QByteArray each;
    for (int b = 0; b < 256; ++b)
        each += char(b) + QByteArray("\r\n");
    QList<QByteArray> lines;
    for (int b = 0; b < 26; ++b) {
        if (b == 13)
            lines << ""
                  << "";
        else
            lines << QByteArray(1, char(b));
    }
    Records eachRecords;
    for (qsizetype i = 0; i < lines.size(); i += 3)
        eachRecords << lines.mid(i, 3);
    QTest::newRow("every byte value a line each") << each << eachRecords;
}

void HostileFilesTest::bytesThatAreNotText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Records, records);
    const QString path = m_dir.filePath("bytes.tlx");
    QVERIFY(writeRepeated(path, bytes, 1));
    Fixture f;
    const Records before = recordsOf(f.state.book);
    QCOMPARE(f.load(path), QString());
    QVERIFY(f.consistent());
    QCOMPARE(recordsOf(f.state.book), before + records);

    // What was read saves and loads back unchanged.
    const QString saved = m_dir.filePath("bytes-saved.tlx");
    f.state.saveAs(saved);
    Book back;
    LoadBook(back, saved);
    QCOMPARE(recordsOf(back), before + records);
}

void HostileFilesTest::refusedFilesLeaveTheBook_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder") << "folder"
                              << "File access denied";
    QTest::newRow("a device that never ends") << "/dev/zero"
                                              << "File too large";
    QTest::newRow("a sparse file past the limit") << "sparse"
                                                  << "File too large";
    QTest::newRow("deleted between choosing and loading") << "deleted"
                                                          << "File not found";
    QTest::newRow("a file where a folder should be") << "file as folder"
                                                     << "Invalid filename";
    QTest::newRow("a link to itself") << "link loop" << QString("I/O error %1").arg(ELOOP);
    QTest::newRow("a name too long") << "long name" << QString("I/O error %1").arg(ENAMETOOLONG);
}

void HostileFilesTest::refusedFilesLeaveTheBook()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString path = dir.filePath("book.tlx");
    if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("book.tlx"));
    } else if (kind == "/dev/zero") {
        path = kind;
    } else if (kind == "sparse") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(kMaxBookFileSize + 1)); // holes: no disk used, nothing to read
    } else if (kind == "deleted") {
        // The chooser saw the file; it is gone by the time Load opens it.
        QVERIFY(writeRepeated(path, "Иван\r\n1\r\n\r\n", 1));
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(QFile::remove(path));
    } else if (kind == "file as folder") {
        QVERIFY(writeRepeated(path, "a\r\n", 1));
        path += "/inner.tlx";
    } else if (kind == "link loop") {
        QVERIFY(QFile::link(path, path));
    } else {
        path = dir.filePath(QString(300, 'x') + ".tlx");
    }

    Fixture f;
    const Records records = recordsOf(f.state.book);
    const std::uint64_t stored = f.state.book.store()->size();
    QCOMPARE(f.load(path), message);
    QCOMPARE(recordsOf(f.state.book), records);
    QCOMPARE(f.state.book.store()->size(), stored); // nothing of the file kept
    for (const RecordList *l : {&f.state.book.names, &f.state.book.numbers, &f.state.book.comments})
        QCOMPARE(l->itemIndex(), 1);
    QCOMPARE(f.state.book.RecordIndex, 1);
    QCOMPARE(f.state.book.PickedName, text::encode(u"Олег"));
    QCOMPARE(f.state.entryText(Field::Name), QByteArray("typed"));
    QCOMPARE(f.state.entryText(Field::Number), QByteArray("112"));
    // The status line no longer shows what came before: the box says why.
    QCOMPARE(f.state.statusText(), QString("Загрузка не выполнена"));
    // Only a file that is not there stays the Save target (Save then creates it); one that
    // is there but could not be read is not, so Save cannot replace it with less.
    const bool missing = kind == "deleted";
    QCOMPARE(f.state.saveEnabled(), missing);
    QCOMPARE(f.state.BookFileName, missing ? path : QString());
}

void HostileFilesTest::namedPipes_data()
{
    QTest::addColumn<bool>("writer");
    QTest::addColumn<Records>("records");
    QTest::newRow("nobody writes: an empty book, no wait") << false << Records{};
    QTest::newRow("a writer pausing mid-book: read whole")
        << true << Records{{"Иван", "+7-000", "друг"}};
}

void HostileFilesTest::namedPipes()
{
    // Opening a named pipe for reading waits for a writer; Load must not wait for ever, and
    // must still read whole what a writer sends, pauses included.
    QFETCH(bool, writer);
    QFETCH(Records, records);
    const QString path = m_dir.filePath("pipe.tlx");
    const QByteArray fifo = QFile::encodeName(path);
    QFile::remove(path);
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);

    pid_t writerPid = -1;
    if (writer) {
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        writerPid = fork();
        QVERIFY(writerPid >= 0);
        if (writerPid == 0) {
            // Read and write, so that opening does not wait for the reader either.
            const int fd = ::open(fifo.constData(), O_RDWR);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
            n = ::write(fd, "Иван\r\n+7-", std::strlen("Иван\r\n+7-"));
            ::usleep(300'000);
            n = ::write(fd, "000\r\nдруг\r\n", std::strlen("000\r\nдруг\r\n"));
            _exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        ::close(ready[0]);
    }

    const QString outcome = inChildWithAlarm([&] {
        Fixture f;
        const Records before = recordsOf(f.state.book);
        return f.load(path).isEmpty() && f.consistent() &&
               recordsOf(f.state.book) == before + records;
    });
    if (writerPid > 0)
        waitpid(writerPid, nullptr, 0);
    QCOMPARE(outcome, QString());
    QFile::remove(path);
}

void HostileFilesTest::saveOntoANamedPipe_data()
{
    QTest::addColumn<bool>("reader");
    QTest::addColumn<QString>("message");
    QTest::newRow("nobody reads: fails at once") << false << QString("I/O error %1").arg(ENXIO);
    QTest::newRow("a reader: gets the book whole") << true << QString();
}

void HostileFilesTest::saveOntoANamedPipe()
{
    // Saving onto a named pipe writes into it (renaming a file over it would replace the
    // pipe); opening it must not wait for a reader for ever, and a book larger than the
    // pipe holds must still arrive whole.
    QFETCH(bool, reader);
    QFETCH(QString, message);
    const QString path = m_dir.filePath("save-pipe.tlx");
    const QByteArray fifo = QFile::encodeName(path);
    QFile::remove(path);
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    Book book;
    const QByteArray big(1 << 20, 'n');
    book.addRecord(big, "1", "");
    const QByteArray expected = big + "\r\n1\r\n\r\n";

    // The reading end stays open in this process, without waiting for the writer.
    const int readFd = reader ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK) : -1;
    QVERIFY(!reader || readFd >= 0);
    const pid_t saver = fork();
    QVERIFY(saver >= 0);
    if (saver == 0) {
        alarm(10);
        QString got;
        try {
            SaveBook(book, path);
        } catch (const Failure &e) {
            got = QString::fromUtf8(e.what());
        }
        _exit(got == message ? 0 : 1);
    }
    QByteArray received;
    int status = 0;
    bool saverDone = false;
    while (reader) {
        pollfd p{readFd, POLLIN, 0};
        ::poll(&p, 1, 100);
        char buf[65536];
        const ssize_t n = ::read(readFd, buf, sizeof buf);
        if (n > 0) {
            received.append(buf, n);
        } else if (n == 0 || (n < 0 && errno == EAGAIN)) {
            // No writer yet, or none any more: done once the saver has ended.
            if (saverDone)
                break;
            saverDone = waitpid(saver, &status, WNOHANG) == saver;
        } else {
            break;
        }
    }
    if (readFd >= 0)
        ::close(readFd);
    if (!saverDone)
        QCOMPARE(waitpid(saver, &status, 0), saver);
    QVERIFY2(!WIFSIGNALED(status), "Save hung on a named pipe");
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "Save did not end as it should");
    if (reader)
        QVERIFY(received == expected);
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(HostileFilesTest)
#include "tst_hostilefiles.moc"
