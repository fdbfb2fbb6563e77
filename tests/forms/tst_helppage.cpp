// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+F1 as in an installed program: CTest builds this test into installed/bin with the
// help page beside it in installed/share/teloria, as `cmake --install` lays them out.
#include "tests/forms/formtest.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

using formtest::whenModal;
using formtest::Window;

/// Stands in for the desktop: records the files the program asks it to open.
class Desktop : public QObject
{
    Q_OBJECT
public:
    Desktop() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~Desktop() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

class HelpPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void ctrlF1HandsOverTheNearestPage_data();
    void ctrlF1HandsOverTheNearestPage();
};

static QString installedPage()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/teloria/help.htm");
}

void HelpPageTest::initTestCase()
{
    QVERIFY2(QFile::exists(installedPage()), qPrintable(installedPage()));
}

void HelpPageTest::ctrlF1HandsOverTheNearestPage_data()
{
    QTest::addColumn<bool>("pageInFolder");
    QTest::newRow("a page in the current folder comes first") << true;
    QTest::newRow("none there: the installed page") << false;
}

void HelpPageTest::ctrlF1HandsOverTheNearestPage()
{
    QFETCH(bool, pageInFolder);
    Desktop desktop;
    Window w; // a folder of its own, as the home folder is for a program started from the menu
    const QString local = QDir(w.dir.path()).absoluteFilePath("help.htm");
    if (pageInFolder) {
        QFile page(local);
        QVERIFY(page.open(QIODevice::WriteOnly));
    }
    auto came = whenModal([](QWidget *modal) { modal->close(); });
    QTest::keyClick(w.form.get(), Qt::Key_F1, Qt::ControlModifier);
    // The command's end: the page handed over; then whatever it posted has run, and no box
    // came (a box that came late would be caught here).
    QTRY_COMPARE(desktop.opened,
                 QList<QUrl>{QUrl::fromLocalFile(pageInFolder ? local : installedPage())});
    QVERIFY(formtest::handlePostedEvents());
    QVERIFY(!*came); // nothing is reported
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(HelpPageTest)
#include "tst_helppage.moc"
