// SPDX-License-Identifier: GPL-3.0-or-later
// A linked book and its link can never be parted by a kill: a child saves the book (Ctrl+S,
// or a sync's end) and is killed at each step between the link's writes and the book's;
// restarted, the program knows its own book, and a sync against Radicale then neither brings
// back, doubles nor loses a record.

#include "forms/syncedbook.h"
#include "sync/booklink.h"
#include "sync/davclient.h"
#include "sync/syncrun.h"
#include "tests/sync/synctest.h"
#include "tests/sync/testservers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace cardsync;
using namespace forms;
using namespace synctest;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль");
const QStringList kNames{QStringLiteral("Вера"), QStringLiteral("Борис"), QStringLiteral("Анна"),
                         QStringLiteral("Глеб"), QStringLiteral("Дарья")};

QList<Record> recordsOf(const Book &book)
{
    QList<Record> out;
    for (int i = 0; i < book.count(); ++i)
        out << Record{book.names.item(i), book.numbers.item(i), book.comments.item(i)};
    return out;
}

/// A sync of @p main's book as F5 makes it, the book and its link saved at its end.
SyncReport syncBook(MainState &main, const Account &account, const QString &bookFile,
                    quint64 &nextGeneration)
{
    const LinkState base = *loadState(bookFile);
    DavClient client(account);
    const std::vector<RecordId> ids = main.book.ids();
    const SyncReport r = synchronize(client, base, recordsOf(main.book), ids);
    saveSyncedBook(main, bookFile, r, nextGeneration);
    return r;
}

int rowOf(const Book &book, const QString &name)
{
    return book.names.indexOf(text::encode(name));
}

/// The child: loads the book, deletes Борис, gives @p changed 999 (Глеб; or Вера, right
/// below Борис; or Дарья, whose first number it deletes too, so that her second is in its
/// row), adds Ефим, then saves (@p flow "save"), syncs ("sync") or both ("save and sync",
/// killed in the sync only), killed at @p step.
int runChild(const QStringList &args)
{
    const QString flow = args.value(0);
    const QByteArray step = args.value(1).toUtf8();
    const QString bookFile = args.value(2);
    const Account account{QUrl(args.value(3)), kUser, kPassword, {}, false};
    const QString changed = args.value(4);
    const auto killAtStep = [step] {
        setBookLinkStepHook([step](const char *at) {
            if (step == at)
                ::raise(SIGKILL);
        });
    };
    if (flow != QLatin1String("save and sync"))
        killAtStep();
    MainState main;
    quint64 generation = 0;
    main.setSyncedFiles(syncedFiles(&generation));
    main.load(bookFile);
    if (!main.isSyncedBook())
        return 3;
    main.book.names.setItemIndex(rowOf(main.book, QStringLiteral("Борис")));
    main.pick(main.book.names);
    main.deleteRecord();
    if (changed == QStringLiteral("Дарья")) {
        main.book.names.setItemIndex(rowOf(main.book, changed));
        main.pick(main.book.names);
        main.deleteRecord();
    }
    main.book.names.setItemIndex(rowOf(main.book, changed));
    main.pick(main.book.names);
    main.setEntryText(MainState::Field::Number, "999");
    main.addOrChange();
    main.setEntryText(MainState::Field::Name, text::encode(QStringLiteral("Ефим")));
    main.setEntryText(MainState::Field::Number, "777");
    main.addOrChange();
    if (flow == QLatin1String("save")) {
        main.save();
    } else {
        if (flow == QLatin1String("save and sync")) {
            main.save(); // the edits in the file before the sync: killed in the sync only
            killAtStep();
        }
        syncBook(main, account, bookFile, generation);
    }
    return 0;
}

/// Each name on the server's cards and the numbers under it, counted.
QMap<QString, QStringList> serverNumbers(const Account &account, const QUrl &book)
{
    DavClient client(account);
    QStringList hrefs;
    for (const Member &m : client.list(book).members)
        hrefs << m.href;
    QMap<QString, QStringList> out;
    for (const ServerCard &f : client.fetch(book, hrefs).cards) {
        QString name;
        QStringList numbers;
        for (const QByteArray &line : f.bytes.bytes().split('\n')) {
            if (line.startsWith("FN:"))
                name = QString::fromUtf8(line.mid(3).trimmed());
            else if (line.startsWith("TEL"))
                numbers << QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        }
        out[name] << numbers;
        out[name + QStringLiteral(" (cards)")] << f.href; // one card a person
    }
    return out;
}

} // namespace

class TestBookLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aKillNeverPartsTheBookFromItsLink_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("edited");     // the edits are made for good (on the server too)
        QTest::addColumn<bool>("inFile");     // the edits are in the book file after the kill
        QTest::addColumn<QString>("changed"); // whose number the child changes
        const std::pair<const char *, bool> steps[] = {{"none", true},
                                                       {"next state written", false},
                                                       {"book record before the save", false},
                                                       {"book saved", true},
                                                       {"next state committed", true},
                                                       {"book record after the save", true}};
        // Глеб is two rows below Борис; Вера, right below him, takes his row when he goes.
        // Дарья has two numbers: her first deleted, the second below it changed.
        for (const QString &changed :
             {QStringLiteral("Глеб"), QStringLiteral("Вера"), QStringLiteral("Дарья")}) {
            const QString edits = changed == QStringLiteral("Глеб") ? QString()
                                  : changed == QStringLiteral("Вера")
                                      ? QStringLiteral(", the row below Борис changed")
                                      : QStringLiteral(", a number deleted and the "
                                                       "one below it changed");
            for (const auto &[step, inFile] : steps)
                QTest::newRow(
                    qPrintable(QStringLiteral("sync, killed at ") + QLatin1String(step) + edits))
                    << QStringLiteral("sync") << QString::fromLatin1(step) << true << inFile
                    << changed;
            for (const auto &[step, inFile] : steps)
                QTest::newRow(qPrintable(QStringLiteral("Ctrl+S and sync, killed at ") +
                                         QLatin1String(step) + edits))
                    << QStringLiteral("save and sync") << QString::fromLatin1(step) << true << true
                    << changed;
            const std::pair<const char *, bool> saveSteps[] = {
                {"none", true},
                {"book record before the save", false},
                {"book saved", true},
                {"book record after the save", true}};
            for (const auto &[step, inFile] : saveSteps)
                QTest::newRow(
                    qPrintable(QStringLiteral("Ctrl+S, killed at ") + QLatin1String(step) + edits))
                    << QStringLiteral("save") << QString::fromLatin1(step) << inFile << inFile
                    << changed;
        }
    }
    void aKillNeverPartsTheBookFromItsLink()
    {
        QFETCH(QString, flow);
        QFETCH(QString, step);
        QFETCH(bool, edited);
        QFETCH(bool, inFile);
        QFETCH(QString, changed);
        QTemporaryDir dir;
        qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
        Radicale server({{kUser, kPassword}});
        QCOMPARE(server.start(), QString());
        Account account{server.root(), kUser, kPassword, {}, false};
        DavClient setup(account);
        QList<AddressBook> books = setup.discover();
        if (books.isEmpty())
            books << setup.createAddressBook(setup.homes().value(0), QStringLiteral("Teloria"));
        const QUrl bookUrl = books[0].url;
        // Five people on the phone, each with an e-mail; Дарья with two numbers.
        for (int c = 0; c < kNames.size(); ++c) {
            QStringList lines{QStringLiteral("VERSION:3.0"), QStringLiteral("UID:p%1").arg(c),
                              QStringLiteral("FN:") + kNames[c], QStringLiteral("TEL:10%1").arg(c)};
            if (c == 4)
                lines << QStringLiteral("TEL:114");
            lines << QStringLiteral("EMAIL:p%1@example.org").arg(c);
            QVERIFY(
                setup
                    .upload(
                        {{bookUrl.path() + QStringLiteral("p%1.vcf").arg(c), vcf(lines), {}}})[0]
                    .done());
        }
        const QString bookFile = dir.filePath(QStringLiteral("book.tlx"));
        quint64 generation = 0;
        {
            // The first sync, as a linked empty book's F5 makes it.
            MainState main;
            main.setSyncedFiles(syncedFiles(&generation));
            main.saveAs(bookFile);
            LinkState link;
            link.url = bookUrl;
            link.user = kUser;
            saveState(bookFile, link);
            syncBook(main, account, bookFile, generation);
            QCOMPARE(main.book.count(), 6);
        }
        // The child edits, saves or syncs, and is killed.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), flow, step, bookFile, bookUrl.toString(), changed});
        QVERIFY(child.waitForFinished(60000));
        if (step == QLatin1String("none") ||
            (flow == QLatin1String("save") && step == QLatin1String("next state committed"))) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit); // killed where it was asked
        }
        // Restarted: the file holds a book the link knows, with the state that goes with it.
        MainState main;
        main.setSyncedFiles(syncedFiles(&generation));
        main.load(bookFile);
        QVERIFY(main.isSyncedBook());
        QCOMPARE(rowOf(main.book, QStringLiteral("Ефим")) >= 0, inFile);
        const SyncReport r = syncBook(main, account, bookFile, generation);
        QCOMPARE(r.refused, 0);
        // Every person once, each edit on both sides once, nothing come back.
        const QMap<QString, QStringList> numbers = serverNumbers(account, bookUrl);
        const QList<Record> book = recordsOf(main.book);
        for (const QString &name : kNames + QStringList{QStringLiteral("Ефим")}) {
            QStringList inBook;
            for (const Record &rec : book)
                if (rec.name == text::encode(name))
                    inBook << QString::fromLatin1(rec.number);
            QCOMPARE(numbers.value(name), inBook);
            QVERIFY(numbers.value(name + QStringLiteral(" (cards)")).size() <= 1);
        }
        QCOMPARE(numbers.value(QStringLiteral("Ефим")).size(), edited ? 1 : 0);
        QCOMPARE(numbers.value(QStringLiteral("Борис")).isEmpty(), edited);
        const QStringList before =
            changed == QStringLiteral("Дарья")
                ? QStringList{QStringLiteral("104"), QStringLiteral("114")}
                : QStringList{QStringLiteral("10%1").arg(kNames.indexOf(changed))};
        QCOMPARE(numbers.value(changed), edited ? QStringList{QStringLiteral("999")} : before);
        // And a second sync finds nothing to do.
        const SyncReport again = syncBook(main, account, bookFile, generation);
        QCOMPARE(again.counts.sent, 0);
        QCOMPARE(again.counts.deleted, 0);
        QCOMPARE(again.counts.received, 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return runChild(args.mid(2));
    TestBookLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_syncedbook.moc"
