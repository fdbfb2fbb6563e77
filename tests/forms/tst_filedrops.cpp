// SPDX-License-Identifier: GPL-3.0-or-later
// Files dropped on the main window from a file manager. The drags come in through Qt's
// platform interface, as a desktop's drag and drop delivers them, so they reach whichever
// control is under the pointer the way a real drop does.
#include "forms/filedrops.h"
#include "tests/forms/formtest.h"

#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

using formtest::cp;
using formtest::Window;
using formtest::writeFile;

namespace {

/// What is dragged.
enum class Dragged
{
    Files,       ///< two local files, a book and a vCard file, to move or copy
    FilesToMove, ///< the same, to move only
    WebAddress,  ///< a file's web address
    Text         ///< plain text
};

/// What a drag and its drop over one control came to.
struct DropSeen
{
    bool dragAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

/// Drags @p data over the middle of @p target with Shift held, so that a move is proposed
/// where @p offered allows one, and drops it there.
DropSeen dragAndDrop(QWidget *target, const QMimeData &data, Qt::DropActions offered)
{
    QWidget *window = target->window();
    const QPoint at = target->mapTo(window, target->rect().center());
    QWindow *handle = window->windowHandle();
    DropSeen seen;
    const QPlatformDragQtResponse drag = QWindowSystemInterface::handleDrag(
        handle, &data, at, offered, Qt::LeftButton, Qt::ShiftModifier);
    seen.dragAccepted = drag.isAccepted();
    if (seen.dragAccepted) {
        const QPlatformDropQtResponse drop = QWindowSystemInterface::handleDrop(
            handle, &data, at, offered, Qt::LeftButton, Qt::ShiftModifier);
        seen.dropAccepted = drop.isAccepted();
        seen.action = drop.acceptedAction();
    }
    // The drag leaves the window.
    QWindowSystemInterface::handleDrag(handle, nullptr, QPoint(), offered, Qt::NoButton,
                                       Qt::NoModifier);
    return seen;
}

} // namespace

Q_DECLARE_METATYPE(Dragged)

class FileDropsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void droppedFiles_data();
    void droppedFiles();
    void drop_data();
    void drop();
};

void FileDropsTest::droppedFiles_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QStringList>("files");
    const QUrl a = QUrl::fromLocalFile("/home/u/a.tlx");
    const QUrl b = QUrl::fromLocalFile("/home/u/пробел и ё.vcf");
    QTest::newRow("none") << QList<QUrl>{} << QStringList{};
    QTest::newRow("local files, in order")
        << QList<QUrl>{b, a} << QStringList{"/home/u/пробел и ё.vcf", "/home/u/a.tlx"};
    QTest::newRow("a web address")
        << QList<QUrl>{QUrl("https://example.org/a.tlx")} << QStringList{};
    QTest::newRow("a file on a remote share among local ones")
        << QList<QUrl>{a, QUrl("sftp://host/b.tlx")} << QStringList{};
}

void FileDropsTest::droppedFiles()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QStringList, files);
    QMimeData data;
    data.setUrls(urls);
    QCOMPARE(forms::droppedFiles(&data), files);
}

void FileDropsTest::drop_data()
{
    QTest::addColumn<QString>("target"); // the control under the pointer
    QTest::addColumn<Dragged>("dragged");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("nameField"); // its text afterwards

    QTest::newRow("files on the names list") << "ListBox1" << Dragged::Files << true << "";
    QTest::newRow("files on a heading") << "Label2" << Dragged::Files << true << "";
    QTest::newRow("files on the name field") << "Edit1" << Dragged::Files << true << "";
    QTest::newRow("files on the comment field") << "Edit3" << Dragged::Files << true << "";
    QTest::newRow("files only to move, on the names list")
        << "ListBox1" << Dragged::FilesToMove << false << "";
    QTest::newRow("a web address on the name field")
        << "Edit1" << Dragged::WebAddress << false << "";
    QTest::newRow("a web address on the names list")
        << "ListBox1" << Dragged::WebAddress << false << "";
    // Text from another program still goes into a field.
    QTest::newRow("text on the name field") << "Edit1" << Dragged::Text << true << "Иван";
}

void FileDropsTest::drop()
{
    QFETCH(QString, target);
    QFETCH(Dragged, dragged);
    QFETCH(bool, taken);
    QFETCH(QString, nameField);
    Window w;
    const QString book = QDir(w.dir.path()).filePath("друзья.tlx");
    const QString cards = QDir(w.dir.path()).filePath("phone.vcf");
    writeFile(book, cp("Анна") + "\r\n111\r\n\r\n");
    writeFile(cards, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boris\r\nTEL:222\r\nEND:VCARD\r\n");
    auto *number = w.child<QLineEdit>("Edit2");
    formtest::typeText(number, "12");

    QMimeData data;
    switch (dragged) {
    case Dragged::Files:
    case Dragged::FilesToMove:
        // A file manager offers the paths as text too, which a field would take.
        data.setUrls({QUrl::fromLocalFile(book), QUrl::fromLocalFile(cards)});
        data.setText(book + '\n' + cards);
        break;
    case Dragged::WebAddress:
        data.setUrls({QUrl("https://example.org/book.tlx")});
        data.setText("https://example.org/book.tlx");
        break;
    case Dragged::Text:
        data.setText("Иван");
        break;
    }
    QWidget *under = w.child<QWidget>(target.toLatin1().constData());
    QVERIFY(under);
    const DropSeen seen =
        dragAndDrop(under, data,
                    dragged == Dragged::FilesToMove ? Qt::DropActions(Qt::MoveAction)
                                                    : Qt::MoveAction | Qt::CopyAction);

    QCOMPARE(seen.dragAccepted, taken);
    QCOMPARE(seen.dropAccepted, taken);
    if (dragged == Dragged::Files) {
        // Copied, never moved: the file manager leaves the files where they are.
        QCOMPARE(seen.action, Qt::CopyAction);
        QTRY_COMPARE(w.names(), (QStringList{"Анна", "Boris"}));
        QCOMPARE(w.state().BookFileName, book);
    } else {
        QTest::qWait(20);
        QVERIFY(w.names().isEmpty());
    }
    // No field took a file's name or an address as its text.
    QCOMPARE(w.child<QLineEdit>("Edit1")->text(), nameField);
    QCOMPARE(number->text(), QString("12"));
    QCOMPARE(w.child<QLineEdit>("Edit3")->text(), QString());
    QVERIFY(QFileInfo::exists(book) && QFileInfo::exists(cards));
}

QTEST_MAIN(FileDropsTest)
#include "tst_filedrops.moc"
