#include "bookfile.h"

#include "book.h"
#include "failures.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kIoChunk = qsizetype(1) << 20;
constexpr char kEndOfFile = 26;

/// Closes a descriptor on every path out of a function.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    /// Closes now and reports the system's error, or 0.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

/// ENOENT means "File not found" when the folder is there, "Invalid filename" when not.
[[noreturn]] void throwOpenFailure(int error, const QByteArray &path)
{
    if (error == ENOENT) {
        struct stat st;
        if (::stat(folderOf(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw FileFailure::invalidFileName(error);
    }
    throw FileFailure::fromErrno(error);
}

// ---------------------------------------------------------------------------------------
// Reading

/// Asks for the big buffer of a large book to be backed by 2 MB pages where the system
/// offers them: reading a million records into it then costs a few dozen page faults
/// instead of fifteen thousand, and New gives the pages back several times faster. Only
/// advice: where it is refused, nothing changes.
void adviseHugePages(QByteArray &buffer)
{
    constexpr quintptr kHugePage = quintptr(2) << 20;
    char *const data = buffer.data();
    const auto start = reinterpret_cast<quintptr>(data);
    const quintptr from = (start + kHugePage - 1) & ~(kHugePage - 1);
    const quintptr to = (start + static_cast<quintptr>(buffer.size())) & ~(kHugePage - 1);
    if (to > from)
        ::madvise(data + (from - start), to - from, MADV_HUGEPAGE);
}

/// Reads the whole of @p fd. On a read error, returns what was read and sets @p error.
QByteArray readAll(int fd, const struct stat &st, int &error)
{
    error = 0;
    QByteArray buffer;
    qsizetype used = 0;
    if (S_ISREG(st.st_mode)) {
        if (st.st_size > kMaxBookFileSize)
            throw FileFailure::tooLarge();
        // One allocation for the whole file; one extra byte shows whether it has grown.
        buffer.resize(static_cast<qsizetype>(st.st_size) + 1);
        adviseHugePages(buffer);
    }
    for (;;) {
        if (used == buffer.size()) {
            if (buffer.size() > kMaxBookFileSize)
                throw FileFailure::tooLarge();
            buffer.resize(std::min<qsizetype>(buffer.size() + std::max(kIoChunk, buffer.size()),
                                              kMaxBookFileSize + 1));
        }
        const ssize_t got =
            ::read(fd, buffer.data() + used, static_cast<size_t>(buffer.size() - used));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        used += got;
    }
    buffer.resize(used);
    return buffer;
}

/// The number of CRs in [begin, end), counted in runs short enough for a byte counter:
/// the compiler turns that into wide compares, several times faster than a search per line.
qsizetype countLineEnds(const char *begin, const char *end)
{
    constexpr qsizetype kRun = 255;
    qsizetype count = 0;
    const char *p = begin;
    for (; end - p >= kRun; p += kRun) {
        unsigned char run = 0;
        for (qsizetype i = 0; i < kRun; ++i)
            run += p[i] == '\r' ? 1 : 0;
        count += run;
    }
    for (; p < end; ++p)
        count += *p == '\r' ? 1 : 0;
    return count;
}

/// Splits @p data into records and appends them to @p book. When @p wholeOnly is set (the
/// read failed part way), only records whose three lines all ended are taken.
void appendRecords(Book &book, QByteArray data, bool wholeOnly)
{
    const char *begin = data.constData();
    if (const void *eof = std::memchr(begin, kEndOfFile, static_cast<size_t>(data.size()))) {
        data.truncate(static_cast<const char *>(eof) - begin);
        wholeOnly = false; // the book ends before the part that failed
    }
    if (data.size() < data.capacity() / 2)
        data.squeeze();
    begin = data.constData();
    const char *const end = begin + data.size();

    // Each line end holds exactly one CR, so the lines are the CRs plus a last line
    // that has none; a record takes three lines, the last one possibly fewer.
    const qsizetype lineEnds = countLineEnds(begin, end);
    const char *lastLineStart = begin;
    if (lineEnds > 0) {
        lastLineStart =
            static_cast<const char *>(::memrchr(begin, '\r', static_cast<size_t>(end - begin))) + 1;
        if (lastLineStart < end && *lastLineStart == '\n')
            ++lastLineStart;
    }
    const qsizetype lines = lineEnds + (lastLineStart < end ? 1 : 0);
    const qsizetype records = wholeOnly ? lineEnds / 3 : (lines + 2) / 3;
    if (records == 0)
        return;

    book.appendBlock(data, records, [&](std::uint32_t base, auto put) noexcept {
        const char *p = begin;
        auto readLine = [&]() -> TextRef {
            if (p >= end)
                return {};
            const void *cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
            const char *lineEnd = cr ? static_cast<const char *>(cr) : end;
            const TextRef ref{base + static_cast<std::uint32_t>(p - begin),
                              static_cast<std::uint32_t>(lineEnd - p)};
            p = lineEnd;
            if (p < end) {
                ++p;
                if (p < end && *p == '\n')
                    ++p;
            }
            return ref;
        };
        for (qsizetype r = 0; r < records; ++r) {
            const TextRef name = readLine();
            const TextRef number = readLine();
            const TextRef comment = readLine();
            put(name, number, comment);
        }
    });
}

// ---------------------------------------------------------------------------------------
// Writing

/// The file a save lands in: @p path with every symbolic link followed, so that a link
/// keeps pointing where it did and its target gets the new book.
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

bool writeAll(int fd, const char *data, qsizetype size, int &error)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, static_cast<size_t>(size));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

/// Writes the book's lines to @p fd through one large buffer; returns 0 or the error.
int writeBook(const Book &book, int fd)
{
    // A plain buffer filled with memcpy: the texts are short, and going through a
    // QByteArray's append for each of them cost more than the writing itself.
    const std::unique_ptr<char[]> buffer(new char[kIoChunk]);
    qsizetype used = 0;
    int error = 0;
    auto put = [&](QByteArrayView text) {
        if (used + text.size() + 2 > kIoChunk) {
            if (!writeAll(fd, buffer.get(), used, error))
                return false;
            used = 0;
        }
        if (text.size() + 2 > kIoChunk) {
            // A text longer than the buffer goes out on its own.
            if (!writeAll(fd, text.data(), text.size(), error))
                return false;
        } else if (!text.isEmpty()) { // an empty text has no data to copy from
            std::memcpy(buffer.get() + used, text.data(), static_cast<size_t>(text.size()));
            used += text.size();
        }
        buffer[used++] = '\r';
        buffer[used++] = '\n';
        return true;
    };
    const int n = book.names.count();
    for (int i = 0; i < n; ++i) {
        if (!put(book.names.itemView(i)) || !put(book.numbers.itemView(i)) ||
            !put(book.comments.itemView(i)))
            return error;
    }
    if (used > 0 && !writeAll(fd, buffer.get(), used, error))
        return error;
    return 0;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

/// A device, pipe or the like is written in place: renaming a file over it would
/// replace the node itself.
void saveInPlace(const Book &book, const QByteArray &path)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a reader, for ever if none
    // comes; now it fails at once. Writing blocks again, so a reader gets the book whole.
    Descriptor fd(::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throwOpenFailure(errno, path);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileFailure::fromErrno(errno);
    if (const int error = writeBook(book, fd.get()))
        throw FileFailure::fromErrno(error);
    if (const int error = fd.close())
        throw FileFailure::fromErrno(error);
}

} // namespace

void LoadBook(Book &book, const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // Without O_NONBLOCK, opening a named pipe would wait for a writer, for ever if none
    // comes. Reading blocks again, so a pipe that has a writer is read whole.
    Descriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throwOpenFailure(errno, path);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileFailure::fromErrno(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throw FileFailure::fromErrno(errno);
    if (S_ISDIR(st.st_mode))
        throw FileFailure::fromErrno(EISDIR);
    int readError = 0;
    QByteArray data = readAll(fd.get(), st, readError);
    fd.close(); // nothing was written, so closing cannot lose anything
    appendRecords(book, std::move(data), readError != 0);
    if (readError)
        throw FileFailure::fromErrno(readError);
}

void SaveBook(const Book &book, const QString &fileName)
{
    const QByteArray path = resolveLinks(QFile::encodeName(fileName));

    struct stat old;
    const bool exists = ::stat(path.constData(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode))
            throw FileFailure::fromErrno(EISDIR);
        if (!S_ISREG(old.st_mode)) {
            saveInPlace(book, path);
            return;
        }
        // A file the user may not write stays as it is, although the folder would let
        // us replace it.
        Descriptor probe(::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (probe.get() < 0)
            throw FileFailure::fromErrno(errno);
    }

    const QByteArray folder = folderOf(path);
    QByteArray temp = QByteArray(folder).append("/.teloria-save.XXXXXX");
    Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw FileFailure::invalidFileName(error);
        throw FileFailure::fromErrno(error);
    }

    int error = 0;
    if (::fchmod(fd.get(), exists ? (old.st_mode & 07777) : newFileMode()) != 0)
        error = errno;
    if (!error && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Keeps the owner when we may (as root); otherwise the file becomes ours.
        [[maybe_unused]] const int ignored = ::fchown(fd.get(), old.st_uid, old.st_gid);
    }
    if (!error)
        error = writeBook(book, fd.get());
    if (!error && ::fsync(fd.get()) != 0)
        error = errno;
    if (const int closeError = fd.close(); !error)
        error = closeError;
    if (!error && ::rename(temp.constData(), path.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        throw FileFailure::fromErrno(error);
    }
    // The rename itself is on disk once the folder is synced.
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}
