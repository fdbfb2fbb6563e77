// SPDX-License-Identifier: GPL-3.0-or-later
#include "filereplace.h"

#include "failures.h"
#include "posixfile.h"

#include <QList>
#include <QRandomGenerator>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using posixfile::Descriptor;
using posixfile::folderOf;
using posixfile::nameOf;

namespace {

// ---------------------------------------------------------------------------------------
// What a signal must undo

/// What a save has left on disk that a signal ending the program must undo: kept ready,
/// so that the handler needs nothing but unlinkat, lseek, read, write, ftruncate, fsync,
/// signal and raise.
struct SaveOnDisk
{
    /// The folder holding the temporary file tempName, or -1 when there is none.
    volatile sig_atomic_t tempFolder = -1;
    char tempName[NAME_MAX + 1] = {};
    /// BackupStage: what becomes of the backup of a file rewritten in place.
    volatile sig_atomic_t backupStage = 0;
    int backupFolder = -1;
    char backupName[NAME_MAX + 1] = {};
    int backupFd = -1;
    int targetFd = -1;
    off_t oldSize = 0;
};

enum BackupStage : sig_atomic_t
{
    NoBackup = 0,
    /// The file is untouched: the backup is only removed.
    BackupOnly = 1,
    /// The file is being rewritten: the backup is written back, then removed.
    Rewriting = 2,
};

SaveOnDisk g_onDisk;

/// The thread that saves (the program's one event loop thread), set up at start.
pthread_t g_savingThread;

/// The buffer through which a backup is taken and written back, the signal handler's too.
char g_copyBuffer[1 << 20];

/// Holds off the ending signals while the record of what is on disk changes, so that a
/// handler never sees a file that is not there yet or unlinks a name that is not ours.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int s : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&ending, s);
        sigprocmask(SIG_BLOCK, &ending, &m_old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t m_old;
};

/// Cuts @p fd to @p size bytes where it is longer: some file systems (fusefat) refuse a
/// truncate that would not shorten the file. Returns 0 or the error; signal-safe.
int cutTo(int fd, off_t size)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return errno;
    return end > size && ::ftruncate(fd, size) != 0 ? errno : 0;
}

/// Copies the first @p size bytes of @p from over @p to and cuts @p to there, then syncs
/// it. Returns 0 or the error. Safe to call from a signal handler.
int copyBytes(int from, int to, off_t size)
{
    if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0)
        return errno;
    for (off_t left = size; left > 0;) {
        const size_t want = left < off_t(sizeof g_copyBuffer) ? size_t(left) : sizeof g_copyBuffer;
        const ssize_t got = ::read(from, g_copyBuffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // a backup shorter than it was written
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to, g_copyBuffer + put, size_t(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            put += n;
        }
        left -= got;
    }
    if (const int error = cutTo(to, size))
        return error;
    return ::fsync(to) == 0 ? 0 : errno;
}

extern "C" void endOnSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (!pthread_equal(pthread_self(), g_savingThread)) {
        // Another thread of the toolkit's got it: the saving thread must stop where it is
        // before anything is undone, so the signal goes there.
        pthread_kill(g_savingThread, signalNumber);
        errno = savedErrno;
        return;
    }
    if (g_onDisk.tempFolder >= 0)
        ::unlinkat(g_onDisk.tempFolder, g_onDisk.tempName, 0);
    if (g_onDisk.backupStage == Rewriting) {
        // Only a backup that went back whole may go; otherwise it is the book's last copy.
        if (copyBytes(g_onDisk.backupFd, g_onDisk.targetFd, g_onDisk.oldSize) == 0)
            ::unlinkat(g_onDisk.backupFolder, g_onDisk.backupName, 0);
    } else if (g_onDisk.backupStage == BackupOnly) {
        ::unlinkat(g_onDisk.backupFolder, g_onDisk.backupName, 0);
    }
    errno = savedErrno;
    // Blocked while the handler runs, the signal ends the program as soon as it returns.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// ---------------------------------------------------------------------------------------
// Folders and new files in them

/// A folder opened for creating, renaming and removing files relative to it, so that a
/// path near PATH_MAX still leaves room for the names made in it.
class Folder
{
public:
    explicit Folder(const QByteArray &path)
        : m_path(path), m_fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd.get() < 0 && errno == EACCES) {
            // A folder we may pass through but not list: enough to make files in it.
            m_fd.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            m_syncable = false;
        }
        m_error = m_fd.get() < 0 ? errno : 0;
    }
    /// 0, or why the folder could not be opened.
    int error() const { return m_error; }
    int fd() const { return m_fd.get(); }
    const QByteArray &path() const { return m_path; }
    /// Puts the folder's entries (a rename, a new file) on disk.
    void sync() const
    {
        if (m_syncable)
            ::fsync(m_fd.get());
    }

private:
    QByteArray m_path;
    Descriptor m_fd;
    bool m_syncable = true;
    int m_error = 0;
};

/// The failure for a folder that cannot be opened: one that is missing, or a file where a
/// folder should be, makes the name invalid.
FileFailure folderFailure(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return FileFailure::invalidFileName(error);
    return FileFailure::fromErrno(error);
}

/// What a new file in a folder is for, and so what a signal does with it.
enum class Role
{
    /// Renamed over the file being saved, or removed.
    Temporary,
    /// The old bytes of a file rewritten in place.
    Backup,
};

/// A file of its own made in a folder under a fresh name; removed again unless it is kept.
class OwnFile
{
public:
    OwnFile() = default;
    ~OwnFile()
    {
        if (m_folder < 0)
            return;
        m_fd.close();
        const SignalsHeld held;
        ::unlinkat(m_folder, m_name.constData(), 0);
        forget();
    }
    OwnFile(const OwnFile &) = delete;
    OwnFile &operator=(const OwnFile &) = delete;

    /// Makes the file in @p folder as @p prefix and six random characters, with @p mode
    /// (before the umask). Returns 0 or the error.
    int create(const Folder &folder, const QByteArray &prefix, mode_t mode, Role role)
    {
        static constexpr char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = prefix;
            for (int i = 0; i < 6; ++i)
                name.append(
                    kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
            const SignalsHeld held;
            const int made = ::openat(folder.fd(), name.constData(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (made < 0 && errno == EEXIST)
                continue;
            if (made < 0)
                return errno;
            m_fd.reset(made);
            m_folder = folder.fd();
            m_name = name;
            m_path = folder.path() + '/' + name;
            m_role = role;
            remember();
            return 0;
        }
        return EEXIST;
    }

    int fd() const { return m_fd.get(); }
    /// The file's full path, for a message.
    const QByteArray &path() const { return m_path; }

    /// Syncs and closes the file. Returns 0 or the error.
    int syncAndClose()
    {
        if (::fsync(m_fd.get()) != 0)
            return errno;
        return m_fd.close();
    }
    /// Renames the file to @p name in its folder, after which it is no longer ours to
    /// remove. Returns 0 or the error.
    int renameTo(const QByteArray &name)
    {
        if (::renameat(m_folder, m_name.constData(), m_folder, name.constData()) != 0)
            return errno;
        const SignalsHeld held;
        forget();
        m_folder = -1;
        return 0;
    }
    /// Leaves the file where it is.
    void keep()
    {
        const SignalsHeld held;
        forget();
        m_folder = -1;
    }

private:
    void remember()
    {
        char *const name = m_role == Role::Temporary ? g_onDisk.tempName : g_onDisk.backupName;
        std::memcpy(name, m_name.constData(), size_t(m_name.size()) + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m_role == Role::Temporary) {
            g_onDisk.tempFolder = m_folder;
        } else {
            g_onDisk.backupFolder = m_folder;
            g_onDisk.backupStage = BackupOnly;
        }
    }
    void forget() const
    {
        if (m_role == Role::Temporary)
            g_onDisk.tempFolder = -1;
        else
            g_onDisk.backupStage = NoBackup;
    }

    Descriptor m_fd{-1};
    int m_folder = -1;
    QByteArray m_name;
    QByteArray m_path;
    Role m_role = Role::Temporary;
};

// ---------------------------------------------------------------------------------------
// Choosing the target

/// Where a save lands and what was there before.
struct SaveTarget
{
    QByteArray path; // every symbolic link followed
    bool exists = false;
    struct stat old = {};
};

/// The file a save lands in: @p path with every symbolic link followed, so that a link
/// keeps pointing where it did and its target gets the new content.
QByteArray resolveLinks(QByteArray path)
{
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (hops >= 40)
            throw FileFailure::fromErrno(ELOOP);
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, Qt::Uninitialized);
        const ssize_t n =
            ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0)
            throw FileFailure::fromErrno(errno);
        target.truncate(n);
        if (!target.startsWith('/'))
            target.prepend(folderOf(path).append('/'));
        path = target;
    }
}

SaveTarget chooseTarget(const QString &fileName)
{
    SaveTarget target;
    target.path = resolveLinks(posixfile::fileNameBytes(fileName));
    target.exists = ::stat(target.path.constData(), &target.old) == 0;
    if (target.exists && S_ISDIR(target.old.st_mode))
        throw FileFailure::fromErrno(EISDIR);
    return target;
}

// ---------------------------------------------------------------------------------------
// Devices and pipes

/// A device, pipe or the like is written in place: renaming a file over it would
/// replace the node itself.
void writeDevice(const QByteArray &path, const ContentWriter &write)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a reader, for ever if none
    // comes; now it fails at once. Writing blocks again, so a reader gets the content whole.
    Descriptor fd(::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        posixfile::throwOpenFailure(errno, path);
    posixfile::makeBlocking(fd.get());
    if (const int error = write(fd.get()))
        throw FileFailure::fromErrno(error);
    if (const int error = fd.close())
        throw FileFailure::fromErrno(error);
}

// ---------------------------------------------------------------------------------------
// The atomic replace

/// Not an error number: the new file cannot be what the old one was.
constexpr int kCannotKeep = -1;

/// True for the errors with which a folder refuses a new file or a rename, or a file
/// system refuses to give a new file the old one's mode, while the file itself can still
/// be written in place.
bool refusedByTheFolder(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case EXDEV:
    case ENOSYS:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

/// The value of the extended attribute @p name of @p fd; sets @p error (ENODATA when
/// there is none).
QByteArray attributeValue(int fd, const char *name, int &error)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            break;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = ::fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            error = 0;
            value.truncate(got);
            return value;
        }
        if (errno != ERANGE) // grown since it was measured: measure again
            break;
    }
    error = errno;
    return {};
}

/// The names of @p fd's extended attributes; sets @p error.
QList<QByteArray> attributeNames(int fd, int &error)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            break;
        QByteArray list(size, Qt::Uninitialized);
        const ssize_t got = ::flistxattr(fd, list.data(), size_t(list.size()));
        if (got >= 0) {
            error = 0;
            list.truncate(got);
            QList<QByteArray> names = list.split('\0');
            names.removeAll(QByteArray());
            return names;
        }
        if (errno != ERANGE)
            break;
    }
    error = errno;
    return {};
}

/// Gives @p to every extended attribute of @p from, the POSIX ACL (system.posix_acl_access)
/// among them, and takes away those @p from does not have (an ACL inherited from the
/// folder). Returns 0, kCannotKeep or the error.
int copyAttributes(int from, int to)
{
    int error = 0;
    const QList<QByteArray> names = attributeNames(from, error);
    if (error == ENOTSUP)
        return 0; // the file system keeps none
    if (error)
        return error;
    for (const QByteArray &name : names) {
        const QByteArray value = attributeValue(from, name.constData(), error);
        if (error == ENODATA)
            continue; // removed meanwhile
        if (error)
            return kCannotKeep; // one we may not read, so only the file itself keeps it
        int has = 0;
        if (attributeValue(to, name.constData(), has) == value && has == 0)
            continue; // given already (a security label, say)
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return kCannotKeep;
    }
    const QList<QByteArray> extra = attributeNames(to, error);
    for (const QByteArray &name : extra) {
        if (!names.contains(name))
            ::fremovexattr(to, name.constData());
    }
    return 0;
}

/// Gives the new file @p to the owner, group, mode and extended attributes of the old
/// file @p from. Returns 0, kCannotKeep or the error.
int keepWhatTheFileIs(int from, int to, const struct stat &old)
{
    const mode_t mode = old.st_mode & 07777;
    // The owner first: a change of owner clears the set-id bits that the mode then sets.
    if (old.st_uid != ::geteuid()) {
        if (::fchown(to, old.st_uid, old.st_gid) != 0)
            return kCannotKeep;
    } else if (old.st_gid != ::getegid()) {
        if (::fchown(to, uid_t(-1), old.st_gid) != 0) // the group on its own
            return kCannotKeep;
    }
    // A file system without modes (fusefat: ENOSYS) gives every file the same one, which
    // the check below compares.
    if (::fchmod(to, mode) != 0 && !refusedByTheFolder(errno))
        return errno;
    // An ACL sets the group bits from its mask; the old mode shows that same mask.
    if (const int error = copyAttributes(from, to))
        return error;
    struct stat now;
    if (::fstat(to, &now) != 0)
        return errno;
    if ((now.st_mode & 07777) != mode && (::fchmod(to, mode) != 0 || ::fstat(to, &now) != 0))
        return kCannotKeep;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != mode)
        return kCannotKeep;
    return 0;
}

/// Writes a file that does not exist yet: created under a temporary name and renamed
/// into place once it is whole on disk.
void createFile(const Folder &folder, const QByteArray &name, const ContentWriter &write)
{
    OwnFile temp;
    // Made with the mode the umask and the folder's default ACL give a new file.
    if (const int error = temp.create(folder, ".teloria-save.", 0666, Role::Temporary))
        throw folderFailure(error);
    int error = write(temp.fd());
    if (!error)
        error = temp.syncAndClose();
    if (!error)
        error = temp.renameTo(name);
    if (error)
        throw FileFailure::fromErrno(error);
    folder.sync();
}

/// Replaces the existing file @p name, open as @p oldFd, atomically. Returns false, having
/// changed nothing, where the new file could not be what the old one was or the folder
/// refuses the replace.
bool replaceKeeping(const Folder &folder, const QByteArray &name, int oldFd, const struct stat &old,
                    const ContentWriter &write)
{
    OwnFile temp;
    if (const int error = temp.create(folder, ".teloria-save.", 0600, Role::Temporary)) {
        if (refusedByTheFolder(error))
            return false; // a read-only folder, say
        throw folderFailure(error);
    }
    int error = keepWhatTheFileIs(oldFd, temp.fd(), old);
    if (error == kCannotKeep)
        return false;
    if (!error)
        error = write(temp.fd());
    if (!error)
        error = temp.syncAndClose();
    if (error)
        throw FileFailure::fromErrno(error);
    error = temp.renameTo(name);
    if (error && refusedByTheFolder(error))
        return false; // a file mounted over another, say
    if (error)
        throw FileFailure::fromErrno(error);
    folder.sync();
    return true;
}

// ---------------------------------------------------------------------------------------
// Rewriting in place

/// The user's own folder for backups that cannot lie beside their file:
/// $XDG_STATE_HOME/teloria, by default ~/.local/state/teloria. Made when missing.
QByteArray stateFolderPath()
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    if (!base.startsWith('/')) { // unset, or relative and so to be ignored
        QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/')) {
            const passwd *const user = ::getpwuid(::geteuid());
            home = user ? QByteArray(user->pw_dir) : QByteArray();
        }
        if (home.isEmpty())
            return {};
        ::mkdir(QByteArray(home + "/.local").constData(), 0700);
        base = home + "/.local/state";
    }
    ::mkdir(base.constData(), 0700);
    QByteArray folder = base + "/teloria";
    ::mkdir(folder.constData(), 0700);
    return folder;
}

/// Rewrites the existing file @p path in place, keeping its inode and so its links, owner,
/// group, mode, ACL and attributes: the old bytes go to a backup first, and any failure
/// writes them back.
void rewriteInPlace(const Folder &folder, const QByteArray &path, const ContentWriter &write)
{
    Descriptor file(::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw FileFailure::fromErrno(errno);
    // Read through a descriptor of its own: fusefat loses writes through one it has read.
    Descriptor reader(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (reader.get() < 0)
        throw FileFailure::fromErrno(errno);
    struct stat old;
    if (::fstat(file.get(), &old) != 0)
        throw FileFailure::fromErrno(errno);

    std::optional<Folder> stateFolder; // outlives the backup made in it
    OwnFile backup;
    int error = backup.create(folder, ".teloria-backup.", 0600, Role::Backup);
    if (error) {
        // A folder that takes no new file: the backup goes to the user's own folder, named
        // after the book so that it can be told apart.
        const QByteArray statePath = stateFolderPath();
        if (statePath.isEmpty())
            throw FileFailure::fromErrno(error);
        stateFolder.emplace(statePath);
        if (stateFolder->error() ||
            backup.create(*stateFolder, nameOf(path).left(200) + '.', 0600, Role::Backup) != 0)
            throw FileFailure::fromErrno(error);
    }
    if ((error = copyBytes(reader.get(), backup.fd(), old.st_size)) != 0)
        throw FileFailure::fromErrno(error);
    reader.close();
    g_onDisk.backupFd = backup.fd();
    g_onDisk.targetFd = file.get();
    g_onDisk.oldSize = old.st_size;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_onDisk.backupStage = Rewriting;

    if (::lseek(file.get(), 0, SEEK_SET) < 0)
        error = errno;
    if (!error)
        error = write(file.get());
    if (!error) {
        const off_t length = ::lseek(file.get(), 0, SEEK_CUR);
        if (length < 0)
            error = errno;
        if (!error)
            error = cutTo(file.get(), length);
        if (!error && ::fsync(file.get()) != 0)
            error = errno;
    }
    if (error) {
        if (copyBytes(backup.fd(), file.get(), old.st_size) != 0) {
            backup.keep();
            throw FileFailure::withBackup(FileFailure::fromErrno(error), backup.path());
        }
        g_onDisk.backupStage = BackupOnly;
        throw FileFailure::fromErrno(error);
    }
    g_onDisk.backupStage = BackupOnly; // saved: the backup has done its work
}

} // namespace

void replaceFile(const QString &fileName, const ContentWriter &write)
{
    const SaveTarget target = chooseTarget(fileName);
    if (target.exists && !S_ISREG(target.old.st_mode)) {
        writeDevice(target.path, write);
        return;
    }
    const Folder folder(folderOf(target.path));
    if (folder.error())
        throw folderFailure(folder.error());
    const QByteArray name = nameOf(target.path);
    if (!target.exists) {
        createFile(folder, name, write);
        return;
    }
    // A file the user may not write stays as it is, although the folder would let us
    // replace it.
    const Descriptor file(
        ::open(target.path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        throw FileFailure::fromErrno(errno);
    struct stat old;
    if (::fstat(file.get(), &old) != 0)
        throw FileFailure::fromErrno(errno);
    // A new file would split the links of a file that has several names.
    if (old.st_nlink > 1 || !replaceKeeping(folder, name, file.get(), old, write))
        rewriteInPlace(folder, target.path, write);
}

void setUpSignalsForSaving()
{
    g_savingThread = pthread_self();
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&action.sa_mask, s);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old = {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
}
