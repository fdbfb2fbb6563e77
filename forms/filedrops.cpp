// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/filedrops.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <utility>

namespace forms {

namespace {

/// The event filter on the window and its fields.
class FileDrops : public QObject
{
public:
    FileDrops(QWidget *window, std::function<void(const QStringList &)> open)
        : QObject(window), m_window(window)
    {
        m_later.setSingleShot(true);
        connect(&m_later, &QTimer::timeout, this,
                [this, open = std::move(open)] { open(std::exchange(m_dropped, {})); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        // QDragEnterEvent and QDragMoveEvent are drop events too.
        auto *drop = static_cast<QDropEvent *>(event);
        // Only a copy will do: a file moved into the window would vanish from its folder.
        const bool copy = drop->possibleActions().testFlag(Qt::CopyAction);
        const QStringList files = copy ? droppedFiles(drop->mimeData()) : QStringList();
        if (files.isEmpty()) {
            // Over a field only text goes in: no address of a file, however it came.
            if (watched == m_window || !drop->mimeData()->hasUrls())
                return false;
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (type == QEvent::Drop) {
            m_dropped += files;
            m_later.start(0);
        }
        return true;
    }

private:
    QWidget *m_window;
    /// Opens the files once the drop is over.
    QTimer m_later;
    QStringList m_dropped;
};

} // namespace

QStringList droppedFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}

void acceptFileDrops(QWidget *window, const QList<QWidget *> &fields,
                     std::function<void(const QStringList &files)> open)
{
    auto *drops = new FileDrops(window, std::move(open));
    window->setAcceptDrops(true);
    window->installEventFilter(drops);
    for (QWidget *field : fields)
        field->installEventFilter(drops);
}

} // namespace forms
