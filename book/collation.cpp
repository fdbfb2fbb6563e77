// SPDX-License-Identifier: GPL-3.0-or-later
#include "collation.h"

#include "failures.h"
#include "recordlist.h"
#include "text.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <new>
#include <numeric>

namespace {

/// The next weight of @p text on @p level from position @p i on, skipping ignored bytes;
/// 0 at the end.
inline std::uint8_t nextWeight(const std::array<std::uint8_t, 256> &weight, QByteArrayView text,
                               qsizetype &i)
{
    while (i < text.size()) {
        const std::uint8_t w = weight[static_cast<unsigned char>(text[i++])];
        if (w != 0)
            return w;
    }
    return 0;
}

} // namespace

const NameCollation &NameCollation::russian()
{
    static const NameCollation collation;
    return collation;
}

NameCollation::NameCollation()
{
    QCollator exact(QLocale(QLocale::Russian, QLocale::Russia));
    exact.setCaseSensitivity(Qt::CaseSensitive);
    QCollator caseBlind = exact;
    caseBlind.setCaseSensitivity(Qt::CaseInsensitive);

    const auto str = [](int b) {
        return QString(QChar(text::toUnicode(static_cast<unsigned char>(b))));
    };
    // The bytes the collator does not ignore. (Asked beside a letter: QCollator answers
    // for an empty text by length alone.)
    std::vector<int> bytes;
    const QString letter = QStringLiteral("а");
    for (int b = 0; b < 256; ++b) {
        if (exact.compare(letter + str(b), letter) != 0)
            bytes.push_back(b);
        for (auto &w : m_weight)
            w[static_cast<std::size_t>(b)] = 0;
    }
    std::stable_sort(bytes.begin(), bytes.end(),
                     [&](int a, int b) { return exact.compare(str(a), str(b)) < 0; });
    // Two neighbours in that order differ in their base letter when the first one's text
    // followed by the last letter still sorts before the second's followed by the first
    // letter: a difference of accent or case alone would be outweighed by the letters after.
    const QString low = QStringLiteral("а");
    const QString high = QStringLiteral("я");
    int level[3] = {0, 0, 0};
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const int b = bytes[k];
        if (k == 0) {
            level[0] = level[1] = level[2] = 1;
        } else {
            const QString prev = str(bytes[k - 1]);
            const QString cur = str(b);
            if (exact.compare(prev, cur) == 0) {
                // the same on every level: the same weights
            } else if (caseBlind.compare(prev, cur) == 0) {
                ++level[2];
            } else if (exact.compare(prev + high, cur + low) < 0) {
                ++level[0];
                level[1] = level[2] = 1;
            } else {
                ++level[1];
                level[2] = 1;
            }
        }
        for (int l = 0; l < 3; ++l)
            m_weight[l][static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(level[l]);
    }
}

int NameCollation::compare(QByteArrayView a, QByteArrayView b) const
{
    for (const auto &weight : m_weight) {
        qsizetype i = 0;
        qsizetype j = 0;
        for (;;) {
            const std::uint8_t x = nextWeight(weight, a, i);
            const std::uint8_t y = nextWeight(weight, b, j);
            if (x != y)
                return x < y ? -1 : 1;
            if (x == 0)
                break;
        }
    }
    return 0;
}

std::array<std::uint64_t, 2> NameCollation::key(QByteArrayView text) const
{
    std::array<std::uint64_t, 2> k{0, 0};
    qsizetype i = 0;
    for (int n = 0; n < 16; ++n) {
        const std::uint8_t w = nextWeight(m_weight[0], text, i);
        if (w == 0)
            break;
        k[static_cast<std::size_t>(n / 8)] |= std::uint64_t(w) << (56 - 8 * (n % 8));
    }
    return k;
}

std::vector<std::uint32_t> nameOrder(const RecordList &names)
{
    const NameCollation &collation = NameCollation::russian();
    struct Entry
    {
        std::array<std::uint64_t, 2> key;
        std::uint32_t row;
    };
    const auto n = static_cast<std::size_t>(names.count());
    std::vector<Entry> entries;
    std::vector<std::uint32_t> order;
    try {
        entries.resize(n);
        order.resize(n);
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    for (std::size_t r = 0; r < n; ++r)
        entries[r] = {collation.key(names.itemView(static_cast<int>(r))),
                      static_cast<std::uint32_t>(r)};
    // The keys decide most pairs; names alike in their first sixteen letters are compared
    // whole, and equal names keep their rows' order.
    std::sort(entries.begin(), entries.end(), [&](const Entry &x, const Entry &y) {
        if (x.key != y.key)
            return x.key < y.key;
        const int c = collation.compare(names.itemView(static_cast<int>(x.row)),
                                        names.itemView(static_cast<int>(y.row)));
        return c != 0 ? c < 0 : x.row < y.row;
    });
    for (std::size_t k = 0; k < n; ++k)
        order[k] = entries[k].row;
    return order;
}
