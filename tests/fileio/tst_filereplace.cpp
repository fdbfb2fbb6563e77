// SPDX-License-Identifier: GPL-3.0-or-later
// Saving over files that are more than their bytes: a pipe whose reader leaves early, files
// of other users and groups, ACLs and extended attributes, hard links, folders that refuse
// a new file or a rename, a signal in the middle of a save, very long paths and names that
// are not UTF-8. Each save either keeps the file as it was and gives it the new bytes, or
// fails with its message and leaves the old bytes; no temporary file or backup is left.
//
// Root ignores file permissions, so the cases of other users run in a forked child that
// takes their numeric ids (no account needs to exist).

#include "book/book.h"
#include "book/bookfile.h"
#include "book/text.h"
#include "fileio/failures.h"
#include "fileio/filereplace.h"
#include "fileio/filework.h"
#include "fileio/leftovers.h"
#include "fileio/posixfile.h"
#include "fileio/savebackup.h"
#include "fileio/savesignals.h"
#include "tests/book/booktest.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/fs.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace booktest;

namespace {

constexpr uid_t kOwner = 60001;    // owns the books
constexpr uid_t kMember = 60002;   // another member of the books' group
constexpr uid_t kStranger = 60005; // named in an ACL entry
constexpr gid_t kFamily = 60010;   // the shared group

const QByteArray kOldBytes = "old book\r\n1\r\n\r\n";

const Records kTwo = {{cp("Иван"), "+7-000", ""}, {cp("Пётр"), "112", cp("работа")}};
const QByteArray kTwoBytes = cp("Иван\r\n+7-000\r\n\r\nПётр\r\n112\r\nработа\r\n");

/// Everything still to come from @p fd, read until its end.
QByteArray readToEnd(int fd)
{
    QByteArray bytes;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, n);
    return bytes;
}

QByteArray bytesOf(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<unreadable>";
    const QByteArray bytes = readToEnd(fd);
    ::close(fd);
    return bytes;
}

QByteArray bytesOf(const QString &path)
{
    return bytesOf(QFile::encodeName(path));
}

bool writeBytes(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && whole;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    return writeBytes(QFile::encodeName(path), bytes);
}

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

QString saveTwo(const QString &path)
{
    return failureOf([&] {
        Book book;
        fill(book, kTwo);
        SaveBook(book, path);
    });
}

/// The old book, kOldBytes, as @p folder/book.tlx; with @p hardLinked a second name
/// link.tlx beside it, so that a save rewrites it in place. Its path, or "" when it could
/// not be made.
QString oldBookIn(const QString &folder, bool hardLinked = false)
{
    const QString path = folder + "/book.tlx";
    if (!writeBytes(path, kOldBytes) ||
        (hardLinked && ::link(enc(path).constData(), enc(folder + "/link.tlx").constData()) != 0))
        return {};
    return path;
}

/// In a child that saves: the signals as a program started from a desktop or a shell finds
/// them (whatever ctest left), then the program's own set-up for saving.
void signalsAsAProgramHasThem()
{
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, SIG_DFL);
    setUpSignalsForSaving();
}

/// Whether the root-only cases must run: TELORIA_REQUIRE_ROOT_CASES=1 (CI, which runs as
/// root), where a case that cannot act as other users would otherwise pass by skipping.
bool rootCasesRequired()
{
    return qEnvironmentVariableIntValue("TELORIA_REQUIRE_ROOT_CASES") == 1;
}

/// Opens a case that only root can set up (files of other users, mounts): as anyone else it
/// is skipped with a message scripts/test.sh counts ("[root only]"), or fails when
/// rootCasesRequired().
#define ROOT_ONLY_CASE(why)                                                                        \
    do {                                                                                           \
        if (geteuid() != 0) {                                                                      \
            if (rootCasesRequired())                                                               \
                QFAIL("[root only] " why ", and TELORIA_REQUIRE_ROOT_CASES=1 wants it run");       \
            QSKIP("[root only] " why ": run the tests as root to include it");                     \
        }                                                                                          \
    } while (false)

/// A user the child process becomes: numeric ids only.
struct Account
{
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

/// Runs @p action in a child process, as @p account when one is given, and returns what
/// it reports, or why it reported nothing.
QString inChild(const std::optional<Account> &account, const std::function<QString()> &action)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "<no pipe>";
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::alarm(60);
        if (account && (::setgroups(account->groups.size(), account->groups.data()) != 0 ||
                        ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0))
            _exit(2);
        const QByteArray report = action().toUtf8();
        [[maybe_unused]] auto n = ::write(pipeFds[1], report.constData(), size_t(report.size()));
        _exit(0);
    }
    ::close(pipeFds[1]);
    const QByteArray report = readToEnd(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return QString("<child killed by signal %1>").arg(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return QString::fromUtf8(report);
}

/// Runs @p program with @p arguments and waits for it; its exit code, or -1. What it
/// prints goes to @p output when one is given. (Spawned directly: QProcess's child reaping
/// upsets valgrind, whose error count a forked test child would then inherit.)
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QList<QByteArray> args{QFile::encodeName(program)};
    for (const QString &a : arguments)
        args << QFile::encodeName(a);
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const QByteArray printed = readToEnd(out[0]);
    ::close(out[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (output)
        *output = printed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// What a file is besides its bytes.
struct FileState
{
    ino_t inode = 0;
    nlink_t links = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    QByteArray acl; // getfacl's listing
    QMap<QByteArray, QByteArray> attributes;
};

FileState stateOf(const QString &path)
{
    FileState s;
    struct stat st;
    if (::stat(enc(path).constData(), &st) != 0)
        return s;
    s.inode = st.st_ino;
    s.links = st.st_nlink;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.mode = st.st_mode & 07777;
    run("getfacl", {"--omit-header", "--numeric", "--absolute-names", path}, &s.acl);
    QByteArray names(65536, '\0');
    const ssize_t n = ::listxattr(enc(path).constData(), names.data(), size_t(names.size()));
    for (const QByteArray &name : names.left(n < 0 ? 0 : n).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t got =
            ::getxattr(enc(path).constData(), name.constData(), value.data(), size_t(value.size()));
        s.attributes.insert(name, value.left(got < 0 ? 0 : got));
    }
    return s;
}

/// The save's own files (temporary files, backups) left in @p folder.
QStringList leftoversIn(const QString &folder)
{
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(".teloria-");
}

/// Everything in @p folder.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

/// The inode flags of @p path (chattr's), or 0.
int flagsOf(const QString &path)
{
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = 0;
    if (fd >= 0)
        ::close(fd);
    return flags & FS_FL_USER_MODIFIABLE;
}

bool chownPath(const QString &path, uid_t uid, gid_t gid)
{
    return ::chown(enc(path).constData(), uid, gid) == 0;
}

bool chmodPath(const QString &path, mode_t mode)
{
    return ::chmod(enc(path).constData(), mode) == 0;
}

/// Blocks until @p fd has a byte to read, then reads it; false when it closed.
bool waitForByte(int fd)
{
    char c = 0;
    return ::read(fd, &c, 1) == 1;
}

} // namespace

class FileReplaceTest : public QObject
{
    Q_OBJECT
public:
    enum class Saver
    {
        Root,
        Owner,
        Member,
        MemberOwnBook
    };
    enum class Setup
    {
        Plain,
        OwnInStickyFolder,
        NoDumpFlag,
        UnsettableFlag,
        HardLink,
        ReadOnlyFolder,
        ReadOnlyFolderHome,
        BindMount
    };
    enum class Strategy
    {
        Atomic,
        InPlace
    };
    /// Where the save's backup lay while the file was rewritten.
    enum class Backups
    {
        None,
        Beside,
        StateFolder,
        HomeStateFolder
    };
    enum class Fault
    {
        FileSizeLimit,
        NoPlaceForABackup,
        RestoreFails
    };
    enum class Kind
    {
        Temporary,
        InPlace
    };
    enum class Plant
    {
        OthersLinkOut,
        OthersLinkToLoad,
        OthersLinkOnTheWay,
        OthersFifo,
        OthersBook,
        OwnLink,
        FolderOwnersLink,
    };
    enum class Answer
    {
        Restore,
        Keep
    };
    enum class Name
    {
        Cp1251File,
        Cp1251Folder,
        LookAlikes,
        LossyNewName,
        LoneSurrogate
    };

    ~FileReplaceTest() override { qDeleteAll(m_dirs); }

private Q_SLOTS:
    void initTestCase();
    void pipeClosedEarly();
    void keepsWhatTheFileIs_data();
    void keepsWhatTheFileIs();
    void savesOverAFile_data();
    void savesOverAFile();
    void inPlaceFailuresLeaveTheOldBytes_data();
    void inPlaceFailuresLeaveTheOldBytes();
    void fileSystemWithoutModes();
    void signalDuringSave_data();
    void signalDuringSave();
    void signalToAnotherThread();
    void pathNearPathMax();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
    void sharedFolders_data();
    void sharedFolders();
    void killedRewriteIsFoundAgain_data();
    void killedRewriteIsFoundAgain();
    void staleLeftoversGo();
    void liveRewriteIsNotTakenForAnInterruptedOne();
    void savesNeverMix_data();
    void savesNeverMix();
    void descriptorLinks_data();
    void descriptorLinks();
    void cancelledSaveLeavesTheOldFile_data();
    void cancelledSaveLeavesTheOldFile();

private:
    /// A fresh folder on a file system that keeps ACLs and user attributes where one is
    /// found, open to every user.
    QString newFolder();

    QString m_base;
    bool m_attributes = false;
    QList<QTemporaryDir *> m_dirs;
};

void FileReplaceTest::initTestCase()
{
    // tmpfs may refuse user.* attributes: take the first folder whose file system keeps
    // both those and ACLs.
    for (const QString &candidate :
         {QDir::tempPath(), QString("/var/tmp"), QCoreApplication::applicationDirPath()}) {
        QTemporaryDir probe(candidate + "/teloria-probe-XXXXXX");
        if (!probe.isValid())
            continue;
        const QString file = probe.filePath("probe");
        if (!writeBytes(file, "x"))
            continue;
        if (m_base.isEmpty())
            m_base = candidate;
        if (::setxattr(enc(file).constData(), "user.probe", "1", 1, 0) == 0 &&
            run("setfacl", {"-m", "u:60005:r", file}) == 0) {
            m_base = candidate;
            m_attributes = true;
            break;
        }
    }
    QVERIFY(!m_base.isEmpty());
}

QString FileReplaceTest::newFolder()
{
    auto *dir = new QTemporaryDir(m_base + "/teloria-replace-XXXXXX");
    m_dirs << dir;
    chmodPath(dir->path(), 0755);
    return dir->path();
}

void FileReplaceTest::pipeClosedEarly()
{
    // The reader takes three bytes and goes; the rest of a book larger than the pipe holds
    // then has nowhere to go. With the program's signal setup, the save fails with EPIPE
    // and the process lives on.
    const QString folder = newFolder();
    const QByteArray fifo = enc(folder + "/pipe.tlx");
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    const int readFd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(readFd >= 0);

    int reportFds[2];
    QVERIFY(::pipe(reportFds) == 0);
    const pid_t saver = fork();
    QVERIFY(saver >= 0);
    if (saver == 0) {
        ::close(reportFds[0]);
        ::close(readFd);
        ::alarm(30);
        setUpSignalsForSaving();
        Book book;
        fill(book, {{QByteArray(256 * 1024, 'n'), "1", ""}});
        QByteArray report = failureOf([&] { SaveBook(book, QFile::decodeName(fifo)); }).toUtf8();
        report += " / " + QByteArray::number(recordsOf(book).size()); // the book is whole
        [[maybe_unused]] auto n = ::write(reportFds[1], report.constData(), size_t(report.size()));
        _exit(0);
    }
    ::close(reportFds[1]);
    QByteArray got;
    while (got.size() < 3) {
        pollfd p{readFd, POLLIN, 0};
        ::poll(&p, 1, 1000);
        char buf[3];
        const ssize_t n = ::read(readFd, buf, size_t(3 - got.size()));
        if (n > 0)
            got.append(buf, n);
    }
    ::close(readFd);
    const QByteArray report = readToEnd(reportFds[0]);
    ::close(reportFds[0]);
    int status = 0;
    QCOMPARE(waitpid(saver, &status, 0), saver);
    QVERIFY2(!WIFSIGNALED(status),
             qPrintable(QString("the saver died of signal %1").arg(WTERMSIG(status))));
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(got, QByteArray("nnn"));
    QCOMPARE(QString::fromUtf8(report), QString("I/O error %1 / 1").arg(EPIPE));
}

void FileReplaceTest::keepsWhatTheFileIs_data()
{
    QTest::addColumn<Saver>("saver");
    QTest::addColumn<bool>("acl");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("ACL and attribute, saved by root") << Saver::Root << true << false;
    QTest::newRow("ACL and attribute, saved by the owner") << Saver::Owner << true << false;
    QTest::newRow("another member of the group saves: owner and group stay")
        << Saver::Member << false << true;
    QTest::newRow("another member of the group saves, with an ACL")
        << Saver::Member << true << true;
    QTest::newRow("own book in a shared group: the group alone is set")
        << Saver::MemberOwnBook << false << false;
}

void FileReplaceTest::keepsWhatTheFileIs()
{
    QFETCH(Saver, saver);
    QFETCH(bool, acl);
    QFETCH(bool, inPlace);
    ROOT_ONLY_CASE("needs root to give the files to other users");
    if (acl && !m_attributes)
        QSKIP("no file system here keeps ACLs and user attributes");

    // The family's folder: its group may write it. The book is the owner's, 0660 or 0640
    // with an ACL entry for a third user that gives rw (and so a mask of rw).
    const QString folder = newFolder();
    QVERIFY(chownPath(folder, kOwner, kFamily) && chmodPath(folder, 0770));
    const QString path = folder + "/book.tlx";
    QVERIFY(writeBytes(path, kOldBytes));
    const uid_t owner = saver == Saver::MemberOwnBook ? kMember : kOwner;
    QVERIFY(chownPath(path, owner, kFamily));
    // The member writes through the group bits, so their group entry gives rw.
    QVERIFY(chmodPath(path, acl && saver != Saver::Member ? 0640 : 0660));
    if (acl) {
        QCOMPARE(run("setfacl", {"-m", QString("u:%1:rw").arg(kStranger), path}), 0);
        QCOMPARE(run("setfattr", {"-n", "user.note", "-v", "семья", path}), 0);
        QCOMPARE(run("setfattr", {"-n", "user.empty", path}), 0);
    }
    const FileState before = stateOf(path);
    if (acl) {
        QVERIFY(before.acl.contains(QByteArray("user:" + QByteArray::number(kStranger) + ":rw-")));
        QCOMPARE(before.attributes.value("user.note"), QByteArray("семья"));
        QVERIFY(before.attributes.contains("system.posix_acl_access"));
    }

    const Account member{kMember, kMember, {kMember, kFamily}}; // the family a second group
    std::optional<Account> account;
    if (saver == Saver::Owner)
        account = Account{kOwner, kFamily, {kFamily}};
    else if (saver != Saver::Root)
        account = member;
    QCOMPARE(inChild(account, [&] { return saveTwo(path); }), QString());

    QCOMPARE(bytesOf(path), kTwoBytes);
    const FileState after = stateOf(path);
    QCOMPARE(after.uid, before.uid);
    QCOMPARE(after.gid, before.gid);
    QCOMPARE(QString::number(after.mode, 8), QString::number(before.mode, 8));
    QCOMPARE(after.acl, before.acl);
    QCOMPARE(after.attributes, before.attributes);
    // Replaced atomically wherever that keeps the file as it was.
    QCOMPARE(after.inode == before.inode, inPlace);
    QCOMPARE(leftoversIn(folder), QStringList());

    // The owner can still load their book and save it again.
    QCOMPARE(inChild(owner == kOwner ? Account{kOwner, kOwner, {kOwner}} : member,
                     [&] {
                         Book back;
                         const QString failure = failureOf([&] { LoadBook(back, path); });
                         return !failure.isEmpty()        ? failure
                                : recordsOf(back) != kTwo ? QString("wrong records")
                                                          : saveTwo(path);
                     }),
             QString());
}

void FileReplaceTest::savesOverAFile_data()
{
    // What the file is decides the strategy; the outcome is in the columns: the strategy
    // taken, whether the inode (and so every link) stayed, and where a backup was made.
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Strategy>("strategy");
    QTest::addColumn<bool>("inodeKept");
    QTest::addColumn<Backups>("backups");
    QTest::newRow("a plain file") << Setup::Plain << Strategy::Atomic << false << Backups::None;
    QTest::newRow("own book in a sticky folder")
        << Setup::OwnInStickyFolder << Strategy::Atomic << false << Backups::None;
    QTest::newRow("an inode flag (no dump): kept by the new file")
        << Setup::NoDumpFlag << Strategy::Atomic << false << Backups::None;
    QTest::newRow("a flag the new file cannot take (journalled data, as its owner)")
        << Setup::UnsettableFlag << Strategy::InPlace << true << Backups::Beside;
    QTest::newRow("a second hard link")
        << Setup::HardLink << Strategy::InPlace << true << Backups::Beside;
    QTest::newRow("a read-only folder: the backup goes to the state folder")
        << Setup::ReadOnlyFolder << Strategy::InPlace << true << Backups::StateFolder;
    QTest::newRow("a read-only folder, no XDG_STATE_HOME: the backup goes under the home folder")
        << Setup::ReadOnlyFolderHome << Strategy::InPlace << true << Backups::HomeStateFolder;
    QTest::newRow("a file bind-mounted over another")
        << Setup::BindMount << Strategy::InPlace << true << Backups::Beside;
}

void FileReplaceTest::savesOverAFile()
{
    QFETCH(Setup, setup);
    QFETCH(Strategy, strategy);
    QFETCH(bool, inodeKept);
    QFETCH(Backups, backups);
    ROOT_ONLY_CASE("needs root to set up other users' files and mounts");
    const QString folder = newFolder();
    const QString state = newFolder();
    const QString path = folder + "/book.tlx";
    const QString other = folder + "/other.tlx"; // the second name, or what is mounted
    QVERIFY(writeBytes(path, kOldBytes));
    std::optional<Account> account;
    bool mounted = false;
    int flags = 0;
    const Account owner{kOwner, kOwner, {kOwner}};
    switch (setup) {
    case Setup::Plain:
        break;
    case Setup::OwnInStickyFolder:
        QVERIFY(chmodPath(folder, 01777));
        QVERIFY(chownPath(path, kOwner, kOwner));
        account = owner;
        break;
    case Setup::NoDumpFlag:
    case Setup::UnsettableFlag:
        QVERIFY(chownPath(path, kOwner, kOwner) && chownPath(folder, kOwner, kOwner));
        if (run("chattr", {setup == Setup::NoDumpFlag ? "+d" : "+j", path}) != 0)
            QSKIP("this file system keeps no such inode flag");
        flags = flagsOf(path);
        account = owner;
        break;
    case Setup::HardLink:
        QVERIFY(::link(enc(path).constData(), enc(other).constData()) == 0);
        break;
    case Setup::ReadOnlyFolder:
    case Setup::ReadOnlyFolderHome:
        QVERIFY(chownPath(path, kOwner, kOwner) && chownPath(folder, kOwner, kOwner));
        QVERIFY(chownPath(state, kOwner, kOwner));
        QVERIFY(chmodPath(folder, 0555));
        account = owner;
        break;
    case Setup::BindMount:
        QVERIFY(writeBytes(other, kOldBytes));
        if (::mount(enc(other).constData(), enc(path).constData(), "none", MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QString("mount --bind not allowed here: %1")
                                 .arg(QString::fromLocal8Bit(strerror(errno)))));
        mounted = true;
        break;
    }
    const FileState before = stateOf(path);
    const QString saved = mounted ? other : path; // the file that is really written

    // The child watches its own save: where the backup lay while the file was written.
    QString backupFolder;
    const QString failure = inChild(account, [&] {
        if (setup == Setup::ReadOnlyFolderHome) {
            qunsetenv("XDG_STATE_HOME");
            qputenv("HOME", enc(state));
        } else {
            qputenv("XDG_STATE_HOME", enc(state));
        }
        QString seen;
        const QString message = failureOf([&] {
            Book book;
            fill(book, kTwo);
            replaceFile(path, [&](int fd) {
                for (const QString &f :
                     QStringList{folder, state + "/teloria", state + "/.local/state/teloria"})
                    if (!QDir(f)
                             .entryList(QDir::Hidden | QDir::Files)
                             .filter(".teloria-interrupted.")
                             .isEmpty())
                        seen = f;
                if (posixfile::writeAll(fd, kTwoBytes.constData(), kTwoBytes.size()) != 0)
                    throw FileFailure::fromErrno(errno);
            });
        });
        return message.isEmpty() ? "ok " + seen : message;
    });
    if (mounted)
        ::umount(enc(path).constData());
    chmodPath(folder, 0755);
    QVERIFY2(failure.startsWith("ok "), qPrintable(failure));
    backupFolder = failure.mid(3);

    const FileState after = stateOf(saved);
    QCOMPARE(bytesOf(saved), kTwoBytes);
    QCOMPARE(after.inode == before.inode, inodeKept);
    QCOMPARE(after.uid, before.uid);
    QCOMPARE(after.gid, before.gid);
    QCOMPARE(after.mode, before.mode);
    if (flags)
        QCOMPARE(flagsOf(saved), flags);
    if (mounted)
        QCOMPARE(bytesOf(path), kOldBytes); // the file that was covered is untouched
    if (setup == Setup::HardLink) {
        QCOMPARE(bytesOf(other), kTwoBytes); // both names are the one file still
        QCOMPARE(after.links, nlink_t(2));
    }
    const QMap<Backups, QString> places{
        {Backups::None, QString()},
        {Backups::Beside, folder},
        {Backups::StateFolder, state + "/teloria"},
        {Backups::HomeStateFolder, state + "/.local/state/teloria"}};
    QCOMPARE(strategy == Strategy::InPlace, backups != Backups::None);
    QCOMPARE(backupFolder, places.value(backups));
    // Nothing is left anywhere once the save is done.
    QCOMPARE(leftoversIn(folder), QStringList());
    for (const QString &f : places)
        if (!f.isEmpty())
            QCOMPARE(entriesOf(f).filter(".teloria-"), QStringList());
}

void FileReplaceTest::inPlaceFailuresLeaveTheOldBytes_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("oldBytesBack");
    QTest::addColumn<int>("backupsLeft");
    QTest::newRow("past the file size limit: the old bytes go back")
        << Fault::FileSizeLimit << QString("I/O error %1").arg(EFBIG) << true << 0;
    QTest::newRow("nowhere to keep a backup: not touched")
        << Fault::NoPlaceForABackup << QString("File access denied") << true << 0;
    QTest::newRow("the old bytes cannot go back: the message names the backup")
        << Fault::RestoreFails << QString("I/O error %1 (old file kept in ").arg(ENOSPC) << false
        << 1;
}

void FileReplaceTest::inPlaceFailuresLeaveTheOldBytes()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    QFETCH(bool, oldBytesBack);
    QFETCH(int, backupsLeft);
    const QString folder = newFolder();
    const QString path = folder + "/book.tlx";
    const QString link = folder + "/link.tlx";
    QVERIFY(writeBytes(path, kOldBytes));
    QVERIFY(::link(enc(path).constData(), enc(link).constData()) == 0);
    const ino_t inode = stateOf(path).inode;

    QString got;
    switch (fault) {
    case Fault::FileSizeLimit:
        got = inChild(std::nullopt, [&] {
            setUpSignalsForSaving();
            const rlimit limit{100000, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Book book;
            fill(book, Records(4, {QByteArray(1 << 20, 'x'), "1", ""}));
            return failureOf([&] { SaveBook(book, path); });
        });
        break;
    case Fault::NoPlaceForABackup: {
        ROOT_ONLY_CASE("needs root to give the folder to another user");
        // A read-only folder, and a state folder that cannot be made.
        QVERIFY(::unlink(enc(link).constData()) == 0);
        QVERIFY(chownPath(path, kOwner, kOwner) && chownPath(folder, kOwner, kOwner));
        QVERIFY(chmodPath(folder, 0555));
        got = inChild(Account{kOwner, kOwner, {kOwner}}, [&] {
            qputenv("XDG_STATE_HOME", enc(folder + "/state"));
            return saveTwo(path);
        });
        chmodPath(folder, 0755);
        QCOMPARE(entriesOf(folder), QStringList{"book.tlx"});
        break;
    }
    case Fault::RestoreFails:
        // Part way through, the file's descriptor turns into a full disk: both the rest of
        // the new book and the old bytes fail to go there.
        got = inChild(std::nullopt, [&] {
            return failureOf([&] {
                replaceFile(path, [](int fd) {
                    if (::write(fd, "new", 3) != 3)
                        throw FileFailure::fromErrno(errno);
                    const int full = ::open("/dev/full", O_WRONLY);
                    if (full < 0 || ::dup2(full, fd) < 0)
                        throw FileFailure::fromErrno(errno);
                    ::close(full);
                    if (::write(fd, "more", 4) < 0)
                        throw FileFailure::fromErrno(errno);
                });
            });
        });
        break;
    }
    QVERIFY2(got.startsWith(message), qPrintable(got));
    QCOMPARE(bytesOf(path) == kOldBytes, oldBytesBack);
    QCOMPARE(stateOf(path).inode, inode);
    // A backup left is the one the message names, tied to the file, with the old bytes.
    const QStringList left = leftoversIn(folder);
    QCOMPARE(left.size(), backupsLeft);
    for (const QString &backup : left) {
        QCOMPARE(got, message + folder + "/" + backup + ")");
        QVERIFY(backup.startsWith(".teloria-interrupted."));
        QCOMPARE(bytesOf(folder + "/" + backup), kOldBytes);
        QVERIFY(QFile::remove(folder + "/" + backup));
    }
}

void FileReplaceTest::fileSystemWithoutModes()
{
    // fusefat keeps no modes: fchmod gives ENOSYS, and every file has the same mode, so a
    // new file is what the old one was and the atomic replace stays.
    const QString folder = newFolder();
    const QString fat = folder + "/fat";
    const QString image = folder + "/fat.img";
    QVERIFY(QDir(folder).mkdir("fat"));
    ROOT_ONLY_CASE("needs root to mount a FAT image");
    if (run("mkfs.vfat", {"-C", image, "2048"}) != 0 ||
        run("fusefat", {"-o", "rw+", image, fat}) != 0)
        QSKIP("cannot mount a FAT image through fusefat here (needs fusefat, dosfstools)");
    // fusermount3 comes with fuse3, which fusefat does not need: root unmounts by itself.
    const auto unmount = qScopeGuard([&] {
        if (run("fusermount3", {"-u", fat}) != 0)
            ::umount(enc(fat).constData());
    });
    const QString path = fat + "/book.tlx";
    QVERIFY(writeBytes(path, kOldBytes));
    const FileState before = stateOf(path);
    QCOMPARE(saveTwo(path), QString());
    QCOMPARE(saveTwo(path), QString()); // and again over what it wrote
    QCOMPARE(bytesOf(path), kTwoBytes);
    QCOMPARE(stateOf(path).mode, before.mode);
    QCOMPARE(entriesOf(fat), QStringList{"book.tlx"});
}

void FileReplaceTest::signalDuringSave_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("signalNumber");
    for (const auto &[kind, kindName] :
         {std::pair{Kind::Temporary, "temporary file"}, std::pair{Kind::InPlace, "in place"}}) {
        for (const auto &[number, name] :
             {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
              std::pair{SIGHUP, "SIGHUP"}})
            QTest::addRow("%s, %s", kindName, name) << kind << number;
    }
}

void FileReplaceTest::signalDuringSave()
{
    // A child saves a large book and stops part way, its new bytes half written; then it
    // gets the signal, as from `kill` or Ctrl+C or a closed terminal.
    QFETCH(Kind, kind);
    QFETCH(int, signalNumber);
    const QString folder = newFolder();
    const QString path = oldBookIn(folder, kind == Kind::InPlace);
    QVERIFY(!path.isEmpty());
    const ino_t inode = stateOf(path).inode;
    int halfway[2], never[2];
    QVERIFY(::pipe(halfway) == 0 && ::pipe(never) == 0);
    const QByteArray chunk(1 << 20, 'n');

    const pid_t saver = fork();
    QVERIFY(saver >= 0);
    if (saver == 0) {
        ::alarm(30); // SIGALRM: fails the test instead of hanging it
        ::close(halfway[0]);
        ::close(never[1]);
        signalsAsAProgramHasThem();
        failureOf([&] {
            replaceFile(path, [&](int fd) {
                for (int i = 0; i < 32; ++i) {
                    if (::write(fd, chunk.constData(), size_t(chunk.size())) != chunk.size())
                        throw FileFailure::fromErrno(errno);
                }
                [[maybe_unused]] auto n = ::write(halfway[1], "h", 1);
                char c = 0;
                n = ::read(never[0], &c, 1); // waits for the signal
                throw FileFailure::fromErrno(EIO);
            });
        });
        _exit(0);
    }
    ::close(halfway[1]);
    ::close(never[0]);
    QVERIFY(waitForByte(halfway[0]));
    if (kind == Kind::Temporary) {
        const QStringList temp = leftoversIn(folder);
        QCOMPARE(temp.size(), 1);
        QVERIFY(temp[0].startsWith(".teloria-save."));
        QCOMPARE(QFileInfo(folder + "/" + temp[0]).size(), qint64(32) * chunk.size());
    } else {
        QCOMPARE(bytesOf(path).left(3), QByteArray("nnn")); // the file itself is being written
    }
    QVERIFY(::kill(saver, signalNumber) == 0);
    int status = 0;
    QCOMPARE(waitpid(saver, &status, 0), saver);
    ::close(halfway[0]);
    ::close(never[1]);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), signalNumber);
    QCOMPARE(bytesOf(path), kOldBytes);
    QCOMPARE(stateOf(path).inode, inode);
    QCOMPARE(leftoversIn(folder), QStringList());
}

void FileReplaceTest::signalToAnotherThread()
{
    // The toolkit runs threads of its own, and a signal for the process may reach any of
    // them. Undoing the save there while the saving thread goes on writing would mix old and
    // new bytes: the signal must stop the saving thread first.
    const QString folder = newFolder();
    const QString path = oldBookIn(folder, true);
    QVERIFY(!path.isEmpty());
    int report[2], never[2];
    QVERIFY(::pipe(report) == 0 && ::pipe(never) == 0);
    const QByteArray chunk(1 << 20, 'n');

    const pid_t saver = fork();
    QVERIFY(saver >= 0);
    if (saver == 0) {
        ::alarm(30);
        ::close(report[0]);
        ::close(never[1]);
        signalsAsAProgramHasThem();
        std::thread other([&] {
            const pid_t tid = gettid();
            [[maybe_unused]] auto n = ::write(report[1], &tid, sizeof tid);
            char c = 0;
            n = ::read(never[0], &c, 1);
        });
        failureOf([&] {
            replaceFile(path, [&](int fd) {
                // Goes on writing after it has told that it is half way.
                for (int i = 0; i < 256; ++i) {
                    if (::write(fd, chunk.constData(), size_t(chunk.size())) != chunk.size())
                        throw FileFailure::fromErrno(errno);
                    if (i == 8) {
                        const pid_t half = 0;
                        [[maybe_unused]] auto n = ::write(report[1], &half, sizeof half);
                    }
                }
                char c = 0;
                [[maybe_unused]] auto n = ::read(never[0], &c, 1);
                throw FileFailure::fromErrno(EIO);
            });
        });
        _exit(0);
    }
    ::close(report[1]);
    ::close(never[0]);
    pid_t tid = 0, half = -1;
    QCOMPARE(::read(report[0], &tid, sizeof tid), ssize_t(sizeof tid));
    QCOMPARE(::read(report[0], &half, sizeof half), ssize_t(sizeof half));
    QVERIFY(tid != saver && half == 0);
    QVERIFY(::tgkill(saver, tid, SIGTERM) == 0);
    int status = 0;
    QCOMPARE(waitpid(saver, &status, 0), saver);
    ::close(report[0]);
    ::close(never[1]);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGTERM);
    QCOMPARE(bytesOf(path), kOldBytes);
    QCOMPARE(leftoversIn(folder), QStringList());
}

void FileReplaceTest::pathNearPathMax()
{
    // Writing the file itself works at this length; a temporary name spelt out as a full
    // path beside it would not fit into PATH_MAX.
    const QString folder = newFolder();
    QString deep = folder;
    const qsizetype length = 4087;
    const QString name = "/book.tlx";
    while (deep.size() + name.size() < length) {
        // Folder names of at most 200 characters, none left empty at the end.
        const qsizetype room = length - name.size() - deep.size() - 1;
        deep += "/" + QString(room <= 200 ? room : room == 201 ? 199 : 200, 'd');
        QVERIFY(::mkdir(enc(deep).constData(), 0755) == 0);
    }
    const QString path = deep + name;
    QCOMPARE(path.size(), length);
    QCOMPARE(saveTwo(path), QString()); // a new file
    QCOMPARE(bytesOf(path), kTwoBytes);
    QVERIFY(writeBytes(path, kOldBytes));
    QCOMPARE(saveTwo(path), QString()); // over an existing one
    QCOMPARE(bytesOf(path), kTwoBytes);
    Book back;
    LoadBook(back, path);
    QCOMPARE(recordsOf(back), kTwo);
    QCOMPARE(entriesOf(deep), QStringList{"book.tlx"});
}

void FileReplaceTest::namesThatAreNotUtf8_data()
{
    QTest::addColumn<Name>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("a cp1251 file name") << Name::Cp1251File << QString();
    QTest::newRow("a cp1251 folder name") << Name::Cp1251Folder << QString();
    QTest::newRow("two names that look alike once decoded")
        << Name::LookAlikes << QString("Invalid filename");
    QTest::newRow("no file has the bytes of a lossy name")
        << Name::LossyNewName << QString("Invalid filename");
    QTest::newRow("a lone surrogate") << Name::LoneSurrogate << QString("Invalid filename");
}

void FileReplaceTest::namesThatAreNotUtf8()
{
    // A name from an old Windows disk, "Телефоны.tlx" in Windows-1251 bytes: the file
    // dialog shows it with U+FFFD for each byte, and that text names no file on disk.
    QFETCH(Name, name);
    QFETCH(QString, message);
    const QString folder = newFolder();
    const QByteArray phones = cp("Телефоны.tlx");
    const QByteArray books = cp("Книги");
    QByteArray real = enc(folder) + '/' + phones;
    QString chosen = folder + "/" + QFile::decodeName(phones);
    // Qt cannot remove what it cannot name.
    const auto cleanup = qScopeGuard([&] {
        ::unlink(QByteArray(enc(folder) + '/' + phones).constData());
        ::unlink(QByteArray(enc(folder) + '/' + cp("Документ.tlx")).constData());
        ::unlink(QByteArray(enc(folder) + '/' + books + "/book.tlx").constData());
        ::rmdir(QByteArray(enc(folder) + '/' + books).constData());
    });
    switch (name) {
    case Name::Cp1251File:
        break;
    case Name::Cp1251Folder:
        QVERIFY(::mkdir(QByteArray(enc(folder) + '/' + books).constData(), 0755) == 0);
        real = enc(folder) + '/' + books + "/book.tlx";
        chosen = folder + "/" + QFile::decodeName(books) + "/book.tlx";
        break;
    case Name::LookAlikes:
        // "Документ.tlx" has as many bytes, so it decodes to the same text.
        QCOMPARE(QFile::decodeName(cp("Документ.tlx")), QFile::decodeName(phones));
        QVERIFY(writeBytes(QByteArray(enc(folder) + '/' + cp("Документ.tlx")), kOldBytes));
        break;
    case Name::LossyNewName:
        real.clear();
        break;
    case Name::LoneSurrogate:
        real.clear();
        chosen = folder + "/" + QChar(0xD800) + ".tlx";
        break;
    }
    QVERIFY(chosen.contains(QChar::ReplacementCharacter) || name == Name::LoneSurrogate);
    if (!real.isEmpty())
        QVERIFY(writeBytes(real, kOldBytes));
    const QStringList entries = entriesOf(folder);

    Book loaded;
    QCOMPARE(failureOf([&] { LoadBook(loaded, chosen); }), message);
    QCOMPARE(saveTwo(chosen), message);
    if (message.isEmpty()) {
        QCOMPARE(recordsOf(loaded), (Records{{"old book", "1", ""}}));
        QCOMPARE(bytesOf(real), kTwoBytes); // the very file that was chosen
    } else if (!real.isEmpty()) {
        QCOMPARE(bytesOf(real), kOldBytes);
    }
    QCOMPARE(entriesOf(folder), entries); // no file named with U+FFFD
}

void FileReplaceTest::sharedFolders_data()
{
    // In a sticky folder that everybody may write (like /tmp), another user plants a name
    // where our book goes. The kernel's own rules (protected_symlinks=1, protected_fifos=2,
    // protected_regular=2) are kept whatever the sysctls say.
    QTest::addColumn<Plant>("plant");
    QTest::addColumn<bool>("save"); // else load
    QTest::addColumn<QString>("message");
    QTest::newRow("another user's link into a folder of theirs: not saved through")
        << Plant::OthersLinkOut << true << "File access denied";
    QTest::newRow("another user's link to a book of theirs: not loaded")
        << Plant::OthersLinkToLoad << false << "File access denied";
    QTest::newRow("another user's link to a folder, on the way: not saved through")
        << Plant::OthersLinkOnTheWay << true << "File access denied";
    QTest::newRow("another user's named pipe: nothing written into it")
        << Plant::OthersFifo << true << "File access denied";
    QTest::newRow("another user's 0666 book: refused, as the kernel refuses it")
        << Plant::OthersBook << true << "File access denied";
    QTest::newRow("our own link: saved through it") << Plant::OwnLink << true << QString();
    QTest::newRow("the folder owner's link: loaded through it")
        << Plant::FolderOwnersLink << false << QString();
}

void FileReplaceTest::sharedFolders()
{
    QFETCH(Plant, plant);
    QFETCH(bool, save);
    QFETCH(QString, message);
    ROOT_ONLY_CASE("needs root to act as three users");
    const QString shared = newFolder(); // the folder owner's, sticky, open to all
    QVERIFY(chownPath(shared, kOwner, kOwner) && chmodPath(shared, 01777));
    const QString theirs = newFolder(); // the other user's own folder
    QVERIFY(chownPath(theirs, kStranger, kStranger) && chmodPath(theirs, 0777));
    const QString mine = newFolder();
    QVERIFY(chownPath(mine, kMember, kMember));
    const QString book = shared + "/book.tlx";
    auto plantLink = [&](const QString &target, uid_t owner, const QString &at) {
        QVERIFY(::symlink(enc(target).constData(), enc(at).constData()) == 0);
        QVERIFY(::lchown(enc(at).constData(), owner, owner) == 0);
    };
    QString landed; // where a save through the plant lands
    int reader = -1;
    switch (plant) {
    case Plant::OthersLinkOut:
        plantLink(theirs + "/stolen.tlx", kStranger, book);
        landed = theirs + "/stolen.tlx";
        break;
    case Plant::OthersLinkToLoad:
    case Plant::FolderOwnersLink: {
        const QString target = (plant == Plant::OthersLinkToLoad ? theirs : shared) + "/b.tlx";
        QVERIFY(writeBytes(target, kTwoBytes));
        QVERIFY(chmodPath(target, 0644));
        plantLink(target, plant == Plant::OthersLinkToLoad ? kStranger : kOwner, book);
        break;
    }
    case Plant::OthersLinkOnTheWay:
        plantLink(theirs, kStranger, shared + "/dir");
        landed = theirs + "/book.tlx";
        break;
    case Plant::OthersFifo:
        QVERIFY(::mkfifo(enc(book).constData(), 0666) == 0);
        QVERIFY(chownPath(book, kStranger, kStranger) && chmodPath(book, 0666));
        reader = ::open(enc(book).constData(), O_RDONLY | O_NONBLOCK); // waiting for a book
        QVERIFY(reader >= 0);
        break;
    case Plant::OthersBook:
        QVERIFY(writeBytes(book, kOldBytes));
        QVERIFY(chownPath(book, kStranger, kStranger) && chmodPath(book, 0666));
        break;
    case Plant::OwnLink:
        plantLink(mine + "/real.tlx", kMember, book);
        landed = mine + "/real.tlx";
        break;
    }
    const QStringList before = entriesOf(shared) + entriesOf(theirs);
    const QString chosen = plant == Plant::OthersLinkOnTheWay ? shared + "/dir/book.tlx" : book;

    const QString got = inChild(Account{kMember, kMember, {kMember}}, [&] {
        if (save)
            return saveTwo(chosen);
        Book loaded;
        const QString failure = failureOf([&] { LoadBook(loaded, chosen); });
        return failure.isEmpty() && recordsOf(loaded) != kTwo ? "wrong records" : failure;
    });
    QCOMPARE(got, message);
    if (reader >= 0) {
        char c;
        QCOMPARE(::read(reader, &c, 1), ssize_t(0)); // no writer ever came
        ::close(reader);
    }
    if (message.isEmpty()) {
        if (!landed.isEmpty()) {
            QCOMPARE(bytesOf(landed), kTwoBytes);
            QVERIFY(QFileInfo(book).isSymLink()); // a link stays a link
        }
    } else {
        QCOMPARE(entriesOf(shared) + entriesOf(theirs), before); // nothing written anywhere
        if (plant == Plant::OthersBook)
            QCOMPARE(bytesOf(book), kOldBytes);
    }
}

void FileReplaceTest::killedRewriteIsFoundAgain_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("otherName"); // loaded through the second hard link
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("Да: the old bytes back") << Answer::Restore << false << false;
    QTest::newRow("Да, through the other link") << Answer::Restore << true << false;
    QTest::newRow("Да, the backup in the state folder") << Answer::Restore << false << true;
    QTest::newRow("Нет: the backup put aside") << Answer::Keep << false << false;
}

void FileReplaceTest::killedRewriteIsFoundAgain()
{
    // A real in-place rewrite, of a hard-linked book, killed with SIGKILL half way: the file
    // holds new bytes over old ones. Whoever opens it next must learn of it.
    QFETCH(Answer, answer);
    QFETCH(bool, otherName);
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder)
        ROOT_ONLY_CASE("needs root to give the folder to another user");
    const QString folder = newFolder();
    const QString state = newFolder();
    const QString path = folder + "/book.tlx";
    const QString link = folder + "/link.tlx";
    QByteArray old;
    for (int i = 0; i < 2000; ++i)
        old += "record " + QByteArray::number(i) + "\r\n+7-" + QByteArray::number(i) + "\r\n\r\n";
    QVERIFY(writeBytes(path, old));
    QVERIFY(::link(enc(path).constData(), enc(link).constData()) == 0);
    std::optional<Account> account;
    if (readOnlyFolder) {
        for (const QString &p : {path, folder, state})
            QVERIFY(chownPath(p, kOwner, kOwner));
        QVERIFY(chmodPath(folder, 0555));
        account = Account{kOwner, kOwner, {kOwner}};
    }
    const ino_t inode = stateOf(path).inode;
    int halfway[2];
    QVERIFY(::pipe(halfway) == 0);
    const pid_t saver = fork();
    QVERIFY(saver >= 0);
    if (saver == 0) {
        ::alarm(30);
        ::close(halfway[0]);
        if (account &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kOwner) != 0 || ::setuid(kOwner) != 0))
            _exit(2);
        qputenv("XDG_STATE_HOME", enc(state));
        setUpSignalsForSaving();
        failureOf([&] {
            replaceFile(path, [&](int fd) {
                const QByteArray chunk(1 << 20, 'n');
                for (int i = 0; i < 4; ++i)
                    posixfile::writeAll(fd, chunk.constData(), chunk.size());
                [[maybe_unused]] auto n = ::write(halfway[1], "h", 1);
                ::pause(); // killed here
            });
        });
        _exit(0);
    }
    ::close(halfway[1]);
    QVERIFY(waitForByte(halfway[0]));
    QVERIFY(::kill(saver, SIGKILL) == 0);
    QCOMPARE(waitpid(saver, nullptr, 0), saver);
    ::close(halfway[0]);
    QCOMPARE(bytesOf(path).left(3), QByteArray("nnn")); // torn: new bytes over old

    const QString chosen = otherName ? link : path;
    const QString outcome = inChild(account, [&]() -> QString {
        qputenv("XDG_STATE_HOME", enc(state));
        const std::optional<savebackup::InterruptedSave> found =
            savebackup::findInterruptedSave(chosen);
        if (!found)
            return "not found";
        if (bytesOf(found->backupPath) != old)
            return "the backup does not hold the old bytes";
        const QString where = QFileInfo(QFile::decodeName(found->backupPath)).path();
        if (where != (readOnlyFolder ? state + "/teloria" : folder))
            return "backup in " + where;
        const QString failure = failureOf([&] {
            if (answer == Answer::Restore)
                savebackup::restoreInterruptedSave(*found);
            else
                savebackup::keepInterruptedSave(*found);
        });
        if (!failure.isEmpty())
            return failure;
        if (answer == Answer::Keep) {
            const QString kept = QFile::decodeName(found->keptPath);
            if (QFileInfo(kept).path() != state + "/teloria/recovered" ||
                !QFileInfo(kept).fileName().startsWith(
                    "book-" + found->when.toString("yyyy-MM-dd-HH-mm-ss")) ||
                bytesOf(found->keptPath) != old)
                return "not kept as it should be: " + kept;
        }
        // Asked once: the backup is not found again.
        return savebackup::findInterruptedSave(chosen) ? "found again" : QString();
    });
    chmodPath(folder, 0755);
    QCOMPARE(outcome, QString());
    if (answer == Answer::Restore)
        QCOMPARE(bytesOf(path), old);
    else
        QCOMPARE(bytesOf(path).left(3), QByteArray("nnn")); // as it was: the user's choice
    QCOMPARE(stateOf(path).inode, inode);
    QCOMPARE(leftoversIn(folder), QStringList());
    QCOMPARE(entriesOf(state + "/teloria").filter(".teloria-"), QStringList());
}

void FileReplaceTest::staleLeftoversGo()
{
    // What killed saves left, beside what live ones hold: the next save into the folder
    // removes only what no live process holds, and only what is ours.
    const QString folder = newFolder();
    QVERIFY(writeBytes(folder + "/book.tlx", kOldBytes));
    QVERIFY(::link(enc(folder + "/book.tlx").constData(), enc(folder + "/link.tlx").constData()) ==
            0);
    QVERIFY(writeBytes(folder + "/other.tlx", kOldBytes));
    // Starts a save of @p file that stops half way; returns the saver, still alive.
    auto halfSave = [&](const QString &file) -> pid_t {
        int halfway[2];
        if (::pipe(halfway) != 0)
            return -1;
        const pid_t saver = fork();
        if (saver == 0) {
            ::alarm(30);
            ::close(halfway[0]);
            signalsAsAProgramHasThem();
            failureOf([&] {
                replaceFile(file, [&](int fd) {
                    posixfile::writeAll(fd, "half", 4);
                    [[maybe_unused]] auto n = ::write(halfway[1], "h", 1);
                    ::pause();
                });
            });
            _exit(0);
        }
        ::close(halfway[1]);
        const bool half = waitForByte(halfway[0]);
        ::close(halfway[0]);
        return half ? saver : -1;
    };
    auto kill9 = [](pid_t pid) {
        return ::kill(pid, SIGKILL) == 0 && waitpid(pid, nullptr, 0) == pid;
    };

    // A live save holds its temporary file; the saves killed after it (each of them a save
    // into the folder too) leave theirs.
    QVERIFY(writeBytes(folder + "/live.tlx", kOldBytes));
    const pid_t live = halfSave(folder + "/live.tlx");
    QVERIFY(live > 0);
    const QStringList held = leftoversIn(folder);
    QCOMPARE(held.size(), 1);
    const pid_t killedRewrite = halfSave(folder + "/book.tlx"); // leaves a tied backup
    QVERIFY(killedRewrite > 0 && kill9(killedRewrite));
    const pid_t killedAtomic = halfSave(folder + "/other.tlx"); // leaves .teloria-save.*
    QVERIFY(killedAtomic > 0 && kill9(killedAtomic));
    // An untied backup of a rewrite killed while the backup was being taken.
    const pid_t taker = fork();
    if (taker == 0) {
        QByteArray name;
        const posixfile::Descriptor held =
            leftovers::makeHeldFile(::open(enc(folder).constData(), O_PATH | O_DIRECTORY),
                                    leftovers::kBackupPrefix, 0600, name);
        ::pause();
        _exit(0);
    }
    QTRY_COMPARE(leftoversIn(folder).size(), 4);
    QVERIFY(kill9(taker));
    QStringList killed = leftoversIn(folder);
    for (const QString &name : held)
        killed.removeAll(name);
    // Another user's leftover is theirs to remove.
    QString foreign;
    if (geteuid() == 0) {
        foreign = ".teloria-save.Foreign";
        QVERIFY(writeBytes(folder + "/" + foreign, "x"));
        QVERIFY(chownPath(folder + "/" + foreign, kStranger, kStranger));
    }

    QCOMPARE(saveTwo(folder + "/new.tlx"), QString());

    QStringList expected = held;
    for (const QString &name : killed)
        if (name.startsWith(".teloria-interrupted."))
            expected << name; // tied to a file: only the user may decide
    if (!foreign.isEmpty())
        expected << foreign;
    expected.sort();
    QStringList left = leftoversIn(folder);
    left.sort();
    QCOMPARE(left, expected);
    QCOMPARE(expected.size(), foreign.isEmpty() ? 2 : 3);
    QVERIFY(::kill(live, SIGTERM) == 0);
    QCOMPARE(waitpid(live, nullptr, 0), live);
    QCOMPARE(bytesOf(folder + "/live.tlx"), kOldBytes);
}

void FileReplaceTest::liveRewriteIsNotTakenForAnInterruptedOne()
{
    // While another program rewrites a book in place, its tied backup is there but locked:
    // a load then finds no interrupted save (and waits for the save instead).
    const QString folder = newFolder();
    const QString path = oldBookIn(folder, true);
    QVERIFY(!path.isEmpty());
    int halfway[2];
    QVERIFY(::pipe(halfway) == 0);
    const pid_t saver = fork();
    QVERIFY(saver >= 0);
    if (saver == 0) {
        ::alarm(30);
        ::close(halfway[0]);
        signalsAsAProgramHasThem();
        failureOf([&] {
            replaceFile(path, [&](int fd) {
                posixfile::writeAll(fd, "half", 4);
                [[maybe_unused]] auto n = ::write(halfway[1], "h", 1);
                ::pause();
            });
        });
        _exit(0);
    }
    ::close(halfway[1]);
    QVERIFY(waitForByte(halfway[0]));
    ::close(halfway[0]);
    QCOMPARE(leftoversIn(folder).filter(".teloria-interrupted.").size(), 1);
    QVERIFY(!savebackup::findInterruptedSave(path));
    QVERIFY(::kill(saver, SIGTERM) == 0);
    QCOMPARE(waitpid(saver, nullptr, 0), saver);
    QCOMPARE(bytesOf(path), kOldBytes);
    QCOMPARE(leftoversIn(folder), QStringList());
}

void FileReplaceTest::savesNeverMix_data()
{
    QTest::addColumn<bool>("hardLinked");
    QTest::newRow("rewritten in place (a hard-linked book)") << true;
    QTest::newRow("replaced atomically") << false;
}

void FileReplaceTest::savesNeverMix()
{
    // Two programs save their books onto one file at the same moment, twenty times: each
    // time the file is exactly one of the two books, and both report success.
    QFETCH(bool, hardLinked);
    const QString folder = newFolder();
    const QString path = oldBookIn(folder, hardLinked);
    QVERIFY(!path.isEmpty());
    const QByteArray a = QByteArray(3 << 20, 'a') + "\r\n1\r\n\r\n";
    const QByteArray b = QByteArray(2 << 20, 'b') + "\r\n2\r\n\r\n";
    for (int round = 0; round < 20; ++round) {
        int go[2];
        QVERIFY(::pipe(go) == 0);
        pid_t savers[2];
        for (int i = 0; i < 2; ++i) {
            savers[i] = fork();
            QVERIFY(savers[i] >= 0);
            if (savers[i] == 0) {
                ::alarm(60);
                ::close(go[1]);
                char c;
                [[maybe_unused]] auto n = ::read(go[0], &c, 1); // both start when it closes
                const QByteArray &bytes = i == 0 ? a : b;
                const QString failure = failureOf([&] {
                    replaceFile(path, [&](int fd) {
                        // Written in pieces, as the book writer does.
                        for (qsizetype at = 0; at < bytes.size(); at += 65536) {
                            if (const int e = posixfile::writeAll(
                                    fd, bytes.constData() + at,
                                    std::min<qsizetype>(65536, bytes.size() - at)))
                                throw FileFailure::fromErrno(e);
                        }
                    });
                });
                _exit(failure.isEmpty() ? 0 : 1);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t saver : savers) {
            int status = 0;
            QCOMPARE(waitpid(saver, &status, 0), saver);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const QByteArray now = bytesOf(path);
        QVERIFY2(now == a || now == b,
                 qPrintable(QString("round %1: %2 bytes, a mix").arg(round).arg(now.size())));
        QCOMPARE(leftoversIn(folder), QStringList());
    }
}

void FileReplaceTest::descriptorLinks_data()
{
    QTest::addColumn<bool>("socket");
    QTest::newRow("/dev/stdout as a pipe") << false;
    QTest::newRow("/proc/self/fd of a socket") << true;
}

void FileReplaceTest::descriptorLinks()
{
    // /dev/stdout is a link to /proc/self/fd/1, which is a link to "pipe:[1234]" when the
    // output goes into a pipe: no path, but a descriptor that is written as the device it is.
    QFETCH(bool, socket);
    int fds[2];
    QVERIFY(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0 : ::pipe(fds) == 0);
    const pid_t saver = fork();
    QVERIFY(saver >= 0);
    if (saver == 0) {
        ::alarm(30);
        ::close(fds[0]);
        QString name = QString("/proc/self/fd/%1").arg(fds[1]);
        if (!socket) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[1]);
            name = "/dev/stdout";
        }
        const QByteArray failure = saveTwo(name).toUtf8();
        if (!failure.isEmpty()) [[maybe_unused]]
            auto n = ::write(STDERR_FILENO, failure.constData(), size_t(failure.size()));
        _exit(failure.isEmpty() ? 0 : 1);
    }
    ::close(fds[1]);
    const QByteArray got = readToEnd(fds[0]);
    ::close(fds[0]);
    int status = 0;
    QCOMPARE(waitpid(saver, &status, 0), saver);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(got, kTwoBytes);
}

void FileReplaceTest::cancelledSaveLeavesTheOldFile_data()
{
    QTest::addColumn<bool>("hardLinked");
    QTest::newRow("atomic replace: the temporary file goes") << false;
    QTest::newRow("in place: the old bytes go back") << true;
}

void FileReplaceTest::cancelledSaveLeavesTheOldFile()
{
    // The user cancels a save half way (Esc in the progress dialog): the old file stays
    // byte for byte, through the same undo that a signal uses.
    QFETCH(bool, hardLinked);
    const QString folder = newFolder();
    const QString path = oldBookIn(folder, hardLinked);
    QVERIFY(!path.isEmpty());
    const ino_t inode = stateOf(path).inode;
    FileWork work;
    const QByteArray chunk(1 << 20, 'n');
    bool cancelled = false;
    try {
        replaceFile(path, [&](int fd) {
            work.write(fd, chunk.constData(), chunk.size());
            work.cancel(); // as the window does from its thread
            work.write(fd, chunk.constData(), chunk.size());
        });
    } catch (const WorkCancelled &) {
        cancelled = true;
    }
    QVERIFY(cancelled);
    QCOMPARE(work.done(), qint64(chunk.size()));
    QCOMPARE(bytesOf(path), kOldBytes);
    QCOMPARE(stateOf(path).inode, inode);
    QCOMPARE(leftoversIn(folder), QStringList());
}

QTEST_GUILESS_MAIN(FileReplaceTest)
#include "tst_filereplace.moc"
