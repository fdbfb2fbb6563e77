// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/workprogress.h"

#include "forms/handlerguard.h"
#include "forms/typeahead.h"
#include "forms/widgets.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <limits>

namespace forms {

namespace {

const QString kCancel = QStringLiteral("Отмена");
constexpr int kPollMs = 50;

/// The progress dialog. Esc and the close button cancel, as "Отмена" does, rather than hide
/// it: it stays until the work has stopped, which for a sync is after the requests in flight.
/// Cancelling throws away what was typed ahead until then.
class ProgressDialog : public QDialog
{
public:
    ProgressDialog(QWidget *window, const QString &label, std::function<void()> cancel)
        : QDialog(window), m_cancel(std::move(cancel))
    {
        setObjectName(QLatin1String(kWorkProgressName));
        setWindowTitle(applicationTitle());
        setFont(windowFont());
        setFixedSize(260, 84);
        // Not modal: a click on the window meanwhile reaches it and is held as type-ahead,
        // where a modal dialog would throw it away.
        makeLabel(this, "Label1", label, {8, 8, 244, 13})->setAccessibleName(label);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("ProgressBar1"));
        m_bar->setGeometry(8, 26, 244, 18);
        m_bar->setAccessibleName(label);
        m_bar->setRange(0, 0); // busy until the total is known
        m_button = new QPushButton(kCancel, this);
        m_button->setObjectName(QStringLiteral("BitBtn1"));
        m_button->setGeometry(90, 52, 80, 23);
        connect(m_button, &QPushButton::clicked, this, &ProgressDialog::cancel);
    }

    void cancel()
    {
        if (!m_button->isEnabled())
            return;
        m_button->setEnabled(false); // stopping
        TypeAhead::instance().dropHeld();
        m_cancel();
    }
    void reject() override { cancel(); }

    void showProgress(qint64 done, qint64 total)
    {
        if (total < 1)
            return;
        done = std::clamp<qint64>(done, 0, total);
        // A bar counts in int: a larger total is shown in thousandths.
        constexpr qint64 kSteps = 1000;
        if (total > std::numeric_limits<int>::max()) {
            done = done / (total / kSteps);
            total = kSteps;
        }
        if (m_bar->maximum() != int(total))
            m_bar->setRange(0, int(total));
        m_bar->setValue(int(std::min(done, total)));
    }

private:
    std::function<void()> m_cancel;
    QProgressBar *m_bar;
    QPushButton *m_button;
};

} // namespace

void runWork(QWidget *window, const WorkProgress &progress, const std::function<void()> &job)
{
    ProgressDialog dialog(window, progress.label, progress.cancel);
    TypeAhead &typeAhead = TypeAhead::instance();
    typeAhead.beginWork(window, &dialog, [&dialog] { dialog.cancel(); });
    struct WorkEnd
    {
        TypeAhead &typeAhead;
        ~WorkEnd() { typeAhead.endWork(); }
    } workEnd{typeAhead};

    std::exception_ptr failure;
    // A QThread rather than a bare one: the sync's network objects want a thread of Qt's.
    QThread *const worker = QThread::create([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker->setObjectName(QStringLiteral("work"));
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);

    QTimer show;
    show.setSingleShot(true);
    show.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    bool shown = false;
    QObject::connect(&show, &QTimer::timeout, &dialog, [&] {
        dialog.show();
        shown = true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog,
                     [&] { dialog.showProgress(progress.done(), progress.total()); });

    worker->start();
    show.start(kWorkProgressDelayMs);
    poll.start(kPollMs);
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    delete worker;
    poll.stop();
    show.stop();
    dialog.hide();
    // The keyboard back to the window, also on a desktop without a window manager to do it.
    if (shown && window && window->window()->isVisible())
        window->window()->activateWindow();
    if (failure)
        std::rethrow_exception(failure);
}

void runFileWork(QWidget *window, FileWork::Kind kind, const std::function<void(FileWork &)> &job)
{
    QString label;
    switch (kind) {
    case FileWork::Kind::Load:
        label = QStringLiteral("Загрузка…");
        break;
    case FileWork::Kind::Import:
        label = QStringLiteral("Импорт…");
        break;
    case FileWork::Kind::Save:
        label = QStringLiteral("Сохранение…");
        break;
    }
    FileWork work;
    runWork(window,
            {label, [&work] { return work.done(); }, [&work] { return work.total(); },
             [&work] { work.cancel(); }},
            [&] { job(work); });
}

void runSortWork(QWidget *window, const std::function<void(FileWork &)> &job)
{
    FileWork work;
    runWork(window,
            {QStringLiteral("Упорядочение…"), [] { return qint64(0); }, [] { return qint64(0); },
             [&work] { work.cancel(); }},
            [&] { job(work); });
}

void SyncWork::setStop(std::function<void()> stop)
{
    std::lock_guard lock(m_lock);
    m_stop = std::move(stop);
    if (m_stop && m_cancelled)
        m_stop();
}

void SyncWork::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    if (m_stop)
        m_stop();
}

void runSyncWork(QWidget *window, const std::function<void(SyncWork &)> &job)
{
    SyncWork work;
    runWork(window,
            {QStringLiteral("Синхронизация…"), [&work] { return qint64(work.done()); },
             [&work] { return qint64(work.total()); }, [&work] { work.cancel(); }},
            [&] { job(work); });
}

} // namespace forms
