// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/textblock.h"

#include <algorithm>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace cardsync {
namespace {

template <typename Text> Text partIn(Text &block, qsizetype at, qsizetype n)
{
    typename Text::DataPointer part = block.data_ptr();
    part.setBegin(part.data() + at);
    part.size = n;
    return Text(std::move(part));
}

/// @p text put at the end of @p block, which is first replaced by a new block when the
/// text and its 0 do not fit in its room; @p used is how much of the block is taken.
template <typename Text, typename View> Text shelve(Text &block, qsizetype &used, View text)
{
    constexpr qsizetype kBlockBytes = qsizetype(64) * 1024;
    const qsizetype n = text.size();
    if (n == 0)
        return {};
    if (block.isNull() || block.size() - used < n + 1) {
        const qsizetype room =
            std::max<qsizetype>(kBlockBytes / qsizetype(sizeof(*text.data())), n + 1);
        block = Text(room, Qt::Uninitialized);
        used = 0;
    }
    // Written through the block's own pointer: the room after @p used is no part's, and the
    // parts that share the block must not make it copy itself.
    auto *to = block.data_ptr().data() + used;
    std::memcpy(to, text.data(), std::size_t(n) * sizeof(*to));
    to[n] = {};
    Text part = partIn(block, used, n);
    used += n + 1;
    return part;
}

} // namespace

QByteArray TextShelf::keep(QByteArrayView text)
{
    return shelve(m_bytes, m_bytesUsed, text);
}

QString TextShelf::keep(QStringView text)
{
    return shelve(m_chars, m_charsUsed, text);
}

QByteArray partOf(QByteArray &block, qsizetype at, qsizetype n)
{
    return partIn(block, at, n);
}

QString partOf(QString &block, qsizetype at, qsizetype n)
{
    return partIn(block, at, n);
}

void giveBackFreedPages()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace cardsync
