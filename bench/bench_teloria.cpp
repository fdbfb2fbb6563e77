// SPDX-License-Identifier: GPL-3.0-or-later
// Teloria's speed and memory on large books, each figure beside the machine's own
// baseline for the same data: reading a book file against reading its bytes, saving it
// against writing its bytes, every record command against the 20 ms a user would still
// call instant, with the main window's three lists attached and painted.
//
// Google Benchmark runs each measurement; its own lines go to stderr while it works, and
// the summary table goes to stdout at the end.

#include "bench/bookgen.h"
#include "book/bookfile.h"
#include "book/text.h"
#include "commands/mainstate.h"
#include "fileio/fileread.h"
#include "forms/recordlistview.h"
#include "forms/un_teloria.h"
#include "forms/widgets.h"
#include "vcard/card.h"
#include "vcard/file.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Ascending order matters: back() is taken as the largest size, makeBooks cuts each book as a
// longer prefix than the last, and the growth figures divide each entry by the one before it.
const std::vector<int> kSizes = {10'000, 100'000, 1'000'000};

double seconds(Clock::time_point from)
{
    // The steady clock never steps back, so a change of the system time during a run cannot give a
    // negative or inflated figure.
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// ---------------------------------------------------------------------------------------
// The books

struct BookCase
{
    // Also the row count that bookIsWhole expects, so it has to match the number of records in the
    // file.
    int records = 0;
    QString file;
    // The same bytes as the file, kept in memory as the source for baseline W, the data for
    // baseline S and the expected result of benchSave.
    QByteArray bytes;
};

// Points at the QTemporaryDir that lives in main. It is null until main sets it, so makeBooks,
// makeCards and inFolder may run only after that.
QTemporaryDir *g_folder = nullptr;
std::map<int, BookCase> g_books;

QString inFolder(const char *name)
{
    return g_folder->filePath(QLatin1String(name));
}

void writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // QFile buffers its writes, so the flush is part of the check: a full disk may show only
    // there, and the benchmarks would then measure a short file. A failure ends the program with
    // code 2.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

void makeBooks()
{
    // Only the largest book is generated; the smaller ones are its beginnings, so the sizes hold
    // the same kind of data and their times can be compared.
    const QByteArray all = bookgen::makeBook(kSizes.back());
    qsizetype offset = 0;
    int done = 0;
    // The first n records of the largest book are the book of n records.
    for (int size : kSizes) {
        // A record takes three lines, and offset carries on from the previous size. For 10,000
        // records the loop passes 30,000 line ends; for 100,000 it passes only the 270,000 that
        // follow. Offset then stands just after the last LF, so the cut falls between two records.
        for (int lines = 0; lines < 3 * (size - done); ++lines)
            offset = all.indexOf('\n', offset) + 1;
        done = size;
        BookCase c;
        c.records = size;
        c.file = g_folder->filePath(QStringLiteral("book-%1.tlx").arg(size));
        c.bytes = all.left(offset);
        writeWhole(c.file, c.bytes);
        g_books[size] = c;
    }
}

/// The book's records as a vCard 3.0 file, one card a record (the generated names hardly
/// ever repeat), written from the book loaded from its file.
struct CardsCase
{
    // Read back by the RV baseline and by the import benchmarks.
    QString file;
    QByteArray bytes;
    // The CRs counted when the file was made, which baseline RV must find again when it reads the
    // file.
    std::size_t lineEnds = 0;
    qsizetype textBytes = 0; // the bytes of the records' texts in the book
};
std::map<int, CardsCase> g_cards;

std::size_t countCRs(const char *begin, const char *end);

void makeCards()
{
    // Needs the files of makeBooks. Each book is loaded afresh and dropped at the end of its
    // round, so only one is in memory here at a time.
    for (int size : kSizes) {
        Book book;
        LoadBook(book, g_books.at(size).file);
        CardsCase c;
        c.file = g_folder->filePath(QStringLiteral("cards-%1.vcf").arg(size));
        // The version has to be the one benchExport asks for, since its output is compared with
        // these bytes.
        c.bytes = vcard::toBytes(book, vcard::Version::V30);
        c.lineEnds = countCRs(c.bytes.constData(), c.bytes.constData() + c.bytes.size());
        // Three lines a record, each ending in CR LF, make 6 bytes: a book of 10,000 records has
        // 60,000 bytes of line ends to take off.
        c.textBytes = g_books.at(size).bytes.size() - 6 * qsizetype(size); // less the CR LFs
        writeWhole(c.file, c.bytes);
        g_cards[size] = c;
    }
}

// ---------------------------------------------------------------------------------------
// The window

/// Runs what the event loop has pending: posted events, the views' deferred layouts (zero
/// timers) and the repaints they ask for.
void settle()
{
    // One pass is not enough: a posted event can start a zero timer, the timer's layout can ask
    // for a repaint, and each of these may be ready only in the next pass. AllEvents without a
    // wait flag returns when nothing is pending, so an idle window costs little.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

/// Counts the paints of the three lists' viewports.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(TForm1 &w)
    {
        // The lists are found by object name, so these names have to match those the window gives
        // its children. The counter keeps plain pointers to them and must be destroyed before the
        // window.
        for (const char *name : {"ListBox1", "ListBox2", "ListBox3"}) {
            auto *v = w.findChild<forms::RecordListView *>(QLatin1String(name));
            views.push_back(v);
            // Paint events of a scrolling view go to its viewport, not to the view itself, so the
            // filter has to sit there.
            v->viewport()->installEventFilter(this);
        }
        // painted[i] belongs to views[i]; the two vectors must keep the same length and order.
        painted.assign(views.size(), 0);
    }
    void reset() { std::fill(painted.begin(), painted.end(), 0); }
    bool allPainted() const
    {
        return std::all_of(painted.begin(), painted.end(), [](int n) { return n > 0; });
    }
    /// Runs the event loop until each list has painted; false when one never does.
    bool settleUntilPainted()
    {
        // The limit of 50 rounds ends the wait for a list that never repaints, for example one
        // whose contents did not change. When all three have already painted, the loop does not
        // run at all, which is why callers reset the counts before the step they measure.
        for (int round = 0; round < 50 && !allPainted(); ++round)
            settle();
        return allPainted();
    }
    std::vector<forms::RecordListView *> views;
    std::vector<int> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The count rises when the event arrives, just before the viewport handles it. The
        // painting itself still ends inside the settle call that delivered the event, so it falls
        // within the measured time.
        if (event->type() == QEvent::Paint) {
            for (std::size_t i = 0; i < views.size(); ++i) {
                if (views[i]->viewport() == watched)
                    ++painted[i];
            }
        }
        // False passes the event on; returning true would swallow it and the lists would never
        // draw.
        return false;
    }
};

/// A shown main window holding one of the books.
struct Session
{
    int records = 0;
    // Declared before paints, so it is destroyed after it: members go in reverse order, and the
    // counter points into this window's lists.
    std::unique_ptr<TForm1> window;
    std::unique_ptr<PaintCounter> paints;
    MainState &state() { return window->state(); }
    Book &book() { return window->state().book; }
};

// One window shared by successive benchmarks of the same size, so the book is not loaded anew for
// each. They therefore have to leave the book as they found it, usually by undoing their command.
std::unique_ptr<Session> g_session;

Session &session(int records)
{
    // The reference returned stays good until a call with another size, or until benchShow or
    // measureMemory drops the session.
    if (!g_session || g_session->records != records) {
        // The old window and book go before the new ones are built, so two large books are never
        // held by sessions at once.
        g_session.reset();
        auto s = std::make_unique<Session>();
        s->records = records;
        s->window = std::make_unique<TForm1>();
        s->paints = std::make_unique<PaintCounter>(*s->window);
        s->window->show();
        settle();
        // Loaded after the window is shown and settled, so the book fills while the lists are
        // attached and visible, and the second settle leaves no layout or paint for the first
        // benchmark to pay for.
        LoadBook(s->book(), g_books.at(records).file);
        settle();
        g_session = std::move(s);
    }
    return *g_session;
}

/// True while the session's book holds as many records as its file.
bool bookIsWhole(Session &s)
{
    // The three lists are counted separately, because a command that added to or removed from only
    // one of them would leave the rows out of step.
    return s.book().count() == s.records && s.book().numbers.count() == s.records &&
           s.book().comments.count() == s.records;
}

// ---------------------------------------------------------------------------------------
// Measurements. Each runs its timed region by hand (UseManualTime), so the set-up before
// and the tidying after each step stay outside it.

template <typename Setup, typename Step, typename Teardown>
void timed(benchmark::State &st, Setup setup, Step step, Teardown teardown)
{
    // The worst time belongs to this call alone. The library may call a benchmark several times to
    // find its iteration count, and the counter reported is that of the run it keeps.
    double worst = 0;
    for (auto _ : st) {
        setup();
        const auto t0 = Clock::now();
        step();
        const double t = seconds(t0);
        // Manual timing: the library knows only the time handed over here, so setup and teardown
        // cost nothing in the result, however long they take.
        st.SetIterationTime(t);
        worst = std::max(worst, t);
        teardown();
    }
    // The reporter looks this counter up by name and stores it as Result::worstMs.
    st.counters["worst_ms"] = worst * 1e3;
}

// Passed to timed or timedCommand where a measurement needs no setup or no teardown.
void nothing() {}

/// As timed, for a command whose outcome shows in the lists: the step ends only once all
/// three lists have painted it.
template <typename Setup, typename Step, typename Teardown>
void timedCommand(benchmark::State &st, Session &s, Setup setup, Step step, Teardown teardown)
{
    // Stays false once one iteration has failed to paint, so a late success cannot hide an earlier
    // miss.
    bool painted = true;
    timed(
        st,
        [&] {
            // The order counts: the setup's own repaints are run off by settle and then wiped by
            // reset. Otherwise they would satisfy settleUntilPainted at once, and the step would
            // end before its own result was on screen.
            setup();
            settle();
            s.paints->reset();
        },
        [&] {
            step();
            // The call stands left of && so that it runs even after an earlier iteration failed;
            // the other way round it would be skipped and the time would come out too short.
            painted = s.paints->settleUntilPainted() && painted;
        },
        teardown);
    if (!painted)
        st.SkipWithError("a list did not repaint after the command");
}

/// The CRs in [begin, end), counted in byte-sized runs that the compiler widens into
/// vector compares: as fast as the machine counts bytes.
std::size_t countCRs(const char *begin, const char *end)
{
    std::size_t count = 0;
    const char *p = begin;
    for (; end - p >= 255; p += 255) {
        // A run of 255 bytes holds at most 255 CRs, which is the largest value an unsigned char
        // takes, so the count cannot wrap. 600 bytes are counted as two runs of 255 and a tail of
        // 90.
        unsigned char run = 0;
        for (int i = 0; i < 255; ++i)
            run += p[i] == '\r' ? 1 : 0;
        count += run;
    }
    for (; p < end; ++p)
        count += *p == '\r' ? 1 : 0;
    return count;
}

/// Baseline R: the file read whole into a new buffer, its CRs counted. With @p hugePages
/// the buffer asks for 2 MB pages, as LoadBook's does.
void readFile(benchmark::State &st, const QString &file, std::size_t lineEnds, bool hugePages)
{
    const QByteArray path = QFile::encodeName(file);
    // Emptied in the setup, so freeing the previous buffer is not timed while allocating the new
    // one is.
    std::unique_ptr<char[]> buffer;
    std::size_t crs = 0;
    timed(
        st, [&] { buffer.reset(); },
        [&] {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            struct stat sb;
            ::fstat(fd, &sb);
            const auto size = static_cast<std::size_t>(sb.st_size);
            // new char[] leaves the memory unset, so its pages are first touched by the read
            // itself and that cost is part of the baseline.
            buffer.reset(new char[size]);
            if (hugePages) {
                // Only whole 2 MB pages inside the buffer can be advised, so the start is rounded
                // up and the end down. A buffer from 3 MB to 9 MB gives from = 4 MB and to = 8 MB:
                // 4 MB advised, starting 1 MB into the buffer. When no whole page fits, to is not
                // above from and the call is left out.
                constexpr quintptr kHuge = quintptr(2) << 20;
                const auto start = reinterpret_cast<quintptr>(buffer.get());
                const quintptr from = (start + kHuge - 1) & ~(kHuge - 1);
                const quintptr to = (start + size) & ~(kHuge - 1);
                if (to > from)
                    ::madvise(buffer.get() + (from - start), to - from, MADV_HUGEPAGE);
            }
            std::size_t used = 0;
            // read may deliver less than was asked, so it is repeated until the size from fstat is
            // reached; end of file or an error stops it.
            while (used < size) {
                const ssize_t got = ::read(fd, buffer.get() + used, size - used);
                if (got <= 0)
                    break;
                used += static_cast<std::size_t>(got);
            }
            ::close(fd);
            // Only the bytes really read are counted, so a read that stopped early comes out as a
            // wrong number of CRs in the check after the runs.
            crs = countCRs(buffer.get(), buffer.get() + used);
            // Keeps the compiler from dropping the count as unused work.
            benchmark::DoNotOptimize(crs);
        },
        nothing);
    if (crs != lineEnds)
        st.SkipWithError("the file does not hold the lines it was written with");
}

void benchRead(benchmark::State &st, int records, bool hugePages)
{
    // Three lines a record: a book of 10,000 records must show 30,000 CRs.
    readFile(st, g_books.at(records).file, static_cast<std::size_t>(3 * records), hugePages);
}

/// Baseline S: the CRs of the book's bytes counted where they already lie in memory. No
/// reading and no new memory: what a pass over the book costs the machine at this size,
/// in the caches or not.
void benchScan(benchmark::State &st, int records)
{
    const BookCase &c = g_books.at(records);
    std::size_t crs = 0;
    timed(
        st, nothing,
        [&] {
            crs = countCRs(c.bytes.constData(), c.bytes.constData() + c.bytes.size());
            benchmark::DoNotOptimize(crs);
        },
        nothing);
    // The same expected count as for the files, checked after the timing.
    if (crs != static_cast<std::size_t>(3 * records))
        st.SkipWithError("the book does not hold three lines a record");
}

void benchReadPlain(benchmark::State &st, int records)
{
    // registerAll takes plain functions of the state and the size, so each setting of hugePages
    // needs a function of its own.
    benchRead(st, records, false);
}

void benchReadHuge(benchmark::State &st, int records)
{
    benchRead(st, records, true);
}

void writeFile(benchmark::State &st, const QByteArray &bytes)
{
    // The target is replaced by renaming a finished temporary file, so the baseline pays for the
    // same kind of steps as a save that never leaves a half-written file behind. Both names are
    // encoded before the timing starts.
    const QByteArray temp = QFile::encodeName(inFolder("baseline.tmp"));
    const QByteArray target = QFile::encodeName(inFolder("baseline.tlx"));
    bool ok = true;
    timed(
        st, nothing,
        [&] {
            const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // Opening with O_TRUNC empties the file of the previous iteration. The steps after
            // this one stand left of &&, so the descriptor is still closed when the write or the
            // sync has failed.
            ok = fd >= 0 && ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
            ok = ::fsync(fd) == 0 && ok;
            ok = ::close(fd) == 0 && ok;
            ok = ::rename(temp.constData(), target.constData()) == 0 && ok;
        },
        nothing);
    if (!ok)
        st.SkipWithError("writing the baseline file failed");
}

void benchWrite(benchmark::State &st, int records)
{
    writeFile(st, g_books.at(records).bytes);
}

/// Baseline RV: the vCard file read whole, its CRs counted.
void benchReadCards(benchmark::State &st, int records)
{
    const CardsCase &c = g_cards.at(records);
    readFile(st, c.file, c.lineEnds, false);
}

/// Baseline WV: the vCard file's bytes written, synced and renamed.
void benchWriteCards(benchmark::State &st, int records)
{
    writeFile(st, g_cards.at(records).bytes);
}

/// Import from vCard into an empty book of a shown window, until the lists have painted.
void benchImport(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QString file = g_cards.at(records).file;
    qsizetype imported = 0;
    // The book is emptied in the setup, so the time covers reading the cards and filling the lists
    // but not letting the old records go.
    timedCommand(
        st, s, [&] { s.state().newBook(); },
        [&] { imported = s.state().importVCard(file).records; }, nothing);
    // Both counts are needed: the first is what the import reports, the second what the three
    // lists really hold.
    if (imported != records || !bookIsWhole(s))
        st.SkipWithError("the import did not give one record a card");
}

/// Export to vCard 3.0 of the loaded book, written through the atomic replace.
void benchExport(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QString file = inFolder("exported.vcf");
    // An export need not change the lists, so waiting for their repaint could fail; plain timed is
    // used, and settle inside the step covers whatever the command posted.
    timed(
        st, nothing,
        [&] {
            s.state().exportVCard(file, vcard::Version::V30);
            settle();
        },
        nothing);
    // Compares byte for byte with the cards written by makeCards. When benchImport has run just
    // before at this size, the session holds the imported records, so the comparison then covers
    // the whole way from cards to book and back.
    QFile exported(file);
    if (!exported.open(QIODevice::ReadOnly) || exported.readAll() != g_cards.at(records).bytes)
        st.SkipWithError("the exported file differs from the cards the book was made into");
}

/// The card model on the card file's bytes: parsed into cards that keep every line, and
/// written back unchanged into new memory.
void benchCardModel(benchmark::State &st, int records)
{
    const CardsCase &c = g_cards.at(records);
    QByteArray back;
    int cards = 0;
    // The result of the last round is released in the setup. The model is local to the step, so
    // its destruction is timed along with parsing and writing.
    timed(
        st, [&] { back = QByteArray(); },
        [&] {
            const vcard::CardFile model(c.bytes);
            cards = model.count();
            back = model.toBytes();
        },
        nothing);
    if (cards != records || back != c.bytes)
        st.SkipWithError("the card model did not write the file back as it was");
}

void benchLoad(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QString file = g_books.at(records).file;
    // LoadBook is called on the book directly and not through the state's load command; the lists
    // follow because they are attached to the book.
    timedCommand(
        st, s, [&] { s.state().newBook(); }, [&] { LoadBook(s.book(), file); }, nothing);
    if (!bookIsWhole(s))
        st.SkipWithError("the loaded book has the wrong number of records");
}

void benchSave(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QString file = inFolder("saved.tlx");
    timed(
        st, nothing,
        [&] {
            SaveBook(s.book(), file);
            settle();
        },
        nothing);
    // The saved file must equal the original byte for byte, which also shows that the benchmarks
    // before this one gave the book back unchanged.
    QFile saved(file);
    if (!saved.open(QIODevice::ReadOnly) || saved.readAll() != g_books.at(records).bytes)
        st.SkipWithError("the saved book differs from the file it was loaded from");
}

void benchIndexOf(benchmark::State &st, int records)
{
    Session &s = session(records);
    // A name the book does not hold is the worst case for a search that stops at its first match.
    const QByteArray absent = bookgen::absentName();
    int found = 0;
    timed(
        st, nothing,
        [&] {
            found = s.book().names.indexOf(absent);
            benchmark::DoNotOptimize(found);
            settle();
        },
        nothing);
    if (found != -1)
        st.SkipWithError("the absent name was found");
}

void benchSelectString(benchmark::State &st, int records)
{
    Session &s = session(records);
    // The first byte of the absent name. The check at the end relies on no name in the book
    // beginning with it.
    const QByteArray prefix = bookgen::absentName().left(1);
    // Starting in the middle makes the search go to the end and on from the top, and gives a
    // selection whose staying put can be checked.
    s.book().AlignLists(records / 2);
    settle();
    int found = 0;
    timed(
        st, nothing,
        [&] {
            found = s.book().names.selectString(s.book().names.itemIndex(), prefix);
            settle();
        },
        nothing);
    if (found != -1 || s.book().names.itemIndex() != records / 2)
        st.SkipWithError("select-string found a row, or moved the selection");
}

/// No selection, the lists at the top, nothing pending.
void unselectAtTop(Session &s)
{
    // AlignLists also selects the row it goes to, so the selections are cleared after it; in the
    // other order row 0 would be left selected.
    s.book().AlignLists(0);
    s.book().names.setItemIndex(-1);
    s.book().numbers.setItemIndex(-1);
    s.book().comments.setItemIndex(-1);
    settle();
}

void benchAdd(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QByteArray name = bookgen::absentName();
    bool ok = true;
    timedCommand(
        st, s,
        [&] {
            // Without a selected row addOrChange appends a record. The entry fields are filled
            // again before every iteration, so no iteration depends on what the command or its
            // undo left in them.
            unselectAtTop(s);
            s.state().setEntryText(MainState::Field::Name, name);
            s.state().setEntryText(MainState::Field::Number, "+7-900-000-00-00");
            s.state().setEntryText(MainState::Field::Comment, text::encode(u"новый"));
        },
        [&] { s.state().addOrChange(); },
        [&] {
            // Rows count from 0, so the new record's index equals the old count: with 10,000
            // records it is row 10,000 and the count becomes 10,001.
            ok = ok && s.book().count() == records + 1 && s.book().RecordIndex == records &&
                 s.book().names.itemIndex() == records;
            // Takes the record out again, so each iteration adds to a book of the same size.
            s.state().undo();
        });
    // The last undo has no setup after it to run its repaints, so they are run off here and do not
    // spill into the next benchmark.
    settle();
    if (!ok || !bookIsWhole(s))
        st.SkipWithError("Add did not append and select the new record");
}

void benchDelete(benchmark::State &st, int records)
{
    Session &s = session(records);
    QByteArray name, number, comment;
    bool ok = true;
    timedCommand(
        st, s,
        [&] {
            // Selects the row and then picks it, the pair of steps that runCommand and
            // benchHistoryMemory also take before a command on an existing record.
            s.book().AlignLists(0);
            s.state().pick(s.book().names);
            name = s.book().names.item(0);
            number = s.book().numbers.item(0);
            comment = s.book().comments.item(0);
        },
        [&] { s.state().deleteRecord(); },
        [&] {
            // Checked before the undo, while the record is still out of the book.
            ok = ok && s.book().count() == records - 1;
            s.state().undo();
        });
    settle();
    if (!ok || !bookIsWhole(s))
        st.SkipWithError("Delete did not remove row 0");
}

void benchInsert(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QByteArray name = bookgen::absentName();
    // The selection stands in the middle, so the check can tell that inserting above it moved it
    // along: row 5,000 of 10,000 has to become row 5,001.
    s.book().AlignLists(records / 2);
    settle();
    bool ok = true;
    timedCommand(
        st, s, nothing,
        [&] {
            // Works on the book itself and bypasses the state's commands, so the teardown removes
            // the row directly instead of calling undo.
            s.book().insertRecord(
                0, s.book().storeTexts(name, "+7-900-000-00-00", text::encode(u"новый")));
        },
        [&] {
            ok = ok && s.book().count() == records + 1 &&
                 s.book().names.itemIndex() == records / 2 + 1;
            // Also brings the selection back to the middle row, which the next iteration's check
            // counts on because this benchmark has no setup.
            s.book().removeRecord(0);
            settle();
        });
    if (!ok || !bookIsWhole(s))
        st.SkipWithError("Insert did not put the record before row 0");
}

void benchNew(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QString file = g_books.at(records).file;
    bool ok = true;
    timedCommand(
        st, s, nothing, [&] { s.state().newBook(); },
        [&] {
            ok = ok && s.book().count() == 0;
            // The undo refills the book, so every iteration empties a full one; settle then runs
            // off the repaint outside the timing.
            s.state().undo();
            settle();
        });
    if (!ok || !bookIsWhole(s))
        st.SkipWithError("New did not empty the book");
}

void benchSearchMiss(benchmark::State &st, int records)
{
    Session &s = session(records);
    const QByteArray prefix = bookgen::absentName().left(1);
    bool ok = true;
    // A search without a match clears the selection, so the middle row is selected again before
    // each step.
    timedCommand(
        st, s, [&] { s.book().AlignLists(records / 2); },
        [&] { s.state().search(MainState::SearchedList::Names, prefix); },
        [&] { ok = ok && s.book().RecordIndex == -1 && s.book().names.itemIndex() == -1; });
    if (!ok)
        st.SkipWithError("the search found a row");
}

void benchSearchFar(benchmark::State &st, int records)
{
    Session &s = session(records);
    // A name near the end that no earlier row begins with: the search from row 0 walks
    // almost the whole book and then scrolls all three lists there.
    int target = records - 1;
    QByteArray prefix;
    // Walks up from the last row until a name is found that is its own first match. A name that
    // repeats, or that begins an earlier one, is passed over, because the search would stop at
    // that earlier row.
    for (; target > 0; --target) {
        prefix = s.book().names.item(target);
        if (s.book().names.findPrefix(0, prefix) == target)
            break;
    }
    // A target in the first half would not make the search long enough, so it counts as a failure.
    bool ok = target > records / 2;
    timedCommand(
        st, s, [&] { s.book().AlignLists(0); },
        [&] { s.state().search(MainState::SearchedList::Names, prefix); },
        [&] {
            ok = ok && s.book().RecordIndex == target && s.book().numbers.itemIndex() == target;
        });
    st.counters["row"] = target;
    if (!ok)
        st.SkipWithError("the search did not land on the far row");
}

void benchScroll(benchmark::State &st, int records)
{
    Session &s = session(records);
    bool ok = true;
    // Follows the same pattern as timedCommand: run off the setup's paints, reset the counts, then
    // wait for the step's own.
    timed(
        st,
        [&] {
            s.book().AlignLists(0);
            settle();
            s.paints->reset();
        },
        [&] {
            s.book().AlignLists(records - 1);
            ok = s.paints->settleUntilPainted() && ok;
        },
        [&] {
            for (auto *v : s.paints->views) {
                // Integer division, so a row that shows only in part is not counted. With a
                // viewport 260 high, 20 rows fit and the first visible one of 10,000 must be row
                // 9,980.
                const int perPage = v->viewport()->height() / 13;
                ok = ok && v->firstVisibleRow() == records - perPage;
            }
        });
    if (!ok)
        st.SkipWithError("the lists did not end with the last row at the bottom");
}

void benchShow(benchmark::State &st, int records)
{
    const QString file = g_books.at(records).file;
    // The shared window goes first, so that this benchmark has one book and one window at a time.
    // The next benchmark that needs a session builds it again.
    g_session.reset();
    std::unique_ptr<TForm1> w;
    std::unique_ptr<PaintCounter> paints;
    bool ok = true;
    timed(
        st,
        [&] {
            // The book is loaded while the window is still hidden, so the step holds only showing
            // and first painting. A new counter starts at zero and needs no reset.
            w = std::make_unique<TForm1>();
            paints = std::make_unique<PaintCounter>(*w);
            LoadBook(w->state().book, file);
            settle();
        },
        [&] {
            w->show();
            ok = paints->settleUntilPainted() && ok;
        },
        [&] {
            // The counter goes before the window whose lists it points to; settle then clears what
            // the closing window left pending.
            paints.reset();
            w.reset();
            settle();
        });
    if (!ok)
        st.SkipWithError("a list never painted");
}

// ---------------------------------------------------------------------------------------
// Undo, redo and the sort

/// The commands whose undo and redo are timed.
enum class Undone
{
    Add,
    Change,
    Delete,
    New,
    Load,
    Import
};

/// Runs @p command on the session's book the way the window does.
void runCommand(Session &s, Undone command)
{
    MainState &state = s.state();
    // Each case must leave something for the state to undo, since benchUndoStep calls undo
    // straight after it.
    switch (command) {
    case Undone::Add:
        unselectAtTop(s);
        state.setEntryText(MainState::Field::Name, bookgen::absentName());
        state.setEntryText(MainState::Field::Number, "+7-900-000-00-00");
        state.addOrChange();
        break;
    case Undone::Change:
    case Undone::Delete:
        // Change and Delete both work on the middle row, the one whose name benchUndoStep compares
        // afterwards.
        s.book().AlignLists(s.records / 2);
        state.pick(s.book().names);
        if (command == Undone::Delete) {
            state.deleteRecord();
        } else {
            state.setEntryText(MainState::Field::Number, "+7-900-000-00-01");
            state.addOrChange();
        }
        break;
    case Undone::New:
        state.newBook();
        break;
    case Undone::Load:
        // Goes through the state, unlike benchLoad, because the load has to be undoable here.
        state.load(g_books.at(s.records).file);
        break;
    case Undone::Import:
        state.importVCard(g_cards.at(s.records).file);
        break;
    }
}

/// The undo (or, with @p redo, the redo) of @p command, until the lists have painted it.
/// The book is whole again after each step.
void benchUndoStep(benchmark::State &st, int records, Undone command, bool redo)
{
    Session &s = session(records);
    // Kept to show that undo restored the order and not just the count: a record put back in the
    // wrong half would shift the name in this row.
    const QByteArray middle = s.book().names.item(records / 2);
    bool ok = true;
    timedCommand(
        st, s,
        [&] {
            // For an undo the command runs here and the step takes it back. For a redo the command
            // is also undone here, the step repeats it, and the teardown undoes it once more.
            // Either way the book is whole when the teardown checks it.
            runCommand(s, command);
            if (redo)
                s.state().undo();
        },
        [&] { redo ? s.state().redo() : s.state().undo(); },
        [&] {
            if (redo)
                s.state().undo();
            ok = ok && bookIsWhole(s) && s.book().names.item(records / 2) == middle;
        });
    settle();
    if (!ok || !bookIsWhole(s))
        st.SkipWithError("undo or redo did not give the book back whole");
}

void benchUndoAdd(benchmark::State &st, int r)
{
    // These small functions exist because a benchmark is registered as a plain function of state
    // and size. New, Load and Import have their undo timed but not their redo.
    benchUndoStep(st, r, Undone::Add, false);
}
void benchRedoAdd(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::Add, true);
}
void benchUndoChange(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::Change, false);
}
void benchRedoChange(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::Change, true);
}
void benchUndoDelete(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::Delete, false);
}
void benchRedoDelete(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::Delete, true);
}
void benchUndoNew(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::New, false);
}
void benchUndoLoad(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::Load, false);
}
void benchUndoImport(benchmark::State &st, int r)
{
    benchUndoStep(st, r, Undone::Import, false);
}

void benchSort(benchmark::State &st, int records)
{
    Session &s = session(records);
    // Shows at the end that the undo restored the file's order, which the counts alone cannot
    // tell.
    const QByteArray first = s.book().names.item(0);
    bool ok = true;
    timedCommand(
        st, s, nothing, [&] { s.state().sortByName(); },
        [&] {
            // The status text is the sign that the sort really ran, so this string has to be
            // changed together with the one the window shows.
            ok = ok && s.state().statusText() == QStringLiteral("Книга упорядочена");
            // Gives back the unsorted order; without it every iteration after the first would sort
            // a sorted book.
            s.state().undo();
            settle();
        });
    if (!ok || !bookIsWhole(s) || s.book().names.item(0) != first)
        st.SkipWithError("the sort did not run, or its undo did not give the order back");
}

/// The memory that a thousand changes keep in the history: the bytes in use after them,
/// less what the book itself grew by (the changed texts).
void benchHistoryMemory(benchmark::State &st, int records)
{
    Session &s = session(records);
    constexpr int kEdits = 1000;
    std::int64_t held = 0;
    for (auto _ : st) {
        // Earlier benchmarks leave their commands in the history; dropping them makes the size
        // check below count just these edits.
        s.state().forgetHistory();
        malloc_trim(0);
        // uordblks is the number of allocated bytes in use. mallinfo2 reports it as size_t, where
        // the older mallinfo uses int and would overflow beyond 2 GB.
        const std::int64_t before = std::int64_t(mallinfo2().uordblks);
        const std::uint64_t bookBefore = s.book().bytes();
        const auto t0 = Clock::now();
        for (int i = 0; i < kEdits; ++i) {
            // Each edit takes a different row, so kEdits must not exceed the smallest book.
            s.book().AlignLists(i);
            s.state().pick(s.book().names);
            s.state().setEntryText(MainState::Field::Number, QByteArray::number(i));
            s.state().addOrChange();
        }
        st.SetIterationTime(seconds(t0));
        // If allocations grow by 0.50 MB and the book's own count by 0.02 MB, 0.48 MB is put down
        // to the history.
        held = std::int64_t(mallinfo2().uordblks) - before -
               std::int64_t(s.book().bytes() - bookBefore);
        if (s.state().history().size() != kEdits)
            st.SkipWithError("the history did not keep every change");
        // Undoes all the edits, outside the timing, so the session's book is as it was for the
        // next benchmark.
        while (s.state().canUndo())
            s.state().undo();
        settle();
    }
    st.counters["history_MB"] = double(held) / 1e6;
    st.counters["counted_MB"] = double(s.state().history().bytes()) / 1e6;
}

// ---------------------------------------------------------------------------------------
// Memory

std::int64_t residentBytes()
{
    // Hands free heap pages back to the system first, so memory that is freed but still mapped
    // does not count as in use.
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        // The first two fields of statm are the total and the resident size in pages; the first is
        // read only to reach the second. 2,560 resident pages of 4,096 bytes are 10,485,760 bytes.
        // If the file cannot be read the result is 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return std::int64_t(resident) * ::sysconf(_SC_PAGESIZE);
}

/// The memory that @p load adds to the book of a shown and painted window, against
/// @p baseBytes (what the records come from); @p load must leave @p records records.
template <typename Load>
void measureMemory(benchmark::State &st, int records, std::int64_t baseBytes, Load load)
{
    // Frees the shared book, so its memory is not part of the reading taken before the load.
    g_session.reset();
    std::int64_t added = 0;
    for (auto _ : st) {
        TForm1 w;
        PaintCounter paints(w);
        w.show();
        // The window is painted before the first reading, so what its first drawing allocates is
        // not charged to the book.
        paints.settleUntilPainted();
        const std::int64_t before = residentBytes();
        const auto t0 = Clock::now();
        load(w.state());
        settle();
        st.SetIterationTime(seconds(t0));
        // Read after settle, so what the lists allocate to show the new records is included.
        added = residentBytes() - before;
        if (w.state().book.count() != records)
            st.SkipWithError("the records did not come in whole");
    }
    st.counters["added_MB"] = double(added) / 1e6;
    st.counters["base_MB"] = double(baseBytes) / 1e6;
    // 110 MB added for a base of 100 MB gives 1.10, the figure memoryRows holds against its limit.
    st.counters["per_base_byte"] = double(added) / double(baseBytes);
}

/// The memory the loaded book adds, against the file's bytes.
void benchMemory(benchmark::State &st, int records)
{
    const BookCase &c = g_books.at(records);
    measureMemory(st, records, c.bytes.size(),
                  [&c](MainState &state) { LoadBook(state.book, c.file); });
}

/// The memory the imported records add, against the bytes of their texts in the book.
void benchImportMemory(benchmark::State &st, int records)
{
    const CardsCase &c = g_cards.at(records);
    measureMemory(st, records, c.textBytes, [&c](MainState &state) { state.importVCard(c.file); });
}

// ---------------------------------------------------------------------------------------
// The table

struct Result
{
    // Negative means no time was taken; msText prints it as a dash.
    double ms = -1;
    double worstMs = -1;
    std::map<std::string, double> counters;
    std::string error;
};
std::map<std::string, Result> g_results;

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Aggregate runs, such as the mean over repetitions, carry the same function name and
            // would overwrite the measured result.
            if (run.run_type != Run::RT_Iteration)
                continue;
            Result r;
            if (run.error_occurred) {
                r.error = run.error_message;
            } else {
                // With manual timing this is the mean of the times set per iteration, in the run's
                // own unit. The two multipliers turn it into milliseconds: 5,000,000 ns times 1e3
                // over 1e9 is 5 ms.
                r.ms = run.GetAdjustedRealTime() *
                       benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                       benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
            for (const auto &[name, counter] : run.counters)
                r.counters[name] = counter.value;
            if (auto it = r.counters.find("worst_ms"); it != r.counters.end())
                r.worstMs = it->second;
            // Keyed "operation/records", whatever the run adds to its name.
            g_results[run.run_name.function_name] = r;
        }
        // The base class still prints its usual lines, to the streams that main sets.
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string key(const char *op, int records)
{
    // Must build the same name that registerAll gives the benchmark, or resultOf finds nothing.
    return std::string(op) + "/" + std::to_string(records);
}

const Result *resultOf(const char *op, int records)
{
    auto it = g_results.find(key(op, records));
    // A benchmark that was filtered out and one that failed both give null, so the table shows a
    // dash and any goal that needs the result counts as missed.
    if (it == g_results.end() || !it->second.error.empty())
        return nullptr;
    return &it->second;
}

std::string fmt(const char *format, double v)
{
    char buf[64];
    // The format must hold exactly one conversion for a double; text beyond 63 characters is cut
    // off.
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string msText(double ms)
{
    if (ms < 0)
        return "-";
    // Fewer decimals as the value grows keep about three digits: 0.123, 4.56, 78.9.
    if (ms < 1)
        return fmt("%.3f", ms);
    if (ms < 10)
        return fmt("%.2f", ms);
    return fmt("%.1f", ms);
}

std::string bracketed(const std::string &s)
{
    std::string out("[");
    out += s;
    out += ']';
    return out;
}

std::string sizeLabel(int records)
{
    // Whole thousands or millions only; a size of 1,500,000 would be labelled 1M.
    return records >= 1'000'000 ? std::to_string(records / 1'000'000) + "M"
                                : std::to_string(records / 1000) + "k";
}

int g_goals = 0;
int g_met = 0;

std::string verdict(bool met)
{
    // Calling this counts a goal, so it must be called exactly once for each. The totals decide
    // the closing line and the exit code of the program.
    ++g_goals;
    g_met += met ? 1 : 0;
    return met ? "met" : "MISSED";
}

struct Op
{
    // Has to match the name used in registerAll, since the results are looked up by it.
    const char *id;
    const char *label;
    enum Goal
    {
        None,
        TimesR,
        TimesW,
        Ms20,
        Ms50,
        Ms100,
        Ms300
    } goal;
    // The limit itself: a multiple of the baseline for TimesR and TimesW, milliseconds for the Ms
    // goals. The enumerator only picks how it is applied, so the two have to be kept in step.
    double factor;
    const char *baseline = nullptr; // for TimesR and TimesW: the baseline's id
};

// The order here is the order of the rows. The table is printed after all runs, so a baseline may
// stand anywhere in the list. The memory benchmarks are not here because printTable gives them
// rows of their own.
const std::vector<Op> kOps = {
    {"R", "baseline R: read whole file, count CR", Op::None, 0},
    {"R2", "  the same into 2 MB pages", Op::None, 0},
    {"S", "baseline S: count CR in memory", Op::None, 0},
    {"W", "baseline W: write, fsync, rename", Op::None, 0},
    {"LoadBook", "LoadBook into an empty book", Op::TimesR, 4, "R"},
    {"SaveBook", "SaveBook of the loaded book", Op::TimesW, 3, "W"},
    {"IndexOf", "names.indexOf, name absent", Op::Ms20, 20},
    {"SelectString", "select-string, wraps, no match", Op::Ms20, 20},
    {"Add", "Add (addOrChange, new name)", Op::Ms20, 20},
    {"Delete", "Delete row 0 (deleteRecord)", Op::Ms20, 20},
    {"Insert", "Insert at row 0, three lists", Op::Ms20, 20},
    {"New", "New (newBook)", Op::Ms20, 20},
    {"SearchMiss", "search step, no match", Op::Ms20, 20},
    {"SearchFar", "search step, match near the end", Op::Ms20, 20},
    {"UndoAdd", "undo of Add", Op::Ms20, 20},
    {"RedoAdd", "redo of Add", Op::Ms20, 20},
    {"UndoChange", "undo of a change", Op::Ms20, 20},
    {"RedoChange", "redo of a change", Op::Ms20, 20},
    {"UndoDelete", "undo of Delete", Op::Ms20, 20},
    {"RedoDelete", "redo of Delete", Op::Ms20, 20},
    {"UndoNew", "undo of New", Op::Ms50, 50},
    {"UndoLoad", "undo of Load (the book once more)", Op::Ms50, 50},
    {"UndoImport", "undo of Import from vCard", Op::Ms50, 50},
    {"Sort", "sort by name, Russian collation", Op::Ms300, 300},
    {"Show", "show window, until painted", Op::Ms100, 100},
    {"Scroll", "scroll to last row, until painted", Op::Ms100, 100},
    {"RV", "baseline RV: read .vcf file, count CR", Op::None, 0},
    {"WV", "baseline WV: write .vcf, fsync, rename", Op::None, 0},
    {"ImportVCard", "Import from vCard (3.0), empty book", Op::TimesR, 1.5, "RV"},
    {"ExportVCard", "Export to vCard 3.0", Op::TimesW, 2, "WV"},
    {"CardModel", "card model: parse, write back unchanged", Op::TimesR, 2, "RV"},
};

/// The two rows of a memory benchmark @p id: the memory added at each size, then that per
/// byte of what the records come from, with the verdict at the largest size (≤ 1.6 ×).
void memoryRows(const char *id, const char *label, const char *perLabel, const char *base)
{
    const int largest = kSizes.back();
    std::printf("%-38s", label);
    for (int size : kSizes) {
        const Result *r = resultOf(id, size);
        std::printf(" %10s", r ? fmt("%.1f", r->counters.at("added_MB")).c_str() : "-");
    }
    std::printf("\n%-38s", perLabel);
    for (int size : kSizes) {
        const Result *r = resultOf(id, size);
        std::printf(" %10s", r ? fmt("%.2f", r->counters.at("per_base_byte")).c_str() : "-");
    }
    if (const Result *r = resultOf(id, largest)) {
        const double x = r->counters.at("per_base_byte");
        std::printf(" %10s  %-14s %-16s <= 1.6 x %s  %s\n", "", "",
                    (fmt("%.2f x ", x) + base).c_str(), base, verdict(x <= 1.6).c_str());
    } else {
        // A missing result is a missed goal, so a run that measured only some of the benchmarks
        // does not pass.
        std::printf("  not measured  %s\n", verdict(false).c_str());
    }
}

void printTable()
{
    const int largest = kSizes.back();
    std::printf("\nTeloria benchmarks: %u cores, release build; times are means in ms "
                "(worst iteration at the largest size in brackets)\n",
                std::thread::hardware_concurrency());
    std::printf("book files:");
    for (int size : kSizes)
        std::printf("  %s records = %.1f MB", sizeLabel(size).c_str(),
                    g_books.at(size).bytes.size() / 1e6);
    std::printf("\n\n");

    std::printf("%-38s", "operation");
    for (int size : kSizes)
        std::printf(" %10s", sizeLabel(size).c_str());
    std::printf(" %10s  %-14s %-16s %s\n", "worst", "growth", "ratio at 1M", "goal");

    auto growth = [](const char *id) {
        std::string g;
        // One factor for each step between neighbouring sizes: 2 ms, 20 ms and 210 ms give "x10.0
        // x10.5".
        for (std::size_t i = 1; i < kSizes.size(); ++i) {
            const Result *a = resultOf(id, kSizes[i - 1]);
            const Result *b = resultOf(id, kSizes[i]);
            g += (i > 1 ? " " : "");
            g += (a && b && a->ms > 0) ? fmt("x%.1f", b->ms / a->ms) : "-";
        }
        return g;
    };

    for (const Op &op : kOps) {
        std::printf("%-38s", op.label);
        for (int size : kSizes) {
            const Result *r = resultOf(op.id, size);
            std::printf(" %10s", r ? msText(r->ms).c_str() : "-");
        }
        const Result *big = resultOf(op.id, largest);
        std::printf(" %10s  %-14s",
                    (big ? bracketed(msText(big->worstMs)) : std::string("-")).c_str(),
                    growth(op.id).c_str());
        std::string ratio = "-", goal;
        // Goals are judged at the largest size alone; the smaller sizes are only shown.
        const Result *base = op.baseline ? resultOf(op.baseline, largest) : nullptr;
        switch (op.goal) {
        case Op::None:
            break;
        case Op::TimesR:
        case Op::TimesW:
            if (big && base) {
                // 200 ms against a baseline of 80 ms is 2.50 x, within a limit of 4.
                const double x = big->ms / base->ms;
                ratio = fmt("%.2f x ", x) + op.baseline;
                goal = fmt("<= %g x ", op.factor) + op.baseline + "  " + verdict(x <= op.factor);
            } else {
                goal = "not measured  " + verdict(false);
            }
            break;
        case Op::Ms20:
        case Op::Ms50:
        case Op::Ms100:
        case Op::Ms300:
            if (big) {
                // The share of the limit used up: 12 ms of 20 ms prints as "0.60 x 20 ms", and
                // anything up to 1 is met.
                const double x = big->ms / op.factor;
                ratio = fmt("%.2f", x) + fmt(" x %.0f ms", op.factor);
                goal = fmt("<= %.0f ms  ", op.factor) + verdict(x <= 1);
            } else {
                goal = "not measured  " + verdict(false);
            }
            break;
        }
        std::printf(" %-16s %s\n", ratio.c_str(), goal.c_str());
        if (op.goal == Op::TimesR || op.goal == Op::TimesW) {
            // Prints one more row with the ratio at every size, as the main row has it only at the
            // largest.
            auto ratios = [&](const char *label, const char *baseline) {
                std::printf("%-38s", label);
                for (int size : kSizes) {
                    const Result *r = resultOf(op.id, size);
                    const Result *b = resultOf(baseline, size);
                    std::printf(" %10s", r && b ? fmt("%.2f", r->ms / b->ms).c_str() : "-");
                }
                std::printf("\n");
            };
            ratios((std::string("  ") + op.id + " / " + op.baseline).c_str(), op.baseline);
            // Made into a string because == on two char pointers would compare addresses. LoadBook
            // gets a second row against R2, whose buffer asks for large pages as its own does.
            if (std::string(op.id) == "LoadBook")
                ratios("  LoadBook / R in 2 MB pages", "R2");
        }
    }

    memoryRows("Memory", "memory added by the loaded book, MB", "  per byte of the file", "file");
    std::printf("%-38s", "history after 1,000 changes, MB");
    for (int size : kSizes) {
        const Result *r = resultOf("HistoryMemory", size);
        std::printf(" %10s", r ? fmt("%.3f", r->counters.at("history_MB")).c_str() : "-");
    }
    if (const Result *r = resultOf("HistoryMemory", largest)) {
        const double mb = r->counters.at("history_MB");
        std::printf(" %10s  %-14s %-16s <= 1 MB  %s\n", "", "", fmt("%.3f MB", mb).c_str(),
                    verdict(mb <= 1).c_str());
    } else {
        std::printf("  not measured  %s\n", verdict(false).c_str());
    }
    memoryRows("ImportMemory", "memory added by imported records, MB",
               "  per byte of their texts in the book", "texts");

    // Nothing may grow faster than the book. Ten times the records cost about ten times the
    // time when an operation is linear, and a hundred times when it is quadratic; a step may
    // grow up to three times as fast as the book. Once the book no longer fits the caches,
    // a pass over it costs more per byte: baseline S shows how much, and a step may also
    // grow up to one and a half times as fast as S does.
    double steepest = 0;
    std::string steepestText;
    // Becomes false at the first step that grew too fast or could not be judged, and stays so.
    bool linear = true;
    for (const Op &op : kOps) {
        if (op.goal == Op::None)
            continue;
        for (std::size_t i = 1; i < kSizes.size(); ++i) {
            const Result *a = resultOf(op.id, kSizes[i - 1]);
            const Result *b = resultOf(op.id, kSizes[i]);
            const Result *sa = resultOf("S", kSizes[i - 1]);
            const Result *sb = resultOf("S", kSizes[i]);
            // S is needed at both sizes as well, since it sets the allowance. Without these
            // figures nothing can be said about the step, so the goal fails.
            if (!a || !b || !sa || !sb || a->ms <= 0 || sa->ms <= 0) {
                linear = false;
                continue;
            }
            const double book = double(kSizes[i]) / kSizes[i - 1];
            // From 100,000 to 1,000,000 records the book grows 10 times, which allows x30. If S
            // grew x16, its 1.5 x 16 = 24 changes nothing; if it grew x25, the allowance rises to
            // x37.5.
            const double allowed = std::max(3 * book, 1.5 * sb->ms / sa->ms);
            const double growth = b->ms / a->ms;
            linear = linear && growth <= allowed;
            // Compares the share of the allowance used and not the bare growth, so the step
            // reported is the one closest to, or furthest beyond, its own limit.
            if (growth / allowed > steepest) {
                steepest = growth / allowed;
                steepestText = std::string(op.label) + ", " + sizeLabel(kSizes[i - 1]) + " to " +
                               sizeLabel(kSizes[i]) + fmt(": x%.1f", growth) +
                               fmt(" of x%.1f allowed", allowed);
            }
        }
    }
    std::printf("\nlinear growth (a step <= x30, or 1.5 x baseline S's growth; quadratic is x100): "
                "steepest %s  %s\n",
                steepestText.empty() ? "not measured" : steepestText.c_str(),
                verdict(linear && !steepestText.empty()).c_str());

    for (const auto &[name, r] : g_results) {
        if (!r.error.empty())
            std::printf("FAILED %s: %s\n", name.c_str(), r.error.c_str());
    }
    // Has to come after the last verdict, because only then are both totals complete.
    std::printf("goals met: %d of %d\n", g_met, g_goals);
}

// ---------------------------------------------------------------------------------------

void registerAll()
{
    using Fn = void (*)(benchmark::State &, int);
    auto add = [](const char *op, Fn fn, int records, int iterations = 0) {
        auto *b =
            benchmark::RegisterBenchmark((std::string(op) + "/" + std::to_string(records)).c_str(),
                                         [fn, records](benchmark::State &st) { fn(st, records); });
        b->UseManualTime()->Unit(benchmark::kMillisecond);
        // 0 leaves the iteration count to the library. A fixed count keeps the costly benchmarks,
        // whose setup or undo handles a whole book, from being repeated too often.
        if (iterations > 0)
            b->Iterations(iterations);
    };
    // The memory benchmarks are registered, and so run, before the others, while the heap is still
    // little used; later, memory already held by the process could take in part of a new book
    // unseen.
    for (int size : kSizes)
        add("Memory", benchMemory, size, 1);
    for (int size : kSizes)
        add("ImportMemory", benchImportMemory, size, 1);
    // Grouped by size, so that successive benchmarks share a session; grouping by operation would
    // load a book anew at almost every one.
    for (int size : kSizes) {
        const bool big = size >= 1'000'000;
        add("R", benchReadPlain, size);
        add("R2", benchReadHuge, size);
        add("S", benchScan, size);
        add("W", benchWrite, size);
        add("LoadBook", benchLoad, size);
        add("SaveBook", benchSave, size);
        add("IndexOf", benchIndexOf, size);
        add("SelectString", benchSelectString, size);
        add("Add", benchAdd, size);
        add("Delete", benchDelete, size);
        add("Insert", benchInsert, size);
        add("New", benchNew, size, big ? 10 : 30);
        add("SearchMiss", benchSearchMiss, size);
        add("SearchFar", benchSearchFar, size);
        add("Scroll", benchScroll, size);
        add("UndoAdd", benchUndoAdd, size);
        add("RedoAdd", benchRedoAdd, size);
        add("UndoChange", benchUndoChange, size);
        add("RedoChange", benchRedoChange, size);
        add("UndoDelete", benchUndoDelete, size);
        add("RedoDelete", benchRedoDelete, size);
        add("UndoNew", benchUndoNew, size, big ? 10 : 30);
        add("UndoLoad", benchUndoLoad, size, big ? 10 : 30);
        add("UndoImport", benchUndoImport, size, big ? 5 : 20);
        add("Sort", benchSort, size, big ? 10 : 30);
        add("HistoryMemory", benchHistoryMemory, size, 1);
        // Drops the shared session, so the import that follows starts in a new window.
        add("Show", benchShow, size, big ? 10 : 30);
        add("RV", benchReadCards, size);
        add("WV", benchWriteCards, size);
        add("ImportVCard", benchImport, size, big ? 10 : 0);
        add("ExportVCard", benchExport, size, big ? 10 : 0);
        add("CardModel", benchCardModel, size, big ? 10 : 0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the QApplication is made, as that is when Qt picks its platform. A value
    // set by the user is kept, so the lists can also be measured on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(forms::windowFont());
    // Each of the two libraries takes its own options out of argv, Qt first, so whatever is left
    // now is unknown to both and ends the program with code 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    g_folder = &folder;
    std::fprintf(stderr, "making the books in %s ...\n", qPrintable(folder.path()));
    // The books come first, because the cards are made by loading their files.
    makeBooks();
    makeCards();

    registerAll();
    CollectingReporter reporter;
    // Sends the library's lines to stderr, so stdout carries only the summary table.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The session is a global and would outlive the QApplication, which is local to main; its
    // window has to be destroyed while the application still exists.
    g_session.reset();
    printTable();
    benchmark::Shutdown();
    // 0 when every goal was met, 1 when one was missed or not measured. Code 2 stands for files or
    // a folder that could not be made.
    return g_met == g_goals ? 0 : 1;
}
