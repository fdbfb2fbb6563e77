// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileworkdialog.h"

#include "handlerguard.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QTimer>

#include <exception>
#include <limits>
#include <thread>

namespace forms {

namespace {

const QString kCancel = QStringLiteral("Отмена");
constexpr int kShowAfterMs = 500;
constexpr int kBarSteps = 1000;

QString captionOf(FileWork::Kind kind)
{
    switch (kind) {
    case FileWork::Kind::Load:
        return QStringLiteral("Загрузка…");
    case FileWork::Kind::Import:
        return QStringLiteral("Импорт…");
    case FileWork::Kind::Save:
        return QStringLiteral("Сохранение…");
    }
    return {};
}

/// Holds back every command from the user while the work runs, except in the progress
/// dialog once it shows; Esc cancels the work.
class InputHold : public QObject
{
public:
    InputHold(FileWork &work, QWidget *dialog) : m_work(work), m_dialog(dialog)
    {
        qApp->installEventFilter(this);
    }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false; // a window passes its events on to its widgets, which meet this
        if (m_dialog->isVisible() && (widget == m_dialog || m_dialog->isAncestorOf(widget)))
            return false;
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            m_work.cancel();
        // An accepted override keeps the key from any shortcut; an ignored close keeps the
        // window open until the work has ended.
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        else
            event->ignore();
        return true;
    }

private:
    FileWork &m_work;
    QWidget *m_dialog;
};

} // namespace

void runFileWork(QWidget *window, FileWork::Kind kind, const std::function<void(FileWork &)> &job)
{
    FileWork work;
    QProgressDialog dialog(window);
    dialog.setObjectName(QStringLiteral("FileWorkDialog"));
    dialog.setWindowTitle(applicationTitle());
    dialog.setLabelText(captionOf(kind));
    dialog.setCancelButtonText(kCancel);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(std::numeric_limits<int>::max()); // shown by the timer below
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setRange(0, 0);
    dialog.hide();
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&work] { work.cancel(); });
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&work] { work.cancel(); });
    const InputHold hold(work, &dialog);

    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            job(work);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); // on the window's thread
    });
    QTimer show;
    show.setSingleShot(true);
    bool shown = false;
    QObject::connect(&show, &QTimer::timeout, &dialog, [&] {
        if (!work.cancelled()) {
            dialog.show();
            shown = true;
        }
    });
    show.start(kShowAfterMs);
    QTimer bar;
    QObject::connect(&bar, &QTimer::timeout, &dialog, [&] {
        const qint64 total = work.total();
        if (total > 0) {
            dialog.setMaximum(kBarSteps);
            dialog.setValue(int(std::min<qint64>(work.done(), total) * kBarSteps / total));
        }
    });
    bar.start(50);
    loop.exec();
    worker.join();
    bar.stop();
    show.stop();
    dialog.hide();
    // The keyboard back to the window, also on a desktop without a window manager to do it.
    if (shown && window && window->window()->isVisible())
        window->window()->activateWindow();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace forms
