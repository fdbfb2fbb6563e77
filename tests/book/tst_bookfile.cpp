// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/book.h"
#include "book/bookfile.h"
#include "book/text.h"
#include "fileio/failures.h"
#include "tests/book/booktest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace booktest;

namespace {

/// Runs @p action with a soft resource limit, restored afterwards.
QString failureUnderLimit(int resource, rlim_t limit, const std::function<void()> &action)
{
    // The limit holds for the whole process. Only the soft value is lowered, because a process
    // without privileges may raise it again up to the hard one, which is what the restoring call
    // relies on.
    rlimit old;
    getrlimit(resource, &old);
    rlimit lowered = old;
    lowered.rlim_cur = limit;
    setrlimit(resource, &lowered);
    // The message is kept until the old limit is back, so that the caller's own file checks run
    // without the restriction.
    const QString message = failureOf(action);
    setrlimit(resource, &old);
    return message;
}

/// Runs @p action as an unprivileged user when we are root (root ignores file
/// permissions), in a child process; returns the failure's message.
QString failureAsUser(const std::function<void()> &action)
{
    // Without root the permissions already apply, so the action runs in this process and its
    // changes to memory stay. In the child below they are lost when it exits, and only the message
    // comes back.
    if (geteuid() != 0)
        return failureOf(action);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "<no pipe>";
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const QByteArray message = failureOf(action).toUtf8();
        [[maybe_unused]] auto n = ::write(pipeFds[1], message.constData(), size_t(message.size()));
        // _exit() leaves without running destructors or exit handlers, so the child does not
        // delete the parent's temporary folder or flush its copy of the test output.
        _exit(0);
    }
    ::close(pipeFds[1]);
    // Reading ends when no write end is open any more, which is why the parent has just closed its
    // own. It also comes before waitpid(): a child with more text than the pipe holds would
    // otherwise wait for a reader while the parent waits for it.
    QByteArray message;
    char buf[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        message.append(buf, n);
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child that could not change its user, or that crashed, gives a text no table row expects.
    // An empty message means that the action threw no failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return QString::fromUtf8(message);
}

// The same two records as rows and as file bytes. The first has an empty comment, which in the
// bytes is the bare line end between "+7-000" and "Пётр".
const Records kTwo = {{cp("Иван"), "+7-000", ""}, {cp("Пётр"), "112", cp("работа")}};
const QByteArray kTwoBytes = cp("Иван\r\n+7-000\r\n\r\nПётр\r\n112\r\nработа\r\n");

} // namespace

// Tests SaveBook and LoadBook against real files: first the bytes and the line rules, then what a
// load or save leaves alone, then failures. The failure tests take a fault by name, bring it about
// in a folder of their own, and check both the message and that neither the old file nor the book
// in memory has changed.
class BookFileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void writesThreeLinesARecord_data();
    void writesThreeLinesARecord();
    void readsByTheLineRules_data();
    void readsByTheLineRules();
    void everyByteValueRoundTrips();
    void loadAppendsAndKeepsTheSelection();
    void saveReplacesAndKeepsTheMode();
    void saveFollowsSymbolicLinks();
    void saveFailuresLeaveTheOldFile_data();
    void saveFailuresLeaveTheOldFile();
    void loadFailures_data();
    void loadFailures();

private:
    // Shared by the tests that leave permissions alone; they keep apart by using different file
    // names. It is deleted with the test object.
    QTemporaryDir m_dir;
};

void BookFileTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A file past RLIMIT_FSIZE must fail the write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

void BookFileTest::writesThreeLinesARecord_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty book is an empty file") << Records{} << QByteArray();
    QTest::newRow("two records") << kTwo << kTwoBytes;
    // An empty record still takes three line ends, which tells it from an empty book.
    QTest::newRow("all empty") << Records{{"", "", ""}} << QByteArray("\r\n\r\n\r\n");
    // LF inside a text is not a line end, so it is written without a CR and comes back as part of
    // the name.
    QTest::newRow("LF kept as it is")
        << Records{{"a\nb", "1", "c"}} << QByteArray("a\nb\r\n1\r\nc\r\n");
    const QByteArray big(3 << 20, 'x'); // longer than the write buffer
    QTest::newRow("long text") << Records{{"a", big, "b"}}
                               << QByteArray("a\r\n" + big + "\r\nb\r\n");
}

void BookFileTest::writesThreeLinesARecord()
{
    QFETCH(Records, records);
    QFETCH(QByteArray, bytes);
    Book book;
    fill(book, records);
    const QString path = m_dir.filePath("write.tlx");
    SaveBook(book, path);
    QCOMPARE(readFile(path), bytes);
    // A fresh book, because LoadBook adds to what is already there.
    Book back;
    LoadBook(back, path);
    QCOMPARE(recordsOf(back), records);
}

void BookFileTest::readsByTheLineRules_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Records>("records");
    QTest::newRow("empty file") << QByteArray() << Records{};
    QTest::newRow("CR LF") << kTwoBytes << kTwo;
    // A CR ends a line with or without an LF after it, so both forms of the file give the same
    // records.
    QTest::newRow("CR alone") << QByteArray(kTwoBytes).replace("\r\n", "\r") << kTwo;
    QTest::newRow("LF alone is text")
        << QByteArray("a\nb\nc\nd\n") << Records{{"a\nb\nc\nd\n", "", ""}};
    // The LF belongs to the first name, and the CR after it ends that line. The pair is not taken
    // as one line end: "b" is the second line, not the third.
    QTest::newRow("LF CR") << QByteArray("a\n\rb\r\nc\r\n") << Records{{"a\n", "b", "c"}};
    // The fourth line starts a record that the file does not finish; its missing lines are read as
    // empty.
    QTest::newRow("4 lines, 2 records")
        << QByteArray("a\r\nb\r\nc\r\nd\r\n") << Records{{"a", "b", "c"}, {"d", "", ""}};
    // Text after the last line end counts as a line: "e" becomes the number of the second record.
    QTest::newRow("cut short, no last line end")
        << QByteArray("a\r\nb\r\nc\r\nd\r\ne") << Records{{"a", "b", "c"}, {"d", "e", ""}};
    // The extra line end is a fourth, empty line, and that is enough to start a record of three
    // empty texts.
    QTest::newRow("one line end too many")
        << QByteArray("a\r\nb\r\nc\r\n\r\n") << Records{{"a", "b", "c"}, {"", "", ""}};
    // Byte 26 ends the book: "de" before it is kept as a line and everything after it is ignored.
    // The literal is split because "\x1af" would be read as one longer hexadecimal escape.
    QTest::newRow("byte 26 mid-name") << QByteArray("a\r\nb\r\nc\r\nde\x1a"
                                                    "f\r\ng\r\nh\r\n")
                                      << Records{{"a", "b", "c"}, {"de", "", ""}};
    // With nothing before byte 26 there is no line at all, so not even an empty record appears.
    QTest::newRow("byte 26 first") << QByteArray("\x1a"
                                                 "a\r\nb\r\nc\r\n")
                                   << Records{};
    QTest::newRow("byte 26 after a record")
        << QByteArray("a\r\nb\r\nc\r\n\x1a") << Records{{"a", "b", "c"}};
    // The length is given because a plain literal would end at its first NUL: "a\0b" and its line
    // end make 5 bytes, "\0" and its own make 8, and the last line end makes 10.
    QTest::newRow("NUL bytes are text")
        << QByteArray("a\0b\r\n\0\r\n\r\n", 10)
        << Records{{QByteArray("a\0b", 3), QByteArray("\0", 1), ""}};
    QTest::newRow("lone CR line") << QByteArray("\r") << Records{{"", "", ""}};
}

void BookFileTest::readsByTheLineRules()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Records, records);
    const QString path = m_dir.filePath("read.tlx");
    writeFile(path, bytes);
    Book book;
    LoadBook(book, path);
    QCOMPARE(recordsOf(book), records);
    // recordsOf() takes its row count from the book, so an extra row in one of the lists would not
    // show in the comparison above.
    QCOMPARE(book.numbers.count(), book.names.count());
    QCOMPARE(book.comments.count(), book.names.count());
}

void BookFileTest::everyByteValueRoundTrips()
{
    QByteArray all;
    // CR ends a line and byte 26 ends the book, so a text holding either could not come back
    // whole. The other 254 values, LF and NUL among them, must.
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != 26)
            all.append(char(b));
    const Records records = {{all, all.right(100), all.left(100)}, {"", all, ""}};
    Book book;
    fill(book, records);
    const QString first = m_dir.filePath("bytes1.tlx"), second = m_dir.filePath("bytes2.tlx");
    SaveBook(book, first);
    Book back;
    LoadBook(back, first);
    QCOMPARE(recordsOf(back), records);
    // Saving what was loaded must give the same file again, so repeated loading and saving does
    // not alter a book.
    SaveBook(back, second);
    QCOMPARE(readFile(second), readFile(first));
    QVERIFY(readFile(first).contains(char(0x98)));
}

void BookFileTest::loadAppendsAndKeepsTheSelection()
{
    const QString path = m_dir.filePath("append.tlx");
    writeFile(path, kTwoBytes);
    Book book;
    fill(book, {{"Анна", "1", ""}, {"Олег", "2", ""}});
    book.AlignLists(1);
    // Neither value comes from a real pick, and row 7 does not even exist yet. They are marks that
    // a load would disturb if it touched the pick.
    book.RecordIndex = 7;
    book.PickedName = "picked";
    LoadBook(book, path);
    LoadBook(book, path); // the same file twice: every record twice
    QCOMPARE(recordsOf(book), (Records{{"Анна", "1", ""}, {"Олег", "2", ""}} + kTwo + kTwo));
    for (RecordList *l : {&book.names, &book.numbers, &book.comments}) {
        QCOMPARE(l->itemIndex(), 1);
        QCOMPARE(l->topIndex(), 1);
    }
    QCOMPARE(book.RecordIndex, 7);
    QCOMPARE(book.PickedName, QByteArray("picked"));
    // Rows typed after a load live beside the loaded ones.
    book.insertRecord(0, book.storeTexts("typed", "1", ""));
    QCOMPARE(book.names.item(0), QByteArray("typed"));
    // The typed record moved the others down by one: Анна is now in row 1, Олег in row 2, and the
    // first loaded record in row 3.
    QCOMPARE(book.names.item(3), cp("Иван"));
}

void BookFileTest::saveReplacesAndKeepsTheMode()
{
    const QString path = m_dir.filePath("mode.tlx");
    writeFile(path, "old old old old old old old\r\n");
    // A mode that a newly created file would hardly get by default, so finding it afterwards means
    // the save carried it over.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    Book book;
    fill(book, kTwo);
    SaveBook(book, path);
    QCOMPARE(readFile(path), kTwoBytes);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    // The mask keeps the permission bits and drops the file type, which stat() returns in the same
    // field.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    // Looks for leftover working files of the save; without QDir::Hidden a name starting with a
    // dot would not be listed.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files).filter(".teloria"),
             QStringList());
}

void BookFileTest::saveFollowsSymbolicLinks()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere/real.tlx");
    QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
    writeFile(target, "old\r\n");
    QVERIFY(QFile::link(target, dir.filePath("link.tlx")));
    // A relative target counts from the link's own folder, not from the current one, so saving
    // through this link must create elsewhere/new.tlx.
    QVERIFY(QFile::link("elsewhere/new.tlx", dir.filePath("dangling.tlx"))); // relative, dangling
    Book book;
    fill(book, kTwo);
    SaveBook(book, dir.filePath("link.tlx"));
    SaveBook(book, dir.filePath("dangling.tlx"));
    // A save that put its new file in the place of the link would have left an ordinary file here
    // and the old text in the target.
    QVERIFY(QFileInfo(dir.filePath("link.tlx")).isSymLink());
    QCOMPARE(readFile(target), kTwoBytes);
    QVERIFY(QFileInfo(dir.filePath("dangling.tlx")).isSymLink());
    QCOMPARE(readFile(dir.filePath("elsewhere/new.tlx")), kTwoBytes);
}

void BookFileTest::saveFailuresLeaveTheOldFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    // 27 is EFBIG on Linux, the error of a write past the size limit once its signal is ignored.
    QTest::newRow("file too large") << "fsize"
                                    << "I/O error 27";
    QTest::newRow("no descriptors left") << "nofile"
                                         << "Too many open files";
    QTest::newRow("a folder where the file should be") << "folder"
                                                       << "File access denied";
    QTest::newRow("missing folder") << "missing folder"
                                    << "Invalid filename";
    QTest::newRow("a file where a folder should be") << "file as folder"
                                                     << "Invalid filename";
    QTest::newRow("read-only file") << "read-only file"
                                    << "File access denied";
    // A read-only folder takes no temporary file, so the file is rewritten in place after a
    // backup; where no backup can be kept either, the file is not touched.
    QTest::newRow("read-only folder, nowhere to keep a backup") << "read-only folder"
                                                                << "File access denied";
}

void BookFileTest::saveFailuresLeaveTheOldFile()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QByteArray oldBytes = "old book\r\n1\r\n\r\n";
    QString path = dir.filePath("book.tlx");
    writeFile(path, oldBytes);

    Book book;
    fill(book, kTwo);
    const QByteArray big(1 << 20, 'x');
    // Four records of three texts of 1 MiB each make 12 MiB, so the 100000-byte limit strikes
    // while the book is being written and not at its end.
    fill(book, Records(4, {big, big, big})); // several write buffers' worth
    const Records before = recordsOf(book);
    // The path is captured by reference: the branches below change it first, and the save then
    // goes to the new place.
    auto save = [&] { SaveBook(book, path); };

    QString got;
    if (fault == "fsize") {
        got = failureUnderLimit(RLIMIT_FSIZE, 100000, save);
    } else if (fault == "nofile") {
        // Descriptors 0, 1 and 2 are in use, and a limit of 3 forbids number 3, so the next open
        // fails.
        got = failureUnderLimit(RLIMIT_NOFILE, 3, save);
    } else if (fault == "folder") {
        path = dir.filePath("folder.tlx");
        QVERIFY(QDir(dir.path()).mkdir("folder.tlx"));
        got = failureOf(save);
    } else if (fault == "missing folder") {
        path = dir.filePath("no such folder/book.tlx");
        got = failureOf(save);
    } else if (fault == "file as folder") {
        path = dir.filePath("book.tlx/inner.tlx");
        got = failureOf(save);
    } else {
        // Owned by the unprivileged user that the save runs as.
        const QByteArray d = QFile::encodeName(dir.path()), p = QFile::encodeName(path);
        // Only root can give files away, and only then does the save run as another user.
        // Otherwise the tester owns both already.
        if (geteuid() == 0) {
            QVERIFY(::chown(d.constData(), 65534, 65534) == 0);
            QVERIFY(::chown(p.constData(), 65534, 65534) == 0);
        }
        if (fault == "read-only file")
            QVERIFY(::chmod(p.constData(), 0444) == 0);
        else
            QVERIFY(::chmod(d.constData(), 0555) == 0);
        const QByteArray state = qgetenv("XDG_STATE_HOME");
        // Without root this runs in the test process itself, so the variable has to be put back
        // afterwards. The folder is also made writable again, or it could not be cleaned up.
        got = failureAsUser([&] {
            qputenv("XDG_STATE_HOME", d + "/state"); // inside the read-only folder
            save();
        });
        qputenv("XDG_STATE_HOME", state);
        ::chmod(d.constData(), 0755);
    }
    QCOMPARE(got, message);
    // Reads book.tlx by name, since the path may point elsewhere by now. In "file as folder" this
    // same file stood where a folder was needed.
    QCOMPARE(readFile(dir.filePath("book.tlx")), oldBytes);
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .filter(".teloria"),
             QStringList());
    QCOMPARE(recordsOf(book), before);
}

void BookFileTest::loadFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing file"
                                  << "File not found";
    QTest::newRow("missing folder") << "missing folder"
                                    << "Invalid filename";
    QTest::newRow("dangling link") << "dangling link"
                                   << "File not found";
    QTest::newRow("a folder") << "folder"
                              << "File access denied";
    QTest::newRow("no descriptors left") << "nofile"
                                         << "Too many open files";
    QTest::newRow("unreadable file") << "unreadable"
                                     << "File access denied";
    QTest::newRow("never ends") << "device"
                                << "File too large";
}

void BookFileTest::loadFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // A temporary folder is open to its owner alone. The other user of failureAsUser() must be
    // able to enter it, so that the refusal comes from the file and not from the folder.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QString path = dir.filePath("book.tlx");
    writeFile(path, kTwoBytes);
    Book book;
    fill(book, {{"Анна", "1", ""}});
    book.AlignLists(0);
    auto load = [&] { LoadBook(book, path); };

    QString got;
    if (fault == "missing file") {
        path = dir.filePath("nothing.tlx");
        got = failureOf(load);
    } else if (fault == "missing folder") {
        path = dir.filePath("nothing/book.tlx");
        got = failureOf(load);
    } else if (fault == "dangling link") {
        QVERIFY(QFile::link(dir.filePath("gone.tlx"), dir.filePath("link.tlx")));
        path = dir.filePath("link.tlx");
        got = failureOf(load);
    } else if (fault == "folder") {
        path = dir.path();
        got = failureOf(load);
    } else if (fault == "nofile") {
        got = failureUnderLimit(RLIMIT_NOFILE, 3, load);
    } else if (fault == "unreadable") {
        // Write-only for the owner and closed to others, so reading is refused whether or not the
        // loading user owns it.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0200) == 0);
        got = failureAsUser(load);
    } else {
        // This device delivers zero bytes without end, so the load has to give up at a size of its
        // own.
        path = "/dev/zero";
        got = failureOf(load);
    }
    QCOMPARE(got, message);
    // A load adds all of a file or nothing: the one record from before is still alone, and still
    // selected.
    QCOMPARE(recordsOf(book), (Records{{"Анна", "1", ""}}));
    QCOMPARE(book.names.itemIndex(), 0);
}

QTEST_GUILESS_MAIN(BookFileTest)
#include "tst_bookfile.moc"
