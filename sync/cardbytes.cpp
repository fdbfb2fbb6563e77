// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/cardbytes.h"

#include "fileio/posixfile.h"
#include "sync/linkstate.h"
#include "sync/syncfailure.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cardsync {
namespace {

/// An open file in @p folder that has no name, or -1: made without one where the file
/// system can, else named and the name removed at once.
int nameless(const QString &folder)
{
    const QByteArray path = posixfile::fileNameBytes(folder);
#ifdef O_TMPFILE
    if (const int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0)
        return fd;
#endif
    QByteArray name = path + "/.teloria-cards-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // made 0600
    if (fd < 0)
        return -1;
    // An open file outlives its name, and the system frees its space when the last descriptor
    // closes, so even a killed program leaves no cards behind.
    if (::unlink(name.constData()) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Gives null when neither folder can hold the file; intoSpool takes a null spool and leaves the
// cards in memory.
std::shared_ptr<CardSpool> CardSpool::make()
{
    int fd = -1;
    try {
        makeStateFolder();
        fd = nameless(stateFolder());
    } catch (const SyncFailure &) {
        // The state folder is out of reach: the temporary folder will do.
    }
    if (fd < 0)
        fd = nameless(QDir::tempPath());
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<CardSpool>(new CardSpool(fd));
}

// Each spooled card shares ownership of its spool, so the file stays open as long as one card
// still points into it.
CardSpool::~CardSpool()
{
    ::close(m_fd);
}

// Returns where the bytes begin, or -1. m_end moves only after the whole write, and nothing here
// locks it, so appends must not overlap.
qint64 CardSpool::append(const char *data, qsizetype n)
{
    for (qsizetype done = 0; done < n;) {
        const ssize_t wrote = ::pwrite(m_fd, data + done, std::size_t(n - done), m_end + done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return -1; // what went in is written over by the next append
        done += wrote;
    }
    const qint64 at = m_end;
    m_end += n;
    return at;
}

// Reads by offset, without a shared file position. A short read is continued; a file that ends
// early throws like an error does, so the uninitialised buffer is never returned half filled.
QByteArray CardSpool::read(qint64 at, qsizetype n) const
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype done = 0; done < n;) {
        const ssize_t got = ::pread(m_fd, bytes.data() + done, std::size_t(n - done), at + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw SyncFailure(
                SyncFailure::Kind::Storage,
                QStringLiteral("Не удалось прочитать с диска карточки синхронизации."),
                got < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString());
        done += got;
    }
    return bytes;
}

// A spooled card is read from disk at each call, which can throw SyncFailure.
QByteArray CardBytes::bytes() const
{
    if (const auto *held = std::get_if<QByteArray>(&m_bytes))
        return *held;
    const Spooled &s = std::get<Spooled>(m_bytes);
    return s.spool->read(qint64(s.at), qsizetype(s.n));
}

qsizetype CardBytes::size() const
{
    if (const auto *held = std::get_if<QByteArray>(&m_bytes))
        return held->size();
    return qsizetype(std::get<Spooled>(m_bytes).n);
}

// Goes from cheap to dear: same place in the same spool, then sizes, then bytes in memory, and
// only then the disk. That last step can throw.
bool operator==(const CardBytes &a, const CardBytes &b)
{
    const auto *sa = std::get_if<CardBytes::Spooled>(&a.m_bytes);
    const auto *sb = std::get_if<CardBytes::Spooled>(&b.m_bytes);
    // Enough without reading, because append does not write over a range it has handed out.
    if (sa && sb && sa->spool == sb->spool && sa->at == sb->at && sa->n == sb->n)
        return true;
    if (a.size() != b.size())
        return false;
    const auto *ha = std::get_if<QByteArray>(&a.m_bytes);
    const auto *hb = std::get_if<QByteArray>(&b.m_bytes);
    if (ha && hb)
        return *ha == *hb;
    return a.bytes() == b.bytes();
}

bool operator==(const CardBytes &a, const QByteArray &b)
{
    if (const auto *held = std::get_if<QByteArray>(&a.m_bytes))
        return *held == b;
    // The size is known without the disk, so most unequal cards cost no read.
    return a.size() == b.size() && a.bytes() == b;
}

// Either all the cards chosen here move to the spool or, when the write fails, all keep their
// bytes in memory.
void CardBytes::intoSpool(const std::shared_ptr<CardSpool> &spool,
                          const std::vector<CardBytes *> &cards)
{
    if (!spool)
        return;
    // Each card's place in the one write, then the write, then the cards told where.
    std::vector<std::pair<CardBytes *, qint64>> placed;
    placed.reserve(cards.size());
    qsizetype total = 0;
    for (CardBytes *c : cards) {
        const auto *held = std::get_if<QByteArray>(&c->m_bytes);
        // Cards already spooled, empty or over kMaxSize stay as they are.
        if (held && !held->isEmpty() && held->size() <= kMaxSize) {
            placed.emplace_back(c, total);
            total += held->size();
        }
    }
    if (total == 0)
        return;
    QByteArray all;
    all.reserve(total);
    for (const auto &[c, offset] : placed)
        all += std::get<QByteArray>(c->m_bytes);
    // Offsets become file positions by adding at: cards of 100 and 250 bytes have offsets 0 and
    // 100, and with at 1000 they land at 1000 and 1100.
    const qint64 at = spool->append(all.constData(), all.size());
    if (at < 0 || at + total > kMaxAt)
        return; // held in memory, as before
    for (const auto &[c, offset] : placed) {
        // The assignment destroys the array held points to; its size is read first, while the new
        // value is being built.
        if (const auto *held = std::get_if<QByteArray>(&c->m_bytes)) // once, if named twice
            c->m_bytes = Spooled{spool, quint64(at + offset), quint64(held->size())};
    }
}

} // namespace cardsync
