// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/collation.h"

#include "book/recordlist.h"
#include "book/text.h"
#include "fileio/failures.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <new>
#include <numeric>
#include <thread>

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

bool sameKey(const NameCollation::Key &a, const NameCollation::Key &b)
{
    for (std::size_t w = 0; w < a.size(); ++w) {
        if (a[w] != b[w])
            return false;
    }
    return true;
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

NameCollation::Key NameCollation::key(QByteArrayView text) const
{
    Key k{};
    qsizetype i = 0;
    for (int n = 0; n < kKeyLetters; ++n) {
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
        NameCollation::Key key;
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
    const auto byKey = [](const Entry &x, const Entry &y) {
        for (std::size_t w = 0; w < x.key.size(); ++w) {
            if (x.key[w] != y.key[w])
                return x.key[w] < y.key[w];
        }
        return x.row < y.row;
    };
    // The keys decide most pairs, and a sort by key alone touches no text. A large book is
    // keyed and sorted in slices on several threads (they only read the store, each block
    // looked up on its own) and the slices merged.
    const std::size_t threads =
        n < 65536 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const TextStore &texts = *names.store();
    const auto slice = [&](std::size_t t) {
        return std::pair{n * t / threads, n * (t + 1) / threads};
    };
    const auto keyAndSort = [&](std::size_t t) {
        const auto [lo, hi] = slice(t);
        for (std::size_t r = lo; r < hi; ++r)
            entries[r] = {collation.key(texts.viewFromAnyThread(names.ref(static_cast<int>(r)))),
                          static_cast<std::uint32_t>(r)};
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(lo),
                  entries.begin() + static_cast<std::ptrdiff_t>(hi), byKey);
    };
    std::vector<std::thread> workers;
    try {
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back(keyAndSort, t);
    } catch (...) {
        // Without another thread the rest is done here.
    }
    keyAndSort(0);
    for (std::size_t t = workers.size() + 1; t < threads; ++t)
        keyAndSort(t);
    for (std::thread &w : workers)
        w.join();
    for (std::size_t width = 1; width < threads; width *= 2) {
        for (std::size_t t = 0; t + width < threads; t += 2 * width) {
            const auto at = [&](std::size_t i) {
                return entries.begin() + static_cast<std::ptrdiff_t>(i);
            };
            std::inplace_merge(at(slice(t).first), at(slice(t + width).first),
                               at(slice(std::min(t + 2 * width, threads) - 1).second), byKey);
        }
    }
    // Names alike in their first kKeyLetters letters (often the same person's name, typed
    // twice) now lie side by side, and each such run is put in order by the whole names:
    // its few texts are read once and stay in the cache. A stable sort of a run that is in
    // row order keeps equal names in that order.
    const auto before = [&](const Entry &x, const Entry &y) {
        const QByteArrayView a = names.itemView(static_cast<int>(x.row));
        const QByteArrayView b = names.itemView(static_cast<int>(y.row));
        return a != b && collation.compare(a, b) < 0; // the same bytes: equal at once
    };
    for (std::size_t first = 0; first < n;) {
        std::size_t end = first + 1;
        while (end < n && sameKey(entries[end].key, entries[first].key))
            ++end;
        const auto from = entries.begin() + static_cast<std::ptrdiff_t>(first);
        const auto to = entries.begin() + static_cast<std::ptrdiff_t>(end);
        if (end - first > 32) {
            std::stable_sort(from, to, before);
        } else {
            // Most runs are a few names long: an insertion sort, stable, with no buffer.
            for (auto i = from + 1; i < to; ++i) {
                const Entry moving = *i;
                auto j = i;
                for (; j > from && before(moving, *(j - 1)); --j)
                    *j = *(j - 1);
                *j = moving;
            }
        }
        first = end;
    }
    for (std::size_t k = 0; k < n; ++k)
        order[k] = entries[k].row;
    return order;
}
