// SPDX-License-Identifier: GPL-3.0-or-later
#include "textstore.h"

#include "failures.h"

#include <algorithm>
#include <new>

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

void TextStore::findBlock(std::uint32_t offset) const
{
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), offset,
                               [](std::uint32_t o, const Block &b) { return o < b.start; });
    --it;
    m_hotStart = it->start;
    m_hotSize = static_cast<std::uint64_t>(it->bytes.size());
    m_hotData = it->bytes.constData();
}

void TextStore::clear()
{
    m_blocks.clear();
    m_end = 0;
    m_hotStart = 0;
    m_hotSize = 0;
    m_hotData = nullptr;
}
