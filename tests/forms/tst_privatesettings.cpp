// SPDX-License-Identifier: GPL-3.0-or-later
// The file dialogs neither read nor write Qt's shared settings (where other programs leave
// the last folder they visited), and start in a folder they can name. The program runs
// with a home and a configuration folder of its own, set before the application starts.

#include "forms/privatesettings.h"
#include "forms/startfolder.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>

#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

using formtest::bytesOfFile;
using formtest::cp;
using formtest::whenModal;

namespace {

/// The test's own home, configuration folder and a folder another program visited last.
struct Setting
{
    QTemporaryDir root;
    QString home() const { return root.filePath("home"); }
    QString config() const { return root.filePath("config"); }
    QString elsewhere() const { return root.filePath("elsewhere"); }
    QString shared() const { return root.filePath("config/QtProject.conf"); }
};

Setting *setting = nullptr;

/// Makes the folder named by raw @p bytes (which need not be UTF-8) and enters it.
bool enterRawFolder(const QByteArray &bytes)
{
    return (::mkdir(bytes.constData(), 0700) == 0 || errno == EEXIST) &&
           ::chdir(bytes.constData()) == 0;
}

} // namespace

class PrivateSettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void withoutThemQtReadsTheSharedSettings();
    void startFolder_data();
    void startFolder();
    void dialogsLeaveTheSharedSettingsAlone();
    void killedRunsLeaveNoSettingsFolder();
};

void PrivateSettingsTest::withoutThemQtReadsTheSharedSettings()
{
    // The fixture holds: a dialog made without private settings offers the folders the
    // shared file lists, and writes its own back there when it goes.
    const QByteArray before = bytesOfFile(setting->shared());
    {
        QFileDialog d;
        QCOMPARE(d.viewMode(), QFileDialog::Detail);
        QVERIFY(d.sidebarUrls().contains(QUrl::fromLocalFile(setting->elsewhere())));
        QVERIFY(d.history().contains(setting->elsewhere()));
    }
    QVERIFY(bytesOfFile(setting->shared()) != before);
    QFile shared(setting->shared());
    QVERIFY(shared.open(QIODevice::WriteOnly) && shared.write(before) == before.size());
}

void PrivateSettingsTest::startFolder_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("representable");
    QTest::newRow("utf-8 name") << QByteArray("Телефоны") << true;
    QTest::newRow("windows-1251 name") << cp("Телефоны") << false;
}

void PrivateSettingsTest::startFolder()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, representable);
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(setting->root.path()));
    QVERIFY(enterRawFolder(name));
    const QString expected = representable
                                 ? QDir(setting->root.path()).filePath(QString::fromUtf8(name))
                                 : setting->home();
    QCOMPARE(forms::startFolder(), expected);
    QVERIFY(QDir::setCurrent(old));
}

void PrivateSettingsTest::dialogsLeaveTheSharedSettingsAlone()
{
    const QByteArray sharedBefore = bytesOfFile(setting->shared());
    const QString old = QDir::currentPath();
    QString privatePath;
    {
        const forms::PrivateQtSettings settings;
        privatePath = settings.path();
        QVERIFY(QFileInfo(privatePath).isDir());
        // Started in a folder whose name the dialogs cannot give: they start at home.
        QVERIFY(QDir::setCurrent(setting->root.path()));
        QVERIFY(enterRawFolder(cp("Телефоны")));
        {
            TForm1 form;
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.state().setEntryText(MainState::Field::Name, cp("Иван"));
            form.state().setEntryText(MainState::Field::Number, "1");
            form.state().addOrChange();
            // "Сохранить как" with a bare name, through the real dialog.
            QString offeredFolder;
            QStringList history;
            auto came = whenModal([&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                auto *field = modal->findChild<QLineEdit *>("fileNameEdit");
                if (!dialog || !field) {
                    modal->close();
                    return;
                }
                offeredFolder = dialog->directory().absolutePath();
                history = dialog->history();
                for (const QUrl &url : dialog->sidebarUrls())
                    history << url.toLocalFile();
                field->selectAll();
                QTest::keyClicks(field, "book");
                QTest::keyClick(field, Qt::Key_Return);
            });
            form.findChild<QAction *>("N4")->trigger();
            QVERIFY(*came);
            QCOMPARE(offeredFolder, setting->home());
            QVERIFY(!history.contains(setting->elsewhere()));
            QCOMPARE(form.state().BookFileName, QDir(setting->home()).filePath("book.tlx"));
            QCOMPARE(bytesOfFile(QDir(setting->home()).filePath("book.tlx")),
                     cp("Иван\r\n1\r\n\r\n"));
            QVERIFY(!QFileInfo::exists(QDir(setting->elsewhere()).filePath("book.tlx")));
        }
        // What the dialog kept went to the private folder, not to the shared file.
        QVERIFY(!QDir(privatePath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
        QCOMPARE(bytesOfFile(setting->shared()), sharedBefore);
    }
    QVERIFY(!QFileInfo::exists(privatePath));
    QCOMPARE(bytesOfFile(setting->shared()), sharedBefore);
    QVERIFY(QDir::setCurrent(old));
}

void PrivateSettingsTest::killedRunsLeaveNoSettingsFolder()
{
    // A run killed with SIGKILL cannot remove its settings folder: the next start does,
    // told by the lock that a live run keeps on its own, and leaves a live run's alone.
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });
    auto folders = [&] {
        return QDir(tmp.path())
            .entryList(QStringList{"teloria-settings-*"}, QDir::Dirs | QDir::Hidden);
    };
    // Told apart by what each run wrote: forked runs draw the same random names.
    auto inodes = [&] {
        QList<QByteArray> out;
        for (const QString &f : folders())
            out << bytesOfFile(tmp.filePath(f) + "/user/QtProject.conf");
        return out;
    };
    auto startRun = [&]() -> pid_t {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        const pid_t run = fork();
        if (run == 0) {
            ::alarm(30);
            const forms::PrivateQtSettings settings;
            QFile f(settings.path() + "/user/QtProject.conf"); // something in it, as Qt leaves
            QDir().mkpath(settings.path() + "/user");
            if (f.open(QIODevice::WriteOnly))
                f.write("[FileDialog]\n; run " + QByteArray::number(::getpid()) + "\n");
            f.close();
            [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
            ::pause();
            _exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        const bool started = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        return started ? run : -1;
    };
    const pid_t killed = startRun();
    QVERIFY(killed > 0);
    const QList<QByteArray> killedFolder = inodes();
    QCOMPARE(killedFolder.size(), 1);
    QVERIFY(::kill(killed, SIGKILL) == 0 && waitpid(killed, nullptr, 0) == killed);
    const pid_t live = startRun(); // the next start
    QVERIFY(live > 0);
    const QList<QByteArray> liveFolder = inodes();
    QCOMPARE(liveFolder.size(), 1);
    QVERIFY(liveFolder != killedFolder);
    {
        const forms::PrivateQtSettings next; // a start beside a live run
        QCOMPARE(inodes().size(), 2);
        QVERIFY(inodes().contains(liveFolder[0]));
    }
    QCOMPARE(folders().size(), 1); // this run's went with it
    QVERIFY(::kill(live, SIGKILL) == 0 && waitpid(live, nullptr, 0) == live);
}

int main(int argc, char *argv[])
{
    // Before the application and its settings start: a home and a configuration folder of
    // the test's own, where another program has left its last folder.
    Setting own;
    setting = &own;
    QDir root(own.root.path());
    if (!root.mkpath("home") || !root.mkpath("config") || !root.mkpath("elsewhere"))
        return 2;
    QFile shared(own.shared());
    if (!shared.open(QIODevice::WriteOnly))
        return 2;
    const QByteArray url = QUrl::fromLocalFile(own.elsewhere()).toEncoded();
    shared.write("[FileDialog]\nlastVisited=" + url + "\nhistory=" + url + "\nshortcuts=" + url +
                 "\nsidebarWidth=120\nviewMode=Detail\n");
    shared.close();
    qputenv("HOME", QFile::encodeName(own.home()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(own.config()));
    QApplication application(argc, argv);
    PrivateSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_privatesettings.moc"
