// SPDX-License-Identifier: GPL-3.0-or-later
// "Найти повторы…" on large books: the search beside LoadBook of the same book file, and
// the memory it takes at its peak beside the bytes of the book's texts. One record in ten
// is an earlier record's number written a second way ("+7-912-345-67-89" as
// "8 (912) 345-67-89", "8-495-…" as "+7 495 …", a local number without its dashes), most
// under the same name, some under another.
//
// Google Benchmark runs each measurement; the summary goes to stdout at the end.

#include "bench/bookgen.h"
#include "book/bookfile.h"
#include "book/duplicates.h"
#include "book/phonenumber.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::vector<int> kSizes = {100'000, 1'000'000};

struct BookCase
{
    QString file;
    qsizetype textBytes = 0;
    std::size_t groups = 0;
};
QTemporaryDir *g_folder = nullptr;
std::map<int, BookCase> g_books;

/// @p number written the second way.
QByteArray secondWay(const QByteArray &number)
{
    QByteArray d;
    for (const char c : number) {
        if (c >= '0' && c <= '9')
            d += c;
    }
    if (number.startsWith("+7") && d.size() == 11)
        return "8 (" + d.mid(1, 3) + ") " + d.mid(4, 3) + "-" + d.mid(7, 2) + "-" + d.mid(9);
    if (number.startsWith('8') && d.size() == 11)
        return "+7 " + d.mid(1, 3) + " " + d.mid(4);
    return d;
}

/// The generated book of @p records with every tenth record's number an earlier record's
/// written the second way.
QByteArray makeBook(int records)
{
    Book generated;
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("generated.tlx"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bookgen::makeBook(records)) < 0)
            std::exit(2);
        f.close();
        LoadBook(generated, file);
    }
    QByteArray out;
    out.reserve(qsizetype(records) * 64);
    std::uint64_t seed = 29;
    for (int i = 0; i < records; ++i) {
        QByteArray name = generated.names.item(i);
        QByteArray number = generated.numbers.item(i);
        const QByteArray comment = generated.comments.item(i);
        if (i % 10 == 9) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const int earlier = int((seed >> 33) % std::uint64_t(i));
            number = secondWay(generated.numbers.item(earlier));
            // Nine in ten under the same name.
            if ((seed >> 20) % 10 != 0)
                name = generated.names.item(earlier);
        }
        out.append(name).append("\r\n").append(number).append("\r\n").append(comment).append(
            "\r\n");
    }
    return out;
}

const phonenumber::Reader &russian()
{
    static const phonenumber::Reader reader(QStringLiteral("RU"));
    return reader;
}

void benchLoad(benchmark::State &st, int records)
{
    const QString file = g_books.at(records).file;
    for (auto _ : st) {
        st.PauseTiming();
        auto book = std::make_unique<Book>();
        st.ResumeTiming();
        LoadBook(*book, file);
        st.PauseTiming();
        book.reset();
        st.ResumeTiming();
    }
}

void benchFind(benchmark::State &st, int records)
{
    Book book;
    LoadBook(book, g_books.at(records).file);
    std::size_t groups = 0;
    for (auto _ : st) {
        groups = duplicates::find(book, russian()).size();
        benchmark::DoNotOptimize(groups);
    }
    g_books.at(records).groups = groups;
    st.counters["groups"] = double(groups);
}

long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

/// The search's peak memory: in a child of its own, the book loaded, the peak of the
/// resident set put back to what is resident now, the search run, the new peak less that.
void benchFindMemory(benchmark::State &st, int records)
{
    for (auto _ : st) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            st.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            Book book;
            LoadBook(book, g_books.at(records).file);
            long added = -1;
            {
                std::ofstream clear("/proc/self/clear_refs");
                clear << "5";
            }
            // The peak is now what is resident: a kilobyte or so off the resident set read
            // just before, never the megabytes the book took while it was loaded.
            const long rss = statusKb("VmRSS:");
            const long before = statusKb("VmHWM:");
            if (before >= 0 && std::labs(before - rss) < 1024) {
                const std::size_t groups = duplicates::find(book, russian()).size();
                benchmark::DoNotOptimize(groups);
                added = statusKb("VmHWM:") - before;
            }
            const ssize_t put = write(pipeFds[1], &added, sizeof added);
            _exit(put == sizeof added ? 0 : 1);
        }
        close(pipeFds[1]);
        long added = -1;
        const ssize_t got = read(pipeFds[0], &added, sizeof added);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != sizeof added || added < 0) {
            st.SkipWithError("the peak of the resident set could not be reset and read");
            return;
        }
        st.counters["MB"] = double(added) / 1024.0;
        st.counters["per_text_byte"] =
            double(added) * 1024.0 / double(g_books.at(records).textBytes);
    }
}

struct Collector : benchmark::ConsoleReporter
{
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run> &reports) override
    {
        // "FindDuplicates/1000000/min_time:1.000" is kept as "FindDuplicates/1000000".
        for (const Run &r : reports) {
            const std::string name = r.benchmark_name();
            runs[name.substr(0, name.find('/', name.find('/') + 1))] = r;
        }
        ConsoleReporter::ReportRuns(reports);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir folder;
    g_folder = &folder;
    for (const int size : kSizes) {
        const QByteArray bytes = makeBook(size);
        BookCase c;
        c.file = folder.filePath(QStringLiteral("book-%1.tlx").arg(size));
        QFile f(c.file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            return 2;
        c.textBytes = bytes.size() - 6 * qsizetype(size);
        g_books[size] = c;
    }
    for (const int size : kSizes) {
        benchmark::RegisterBenchmark(("LoadBook/" + std::to_string(size)).c_str(), benchLoad, size)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark(("FindDuplicates/" + std::to_string(size)).c_str(), benchFind,
                                     size)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark(("FindMemory/" + std::to_string(size)).c_str(),
                                     benchFindMemory, size)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    Collector collector;
    // Google Benchmark's own lines go to stderr, the summary to stdout.
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\n\"Найти повторы…\": one record in ten an earlier number written a second way; "
                "%u cores, times are means in ms\n",
                std::thread::hardware_concurrency());
    int met = 0, goals = 0;
    for (const int size : kSizes) {
        const std::string n = std::to_string(size);
        const auto load = collector.runs.find("LoadBook/" + n);
        const auto find = collector.runs.find("FindDuplicates/" + n);
        const auto memory = collector.runs.find("FindMemory/" + n);
        if (load == collector.runs.end() || find == collector.runs.end() ||
            memory == collector.runs.end())
            continue;
        const double loadMs = load->second.GetAdjustedRealTime();
        const double findMs = find->second.GetAdjustedRealTime();
        const double mb = memory->second.counters.at("MB");
        const double perByte = memory->second.counters.at("per_text_byte");
        const BookCase &c = g_books.at(size);
        std::printf(
            "%8d records, texts %.1f MB: LoadBook %.1f ms, search %.1f ms (%zu groups) = "
            "%.2f x LoadBook (goal <= 2), peak memory %.1f MB = %.2f x texts (goal <= 0.5)\n",
            size, double(c.textBytes) / 1e6, loadMs, findMs, c.groups, findMs / loadMs, mb,
            perByte);
        if (size == kSizes.back()) {
            goals += 2;
            met += (findMs <= 2 * loadMs) + (perByte <= 0.5);
        }
    }
    std::printf("goals met at 1M: %d of %d\n", met, goals);
    return met == goals ? 0 : 1;
}
