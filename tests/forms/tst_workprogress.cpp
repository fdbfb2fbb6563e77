// SPDX-License-Identifier: GPL-3.0-or-later
// The work that runs off the window's thread, as the file commands and the sync use it: the
// window held back while it runs, the progress dialog after half a second with its text and
// its bar, the cancel by "Отмена", by Esc and by the dialog's close, and the worker's
// failure given back on the window's thread.

#include "fileio/failures.h"
#include "forms/handlerguard.h"
#include "forms/workprogress.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace formtest;

namespace {

/// Who runs the work.
enum class Use
{
    Load,
    Import,
    Save,
    Sync
};

/// How the user stops it.
enum class Way
{
    Button,      ///< "Отмена" in the dialog
    EscInDialog, ///< Esc in the dialog
    CloseDialog, ///< the dialog's close button
    EscInWindow  ///< Esc in the main window, before the dialog has come
};

/// What a sync's job throws once it has been stopped.
struct Stopped
{
};

/// How long a job waits for a cancel that does not come.
constexpr std::chrono::milliseconds kGiveUp{5000};

/// Runs a job of @p use in @p window: it reports a quarter done, waits for the cancel, goes
/// on for @p lingerMs (a sync's requests in flight), then throws what a cancelled job of
/// its kind throws. @p worker receives the thread it ran on. Returns what came back out.
QString runUntilCancelled(QWidget *window, Use use, int lingerMs, QThread *&worker)
{
    try {
        if (use == Use::Sync) {
            forms::runSyncWork(window, [&](forms::SyncWork &work) {
                worker = QThread::currentThread();
                work.progress(1, 4);
                std::mutex lock;
                std::condition_variable woken;
                bool stopped = false;
                work.setStop([&] {
                    const std::lock_guard hold(lock);
                    stopped = true;
                    woken.notify_all();
                });
                {
                    std::unique_lock hold(lock);
                    if (!woken.wait_for(hold, kGiveUp, [&] { return stopped; }))
                        return; // never cancelled
                }
                work.setStop(nullptr);
                QThread::msleep(lingerMs);
                throw Stopped();
            });
        } else {
            const FileWork::Kind kind = use == Use::Load     ? FileWork::Kind::Load
                                        : use == Use::Import ? FileWork::Kind::Import
                                                             : FileWork::Kind::Save;
            forms::runFileWork(window, kind, [&](FileWork &work) {
                worker = QThread::currentThread();
                work.setTotal(4000);
                work.addDone(1000);
                try {
                    QElapsedTimer waited;
                    waited.start();
                    while (waited.elapsed() < kGiveUp.count())
                        work.pause();
                    return; // never cancelled
                } catch (const WorkCancelled &) {
                    QThread::msleep(lingerMs);
                    throw;
                }
            });
        }
    } catch (const WorkCancelled &) {
        return QStringLiteral("WorkCancelled");
    } catch (const Stopped &) {
        return QStringLiteral("Stopped");
    }
    return QStringLiteral("nothing");
}

/// Each way of giving the window a command, tried while the work runs; returns the ones
/// that got through.
QStringList commandsThatGotThrough(Window &w)
{
    QStringList through;
    auto *number = w.child<QLineEdit>("Edit2");
    const QString typed = number->text();
    QTest::keyClicks(number, "9");
    if (number->text() != typed)
        through << QStringLiteral("key");
    const int records = w.state().book.count();
    QTest::mouseClick(w.child<QPushButton>("BitBtn1"), Qt::LeftButton); // Добавить
    if (w.state().book.count() != records)
        through << QStringLiteral("click");
    QSignalSpy newBook(w.child<QAction>("N2"), &QAction::triggered);
    QTest::keyClick(w.form.get(), Qt::Key_N, Qt::ControlModifier);
    if (!newBook.isEmpty())
        through << QStringLiteral("shortcut");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(w.dir.filePath("dropped.tlx"))});
    QDragEnterEvent drag(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.form.get(), &drag);
    if (drag.isAccepted())
        through << QStringLiteral("drop");
    if (w.form->close() || !w.form->isVisible())
        through << QStringLiteral("close");
    return through;
}

QString labelFor(Use use)
{
    switch (use) {
    case Use::Load:
        return QStringLiteral("Загрузка…");
    case Use::Import:
        return QStringLiteral("Импорт…");
    case Use::Save:
        return QStringLiteral("Сохранение…");
    case Use::Sync:
        return QStringLiteral("Синхронизация…");
    }
    return {};
}

void addUses()
{
    QTest::addColumn<Use>("use");
}

} // namespace

Q_DECLARE_METATYPE(Use)
Q_DECLARE_METATYPE(Way)

class WorkProgressTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cancelled_data()
    {
        addUses();
        QTest::addColumn<Way>("way");
        const std::pair<const char *, Use> uses[] = {
            {"load", Use::Load}, {"import", Use::Import}, {"save", Use::Save}, {"sync", Use::Sync}};
        const std::pair<const char *, Way> ways[] = {{"Отмена", Way::Button},
                                                     {"Esc in the dialog", Way::EscInDialog},
                                                     {"dialog closed", Way::CloseDialog},
                                                     {"Esc in the window", Way::EscInWindow}};
        for (const auto &[useName, use] : uses)
            for (const auto &[wayName, way] : ways)
                QTest::addRow("%s, %s", useName, wayName) << use << way;
    }

    void cancelled()
    {
        QFETCH(Use, use);
        QFETCH(Way, way);
        Window w;
        // What Добавить would add, were it let through.
        w.state().setEntryText(MainState::Field::Name, cp("Анна"));
        w.state().setEntryText(MainState::Field::Number, cp("1"));
        auto *list = w.form->findChild<QWidget *>("ListBox1");
        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                paints += e->type() == QEvent::Paint;
                return false;
            }
        } painted;
        list->installEventFilter(&painted);

        struct Seen
        {
            QStringList throughBefore, throughWhileShown;
            qint64 shownAfterMs = -1;
            QString title, label, button;
            int barValue = -1, barMaximum = -1;
            bool stayedWhileStopping = false, buttonGreyed = false;
            int paintsAsked = -1, paintsWhileRunning = -1;
        } seen;
        enum class Step
        {
            Before,  ///< the commands tried before the dialog may come
            Waiting, ///< for the dialog
            Shown,   ///< the dialog looked at, the cancel to come
            Cancelled
        } step = Step::Before;
        QElapsedTimer clock;
        QPointer<QDialog> dialog;
        QTimer poll;
        const auto cancel = [&] {
            seen.barValue = dialog->findChild<QProgressBar *>("progressBar")->value();
            seen.barMaximum = dialog->findChild<QProgressBar *>("progressBar")->maximum();
            seen.throughWhileShown = commandsThatGotThrough(w);
            seen.paintsWhileRunning = painted.paints;
            auto *button = dialog->findChild<QPushButton *>("cancelButton");
            switch (way) {
            case Way::Button:
                button->click();
                break;
            case Way::EscInDialog:
                QTest::keyClick(dialog, Qt::Key_Escape);
                break;
            case Way::CloseDialog:
                dialog->close();
                break;
            case Way::EscInWindow:
                break;
            }
            step = Step::Cancelled;
            QTimer::singleShot(150, this, [&] {
                seen.stayedWhileStopping = dialog && dialog->isVisible();
                seen.buttonGreyed =
                    dialog && !dialog->findChild<QPushButton *>("cancelButton")->isEnabled();
            });
        };
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!dialog)
                dialog = w.form->findChild<QDialog *>(forms::kWorkProgressName);
            const bool visible = dialog && dialog->isVisible();
            switch (step) {
            case Step::Before:
                if (clock.elapsed() < 100)
                    return;
                seen.throughBefore = commandsThatGotThrough(w);
                seen.throughBefore << QStringLiteral("checked");
                if (visible)
                    seen.throughBefore << QStringLiteral("dialog too soon");
                seen.paintsAsked = painted.paints;
                list->update();
                step = Step::Waiting;
                if (way == Way::EscInWindow) {
                    QTest::keyClick(w.child<QLineEdit>("Edit1"), Qt::Key_Escape);
                    step = Step::Cancelled;
                }
                return;
            case Step::Waiting:
                if (!visible)
                    return;
                seen.shownAfterMs = clock.elapsed();
                seen.title = dialog->windowTitle();
                seen.label = dialog->findChild<QLabel *>("workLabel")->text();
                seen.button = dialog->findChild<QPushButton *>("cancelButton")->text();
                step = Step::Shown;
                QTimer::singleShot(100, this, cancel); // the bar follows the work meanwhile
                return;
            case Step::Shown:
                return;
            case Step::Cancelled:
                if (visible && seen.shownAfterMs < 0)
                    seen.shownAfterMs = clock.elapsed(); // after Esc in the window: too late
                return;
            }
        });
        poll.start(10);
        clock.start();
        QThread *worker = nullptr;
        const QString out =
            runUntilCancelled(w.form.get(), use, way == Way::EscInWindow ? 0 : 300, worker);
        poll.stop();

        QVERIFY(worker && worker != QThread::currentThread());
        QCOMPARE(out, use == Use::Sync ? QString("Stopped") : QString("WorkCancelled"));
        QCOMPARE(seen.throughBefore, QStringList{"checked"});
        QCOMPARE(step, Step::Cancelled);
        if (way == Way::EscInWindow) {
            QCOMPARE(seen.shownAfterMs, qint64(-1));
        } else {
            QVERIFY2(seen.shownAfterMs >= forms::kWorkProgressDelayMs,
                     qPrintable(QString::number(seen.shownAfterMs)));
            QCOMPARE(seen.title, forms::applicationTitle());
            QCOMPARE(seen.label, labelFor(use));
            QCOMPARE(seen.button, QString("Отмена"));
            QVERIFY(seen.barMaximum > 0);
            QCOMPARE(seen.barValue * 4, seen.barMaximum); // a quarter done
            QCOMPARE(seen.throughWhileShown, QStringList());
            QVERIFY(seen.paintsWhileRunning > seen.paintsAsked); // the window painted on
            QVERIFY(seen.stayedWhileStopping);
            QVERIFY(seen.buttonGreyed);
            QVERIFY(!dialog); // gone with the work
        }
        // The window takes commands again at once.
        QCOMPARE(w.state().book.count(), 0);
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        auto *number = w.child<QLineEdit>("Edit2");
        number->setFocus();
        number->end(false);
        QTest::keyClicks(number, "7");
        QCOMPARE(number->text(), QString("17"));
    }

    void endedBeforeTheDialog_data()
    {
        addUses();
        QTest::addColumn<bool>("throws");
        QTest::newRow("load") << Use::Load << false;
        QTest::newRow("load that fails") << Use::Load << true;
        QTest::newRow("sync") << Use::Sync << false;
        QTest::newRow("sync that fails") << Use::Sync << true;
    }

    void endedBeforeTheDialog()
    {
        // Work that ends within half a second shows no dialog, and what it threw comes back
        // whole to the window's thread.
        QFETCH(Use, use);
        QFETCH(bool, throws);
        Window w;
        bool shown = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto *d = w.form->findChild<QDialog *>(forms::kWorkProgressName))
                shown = shown || d->isVisible();
        });
        poll.start(10);
        QThread *worker = nullptr;
        bool ran = false;
        const auto job = [&] {
            worker = QThread::currentThread();
            QThread::msleep(200);
            if (throws)
                throw FileFailure("Нет места на диске", ENOSPC);
            ran = true;
        };
        QString failure;
        int error = 0;
        try {
            if (use == Use::Sync)
                forms::runSyncWork(w.form.get(), [&](forms::SyncWork &) { job(); });
            else
                forms::runFileWork(w.form.get(), FileWork::Kind::Load, [&](FileWork &) { job(); });
        } catch (const FileFailure &f) {
            failure = QString::fromUtf8(f.what());
            error = f.errorNumber();
        }
        poll.stop();
        QVERIFY(worker && worker != QThread::currentThread());
        QVERIFY(!shown);
        QCOMPARE(ran, !throws);
        QCOMPARE(failure, throws ? QString("Нет места на диске") : QString());
        QCOMPARE(error, throws ? ENOSPC : 0);
    }
};

QTEST_MAIN(WorkProgressTest)
#include "tst_workprogress.moc"
