// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/placement.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QScreen>

#include <algorithm>
#include <iterator>

using formtest::whenModal;
using formtest::Window;

namespace {

/// Where a window stood and how large it was with its frame while it was shown.
struct Shown
{
    QRect geometry;
    QPoint position;
};

/// Opens the window that the main window's menu item @p item shows and sees where it stands.
Shown openFromMenu(Window &w, const char *item)
{
    auto shown = std::make_shared<Shown>();
    auto came = whenModal([shown](QWidget *modal) {
        shown->geometry = modal->frameGeometry();
        shown->position = modal->pos();
        modal->close();
    });
    w.child<QAction>(item)->trigger();
    if (!*came)
        return {};
    return *shown;
}

} // namespace

class PlacementTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pointOnArea_data();
    void pointOnArea();
    void windowsStayOnTheScreen_data();
    void windowsStayOnTheScreen();
};

void PlacementTest::pointOnArea_data()
{
    QTest::addColumn<QPoint>("designed");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("placed");

    const QRect screen(0, 0, 640, 512);
    QTest::newRow("fits: stays") << QPoint(232, 111) << QSize(121, 21) << screen
                                 << QPoint(232, 111);
    QTest::newRow("fits exactly at the corner")
        << QPoint(158, 332) << QSize(482, 180) << screen << QPoint(158, 332);
    QTest::newRow("past the right edge: left by the overhang")
        << QPoint(232, 111) << QSize(482, 180) << screen << QPoint(158, 111);
    QTest::newRow("past the bottom: up by the overhang")
        << QPoint(232, 500) << QSize(121, 21) << screen << QPoint(232, 491);
    QTest::newRow("past both") << QPoint(600, 500) << QSize(214, 125) << screen << QPoint(426, 387);
    QTest::newRow("wider than the area: its left edge")
        << QPoint(232, 111) << QSize(700, 180) << screen << QPoint(0, 111);
    QTest::newRow("larger than the area: its top-left corner")
        << QPoint(232, 111) << QSize(700, 600) << screen << QPoint(0, 0);
    // A panel along the top, a second screen to the right.
    QTest::newRow("under a panel: down to the area")
        << QPoint(232, 10) << QSize(214, 125) << QRect(0, 30, 640, 482) << QPoint(232, 30);
    QTest::newRow("before a screen that starts further right")
        << QPoint(1000, 111) << QSize(482, 180) << QRect(1280, 0, 1280, 1024) << QPoint(1280, 111);
    QTest::newRow("on a screen further right, past its edge")
        << QPoint(2400, 111) << QSize(482, 180) << QRect(1280, 0, 1280, 1024) << QPoint(2078, 111);
}

void PlacementTest::pointOnArea()
{
    QFETCH(QPoint, designed);
    QFETCH(QSize, size);
    QFETCH(QRect, area);
    QFETCH(QPoint, placed);
    QCOMPARE(forms::pointOnArea(designed, size, area), placed);
}

// CTest runs this under the offscreen platform with a set screen size and QT_SCALE_FACTOR;
// each screen has its own rows. The offscreen windows have a frame of a pixel each side,
// known only once they are shown, as on a real desktop.
void PlacementTest::windowsStayOnTheScreen_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QPoint>("placed");

    struct Row
    {
        QSize screen; // the screen's available area in the program's pixels
        const char *window;
        QPoint placed;
    };
    const Row rows[] = {
        // 1280 x 1024 at scale 2: only the main window (482 wide at 232, with a frame of a
        // pixel each side) is too far right.
        {{640, 512}, "Form1", {156, 111}},
        {{640, 512}, "TForm3", {232, 330}},
        {{640, 512}, "TForm4", {232, 330}},
        {{640, 512}, "TForm2", {363, 135}},
        // 800 x 600 at scale 2: the main window is wider than the screen, the search
        // dialogs run past the bottom and the about box past the right edge.
        {{400, 300}, "Form1", {0, 111}},
        {{400, 300}, "TForm3", {232, 277}},
        {{400, 300}, "TForm4", {232, 277}},
        {{400, 300}, "TForm2", {184, 135}},
    };
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    if (std::none_of(std::begin(rows), std::end(rows),
                     [screen](const Row &row) { return row.screen == screen; }))
        QTest::addRow("%dx%d: no rows", screen.width(), screen.height()) << QString() << QPoint();
    for (const Row &row : rows)
        if (row.screen == screen)
            QTest::addRow("%dx%d %s", screen.width(), screen.height(), row.window)
                << QString::fromLatin1(row.window) << row.placed;
}

void PlacementTest::windowsStayOnTheScreen()
{
    QFETCH(QString, window);
    QFETCH(QPoint, placed);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    if (window.isEmpty())
        QFAIL("no rows for this screen: CTest runs it with a set screen size");
    Window w;
    Shown shown;
    if (window == "Form1")
        shown = {w.form->frameGeometry(), w.form->pos()};
    else if (window == "TForm3")
        shown = openFromMenu(w, "N8");
    else if (window == "TForm4")
        shown = openFromMenu(w, "N9");
    else
        shown = openFromMenu(w, "N11");
    QVERIFY2(!shown.geometry.isEmpty(), "the window was not shown");
    QCOMPARE(shown.position, placed);
    // As much of the window is on the screen as the screen can hold: all of it where it fits.
    QVERIFY2(area.intersected(shown.geometry).size() ==
                 shown.geometry.size().boundedTo(area.size()),
             qPrintable(QStringLiteral("%1,%2 %3x%4 is not on the screen's %5x%6")
                            .arg(shown.geometry.x())
                            .arg(shown.geometry.y())
                            .arg(shown.geometry.width())
                            .arg(shown.geometry.height())
                            .arg(area.width())
                            .arg(area.height())));
}

QTEST_MAIN(PlacementTest)
#include "tst_placement.moc"
