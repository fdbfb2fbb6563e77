// SPDX-License-Identifier: GPL-3.0-or-later
#include "syncprogress.h"

#include "handlerguard.h"
#include "widgets.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <exception>

namespace forms {
namespace {

const QString kWorking = QStringLiteral("Синхронизация…");
const QString kCancel = QStringLiteral("Отмена");

/// Holds back the user's input to one window while the work runs; Esc there cancels.
class InputHold : public QObject
{
public:
    // The filter sits on the application rather than on the window, because input goes to the
    // child widget under the pointer or with the focus, not to the window itself. It works from
    // here to the destructor.
    InputHold(QWidget *window, SyncWork &work) : m_window(window), m_work(work)
    {
        qApp->installEventFilter(this);
    }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // The progress dialog has this window as its parent but is a window of its own, so
        // window() gives the dialog there and its button stays usable. Objects that are not
        // widgets pass too.
        if (!widget || widget->window() != m_window)
            return false;
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            event->accept(); // no shortcut fires: the key comes as a key press, held back below
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                m_work.cancel();
            return true;
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::DragEnter:
        case QEvent::DragMove:
            return true;
        case QEvent::Close:
            if (widget == m_window) {
                // A close event starts out accepted; swallowing it without ignore() would let the
                // window close while the job still runs.
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    QWidget *m_window;
    SyncWork &m_work;
};

} // namespace

// A cancel that came before the stop was set calls it at once, so neither order loses the request.
// The stop runs under the lock: it must not call setStop() or cancel() itself, and
// setStop(nullptr) returns only after a running stop has ended.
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
    // Set before the stop is called, so a worker woken by it already finds cancelled() true. A
    // second cancel() calls the stop again.
    m_cancelled = true;
    if (m_stop)
        m_stop();
}

void runSyncWork(QWidget *window, const std::function<void(SyncWork &)> &job)
{
    SyncWork work;
    std::exception_ptr failure;
    QThread *worker = QThread::create([&] {
        try {
            job(work);
        } catch (...) {
            // An exception must not leave the thread's function, so it is carried over to the
            // waiting thread.
            failure = std::current_exception();
        }
    });
    worker->setObjectName(QStringLiteral("sync"));
    InputHold hold(window, work);

    QDialog dialog(window);
    dialog.setObjectName(QStringLiteral("SyncProgress"));
    dialog.setWindowTitle(applicationTitle());
    dialog.setFont(windowFont());
    dialog.setFixedSize(260, 84);
    dialog.setWindowModality(Qt::WindowModal);
    QLabel *label = makeLabel(&dialog, "Label1", kWorking, {8, 8, 244, 13});
    label->setAccessibleName(kWorking);
    auto *bar = new QProgressBar(&dialog);
    bar->setObjectName(QStringLiteral("ProgressBar1"));
    bar->setGeometry(8, 26, 244, 18);
    bar->setAccessibleName(kWorking);
    bar->setRange(0, 0); // until the cards to do are known
    auto *cancel = new QPushButton(kCancel, &dialog);
    cancel->setObjectName(QStringLiteral("BitBtn1"));
    cancel->setGeometry(90, 52, 80, 23);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&work, cancel] {
        work.cancel();
        cancel->setEnabled(false); // stopping after the requests in flight
    });
    // Esc or the close button cancels rather than hides the dialog.
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&work, &dialog] {
        // Rejecting has already hidden the dialog; it is shown again because the job still has to
        // end.
        work.cancel();
        dialog.show();
    });

    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer show;
    show.setSingleShot(true);
    show.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    QObject::connect(&show, &QTimer::timeout, &dialog, [&dialog] { dialog.show(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, bar, [&work, bar] {
        const int total = work.total();
        if (total > 0) {
            bar->setRange(0, total);
            // The two counters are read one after the other: with 10 read as total just before
            // progress(12, 20), done is 12. The bar ignores a value beyond its range, so it is
            // held to 10.
            bar->setValue(std::min(work.done(), total));
        }
    });
    worker->start();
    show.start(kSyncProgressDelayMs);
    poll.start(100);
    // A worker that ends after this check still ends the loop: its finished signal is queued to
    // this thread and handled inside exec().
    if (!worker->isFinished())
        loop.exec();
    // The thread object may be deleted, and failure read, only once the thread has really ended.
    worker->wait();
    delete worker;
    dialog.hide();
    if (window && window->isVisible())
        window->activateWindow();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace forms
