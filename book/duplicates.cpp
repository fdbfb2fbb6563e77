// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/duplicates.h"

#include "book/text.h"
#include "fileio/failures.h"
#include "fileio/filereplace.h"
#include "fileio/filework.h"
#include "fileio/posixfile.h"
#include "fileio/savetarget.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace duplicates {

namespace {

using phonenumber::Key;

/// A record's key where the search sorts it: twelve bytes, not sixteen.
struct Entry
{
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t row;
    Key key() const { return (Key(high) << 32) | low; }
};

// The entries are spread over buckets by a hash of their keys, so that each bucket is
// sorted on its own, on any thread, and equal keys meet in one bucket.
constexpr int kBucketBits = 10;
constexpr int kBuckets = 1 << kBucketBits;
// The records read between two looks at the cancel and the progress.
constexpr int kPiece = 16384;
// Fewer records than this a thread are not worth its start.
constexpr int kRowsPerThread = 32768;

int bucketOf(Key key)
{
    return int((key * 0x9E3779B97F4A7C15ULL) >> (64 - kBucketBits));
}

/// Runs @p job(part) for every part 0 … parts-1, each on a thread of its own (the last on
/// this one), and rethrows the first failure once all have ended.
template <typename Job> void inParallel(int parts, Job job)
{
    std::exception_ptr failure;
    std::mutex lock;
    auto run = [&](int part) {
        try {
            job(part);
        } catch (...) {
            const std::lock_guard hold(lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(std::size_t(parts));
        for (int part = 0; part + 1 < parts; ++part)
            threads.emplace_back(run, part);
    } catch (...) {
        // No thread to be had: the rest runs here.
        for (int part = int(threads.size()); part + 1 < parts; ++part)
            run(part);
    }
    run(parts - 1);
    for (std::thread &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

/// The word-letter of each byte: its lower-case form with Ё as Е, 0 for a byte between
/// words.
const std::array<unsigned char, 256> &wordLetters()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        const auto &fold = text::foldTable();
        std::array<bool, 256> isLower{};
        for (int b = 0; b < 256; ++b) {
            if (fold[b] != b)
                isLower[fold[b]] = true;
        }
        for (int b = 0; b < 256; ++b) {
            const bool letter = fold[b] != b || isLower[b];
            const bool digit = b >= '0' && b <= '9';
            if (letter || digit)
                t[b] = fold[b];
        }
        const unsigned char yoSmall = static_cast<unsigned char>(text::fromUnicode(u'ё'));
        const unsigned char ieSmall = static_cast<unsigned char>(text::fromUnicode(u'е'));
        t[yoSmall] = ieSmall;
        t[static_cast<unsigned char>(text::fromUnicode(u'Ё'))] = ieSmall;
        return t;
    }();
    return table;
}

/// Where the words of a name lie in it.
struct Word
{
    qsizetype start;
    qsizetype length;
};

void wordsOf(QByteArrayView name, std::vector<Word> &words)
{
    const auto &letters = wordLetters();
    words.clear();
    qsizetype start = -1;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool letter = i < name.size() && letters[static_cast<unsigned char>(name[i])] != 0;
        if (letter && start < 0) {
            start = i;
        } else if (!letter && start >= 0) {
            words.push_back({start, i - start});
            start = -1;
        }
    }
}

bool sameWord(QByteArrayView a, Word x, QByteArrayView b, Word y)
{
    if (x.length != y.length)
        return false;
    const auto &letters = wordLetters();
    for (qsizetype i = 0; i < x.length; ++i) {
        if (letters[static_cast<unsigned char>(a[x.start + i])] !=
            letters[static_cast<unsigned char>(b[y.start + i])])
            return false;
    }
    return true;
}

QByteArrayView textOf(const Book &book, const RecordList &list, int row)
{
    return book.store()->viewFromAnyThread(list.ref(row));
}

/// Tables a thread reuses from bucket to bucket.
struct BucketTables
{
    std::vector<std::uint32_t> slots; // entry + 1 of the first of each key, 0 for none
    std::vector<std::uint32_t> next;  // entry + 1 of the next with the same key, 0 at the end
    std::vector<std::uint32_t> last;  // the last entry of each key so far, for the first
};

/// Groups of the records @p rows (in book order) that share a hashed key: the readings
/// themselves part any that only share the hash.
void splitByReading(const Book &book, const phonenumber::Reader &reader,
                    const std::vector<int> &rows, std::vector<Group> &out)
{
    std::vector<std::pair<QByteArray, int>> readings(rows.size());
    std::transform(rows.begin(), rows.end(), readings.begin(), [&](int row) {
        return std::pair(reader.read(textOf(book, book.numbers, row)).text, row);
    });
    std::stable_sort(readings.begin(), readings.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (std::size_t i = 0; i < readings.size();) {
        std::size_t j = i + 1;
        while (j < readings.size() && readings[j].first == readings[i].first)
            ++j;
        if (j - i >= 2) {
            Group g;
            for (std::size_t k = i; k < j; ++k)
                g.rows.push_back(readings[k].second);
            std::sort(g.rows.begin(), g.rows.end());
            out.push_back(std::move(g));
        }
        i = j;
    }
}

/// The groups of one bucket's entries, which come in book order: each key's entries are
/// chained in a small hash table, in that order.
void groupsOf(const Book &book, const phonenumber::Reader &reader, const Entry *begin,
              const Entry *end, BucketTables &t, std::vector<Group> &out)
{
    const std::size_t n = std::size_t(end - begin);
    if (n < 2)
        return;
    std::size_t size = 16;
    while (size < 2 * n)
        size *= 2;
    t.slots.assign(size, 0);
    t.next.assign(n, 0);
    t.last.resize(n);
    std::vector<std::uint32_t> heads;
    for (std::size_t i = 0; i < n; ++i) {
        const Key key = begin[i].key();
        // The bucket took the hash's high bits; its low bits place the key in the table.
        std::size_t slot = std::size_t(key * 0x9E3779B97F4A7C15ULL) & (size - 1);
        while (t.slots[slot] != 0 && begin[t.slots[slot] - 1].key() != key)
            slot = (slot + 1) & (size - 1);
        if (t.slots[slot] == 0) {
            t.slots[slot] = std::uint32_t(i + 1);
            t.last[i] = std::uint32_t(i);
        } else {
            const std::uint32_t head = t.slots[slot] - 1;
            if (t.last[head] == head)
                heads.push_back(head); // its second record: a group from now on
            t.next[t.last[head]] = std::uint32_t(i + 1);
            t.last[head] = std::uint32_t(i);
        }
    }
    for (const std::uint32_t head : heads) {
        Group g;
        for (std::uint32_t e = head + 1; e != 0; e = t.next[e - 1])
            g.rows.push_back(int(begin[e - 1].row));
        if (phonenumber::isHashedKey(begin[head].key()))
            splitByReading(book, reader, g.rows, out);
        else
            out.push_back(std::move(g));
    }
}

} // namespace

bool shareWord(const std::vector<QByteArrayView> &names)
{
    if (names.empty())
        return false;
    std::vector<Word> first, other;
    wordsOf(names.front(), first);
    std::vector<bool> common(first.size(), true);
    for (std::size_t i = 1; i < names.size(); ++i) {
        wordsOf(names[i], other);
        bool any = false;
        for (std::size_t w = 0; w < first.size(); ++w) {
            if (!common[w])
                continue;
            common[w] = std::any_of(other.begin(), other.end(), [&](Word o) {
                return sameWord(names.front(), first[w], names[i], o);
            });
            any = any || common[w];
        }
        if (!any)
            return false;
    }
    return std::find(common.begin(), common.end(), true) != common.end();
}

std::vector<Group> find(const Book &book, const phonenumber::Reader &reader,
                        const Dismissed &dismissed, FileWork *work)
{
    const int n = book.count();
    if (work)
        work->setTotal(n);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int threads = std::clamp(n / kRowsPerThread, 1, int(std::min(cores, 16u)));
    const auto first = [n, threads](int part) { return int(qint64(n) * part / threads); };

    // Each record's key, and how many keys of each part go to each bucket.
    std::vector<Key> keys(static_cast<std::size_t>(n));
    std::vector<std::array<std::uint32_t, kBuckets>> counts(static_cast<std::size_t>(threads));
    inParallel(threads, [&](int part) {
        auto &count = counts[std::size_t(part)];
        count.fill(0);
        const int end = first(part + 1);
        for (int from = first(part); from < end; from += kPiece) {
            if (work && work->cancelled())
                return;
            const int to = std::min(end, from + kPiece);
            for (int i = from; i < to; ++i) {
                const Key k = reader.key(textOf(book, book.numbers, i));
                keys[std::size_t(i)] = k;
                if (k != 0)
                    ++count[std::size_t(bucketOf(k))];
            }
            if (work)
                work->addDone(to - from);
        }
    });
    if (work)
        work->checkCancelled();

    // Where each part's entries of each bucket begin: the buckets one after the other, and
    // in each the parts in book order, so that a bucket's entries come in book order.
    std::vector<std::array<std::uint32_t, kBuckets>> at(static_cast<std::size_t>(threads));
    std::vector<std::uint32_t> bucketStart(kBuckets + 1);
    std::uint32_t total = 0;
    for (int b = 0; b < kBuckets; ++b) {
        bucketStart[std::size_t(b)] = total;
        for (int part = 0; part < threads; ++part) {
            at[std::size_t(part)][std::size_t(b)] = total;
            total += counts[std::size_t(part)][std::size_t(b)];
        }
    }
    bucketStart[kBuckets] = total;
    std::vector<Entry> entries(total);
    inParallel(threads, [&](int part) {
        auto &next = at[std::size_t(part)];
        const int end = first(part + 1);
        for (int i = first(part); i < end; ++i) {
            const Key k = keys[std::size_t(i)];
            if (k != 0)
                entries[next[std::size_t(bucketOf(k))]++] = {
                    std::uint32_t(k), std::uint32_t(k >> 32), std::uint32_t(i)};
        }
    });
    std::vector<Key>().swap(keys);

    // The groups of each bucket; then the names and the remembered groups of each.
    std::vector<std::vector<Group>> found(static_cast<std::size_t>(threads));
    std::atomic<int> nextBucket = 0;
    inParallel(threads, [&](int part) {
        std::vector<Group> &out = found[std::size_t(part)];
        BucketTables tables;
        std::vector<QByteArrayView> names;
        for (int b = nextBucket++; b < kBuckets; b = nextBucket++) {
            if (work && work->cancelled())
                return;
            const std::size_t begin = out.size();
            groupsOf(book, reader, entries.data() + bucketStart[std::size_t(b)],
                     entries.data() + bucketStart[std::size_t(b) + 1], tables, out);
            for (std::size_t g = begin; g < out.size(); ++g) {
                names.resize(out[g].rows.size());
                std::transform(out[g].rows.begin(), out[g].rows.end(), names.begin(),
                               [&book](int row) { return textOf(book, book.names, row); });
                out[g].differentNames = !shareWord(names);
            }
            if (!dismissed.isEmpty())
                out.erase(std::remove_if(out.begin() + std::ptrdiff_t(begin), out.end(),
                                         [&](const Group &g) {
                                             return dismissed.contains(fingerprint(book, g));
                                         }),
                          out.end());
        }
    });
    if (work)
        work->checkCancelled();
    std::vector<Entry>().swap(entries);

    const std::size_t groups = std::accumulate(
        found.begin(), found.end(), std::size_t(0),
        [](std::size_t n, const std::vector<Group> &part) { return n + part.size(); });
    std::vector<Group> all;
    all.reserve(groups);
    for (auto &part : found) {
        std::move(part.begin(), part.end(), std::back_inserter(all));
        std::vector<Group>().swap(part);
    }
    std::sort(all.begin(), all.end(), [](const Group &a, const Group &b) {
        return a.differentNames != b.differentNames ? b.differentNames : a.rows[0] < b.rows[0];
    });
    return all;
}

Merged merge(const Book &book, const std::vector<int> &rows)
{
    Merged m;
    if (rows.empty())
        return m;
    qsizetype longest = -1;
    bool international = false;
    std::vector<QByteArrayView> comments;
    for (const int row : rows) {
        const QByteArrayView name = book.store()->view(book.names.ref(row));
        if (name.size() > longest) {
            longest = name.size();
            m.name = name.toByteArray();
        }
        const QByteArrayView number = book.store()->view(book.numbers.ref(row));
        if (!international && number.trimmed().startsWith('+')) {
            international = true;
            m.number = number.toByteArray();
        }
        const QByteArrayView comment = book.store()->view(book.comments.ref(row));
        if (!comment.isEmpty() &&
            std::find(comments.begin(), comments.end(), comment) == comments.end())
            comments.push_back(comment);
    }
    if (!international)
        m.number = book.store()->view(book.numbers.ref(rows.front())).toByteArray();
    for (std::size_t i = 0; i < comments.size(); ++i) {
        if (i > 0)
            m.comment += "; ";
        m.comment += comments[i];
    }
    return m;
}

void afterMerge(std::vector<Group> &groups, const std::vector<int> &merged)
{
    if (merged.size() < 2)
        return;
    // Rows after merged[k] (k >= 1) move up by k.
    for (Group &g : groups) {
        for (int &row : g.rows) {
            const auto gone =
                std::lower_bound(merged.begin() + 1, merged.end(), row + 1) - (merged.begin() + 1);
            row -= int(gone);
        }
    }
}

QByteArray fingerprint(const Book &book, const Group &group)
{
    std::vector<QByteArray> records;
    records.reserve(group.rows.size());
    for (const int row : group.rows) {
        QCryptographicHash h(QCryptographicHash::Sha256);
        for (const RecordList *list : {&book.names, &book.numbers, &book.comments}) {
            const QByteArrayView t = textOf(book, *list, row);
            const quint32 size = quint32(t.size());
            h.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
            h.addData(t);
        }
        records.push_back(h.result());
    }
    std::sort(records.begin(), records.end());
    QCryptographicHash all(QCryptographicHash::Sha256);
    for (const QByteArray &r : records)
        all.addData(r);
    return all.result().toHex();
}

namespace {

/// The file that keeps @p bookFile's "Не повторы"; "" when the book file or the user's
/// state folder cannot be found.
QString dismissedPath(const QString &bookFile, bool make)
{
    const QString real = QFileInfo(bookFile).canonicalFilePath();
    if (real.isEmpty())
        return {};
    const QByteArray folder = savetarget::stateFolderPath(make);
    if (folder.isEmpty())
        return {};
    const QString dir = QFile::decodeName(folder) + QStringLiteral("/notduplicates");
    if (make && ::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        throw FileFailure::fromErrno(errno);
    const QByteArray name =
        QCryptographicHash::hash(QFile::encodeName(real), QCryptographicHash::Sha256).toHex();
    return dir + u'/' + QString::fromLatin1(name);
}

} // namespace

Dismissed loadDismissed(const QString &bookFile)
{
    Dismissed dismissed;
    const QString path = dismissedPath(bookFile, false);
    if (path.isEmpty())
        return dismissed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return dismissed;
    // One fingerprint a line, in hexadecimal; anything else is no fingerprint of ours.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(256).trimmed();
        if (line.size() == 64 &&
            std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(uchar(c)); }))
            dismissed.insert(line);
    }
    return dismissed;
}

void saveDismissed(const QString &bookFile, const Dismissed &dismissed)
{
    const QString path = dismissedPath(bookFile, true);
    if (path.isEmpty())
        throw FileFailure::fromErrno(ENOENT);
    QList<QByteArray> lines(dismissed.begin(), dismissed.end());
    std::sort(lines.begin(), lines.end());
    QByteArray content;
    for (const QByteArray &line : lines)
        content += line + '\n';
    replaceFile(path, [&content](int fd) {
        qsizetype at = 0;
        while (at < content.size()) {
            const ssize_t put =
                ::write(fd, content.constData() + at, std::size_t(content.size() - at));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throw FileFailure::fromErrno(errno);
            }
            at += put;
        }
    });
}

} // namespace duplicates
