// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/linkstate.h"

#include "sync/cardrecords.h"

#include "fileio/filereplace.h"
#include "fileio/posixfile.h"
#include "sync/syncfailure.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace cardsync {

// The state's parts as QDataStream writes them (found by argument lookup for the lists).
QDataStream &operator<<(QDataStream &s, const Record &r)
{
    return s << r.name << r.number << r.comment;
}
// cppcheck-suppress constParameter
QDataStream &operator>>(QDataStream &s, Record &r)
{
    return s >> r.name >> r.number >> r.comment;
}
/// A card as the state file keeps it: its UID (for whoever reads the file) beside its bytes.
QDataStream &operator<<(QDataStream &s, const ServerCard &c)
{
    const QByteArray bytes = c.bytes.bytes();
    const vcard::Card card(bytes);
    const int uid = card.find("UID");
    return s << c.href << c.etag << (uid >= 0 ? card.property(uid).value.trimmed() : QByteArray())
             << bytes;
}
// cppcheck-suppress constParameter
QDataStream &operator>>(QDataStream &s, ServerCard &c)
{
    // The UID is read past: it is in the bytes.
    // cppcheck-suppress unassignedVariable
    QByteArray uid;
    QByteArray bytes;
    s >> c.href >> c.etag >> uid >> bytes;
    c.bytes = std::move(bytes);
    return s;
}
QDataStream &operator<<(QDataStream &s, const BaseRow &r)
{
    return s << r.record << qint32(r.card) << qint32(r.tel) << quint32(r.id);
}
/// A row as @p version wrote it: from 3 on with its serial.
void readRow(QDataStream &s, BaseRow &r, qint32 version)
{
    qint32 card = -1;
    qint32 tel = -1;
    quint32 id = 0;
    s >> r.record >> card >> tel;
    if (version >= 3)
        s >> id;
    r.card = card;
    r.tel = tel;
    r.id = id;
}

BaseRows::BaseRows(std::initializer_list<BaseRow> rows)
{
    reserve(qsizetype(rows.size()));
    for (const BaseRow &r : rows)
        *this << r;
}

void BaseRows::reserve(qsizetype n)
{
    m_records.reserve(n);
    m_links.reserve(n);
}

BaseRows &BaseRows::operator<<(const BaseRow &row)
{
    m_records << row.record;
    m_links << Link{row.card, row.tel, row.id};
    return *this;
}

std::vector<quint32> BaseRows::ids() const
{
    std::vector<quint32> out;
    out.reserve(std::size_t(m_links.size()));
    for (const Link &l : m_links)
        out.push_back(l.id);
    return out;
}

bool BaseRows::identified() const
{
    return std::all_of(m_links.begin(), m_links.end(), [](const Link &l) { return l.id != 0; });
}

// The rows as a list of rows, each its record, card and tel.
QDataStream &operator<<(QDataStream &s, const BaseRows &rows)
{
    s << quint32(rows.size());
    for (qsizetype j = 0; j < rows.size(); ++j)
        s << rows[j];
    return s;
}
void readRows(QDataStream &s, BaseRows &rows, qint32 version)
{
    rows = {};
    quint32 n = 0;
    s >> n;
    for (quint32 j = 0; j < n && s.status() == QDataStream::Ok; ++j) {
        BaseRow r;
        readRow(s, r, version);
        rows << r;
    }
}

namespace {

using Kind = SyncFailure::Kind;

const QByteArray kMagic = "TELORIA-LINK";
/// 3: the state's generation, each row with the serial of its book record, and whether the
/// server has no sync-collection. 2: a card without its records, which are read from its
/// bytes. 1 kept them after the bytes; they are read past.
constexpr qint32 kVersion = 3;
constexpr qint32 kVersionWithRecords = 1;

/// The cards of a state file of @p version. Their bytes go into a spool as they are read,
/// a few hundred kilobytes at a time, so that the state's cards are never all in memory.
QList<ServerCard> readCards(QDataStream &in, qint32 version)
{
    constexpr qsizetype kSpoolEvery = qsizetype(256) * 1024;
    const std::shared_ptr<CardSpool> spool = CardSpool::make();
    QList<ServerCard> cards;
    qsizetype first = 0; // the first card not yet in the spool
    qsizetype held = 0;  // and the bytes held from there
    const auto toSpool = [&] {
        std::vector<CardBytes *> bytes;
        for (qsizetype i = first; i < cards.size(); ++i)
            bytes.push_back(&cards[i].bytes);
        CardBytes::intoSpool(spool, bytes);
        first = cards.size();
        held = 0;
    };
    quint32 n = 0;
    in >> n;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        ServerCard c;
        in >> c;
        if (version == kVersionWithRecords) {
            QList<Record> records;
            in >> records;
        }
        held += c.bytes.size();
        cards << std::move(c);
        if (held >= kSpoolEvery)
            toSpool();
    }
    toSpool();
    return cards;
}
/// A state larger than this is no state we wrote.
constexpr qint64 kMaxStateBytes = qint64(2) * 1024 * 1024 * 1024;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void storageFailure(const QString &reason, int error)
{
    throw SyncFailure(Kind::Storage, reason, error ? systemText(error) : QString());
}

/// Makes @p path and its missing parents; the last one is made, or made again, 0700.
void makeFolder(const QByteArray &path)
{
    QByteArray partial;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty())
            continue;
        partial += '/' + part;
        if (::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST)
            storageFailure(QStringLiteral("Не удалось создать папку состояния синхронизации %1.")
                               .arg(QString::fromLocal8Bit(partial)),
                           errno);
    }
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        storageFailure(QStringLiteral("Папка состояния синхронизации %1 недоступна.")
                           .arg(QString::fromLocal8Bit(path)),
                       errno);
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        storageFailure(QStringLiteral("Не удалось закрыть папку %1 от других пользователей.")
                           .arg(QString::fromLocal8Bit(path)),
                       errno);
}

/// A QDataStream's bytes handed on to a file descriptor through a buffer of 64 KB; after
/// the first failure nothing more is written, and finish() tells it.
class DescriptorDevice : public QIODevice
{
public:
    explicit DescriptorDevice(int fd) : m_fd(fd), m_buffer(new char[kSize])
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    /// Writes what is left; returns 0 or the first error's number.
    int finish()
    {
        flush();
        return m_error;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 n) override
    {
        for (qint64 done = 0; done < n && !m_error;) {
            const qint64 part = std::min<qint64>(n - done, kSize - m_used);
            std::memcpy(m_buffer.get() + m_used, data + done, std::size_t(part));
            m_used += part;
            done += part;
            if (m_used == kSize)
                flush();
        }
        return m_error ? -1 : n;
    }

private:
    static constexpr qint64 kSize = qint64(64) * 1024;
    void flush()
    {
        if (!m_error && m_used > 0)
            m_error = posixfile::writeAll(m_fd, m_buffer.get(), m_used);
        m_used = 0;
    }
    int m_fd;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_used = 0;
    int m_error = 0;
};

/// Writes the file @p path of the state folder through the atomic replace, its bytes given
/// by @p write on a stream.
void writePrivately(const QString &path, const std::function<void(QDataStream &)> &write)
{
    makeStateFolder();
    const QByteArray name = posixfile::fileNameBytes(path);
    // A new file is made 0600 first, so that the replace, which keeps the old file's mode,
    // never lets others read it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        storageFailure(QStringLiteral("Не удалось записать состояние синхронизации."), errno);
    if (::chmod(name.constData(), 0600) != 0)
        storageFailure(QStringLiteral("Не удалось записать состояние синхронизации."), errno);
    try {
        replaceFile(path, [&write](int out) {
            DescriptorDevice device(out);
            QDataStream stream(&device);
            stream.setVersion(QDataStream::Qt_6_4);
            write(stream);
            if (const int error = device.finish())
                throw FileFailure::fromErrno(error);
        });
    } catch (const FileFailure &f) {
        storageFailure(QStringLiteral("Не удалось записать состояние синхронизации."),
                       f.errorNumber());
    }
}

/// The name of @p bookFile's state file with @p suffix in place of ".link".
QString besideState(const QString &bookFile, const QString &suffix)
{
    QString path = statePath(bookFile);
    path.chop(5);
    return path + suffix;
}

const QString kBookSuffix = QStringLiteral(".book");
const QString kNextSuffix = QStringLiteral(".next");

} // namespace

void makeStateFolder()
{
    makeFolder(posixfile::fileNameBytes(stateFolder()));
}

QString stateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/teloria/sync");
}

QString statePath(const QString &bookFile)
{
    const QByteArray name = posixfile::fileNameBytes(bookFile);
    char real[PATH_MAX];
    if (!::realpath(name.constData(), real))
        storageFailure(QStringLiteral("Файл книги %1 не найден.").arg(bookFile), errno);
    const QByteArray key =
        QCryptographicHash::hash(QByteArray(real), QCryptographicHash::Sha256).toHex();
    return stateFolder() + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".link");
}

std::optional<LinkState> loadState(const QString &bookFile)
{
    QFile file(statePath(bookFile));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        storageFailure(QStringLiteral("Не удалось прочитать состояние синхронизации."), 0);
    if (file.size() > kMaxStateBytes)
        storageFailure(QStringLiteral("Состояние синхронизации повреждено."), 0);
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    QByteArray magic;
    qint32 version = 0;
    LinkState s;
    QString url;
    in >> magic >> version;
    if (magic != kMagic || version < kVersionWithRecords || version > kVersion)
        storageFailure(QStringLiteral("Состояние синхронизации повреждено или записано другой "
                                      "версией программы."),
                       0);
    if (version >= 3)
        in >> s.generation;
    in >> url >> s.user >> s.syncToken >> s.pinnedSha256 >> s.plainHttpAllowed >>
        s.rememberPassword;
    s.cards = readCards(in, version);
    readRows(in, s.rows, version);
    if (version >= 3)
        in >> s.noSyncCollection;
    s.url = QUrl(url);
    bool consistent = in.status() == QDataStream::Ok && in.atEnd();
    // Each row of a card names one of the card's records.
    std::vector<int> records(std::size_t(s.cards.size()), -1);
    for (const BaseRow &r : std::as_const(s.rows)) {
        consistent =
            consistent && r.card >= -1 && r.card < s.cards.size() && (r.card < 0 || r.tel >= 0);
        if (!consistent)
            break;
        if (r.card < 0)
            continue;
        int &n = records[std::size_t(r.card)];
        if (n < 0)
            n = int(recordsOf(vcard::Card(s.cards[r.card].bytes)).records.size());
        consistent = r.tel < n;
    }
    if (!consistent)
        storageFailure(QStringLiteral("Состояние синхронизации повреждено."), 0);
    return s;
}

namespace {

/// Writes @p state to the state file @p path.
void writeState(const QString &path, const LinkState &state)
{
    // Written as it is made: the cards' bytes are read from their spool one by one.
    writePrivately(path, [&state](QDataStream &out) {
        out << kMagic << kVersion << state.generation << state.url.toString(QUrl::FullyEncoded)
            << state.user << state.syncToken << state.pinnedSha256 << state.plainHttpAllowed
            << state.rememberPassword << state.cards << state.rows << state.noSyncCollection;
    });
}

/// The generation of the state file @p path, 0 when it has none or cannot be read.
quint64 generationOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    QByteArray magic;
    qint32 version = 0;
    quint64 generation = 0;
    in >> magic >> version;
    if (magic != kMagic || version < 3)
        return 0;
    in >> generation;
    return in.status() == QDataStream::Ok ? generation : 0;
}

} // namespace

void saveState(const QString &bookFile, const LinkState &state)
{
    writeState(statePath(bookFile), state);
}

void removeState(const QString &bookFile)
{
    for (const QString &path : {statePath(bookFile), besideState(bookFile, kBookSuffix),
                                besideState(bookFile, kNextSuffix)}) {
        const QByteArray name = posixfile::fileNameBytes(path);
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            storageFailure(QStringLiteral("Не удалось удалить состояние синхронизации."), errno);
    }
}

namespace {

const QByteArray kBookMagic = "TELORIA-BOOK";
constexpr qint32 kBookVersion = 1;
/// More rows than a book file can hold is no record we wrote.
constexpr quint32 kMaxRecordRows = 64u * 1024 * 1024;

QDataStream &operator<<(QDataStream &out, const posixfile::FileIdentity &id)
{
    return out << quint64(id.device) << quint64(id.inode) << qint64(id.size)
               << qint64(id.modified.tv_sec) << qint64(id.modified.tv_nsec);
}
QDataStream &operator>>(QDataStream &in, posixfile::FileIdentity &id)
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 sec = 0;
    qint64 nsec = 0;
    in >> device >> inode >> size >> sec >> nsec;
    id.device = static_cast<dev_t>(device);
    id.inode = static_cast<ino_t>(inode);
    id.size = static_cast<off_t>(size);
    id.modified.tv_sec = static_cast<time_t>(sec);
    id.modified.tv_nsec = static_cast<long>(nsec);
    return in;
}

} // namespace

QList<BookRecord> loadBookRecords(const QString &bookFile)
{
    QFile file(besideState(bookFile, kBookSuffix));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    QByteArray magic;
    qint32 version = 0;
    quint32 count = 0;
    in >> magic >> version >> count;
    if (magic != kBookMagic || version != kBookVersion || count > 2)
        return {}; // not ours: the book is then taken for another program's
    QList<BookRecord> out;
    for (quint32 r = 0; r < count && in.status() == QDataStream::Ok; ++r) {
        BookRecord b;
        quint32 rows = 0;
        in >> b.identity >> b.sha256 >> b.generation >> rows;
        if (rows > kMaxRecordRows || in.status() != QDataStream::Ok)
            return {};
        b.ids.resize(rows);
        for (RecordId &id : b.ids) {
            quint32 packed = 0; // the serial, and the top bit for a record of a card
            in >> packed;
            id = {packed & 0x7fffffffu, packed >> 31};
        }
        out << std::move(b);
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return {};
    return out;
}

void saveBookRecords(const QString &bookFile, const QList<BookRecord> &records)
{
    writePrivately(besideState(bookFile, kBookSuffix), [&records](QDataStream &out) {
        out << kBookMagic << kBookVersion << quint32(records.size());
        for (const BookRecord &b : records) {
            out << b.identity << b.sha256 << b.generation << quint32(b.ids.size());
            for (const RecordId &id : b.ids)
                out << (quint32(id.serial) | quint32(id.fromCard) << 31);
        }
    });
}

void saveNextState(const QString &bookFile, const LinkState &state)
{
    writeState(besideState(bookFile, kNextSuffix), state);
}

quint64 stateGeneration(const QString &bookFile)
{
    return generationOf(statePath(bookFile));
}

bool commitNextState(const QString &bookFile, quint64 generation)
{
    const QString next = besideState(bookFile, kNextSuffix);
    if (!QFile::exists(next) || generationOf(next) != generation)
        return false;
    const QByteArray from = posixfile::fileNameBytes(next);
    const QByteArray to = posixfile::fileNameBytes(statePath(bookFile));
    if (::rename(from.constData(), to.constData()) != 0)
        storageFailure(QStringLiteral("Не удалось записать состояние синхронизации."), errno);
    return true;
}

} // namespace cardsync
