// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

/// Where a row's text lives: an offset into a TextStore and a length. Eight bytes a row, so
/// moving rows moves small entries, never strings.
struct TextRef
{
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

/// The bytes behind a book's rows, kept in a few large blocks: a loaded file is adopted as
/// one block, typed texts are appended to blocks of their own. Blocks lie one after another
/// in one 32-bit address space, so a row needs no block number of its own.
class TextStore
{
    struct Block
    {
        std::uint64_t start;
        QByteArray bytes;
        bool typed; // a block of typed texts, which further texts may be appended to
    };

public:
    /// The most bytes one store holds; a text that would pass it cannot be stored.
    static constexpr std::uint64_t kCapacity = UINT32_MAX;

    /// Appends a copy of @p text; throws ListFailure "Unable to insert a line" when the
    /// store is full or memory runs out.
    TextRef append(QByteArrayView text);

    /// Takes @p block as it is (shared, not copied) and returns the offset of its first byte.
    /// Throws ListFailure "Unable to insert a line" when the store cannot take it.
    std::uint32_t adopt(const QByteArray &block);

    /// True when a block of @p size bytes fits (adopt would not fail for lack of room).
    bool canAdopt(qsizetype size) const;

    QByteArrayView view(TextRef ref) const
    {
        if (ref.length == 0)
            return {};
        // Scans run through one block row after row: the block found last answers at once.
        if (std::uint64_t(ref.start) - m_hotStart >= m_hotSize)
            findBlock(ref.start);
        return QByteArrayView(m_hotData + (ref.start - m_hotStart), ref.length);
    }

    /// As view, without the cache of the block found last: for readers on several threads
    /// at once, while no one changes the store.
    QByteArrayView viewFromAnyThread(TextRef ref) const;

    /// Drops every block.
    void clear();

    /// The blocks taken off the end of a store by release, to be put back by restore.
    class Tail
    {
    public:
        /// Bytes the blocks hold.
        std::uint64_t bytes() const;

    private:
        friend class TextStore;
        std::vector<Block> blocks;
    };
    /// Takes every block that starts at @p end or later off the store, so that the store
    /// ends at @p end again (an end that size() gave earlier); texts appended from now on
    /// take their places. Cannot fail.
    Tail release(std::uint64_t end) noexcept;
    /// Puts back the blocks @p tail took off, where they were. Valid only while the store
    /// still ends where release left it. Cannot fail.
    void restore(Tail &&tail) noexcept;

    /// Bytes held in blocks, used or not.
    std::uint64_t size() const { return m_end; }

private:
    /// Makes the block holding @p offset the one that view answers from.
    void findBlock(std::uint32_t offset) const;

    std::vector<Block> m_blocks;
    std::uint64_t m_end = 0;
    // The block found last: where it starts, how many of its bytes were in use then (a
    // typed block grows; a text past that is looked up again) and its bytes, which stay
    // where they are while the store holds the block.
    mutable std::uint64_t m_hotStart = 0;
    mutable std::uint64_t m_hotSize = 0;
    mutable const char *m_hotData = nullptr;
};
