// SPDX-License-Identifier: GPL-3.0-or-later
#include "textblock.h"

#include <cstring>
#include <numeric>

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

template <typename Text> void gather(const std::vector<Text *> &texts)
{
    const qsizetype total = std::accumulate(
        texts.begin(), texts.end(), qsizetype(0),
        [](qsizetype n, const Text *t) { return n + (t->isEmpty() ? 0 : t->size() + 1); });
    if (total == 0)
        return;
    Text block(total, Qt::Uninitialized);
    auto *to = block.data();
    for (Text *t : texts) {
        if (t->isEmpty())
            continue;
        const qsizetype at = to - block.constData();
        std::memcpy(to, t->constData(), std::size_t(t->size()) * sizeof(*to));
        to[t->size()] = {};
        to += t->size() + 1;
        *t = partIn(block, at, t->size());
    }
}

} // namespace

QByteArray partOf(QByteArray &block, qsizetype at, qsizetype n)
{
    return partIn(block, at, n);
}

QString partOf(QString &block, qsizetype at, qsizetype n)
{
    return partIn(block, at, n);
}

void intoOneBlock(const std::vector<QByteArray *> &texts)
{
    gather(texts);
}

void intoOneBlock(const std::vector<QString *> &texts)
{
    gather(texts);
}

void giveBackFreedPages()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace cardsync
