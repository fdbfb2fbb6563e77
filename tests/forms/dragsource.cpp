// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for a file manager in the desktop check (scripts/checks/desktop.sh): a small
// window that, once pressed with the mouse, drags the files named on its command line as a
// file manager does (text/uri-list with the paths as text too, a move or a copy offered, the
// move proposed), and prints what the drop came to: "copy", "move" or "none".
// The check ends it.
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource : public QWidget
{
public:
    explicit DragSource(QStringList files) : m_files(std::move(files))
    {
        setWindowTitle(QStringLiteral("drag source"));
        resize(120, 80);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &file : m_files)
            urls << QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
        data->setUrls(urls);
        data->setText(m_files.join(u'\n'));
        // On the heap, as Qt asks: the target reads the files after exec() has returned.
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
        std::puts(done == Qt::CopyAction ? "copy" : done == Qt::MoveAction ? "move" : "none");
        std::fflush(stdout);
        // The target asks for the files once the drop is over: the source stays until the
        // check ends it.
    }

private:
    QStringList m_files;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    DragSource source(QApplication::arguments().mid(1));
    source.move(700, 500);
    source.show();
    return QApplication::exec();
}
