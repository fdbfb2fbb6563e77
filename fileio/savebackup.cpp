// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/savebackup.h"

#include "fileio/failures.h"
#include "fileio/filereplace.h"
#include "fileio/leftovers.h"
#include "fileio/posixfile.h"
#include "fileio/savesignals.h"
#include "fileio/savetarget.h"

#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using posixfile::Descriptor;

namespace savebackup {

namespace {

/// The newest backup in @p folder tied to @p file that no save holds.
void lookIn(const QByteArray &folder, const struct stat &file,
            std::optional<InterruptedSave> &found)
{
    DIR *const dir = ::opendir(folder.constData());
    if (!dir)
        return;
    // The prefix carries device and inode, not the name, so a backup is still found after its file
    // is renamed. Device 0x801 and inode 0xff give ".teloria-interrupted.801.ff."; the last dot
    // keeps inode 0xf from matching 0xff.
    const QByteArray prefix = leftovers::tiedPrefix(file);
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0)
            continue;
        const QByteArray path = folder + '/' + entry->d_name;
        // O_NONBLOCK keeps the open from hanging on a named pipe with such a name, before fstat
        // can turn it down; O_NOFOLLOW refuses a link.
        const Descriptor fd(
            ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
            continue; // the rewrite is going on: the save is not interrupted
        const QDateTime when = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
        // The result is shared by the calls for both folders, so a candidate must be older than
        // what either has given. Times count in whole seconds, and on a tie the first one seen
        // stays.
        if (!found || when < found->when) { // the oldest: the version before the first cut
            found.emplace();
            found->backupPath = path;
            found->when = when;
        }
    }
    ::closedir(dir);
}

/// A name in the recovered folder that shows the file and the time:
/// "book-2026-12-24-23-10-05.tlx", with a number added when that is taken.
QByteArray keptPathFor(const QString &fileName, const QDateTime &when)
{
    const QByteArray state = savetarget::stateFolderPath(false); // made when it is used
    if (state.isEmpty())
        return {};
    const QByteArray folder = state + "/recovered";
    const QFileInfo info(fileName);
    // "book.tar.gz" splits into "book.tar" and "gz". A name such as ".book" has an empty base, so
    // the whole file name stands in for it.
    const QString base =
        info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
    for (int n = 1;; ++n) {
        const QString name =
            base + u'-' + stamp + (n > 1 ? u'-' + QString::number(n) : QString()) + suffix;
        QByteArray path = folder + '/' + QFile::encodeName(name);
        struct stat st;
        // Any lstat failure counts as a free name, also when the recovered folder does not exist
        // yet; a link counts as taken even if its target is gone. The second try ends in "-2", and
        // the search gives up at n = 1001 with that name.
        if (::lstat(path.constData(), &st) != 0 || n > 1000)
            return path;
    }
}

} // namespace

// Looks for tied backups beside the resolved file and in the state folder, the two places a
// rewrite may put them. It changes nothing on disk: the caller passes the result to
// restoreInterruptedSave or keepInterruptedSave.
std::optional<InterruptedSave> findInterruptedSave(const QString &fileName)
{
    try {
        const savetarget::ResolvedPath where =
            savetarget::resolve(posixfile::fileNameBytes(fileName));
        struct stat file;
        if (where.descriptorLink ||
            ::fstatat(where.folder.get(), where.name.constData(), &file, AT_SYMLINK_NOFOLLOW) !=
                0 ||
            !S_ISREG(file.st_mode))
            return std::nullopt;
        std::optional<InterruptedSave> found;
        lookIn(where.folderPath, file, found);
        const QByteArray state = savetarget::stateFolderPath(false);
        if (!state.isEmpty())
            lookIn(state, file, found);
        if (found) {
            found->fileName = fileName;
            // The kept name comes from the resolved path, while fileName stays as the caller gave
            // it.
            found->keptPath = keptPathFor(QFile::decodeName(where.path()), found->when);
        }
        return found;
    } catch (const Failure &) {
        return std::nullopt; // the load that follows reports what is wrong
    }
}

// Puts the backup's bytes back through rewriteFile, which backs up the present content first and
// undoes a failed write. The tied backup is unlinked only after that has returned; if it throws,
// the backup stays and can be found again.
void restoreInterruptedSave(const InterruptedSave &save)
{
    const Descriptor backup(::open(save.backupPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (backup.get() < 0 || ::fstat(backup.get(), &st) != 0)
        throw FileFailure::fromErrno(errno);
    rewriteFile(save.fileName, [&](int fd) {
        // Copied as the rewrite writes: from the file's current place on, the cut and the
        // sync are the rewrite's own.
        char buffer[1 << 16];
        if (::lseek(backup.get(), 0, SEEK_SET) < 0)
            throw FileFailure::fromErrno(errno);
        // Counts down from the size fstat gave, so a backup that ends early is an EIO failure, and
        // the rewrite then restores the file instead of accepting a shortened copy.
        for (off_t left = st.st_size; left > 0;) {
            const ssize_t got = ::read(backup.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw FileFailure::fromErrno(got < 0 ? errno : EIO);
            if (const int error = posixfile::writeAll(fd, buffer, got))
                throw FileFailure::fromErrno(error);
            left -= got;
        }
    });
    ::unlink(save.backupPath.constData());
}

// Moves the backup out of the tied names, so that findInterruptedSave no longer offers it, and
// leaves the file itself untouched. An empty keptPath means that no state folder was known when
// the save was found.
void keepInterruptedSave(const InterruptedSave &save)
{
    if (save.keptPath.isEmpty())
        throw FileFailure::fromErrno(ENOENT);
    // The state folder comes first because mkdir makes one level only. Neither result is checked:
    // the recovered folder may well exist already, and a folder that is really missing makes the
    // rename fail.
    savetarget::stateFolderPath(true);
    ::mkdir(posixfile::folderOf(save.keptPath).constData(), 0700);
    if (::rename(save.backupPath.constData(), save.keptPath.constData()) == 0)
        return;
    if (errno != EXDEV)
        throw FileFailure::fromErrno(errno);
    // Another file system: copied whole and synced before the backup goes.
    const Descriptor from(::open(save.backupPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (from.get() < 0 || ::fstat(from.get(), &st) != 0)
        throw FileFailure::fromErrno(errno);
    // O_EXCL refuses a name that is already there, so the unlinks below can only remove the copy
    // made here.
    Descriptor to(::open(save.keptPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (to.get() < 0)
        throw FileFailure::fromErrno(errno);
    // The error is held in a variable before the unlink, which may change errno. The backup is
    // still in place on this path.
    if (const int error = savesignals::copyBytes(from.get(), to.get(), st.st_size)) {
        ::unlink(save.keptPath.constData());
        throw FileFailure::fromErrno(error);
    }
    // Closed by hand because a late write error may show only here, and the destructor would drop
    // it; the backup must not go before this has succeeded.
    if (const int error = to.close()) {
        ::unlink(save.keptPath.constData());
        throw FileFailure::fromErrno(error);
    }
    ::unlink(save.backupPath.constData());
}

} // namespace savebackup
