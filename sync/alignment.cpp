// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/alignment.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace cardsync {

// Pairs the rows of an older list with those of a newer one in two index arrays that mirror each
// other: where oldToNew[i] is j, newToOld[j] is i. commonItems finds equal items in increasing
// order; equalRows builds on it and then matches equal rows that moved. alignByContent and
// alignTels both start from equalRows and differ in how they pair what is left: by a shared name
// or number, or by position within a gap. alignByIdentity pairs by serials alone and reads the
// texts just to set changed. Rows still at -1 at the end were deleted or added.
std::vector<std::pair<int, int>> commonItems(int n, int m,
                                             const std::function<bool(int, int)> &equal)
{
    std::vector<std::pair<int, int>> out;
    // Equal items at both ends come off first, so a small change leaves a small middle: A B C D
    // against A X C D gives pre 1 and suf 2, and N and M are 1.
    int pre = 0;
    while (pre < n && pre < m && equal(pre, pre))
        out.emplace_back(pre, pre), ++pre;
    int suf = 0;
    // The bounds leave out the prefix, so no item is paired from both ends: A A against A gives
    // pre 1 and suf 0.
    while (suf < n - pre && suf < m - pre && equal(n - 1 - suf, m - 1 - suf))
        ++suf;
    const int N = n - pre - suf;
    const int M = m - pre - suf;
    auto eq = [&](int x, int y) { return equal(pre + x, pre + y); };
    // Myers' greedy diff over the middle; past kMaxEdits edits the middle is taken as
    // replaced whole, which keeps time and memory bounded.
    constexpr int kMaxEdits = 2000;
    const int limit = std::min(N + M, kMaxEdits);
    // v[off + k] is the furthest x reached on diagonal k = x - y. Diagonals run from -limit to
    // limit and both neighbours are read, hence the spare slot at each end; the zeros start round
    // 0 at x = 0.
    std::vector<int> v(2 * limit + 3, 0);
    const int off = limit + 1;
    std::vector<std::vector<int>> trace;
    int found = -1;
    for (int d = 0; d <= limit && found < 0; ++d) {
        // After d edits the diagonal has the parity of d, so the neighbours k - 1 and k + 1 still
        // hold the values of round d - 1 while this round writes.
        for (int k = -d; k <= d; k += 2) {
            // Either a step down from k + 1 (a new item added, x stays) or a step right from k - 1
            // (an old item dropped, x grows by one), whichever gets further.
            int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1]
                                                                             : v[off + k - 1] + 1;
            int y = x - k;
            while (x < N && y < M && eq(x, y))
                ++x, ++y;
            v[off + k] = x;
            if (x >= N && y >= M) {
                found = d;
                break;
            }
        }
        // The way back needs each earlier round as it stood, so slots -d to d are copied. This
        // bounds memory: 2000 edits keep about 4 million ints.
        trace.emplace_back(v.begin() + off - d, v.begin() + off + d + 1);
    }
    std::vector<std::pair<int, int>> middle;
    if (found >= 0) {
        // Walks back from the end, one edit a round. For A B C against B C D, found is 2: round 2
        // undoes the added D, round 1 collects (2, 1) and (1, 0) and undoes the dropped A.
        int x = N;
        int y = M;
        for (int d = found; d > 0; --d) {
            const std::vector<int> &prev = trace[d - 1]; // [-(d-1), d-1]
            auto at = [&prev, d](int k) { return prev[k + d - 1]; };
            const int k = x - y;
            // Must be the same choice as in the forward loop, ties included, or the walk leaves
            // the path that was found.
            const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
            const int prevK = down ? k + 1 : k - 1;
            const int prevX = at(prevK);
            const int prevY = prevX - prevK;
            const int startX = down ? prevX : prevX + 1;
            const int startY = down ? prevY + 1 : prevY;
            while (x > startX && y > startY)
                middle.emplace_back(--x, --y);
            x = prevX;
            y = prevY;
        }
        while (x > 0 && y > 0)
            middle.emplace_back(--x, --y);
        std::reverse(middle.begin(), middle.end());
    }
    for (const auto &[x, y] : middle)
        out.emplace_back(pre + x, pre + y);
    for (int i = suf; i > 0; --i)
        out.emplace_back(n - i, m - i);
    return out;
}

namespace {

bool sameAt(const QList<Record> &a, int i, const QList<Record> &b, int j)
{
    return a[i] == b[j];
}
bool sameAt(const RecordTable &a, int i, const QList<Record> &b, int j)
{
    return a.is(i, b[j]);
}
QByteArray keyAt(const QList<Record> &records, int i)
{
    const Record &r = records[i];
    // The zero bytes keep the fields apart: without them "ab" with "c" and "a" with "bc" would
    // give one key. The overload for RecordTable must build the same bytes, as the two are looked
    // up against each other.
    return r.name + '\0' + r.number + '\0' + r.comment;
}
QByteArray keyAt(const RecordTable &records, int i)
{
    return records.name(i).toByteArray() + '\0' + records.number(i).toByteArray() + '\0' +
           records.comment(i).toByteArray();
}
QByteArrayView nameAt(const RecordTable &t, int i)
{
    return t.name(i);
}
QByteArrayView numberAt(const RecordTable &t, int i)
{
    return t.number(i);
}

/// Equal rows in order, then equal rows elsewhere (a sort).
template <typename From> Alignment equalRows(const From &from, const QList<Record> &to)
{
    const int n = int(from.size());
    const int m = int(to.size());
    Alignment a{std::vector<int>(n, -1), std::vector<int>(m, -1), std::vector<bool>(m, false)};
    const auto common = commonItems(n, m, [&](int i, int j) { return sameAt(from, i, to, j); });
    for (const auto &[i, j] : common)
        a.oldToNew[i] = j, a.newToOld[j] = i;
    // Old rows go in by rising index and are taken from the front, so duplicates pair in order,
    // each old row at most once. A moved row keeps changed false, since its texts are equal.
    QHash<QByteArray, QList<int>> unmatched;
    for (int i = 0; i < n; ++i) {
        if (a.oldToNew[i] < 0)
            unmatched[keyAt(from, i)] << i;
    }
    for (int j = 0; j < m; ++j) {
        if (a.newToOld[j] >= 0)
            continue;
        auto it = unmatched.find(keyAt(to, j));
        if (it != unmatched.end() && !it->isEmpty()) {
            const int i = it->takeFirst();
            a.oldToNew[i] = j, a.newToOld[j] = i;
        }
    }
    return a;
}

/// Where each old row would stand among the new rows: as far before the next old row that
/// kept its place as it stood before it.
std::vector<int> placesOf(const Alignment &a, int m)
{
    // With oldToNew 0, -1, -1, 3 the places come out as 0, 1, 2, 3: the two unpaired rows count
    // back from the last row's place. With no row kept, they count back from m.
    const int n = int(a.oldToNew.size());
    std::vector<int> place(std::size_t(n), m);
    int nextOld = n;
    int nextNew = m;
    for (int i = n - 1; i >= 0; --i) {
        if (a.oldToNew[i] >= 0 && a.oldToNew[i] < nextNew) {
            nextOld = i;
            nextNew = a.oldToNew[i];
        }
        place[std::size_t(i)] = std::max(0, nextNew - (nextOld - i));
    }
    return place;
}

} // namespace

// before[i] must be the serial of row i of was, and after[k] the identity of row k of now.
Alignment alignByIdentity(const std::vector<std::uint32_t> &before,
                          const std::vector<RecordId> &after, const RecordTable &was,
                          const QList<Record> &now)
{
    const int n = int(before.size());
    const int m = int(after.size());
    Alignment a{std::vector<int>(n, -1), std::vector<int>(m, -1), std::vector<bool>(m, false)};
    QHash<std::uint32_t, int> rowOf;
    rowOf.reserve(n);
    for (int i = 0; i < n; ++i)
        rowOf.insert(before[std::size_t(i)], i);
    for (int k = 0; k < m; ++k) {
        const int i = rowOf.value(after[std::size_t(k)].serial, -1);
        if (i < 0 || a.oldToNew[i] >= 0)
            continue; // new, or a serial twice (no book gives one): the second is new
        a.oldToNew[i] = k;
        a.newToOld[k] = i;
        a.changed[k] = !was.is(i, now[k]);
    }
    return a;
}

Alignment alignByContent(const RecordTable &was, const QList<Record> &now)
{
    Alignment a = equalRows(was, now);
    const int n = int(was.size());
    const int m = int(now.size());
    const std::vector<int> place = placesOf(a, m);
    // The rows left of the last sync, by name and by number, in order.
    QHash<QByteArray, std::vector<int>> byName;
    QHash<QByteArray, std::vector<int>> byNumber;
    for (int i = 0; i < n; ++i) {
        if (a.oldToNew[i] >= 0)
            continue;
        // Empty names and numbers stay out of the indexes, so two records are not taken for one
        // just because both lack a name.
        if (!nameAt(was, i).isEmpty())
            byName[nameAt(was, i).toByteArray()].push_back(i);
        if (!numberAt(was, i).isEmpty())
            byNumber[numberAt(was, i).toByteArray()].push_back(i);
    }
    // Candidates: (both name and number shared ? 0 : 1, distance, new row, old row); of a
    // long list of one name, only the nearest few places.
    constexpr int kNearest = 16;
    std::vector<std::tuple<int, int, int, int>> pairs;
    auto offer = [&](const std::vector<int> &olds, int k) {
        auto at = std::lower_bound(olds.begin(), olds.end(), k, [&place](int i, int row) {
            return place[std::size_t(i)] < row;
        });
        const auto from =
            olds.begin() + std::max<std::ptrdiff_t>(0, (at - olds.begin()) - kNearest);
        const auto to = olds.begin() + std::min<std::ptrdiff_t>(olds.end() - olds.begin(),
                                                                (at - olds.begin()) + kNearest);
        // Up to 16 old rows on either side of the spot are offered. A row sharing both name and
        // number is offered twice, which does no harm: once it is paired, the second entry is
        // skipped.
        for (auto it = from; it != to; ++it) {
            const int i = *it;
            const bool both = was.name(i) == now[k].name && was.number(i) == now[k].number;
            pairs.emplace_back(both ? 0 : 1, std::abs(place[std::size_t(i)] - k), k, i);
        }
    };
    for (int k = 0; k < m; ++k) {
        if (a.newToOld[k] >= 0)
            continue;
        if (auto it = byName.constFind(now[k].name); it != byName.constEnd())
            offer(*it, k);
        if (auto it = byNumber.constFind(now[k].number); it != byNumber.constEnd())
            offer(*it, k);
    }
    std::sort(pairs.begin(), pairs.end());
    // Greedy, best first: a pair that differs only in its comment beats any that shares just one
    // field, however near. The row numbers in the tuple settle ties, so the result does not depend
    // on hash order.
    for (const auto &[both, distance, k, i] : pairs) {
        if (a.newToOld[k] >= 0 || a.oldToNew[i] >= 0)
            continue;
        a.oldToNew[i] = k;
        a.newToOld[k] = i;
        // Equal rows were paired by equalRows already, so what pairs here differs somewhere.
        a.changed[k] = true;
    }
    return a;
}

Alignment alignTels(const QList<Record> &was, const QList<Record> &now)
{
    Alignment a = equalRows(was, now);
    const int n = int(was.size());
    const int m = int(now.size());
    // Within each gap between rows kept in place, the rest one for one.
    const auto common = commonItems(n, m, [&](int i, int j) { return was[i] == now[j]; });
    // i and j mark the start of the current gap and only move forward; pairGap reads them by
    // reference.
    int i = 0;
    int j = 0;
    auto pairGap = [&](int iEnd, int jEnd) {
        std::vector<int> olds;
        std::vector<int> news;
        for (; i < iEnd; ++i) {
            if (a.oldToNew[i] < 0)
                olds.push_back(i);
        }
        for (; j < jEnd; ++j) {
            if (a.newToOld[j] < 0)
                news.push_back(j);
        }
        // The surplus of the longer side stays at -1. A B C against A X Y C pairs B with X as a
        // change and leaves Y new.
        for (std::size_t p = 0; p < std::min(olds.size(), news.size()); ++p) {
            a.oldToNew[olds[p]] = news[p];
            a.newToOld[news[p]] = olds[p];
            a.changed[news[p]] = true;
        }
    };
    for (const auto &[ci, cj] : common) {
        pairGap(ci, cj);
        i = ci + 1;
        j = cj + 1;
    }
    // The gap after the last kept row, or the whole of both lists when none was kept.
    pairGap(n, m);
    return a;
}

} // namespace cardsync
