// SPDX-License-Identifier: GPL-3.0-or-later
// The sync against Radicale on loopback at 10,000 cards: the first sync into an empty book,
// and a sync with nothing changed (its requests counted), beside vdirsyncer's first and
// no-change syncs of the same cards when Debian's vdirsyncer is installed. The cards are
// put into Radicale's storage folder before it starts, as a phone's sync would leave them.
//
// The memory of the first sync is measured in a fresh process of this program (run with
// --first-sync-memory): nothing the benchmark did before (Radicale's warm-up fetches every
// card, the timed syncs leave freed memory behind) can raise its peak or lend it memory.
// So is the peak of a client that a server answers without end (--endless-answer-memory):
// a chunked answer with no length, as fast as the client takes it, from a thread of the
// benchmark's own process.

#include "sync/davclient.h"
#include "sync/linkstate.h"
#include "sync/syncfailure.h"
#include "sync/syncrun.h"
#include "tests/sync/testservers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <malloc.h>

using namespace cardsync;

namespace {

const int kCards = qEnvironmentVariableIntValue("TELORIA_SYNC_BENCH_CARDS") > 0
                       ? qEnvironmentVariableIntValue("TELORIA_SYNC_BENCH_CARDS")
                       : 10000;
const QString kUser = QStringLiteral("anna");
// ASCII: vdirsyncer sends the password in Latin-1.
const QString kPassword = QStringLiteral("bench-password");

/// A card as phones write them: a name, two numbers, an e-mail, a note.
QByteArray phoneCard(int i)
{
    const QByteArray n = QByteArray::number(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//phone//EN\r\nUID:card-" + n +
           "\r\nFN:Абонент " + n + "\r\nN:" + n + ";Абонент;;;\r\nTEL;TYPE=CELL:+7 900 " + n +
           "\r\nTEL;TYPE=HOME:8495" + n + "\r\nEMAIL;TYPE=INTERNET:user" + n +
           "@example.org\r\nNOTE:записано с телефона\r\nREV:2024-01-01T00:00:00Z\r\nEND:VCARD\r\n";
}

struct Server
{
    synctest::Radicale radicale{{{kUser, kPassword}}};
    QUrl book;
    qint64 cardBytes = 0;

    Server()
    {
        // The storage Radicale keeps: collection-root/<user>/<book>/ with its properties.
        QDir root(radicale.folder());
        const QString folder = QStringLiteral("collections/collection-root/anna/teloria");
        root.mkpath(folder);
        QFile props(root.filePath(folder + QStringLiteral("/.Radicale.props")));
        if (props.open(QIODevice::WriteOnly))
            props.write(R"({"D:displayname": "Teloria", "tag": "VADDRESSBOOK"})");
        props.close();
        for (int i = 0; i < kCards; ++i) {
            QFile f(root.filePath(folder + QStringLiteral("/card-%1.vcf").arg(i)));
            const QByteArray bytes = phoneCard(i);
            cardBytes += bytes.size();
            if (f.open(QIODevice::WriteOnly))
                f.write(bytes);
        }
        if (const QString failure = radicale.start(); !failure.isEmpty()) {
            std::fprintf(stderr, "Radicale: %s\n", qPrintable(failure));
            std::exit(1);
        }
        book = radicale.root().resolved(QUrl(QStringLiteral("/anna/teloria/")));
        // Radicale reads the folder once, and parses every card into its cache on the first
        // multiget: that is its cost, not the sync's.
        Bounds patient;
        patient.idleMs = 600000;
        patient.answerMs = 600000;
        DavClient client(account(), patient);
        QStringList hrefs;
        for (const Member &m : client.list(book).members)
            hrefs << m.href;
        client.fetch(book, hrefs);
        client.changes(book, {}); // and its sync-token history, once
    }
    Account account() const { return {book, kUser, kPassword, {}}; }
    LinkState link() const
    {
        LinkState s;
        s.url = book;
        s.user = kUser;
        return s;
    }
};

Server &server()
{
    static Server s;
    return s;
}

/// The book file a sync's state is saved for, in a folder of its own that is the state
/// folder too (XDG_STATE_HOME, set for this process and the ones it starts).
const QString &benchBookFile()
{
    static QTemporaryDir dir;
    static const QString book = [] {
        qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
        QFile f(dir.filePath(QStringLiteral("book.tlx")));
        if (!f.open(QIODevice::WriteOnly))
            std::exit(1);
        return f.fileName();
    }();
    return book;
}

/// A field of /proc/self/status in kB (VmRSS, VmHWM), or -1.
long statusKb(const char *field)
{
    long kb = -1;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, field, n) == 0 && line[n] == ':')
                kb = std::strtol(line + n + 1, nullptr, 10);
        }
        std::fclose(f);
    }
    return kb;
}

/// In a fresh process: the growth of the peak resident size over one first sync into an
/// empty book and the save of its state, from the resident size just before it, in bytes;
/// the address book's URL
/// comes in the environment. The network stack is started by one small request first
/// (a PROPFIND of the book, depth 0), and the peak is reset after it where the kernel
/// allows (/proc/self/clear_refs), so that only the sync's own memory counts.
int firstSyncMemory()
{
    const QUrl book(qEnvironmentVariable("TELORIA_SYNC_BENCH_BOOK"));
    LinkState link;
    link.url = book;
    link.user = kUser;
    try {
        {
            DavClient warm({book, kUser, kPassword, {}});
            warm.discover();
        }
        malloc_trim(0);
        if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const long before = statusKb("VmRSS");
        std::size_t records = 0;
        {
            DavClient client({book, kUser, kPassword, {}});
            // Where the peak stands once the cards are in (before the merge) and after the
            // merge (before the uploads), for the breakdown.
            SyncHooks hooks;
            long fetched = -1;
            hooks.progress = [&fetched](int done, int total) {
                if (done == total && total > 0 && fetched < 0)
                    fetched = statusKb("VmHWM");
            };
            hooks.beforeUploads = [&fetched](int) {
                std::printf("peak_fetched %ld\npeak_merged %ld\n", fetched, statusKb("VmHWM"));
            };
            const SyncReport r = synchronize(client, link, {}, hooks);
            records = std::size_t(r.book.size());
            std::printf("records %zu\n", records);
            saveState(benchBookFile(), r.state);
        }
        std::printf("before %ld\npeak %ld\n", before, statusKb("VmHWM"));
    } catch (const SyncFailure &f) {
        std::fprintf(stderr, "%s\n", f.what());
        return 1;
    }
    return 0;
}

/// In a fresh process: one listing of the address book at TELORIA_SYNC_BENCH_ENDLESS, which
/// answers without end; prints the peak resident size in kB once the client gave up, and
/// whether it gave up for the answer's size.
int endlessAnswerMemory()
{
    DavClient client({QUrl(qEnvironmentVariable("TELORIA_SYNC_BENCH_ENDLESS")), {}, {}, {}});
    bool bounded = false;
    try {
        client.list(client.url());
    } catch (const SyncFailure &f) {
        bounded = f.kind() == SyncFailure::Kind::TooLarge;
    }
    std::printf("peak %ld\nbounded %d\n", statusKb("VmHWM"), int(bounded));
    return 0;
}

void EndlessAnswer(benchmark::State &state)
{
    long peak = 0;
    qint64 streamed = 0;
    for (auto _ : state) {
        synctest::EndlessServer endless(qsizetype(8) * 1024 * 1024 * 1024);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TELORIA_SYNC_BENCH_ENDLESS"),
                   endless.root().resolved(QUrl(QStringLiteral("/book/"))).toString());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--endless-answer-memory")});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("the client in a fresh process failed");
            return;
        }
        const QByteArray out = p.readAllStandardOutput();
        if (!out.contains("bounded 1")) {
            state.SkipWithError("the client did not end the answer at its bound");
            return;
        }
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith("peak "))
                peak = std::max(peak, line.mid(5).toLong());
        streamed = std::max<qint64>(streamed, endless.streamed());
    }
    state.counters["peak_rss_MB"] = double(peak) / 1024;
    state.counters["sent_MB"] = double(streamed) / 1e6;
}
BENCHMARK(EndlessAnswer)->Unit(benchmark::kMillisecond)->Iterations(10);

/// The peak growth that firstSyncMemory() finds in a fresh process, in bytes; -1 on failure.
/// @p fetched and @p merged: the peak's growth once the cards were in and once the merge was
/// done, in bytes (-1 when not told).
double measuredFirstSyncMemory(const Server &s, std::size_t &records, double &fetched,
                               double &merged)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TELORIA_SYNC_BENCH_BOOK"), s.book.toString());
    p.setProcessEnvironment(env);
    // TELORIA_SYNC_BENCH_WRAP runs it under a tool, e.g. "valgrind --tool=massif".
    QStringList command =
        qEnvironmentVariable("TELORIA_SYNC_BENCH_WRAP").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command << QCoreApplication::applicationFilePath() << QStringLiteral("--first-sync-memory");
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(command.takeFirst(), command);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "the first sync in a fresh process failed\n");
        return -1;
    }
    long before = -1;
    long peak = -1;
    long peakFetched = -1;
    long peakMerged = -1;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "before")
            before = parts[1].toLong();
        else if (parts[0] == "peak")
            peak = parts[1].toLong();
        else if (parts[0] == "records")
            records = parts[1].toULongLong();
        else if (parts[0] == "peak_fetched")
            peakFetched = parts[1].toLong();
        else if (parts[0] == "peak_merged")
            peakMerged = parts[1].toLong();
    }
    fetched = before < 0 || peakFetched < 0 ? -1 : double(peakFetched - before) * 1024;
    merged = before < 0 || peakMerged < 0 ? -1 : double(peakMerged - before) * 1024;
    return before < 0 || peak < 0 ? -1 : double(peak - before) * 1024;
}

void FirstSync(benchmark::State &state)
{
    Server &s = server();
    std::size_t records = 0;
    for (auto _ : state) {
        try {
            DavClient client(s.account());
            const SyncReport r = synchronize(client, s.link(), {});
            records = std::size_t(r.book.size());
            saveState(benchBookFile(), r.state);
        } catch (const SyncFailure &f) {
            state.SkipWithError(f.what());
            return;
        }
    }
    std::size_t measuredRecords = 0;
    double fetched = -1;
    double merged = -1;
    const double growth = measuredFirstSyncMemory(s, measuredRecords, fetched, merged);
    if (growth < 0 || measuredRecords != records) {
        state.SkipWithError("the first sync in a fresh process failed");
        return;
    }
    state.counters["cards"] = kCards;
    state.counters["records"] = double(records);
    state.counters["card_MB"] = double(s.cardBytes) / 1e6;
    state.counters["rss_growth_x_cards"] = growth / double(s.cardBytes);
    // The same peak as it stood once the cards were in, and once the merge was done.
    state.counters["rss_x_cards_fetched"] = fetched / double(s.cardBytes);
    state.counters["rss_x_cards_merged"] = merged / double(s.cardBytes);
}
BENCHMARK(FirstSync)->Unit(benchmark::kMillisecond)->Iterations(3);

void NoChangeSync(benchmark::State &state)
{
    Server &s = server();
    int requests = 0;
    try {
        DavClient first(s.account());
        const SyncReport base = synchronize(first, s.link(), {});
        const QList<Record> book = base.book.toList(); // as the window gives it
        saveState(benchBookFile(), base.state);
        // As the window does it: the state read from its file, the sync, the state saved.
        for (auto _ : state) {
            const std::optional<LinkState> link = loadState(benchBookFile());
            if (!link) {
                state.SkipWithError("the state did not load");
                return;
            }
            DavClient client(s.account());
            const SyncReport r = synchronize(client, *link, book);
            requests = client.requestsSent();
            saveState(benchBookFile(), r.state);
        }
    } catch (const SyncFailure &f) {
        state.SkipWithError(f.what());
        return;
    }
    state.counters["requests"] = requests;
}
BENCHMARK(NoChangeSync)->Unit(benchmark::kMillisecond)->Iterations(5);

/// vdirsyncer's sync of the same address book into a folder, in seconds; -1 without it.
double vdirsyncer(const QString &folder, bool first)
{
    Server &s = server();
    QDir dir(folder);
    if (first) {
        dir.mkpath(QStringLiteral("local"));
        dir.mkpath(QStringLiteral("status"));
        QFile config(dir.filePath(QStringLiteral("config")));
        if (!config.open(QIODevice::WriteOnly))
            return -1;
        config.write(
            QStringLiteral("[general]\nstatus_path = \"%1/status/\"\n"
                           "[pair book]\na = \"local\"\nb = \"remote\"\ncollections = null\n"
                           "[storage local]\ntype = \"filesystem\"\npath = \"%1/local/\"\n"
                           "fileext = \".vcf\"\n"
                           "[storage remote]\ntype = \"carddav\"\nurl = \"%2\"\n"
                           "username = \"%3\"\npassword = \"%4\"\n")
                .arg(folder, s.book.toString(), kUser, kPassword)
                .toUtf8());
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (first) {
        // Finding the collection is not part of the sync being timed.
        p.start(QStringLiteral("vdirsyncer"),
                {QStringLiteral("-c"), dir.filePath(QStringLiteral("config")),
                 QStringLiteral("discover"), QStringLiteral("book")});
        if (!p.waitForStarted(5000))
            return -1;
        p.waitForFinished(60000);
    }
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("vdirsyncer"),
            {QStringLiteral("-c"), dir.filePath(QStringLiteral("config")), QStringLiteral("sync")});
    if (!p.waitForStarted(5000))
        return -1;
    p.waitForFinished(600000);
    const double seconds = double(clock.elapsed()) / 1000;
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "vdirsyncer: %s\n", p.readAll().constData());
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchBookFile();
    if (argc == 2 && std::strcmp(argv[1], "--first-sync-memory") == 0)
        return firstSyncMemory();
    if (argc == 2 && std::strcmp(argv[1], "--endless-answer-memory") == 0)
        return endlessAnswerMemory();
    benchmark::Initialize(&argc, argv);
    server();
    QTemporaryDir vdir;
    // TELORIA_SYNC_BENCH_NO_VDIRSYNCER=1 leaves vdirsyncer out (a minute and more at 10,000).
    const double vFirst = qEnvironmentVariableIntValue("TELORIA_SYNC_BENCH_NO_VDIRSYNCER")
                              ? -1
                              : vdirsyncer(vdir.path(), true);
    const double vAgain = vFirst >= 0 ? vdirsyncer(vdir.path(), false) : -1;
    std::printf("vdirsyncer at %d cards: first sync %.2f s, no-change sync %.2f s\n", kCards,
                vFirst, vAgain);
    std::printf("goals: first sync <= %.2f s (0.25 x), no-change sync <= %.3f s (0.1 x) and "
                "<= 2 requests, memory <= 2 x the cards' bytes (%.1f MB), an endless answer's "
                "peak <= 400 MB\n",
                0.25 * vFirst, 0.1 * vAgain, double(server().cardBytes) / 1e6);
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
