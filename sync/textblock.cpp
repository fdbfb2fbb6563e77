// SPDX-License-Identifier: GPL-3.0-or-later
#include "textblock.h"

#include <cstring>
#include <numeric>

namespace cardsync {

QByteArray partOf(QByteArray &block, qsizetype at, qsizetype n)
{
    QByteArray::DataPointer part = block.data_ptr();
    part.setBegin(part.data() + at);
    part.size = n;
    return QByteArray(std::move(part));
}

void intoOneBlock(const std::vector<QByteArray *> &texts)
{
    const qsizetype total = std::accumulate(
        texts.begin(), texts.end(), qsizetype(0),
        [](qsizetype n, const QByteArray *t) { return n + (t->isEmpty() ? 0 : t->size() + 1); });
    if (total == 0)
        return;
    QByteArray block(total, Qt::Uninitialized);
    char *to = block.data();
    for (QByteArray *t : texts) {
        if (t->isEmpty())
            continue;
        const qsizetype at = to - block.constData();
        std::memcpy(to, t->constData(), std::size_t(t->size()));
        to[t->size()] = '\0';
        to += t->size() + 1;
        *t = partOf(block, at, t->size());
    }
}

} // namespace cardsync
