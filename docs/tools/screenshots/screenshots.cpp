// SPDX-License-Identifier: GPL-3.0-or-later
// Draws Teloria's windows into PNG files for the documentation, driving them as a user
// would: a book is loaded, a record is clicked, a name is searched for.
//   screenshots <book file> <folder for the pictures>
#include "forms/search_name.h"
#include "forms/un_about.h"
#include "forms/un_teloria.h"
#include "forms/widgets.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

// Lets the windows lay out and paint before they are drawn into a picture.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(const QPixmap &picture, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

// Types @p text into @p field key by key (QTest's own typing knows only ASCII keys).
void type(QWidget *field, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Every text of @p window that does not fit its control, told on stderr; returns how many
// texts were looked at and how many of them do not fit.
struct Fit
{
    int looked = 0;
    int overflowing = 0;
};

void reportFit(QWidget *window, Fit &fit)
{
    auto tell = [&fit, window](const QWidget *control, const QString &text, int needed, int room) {
        ++fit.looked;
        if (needed <= room)
            return;
        ++fit.overflowing;
        std::fprintf(stderr, "does not fit: %s/%s \"%s\" needs %d px, has %d\n",
                     qPrintable(window->objectName()), qPrintable(control->objectName()),
                     qPrintable(text), needed, room);
    };
    for (QWidget *control : window->findChildren<QWidget *>()) {
        if (!control->isVisible())
            continue;
        const QFontMetrics metrics = control->fontMetrics();
        if (auto *label = qobject_cast<QLabel *>(control)) {
            if (!label->text().isEmpty())
                tell(label, label->text(), metrics.horizontalAdvance(label->text()),
                     label->contentsRect().width());
        } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            // Text, picture and the gap between them inside the button's frame.
            const int picture = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            tell(button, button->text(), metrics.horizontalAdvance(button->text()) + picture + 8,
                 button->width());
        } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
            if (!edit->text().isEmpty())
                tell(edit, edit->text(), metrics.horizontalAdvance(edit->text()) + 4,
                     edit->contentsRect().width() - edit->textMargins().left() -
                         edit->textMargins().right());
        } else if (auto *list = qobject_cast<QAbstractItemView *>(control)) {
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QString text = list->model()->index(row, 0).data().toString();
                tell(list, text, metrics.horizontalAdvance(text) + 6, list->viewport()->width());
            }
        } else if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
            // Each line on a line of its own, all of them in view without scrolling.
            const int margins = 2 * int(memo->document()->documentMargin());
            int height = margins;
            for (QTextBlock line = memo->document()->begin(); line.isValid(); line = line.next()) {
                QString shown = line.text(); // a space at the end shows nothing
                while (shown.endsWith(QLatin1Char(' ')))
                    shown.chop(1);
                tell(memo, line.text(), metrics.horizontalAdvance(shown) + margins,
                     memo->viewport()->width());
                height += metrics.lineSpacing();
            }
            tell(memo, QStringLiteral("(all lines, height)"), height, memo->viewport()->height());
        }
    }
}

// Both windows where they stand on the screen, on a plain background: there is no window
// manager to draw their frames, so each gets a thin outline.
QPixmap sideBySide(QWidget &first, QWidget &second)
{
    const QRect area = first.geometry().united(second.geometry()).adjusted(-8, -8, 8, 8);
    QPixmap canvas(area.size());
    canvas.fill(QColor(0xd8, 0xdc, 0xe2));
    QPainter painter(&canvas);
    for (QWidget *window : {&first, &second}) {
        const QRect at = window->geometry().translated(-area.topLeft());
        painter.drawPixmap(at.topLeft(), window->grab());
        painter.setPen(QColor(0x50, 0x50, 0x50));
        painter.drawRect(at.adjusted(-1, -1, 0, 0));
    }
    return canvas;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setFont(forms::windowFont());
    QGuiApplication::setDesktopFileName(QStringLiteral("teloria"));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: screenshots <book file> <folder for the pictures>\n");
        return 2;
    }
    const QString bookFile = arguments.at(1);
    const QDir folder(arguments.at(2));

    TForm1 Form1;
    try {
        Form1.state().load(bookFile);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "screenshots: %s: %s\n", qPrintable(bookFile), failure.what());
        return 1;
    }
    Form1.show();
    settle();

    // The main window with its third record clicked: the record stands in the fields and
    // "Удалить" is enabled.
    auto *names = Form1.findChild<QAbstractItemView *>(QStringLiteral("ListBox1"));
    if (names == nullptr || names->model()->rowCount() < 3) {
        std::fprintf(stderr, "screenshots: the book needs at least three records\n");
        return 1;
    }
    const QRect third = names->visualRect(names->model()->index(2, 0));
    QTest::mouseClick(names->viewport(), Qt::LeftButton, {}, third.center());
    settle();
    Fit fit;
    reportFit(&Form1, fit);
    bool saved = save(Form1.grab(), folder, QStringLiteral("main.png"));

    // Search by name, Enter twice: the second record that begins with the text.
    {
        TForm3 search(&Form1, Form1.state());
        search.show();
        settle();
        type(search.Edit1, QStringLiteral("пё"));
        QTest::keyClick(search.Edit1, Qt::Key_Return);
        QTest::keyClick(search.Edit1, Qt::Key_Return);
        settle();
        reportFit(&search, fit);
        saved = save(sideBySide(Form1, search), folder, QStringLiteral("search.png")) && saved;
    }

    {
        TForm2 about(&Form1);
        about.show();
        settle();
        reportFit(&about, fit);
        saved = save(about.grab(), folder, QStringLiteral("about.png")) && saved;
    }
    std::printf("texts: %d looked at, %d do not fit their control\n", fit.looked, fit.overflowing);
    return saved ? 0 : 1;
}
