// SPDX-License-Identifier: GPL-3.0-or-later
#include "duplicates.h"

#include "failures.h"
#include "filereplace.h"
#include "filework.h"
#include "posixfile.h"
#include "savetarget.h"
#include "text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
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

/// The words of @p name, folded.
std::vector<QByteArray> wordsOf(QByteArrayView name)
{
    const auto &letters = wordLetters();
    std::vector<QByteArray> words;
    QByteArray word;
    for (const char c : name) {
        if (const unsigned char l = letters[static_cast<unsigned char>(c)]) {
            word += char(l);
        } else if (!word.isEmpty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.push_back(word);
    return words;
}

QByteArrayView textOf(const Book &book, const RecordList &list, int row)
{
    return book.store()->viewFromAnyThread(list.ref(row));
}

/// The groups of one bucket's entries, sorted here by key and row.
void groupsOf(const Book &book, const phonenumber::Reader &reader, Entry *begin, Entry *end,
              std::vector<Group> &out)
{
    std::sort(begin, end, [](const Entry &a, const Entry &b) {
        return a.high != b.high ? a.high < b.high : a.low != b.low ? a.low < b.low : a.row < b.row;
    });
    for (Entry *run = begin; run != end;) {
        Entry *runEnd = run + 1;
        while (runEnd != end && runEnd->key() == run->key())
            ++runEnd;
        if (runEnd - run >= 2) {
            if (phonenumber::isHashedKey(run->key())) {
                // A long reading's key is a hash of it: the readings themselves part any
                // that only share the hash.
                std::vector<std::pair<QByteArray, int>> readings;
                for (Entry *e = run; e != runEnd; ++e)
                    readings.emplace_back(
                        reader.read(textOf(book, book.numbers, int(e->row))).text, int(e->row));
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
                        out.push_back(std::move(g));
                    }
                    i = j;
                }
            } else {
                Group g;
                g.rows.reserve(std::size_t(runEnd - run));
                for (Entry *e = run; e != runEnd; ++e)
                    g.rows.push_back(int(e->row));
                out.push_back(std::move(g));
            }
        }
        run = runEnd;
    }
}

} // namespace

bool shareWord(const std::vector<QByteArrayView> &names)
{
    if (names.empty())
        return false;
    std::vector<QByteArray> common = wordsOf(names.front());
    for (std::size_t i = 1; i < names.size() && !common.empty(); ++i) {
        const std::vector<QByteArray> words = wordsOf(names[i]);
        std::erase_if(common, [&words](const QByteArray &w) {
            return std::find(words.begin(), words.end(), w) == words.end();
        });
    }
    return !common.empty();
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
                entries[next[std::size_t(bucketOf(k))]++] = {std::uint32_t(k), std::uint32_t(k >> 32),
                                                             std::uint32_t(i)};
        }
    });
    std::vector<Key>().swap(keys);

    // The groups of each bucket; then the names and the remembered groups of each.
    std::vector<std::vector<Group>> found(static_cast<std::size_t>(threads));
    std::atomic<int> nextBucket = 0;
    inParallel(threads, [&](int part) {
        std::vector<Group> &out = found[std::size_t(part)];
        for (int b = nextBucket++; b < kBuckets; b = nextBucket++) {
            if (work && work->cancelled())
                return;
            const std::size_t begin = out.size();
            groupsOf(book, reader, entries.data() + bucketStart[std::size_t(b)],
                     entries.data() + bucketStart[std::size_t(b) + 1], out);
            for (std::size_t g = begin; g < out.size(); ++g) {
                std::vector<QByteArrayView> names;
                names.reserve(out[g].rows.size());
                for (const int row : out[g].rows)
                    names.push_back(textOf(book, book.names, row));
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

    std::size_t groups = 0;
    for (const auto &part : found)
        groups += part.size();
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
        if (!comment.isEmpty() && std::find(comments.begin(), comments.end(), comment) == comments.end())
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
            const auto gone = std::lower_bound(merged.begin() + 1, merged.end(), row + 1) -
                              (merged.begin() + 1);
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
            const ssize_t put = ::write(fd, content.constData() + at, std::size_t(content.size() - at));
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
