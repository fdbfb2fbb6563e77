// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <memory>
#include <variant>
#include <vector>

namespace cardsync {

/// A file of cards' bytes that no other program can open: made in the sync's state folder
/// (else in the system's temporary folder) without a name, or with one removed at once, and
/// gone with its last holder, or with the program however it ends. The sync keeps the cards
/// it fetches and the state's cards there rather than in memory, and reads a card back when
/// it needs it.
class CardSpool
{
public:
    /// A new spool, or nullptr where none can be made: the cards are then held in memory.
    static std::shared_ptr<CardSpool> make();
    ~CardSpool();
    CardSpool(const CardSpool &) = delete;
    CardSpool &operator=(const CardSpool &) = delete;

    /// Appends @p n bytes at @p data; returns where they start, or -1 when the file does
    /// not take them all (a full disk): nothing is then counted as written.
    qint64 append(const char *data, qsizetype n);
    /// @p n bytes at @p at. Throws SyncFailure (Storage) when the system cannot read them.
    QByteArray read(qint64 at, qsizetype n) const;

private:
    explicit CardSpool(int fd) : m_fd(fd) {}
    int m_fd;
    qint64 m_end = 0;
};

/// A card's bytes: held in memory, or in a spool and read from it each time they are asked
/// for. A spooled card costs its spool's pointer and one word for its place and length.
class CardBytes
{
public:
    CardBytes() = default;
    // Bytes in memory are a card's bytes as they are: taken, and given, without a word.
    // cppcheck-suppress noExplicitConstructor
    CardBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    // cppcheck-suppress noExplicitConstructor
    CardBytes(const char *bytes) : m_bytes(QByteArray(bytes)) {}

    QByteArray bytes() const;
    operator QByteArray() const { return bytes(); }
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    bool inSpool() const { return std::holds_alternative<Spooled>(m_bytes); }

    /// The same bytes, read from the spool where they must be.
    friend bool operator==(const CardBytes &a, const CardBytes &b);
    friend bool operator==(const CardBytes &a, const QByteArray &b);

    /// Moves the bytes each of @p cards holds in memory into @p spool, in one write.
    /// Where the spool is null or does not take them, they stay in memory.
    static void intoSpool(const std::shared_ptr<CardSpool> &spool,
                          const std::vector<CardBytes *> &cards);

private:
    struct Spooled
    {
        std::shared_ptr<const CardSpool> spool;
        quint64 at : 40;
        quint64 n : 24;
    };
    static constexpr qint64 kMaxAt = (qint64(1) << 40) - 1;
    static constexpr qsizetype kMaxSize = (qsizetype(1) << 24) - 1;
    std::variant<QByteArray, Spooled> m_bytes;
};

} // namespace cardsync
