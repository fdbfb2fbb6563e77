// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/un_about.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QUrl>

using formtest::whenModal;
using formtest::Window;

/// Stands in for the desktop: records what the program asks it to open.
class Desktop : public QObject
{
    Q_OBJECT
public:
    Desktop()
    {
        // Qt keeps URL handlers per scheme for the whole process. While this object lives,
        // QDesktopServices::openUrl() for these three schemes calls open() here instead of
        // starting a browser. The handler is looked up by name, so open() must stay a slot.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~Desktop() override
    {
        // The handlers hold a pointer to this object, so they have to go before it does; otherwise
        // a later openUrl() in the same process would call into a destroyed object.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Kept in call order with repeats, so comparing the whole list also proves how many times
    // something was opened.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class AboutTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void f1ShowsTheAboutBox();
    void linkOpensTheMakersPage();
    void ctrlF1WithoutAPageSaysWhereItLooked();
};

// Reads the box from inside the whenModal callback and compares afterwards, when the box has been
// closed.
void AboutTest::f1ShowsTheAboutBox()
{
    Window w;
    w.addRecord("Иван", "1");
    QString caption, className;
    QStringList lines;
    QSize size;
    QPoint position;
    // Each flag starts at the opposite of the value expected below, so a callback that never
    // filled it in cannot pass by accident.
    bool memoEnabled = true, memoReadOnly = false, hasClose = false, hasMinimize = true;
    QList<QRect> labels;
    auto came = whenModal([&](QWidget *modal) {
        caption = modal->windowTitle();
        className = QString::fromLatin1(modal->metaObject()->className());
        size = modal->size();
        position = modal->pos();
        hasClose = modal->windowFlags() & Qt::WindowCloseButtonHint;
        hasMinimize = modal->windowFlags() & Qt::WindowMinimizeButtonHint;
        auto *memo = modal->findChild<QPlainTextEdit *>("Memo1");
        lines = memo->toPlainText().split('\n');
        memoEnabled = memo->isEnabled();
        // Every line, but for trailing spaces, is in view.
        for (const QString &line : std::as_const(lines)) {
            // The expected text has lines that end in a space. Such a space may run past the edge
            // unseen, so only the rest of the line is measured.
            QString shown = line;
            while (shown.endsWith(' '))
                shown.chop(1);
            if (memo->fontMetrics().horizontalAdvance(shown) + 2 > memo->viewport()->width())
                labels << QRect(); // makes the comparison below fail, naming no label
        }
        memoReadOnly = memo->isReadOnly();
        for (const char *name : {"Label1", "Label2", "Label3"}) {
            auto *label = modal->findChild<QLabel *>(name);
            labels << label->geometry();
            // Each credit text fits its label.
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->width())
                labels << QRect();
        }
        // Has to be the last step: it ends the modal box and lets the test go on.
        modal->close();
    });
    // The callback is set up before the key press, because the box it waits for is opened by this
    // key.
    QTest::keyClick(w.form.get(), Qt::Key_F1);
    QVERIFY(*came);
    QCOMPARE(className, QString("TForm2"));
    QCOMPARE(caption, QString("О программе"));
    QCOMPARE(size, QSize(214, 125));
    QCOMPARE(position, QPoint(363, 135));
    QVERIFY(hasClose);
    QVERIFY(!hasMinimize);
    QCOMPARE(
        lines,
        (QStringList{" Teloria - телефонный справочник ", "для сохранения номеров из телефонной ",
                     "книги вашего мобильника. Номера надо", "вводить вручную.",
                     " В следующих версиях появится ", "возможность переноса справочника с ",
                     "помощью data-кабеля телефона."}));
    QVERIFY(!memoEnabled);
    QVERIFY(memoReadOnly);
    // The labels stand in one row along the bottom edge: 112 + 13 = 125, the height of the box.
    // Label1 ends at 16 + 93 = 109, before Label2 at 112, which ends at 146, before Label3 at 152.
    // An extra empty rectangle from the checks above makes the list longer than three and fails
    // here.
    QCOMPARE(labels, (QList<QRect>{{16, 112, 93, 13}, {112, 112, 34, 13}, {152, 112, 39, 13}}));
    QCOMPARE(w.names(), QStringList{"Иван"});
}

void AboutTest::linkOpensTheMakersPage()
{
    // Must exist before the click, or the link would go to the real desktop.
    Desktop desktop;
    TForm2 box(nullptr);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *link = box.findChild<QLabel *>("Label2");
    QVERIFY(link->font().underline());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(link, Qt::LeftButton);
    // Equality of the lists demands exactly one opened address, not just that the right one is
    // among them.
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl(TForm2::makersPage())});
    QVERIFY(box.isVisible()); // the box stays open
}

void AboutTest::ctrlF1WithoutAPageSaysWhereItLooked()
{
    // No page in the window's folder, none installed beside this test program: a box says
    // where the page was looked for, and nothing is handed to the desktop.
    Desktop desktop;
    Window w;
    // cleanPath folds the "..", so a program in /a/bin gives /a/share/teloria/help.htm. The
    // message is searched for this folded form.
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/teloria/help.htm");
    // A premise of the test: with a page installed there, the lookup would not come up empty.
    QVERIFY(!QFile::exists(installed));
    QString text;
    auto came = whenModal([&](QWidget *modal) {
        // For any other kind of modal window the text stays empty and the checks below fail, but
        // the window is still closed so that the test does not hang.
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            text = box->text();
        modal->close();
    });
    QTest::keyClick(w.form.get(), Qt::Key_F1, Qt::ControlModifier);
    QVERIFY(*came);
    QVERIFY2(text.startsWith("Справка не найдена."), qPrintable(text));
    QVERIFY2(text.contains(QDir(w.dir.path()).absoluteFilePath("help.htm")), qPrintable(text));
    QVERIFY2(text.contains(installed), qPrintable(text));
    QCOMPARE(desktop.opened, QList<QUrl>());
}

// Both Q_OBJECT classes are declared in this .cpp, so the generated moc code has to be included
// after them.
QTEST_MAIN(AboutTest)
#include "tst_un_about.moc"
