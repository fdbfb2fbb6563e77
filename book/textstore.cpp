// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/textstore.h"

#include "fileio/failures.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <numeric>

namespace {
// Typed texts are short; one block holds many thousands of them.
constexpr qsizetype kTypedBlockSize = qsizetype(64) * 1024;
} // namespace

bool TextStore::canAdopt(qsizetype size) const
{
    return size >= 0 && m_end + static_cast<std::uint64_t>(size) <= kCapacity;
}

std::uint32_t TextStore::adopt(const QByteArray &block)
{
    if (!canAdopt(block.size()))
        throw ListFailure::unableToInsert();
    try {
        m_blocks.push_back({m_end, block, false});
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    const auto start = static_cast<std::uint32_t>(m_end);
    m_end += static_cast<std::uint64_t>(block.size());
    return start;
}

TextRef TextStore::append(QByteArrayView text)
{
    if (text.isEmpty())
        return {};
    if (!canAdopt(text.size()))
        throw ListFailure::unableToInsert();
    try {
        if (m_blocks.empty() || !m_blocks.back().typed ||
            m_blocks.back().bytes.capacity() - m_blocks.back().bytes.size() < text.size()) {
            // A new typed block always lies at the end of the address space, so the block
            // before it keeps its offsets.
            QByteArray bytes;
            bytes.reserve(std::max(kTypedBlockSize, text.size()));
            m_blocks.push_back({m_end, std::move(bytes), true});
        }
        Block &block = m_blocks.back();
        const auto start = static_cast<std::uint32_t>(block.start + block.bytes.size());
        block.bytes.append(text.data(), text.size());
        m_end = block.start + block.bytes.size();
        return {start, static_cast<std::uint32_t>(text.size())};
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
}

QByteArrayView TextStore::viewFromAnyThread(TextRef ref) const
{
    if (ref.length == 0)
        return {};
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), ref.start,
                               [](std::uint32_t o, const Block &b) { return o < b.start; });
    --it;
    return QByteArrayView(it->bytes.constData() + (ref.start - it->start), ref.length);
}

void TextStore::findBlock(std::uint32_t offset) const
{
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), offset,
                               [](std::uint32_t o, const Block &b) { return o < b.start; });
    --it;
    m_hotStart = it->start;
    m_hotSize = static_cast<std::uint64_t>(it->bytes.size());
    m_hotData = it->bytes.constData();
}

std::uint64_t TextStore::Tail::bytes() const
{
    return std::accumulate(blocks.begin(), blocks.end(), std::uint64_t(0),
                           [](std::uint64_t n, const Block &b) {
                               return n + static_cast<std::uint64_t>(b.bytes.capacity());
                           });
}

TextStore::Tail TextStore::release(std::uint64_t end) noexcept
{
    Tail tail;
    auto first = std::find_if(m_blocks.begin(), m_blocks.end(),
                              [end](const Block &b) { return b.start >= end; });
    // The tail's list of blocks may need memory; the whole list is swapped out without any.
    if (first == m_blocks.begin()) {
        tail.blocks.swap(m_blocks);
    } else if (first != m_blocks.end()) {
        try {
            tail.blocks.assign(std::make_move_iterator(first),
                               std::make_move_iterator(m_blocks.end()));
        } catch (...) {
            // Without room for the list of blocks the texts stay where they are: the store
            // only grows, which leaves every text in place.
            return tail;
        }
        m_blocks.erase(first, m_blocks.end());
    }
    if (!tail.blocks.empty())
        m_end = tail.blocks.front().start;
    // A typed block that ends the store again grows from where it stood.
    if (!m_blocks.empty())
        m_end = std::max(m_end, m_blocks.back().start +
                                    static_cast<std::uint64_t>(m_blocks.back().bytes.size()));
    m_hotStart = 0;
    m_hotSize = 0;
    m_hotData = nullptr;
    return tail;
}

void TextStore::restore(Tail &&tail) noexcept
{
    if (tail.blocks.empty())
        return;
    if (m_blocks.empty()) {
        m_blocks.swap(tail.blocks);
    } else {
        try {
            m_blocks.insert(m_blocks.end(), std::make_move_iterator(tail.blocks.begin()),
                            std::make_move_iterator(tail.blocks.end()));
        } catch (...) {
            // Cannot happen: release left the room in m_blocks, and nothing was added since.
            std::terminate();
        }
    }
    const Block &last = m_blocks.back();
    m_end = last.start + static_cast<std::uint64_t>(last.bytes.size());
    tail.blocks.clear();
}

void TextStore::clear()
{
    m_blocks.clear();
    m_end = 0;
    m_hotStart = 0;
    m_hotSize = 0;
    m_hotData = nullptr;
}
