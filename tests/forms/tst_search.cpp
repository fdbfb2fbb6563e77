// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/recordlistview.h"
#include "forms/search_name.h"
#include "forms/search_tel.h"
#include "tests/forms/formtest.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>

using formtest::whenModal;
using formtest::Window;

namespace {

struct Seen
{
    QString caption;
    QSize size;
    QPoint position;
    QString className;
    bool hasCloseButton = false;
    QList<int> found; // the row selected after each Enter
    bool openAfterEnter = false;
    QString textAfter;
    bool closedByEsc = false;
};

/// Opens a search dialog with @p shortcut, types @p typed, presses Enter @p enters times,
/// then Esc.
Seen search(Window &w, QKeySequence shortcut, const QString &typed, int enters)
{
    auto seen = std::make_shared<Seen>();
    whenModal([&w, seen, typed, enters](QWidget *modal) {
        seen->caption = modal->windowTitle();
        seen->size = modal->size();
        seen->position = modal->pos();
        seen->className = QString::fromLatin1(modal->metaObject()->className());
        seen->hasCloseButton = modal->windowFlags() & Qt::WindowCloseButtonHint;
        auto *edit = modal->findChild<QLineEdit *>("Edit1");
        formtest::typeText(edit, typed);
        for (int i = 0; i < enters; ++i) {
            QTest::keyClick(edit, Qt::Key_Return);
            seen->found << w.state().book.names.itemIndex();
        }
        seen->openAfterEnter = modal->isVisible();
        seen->textAfter = edit->text();
        QTest::keyClick(edit, Qt::Key_Escape);
        seen->closedByEsc = !modal->isVisible();
        if (!seen->closedByEsc)
            modal->close();
    });
    QTest::keySequence(w.form.get(), shortcut);
    return *seen;
}

} // namespace

class SearchDialogsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void searchWalksTheMatches_data();
    void searchWalksTheMatches();
    void dialogIsGoneAfterClosing();
};

void SearchDialogsTest::searchWalksTheMatches_data()
{
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("hasCloseButton");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("textAfter"); // what the search field took of it
    QTest::addColumn<QList<int>>("found");  // the row selected after each Enter

    // In the names "Иван", "Пётр", "ивлев": letter case does not count, and the search goes
    // round to the first match.
    QTest::newRow("by name") << QKeySequence("Ctrl+F") << "TForm3"
                             << "По имени" << true << "ив"
                             << "ив" << QList<int>{0, 2, 0};
    // In the numbers "+7-111", "112", "+7-222": "1", "2", then a letter, which erases the "2".
    QTest::newRow("by number") << QKeySequence("Ctrl+Alt+F") << "TForm4"
                               << "По телефону" << false << "12a"
                               << "1" << QList<int>{1, 1};
}

void SearchDialogsTest::searchWalksTheMatches()
{
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(bool, hasCloseButton);
    QFETCH(QString, typed);
    QFETCH(QString, textAfter);
    QFETCH(QList<int>, found);
    Window w;
    w.addRecord("Иван", "+7-111");
    w.addRecord("Пётр", "112");
    w.addRecord("ивлев", "+7-222");
    w.state().book.AlignLists(-1);
    const Seen seen = search(w, shortcut, typed, int(found.size()));
    QCOMPARE(seen.className, className);
    QCOMPARE(seen.caption, caption);
    QCOMPARE(seen.size, QSize(121, 21));
    QCOMPARE(seen.position, QPoint(232, 330));
    QCOMPARE(seen.hasCloseButton, hasCloseButton);
    QCOMPARE(seen.found, found);
    QVERIFY(seen.openAfterEnter);
    QCOMPARE(seen.textAfter, textAfter);
    QVERIFY(seen.closedByEsc);
    // The three columns followed the last match; the fields were left alone.
    QCOMPARE(w.state().book.comments.itemIndex(), found.last());
    QCOMPARE(w.state().book.RecordIndex, found.last());
    QVERIFY(w.state().entryText(MainState::Field::Name).isEmpty());
}

void SearchDialogsTest::dialogIsGoneAfterClosing()
{
    Window w;
    QPointer<QWidget> dialog;
    whenModal([&](QWidget *modal) {
        dialog = modal;
        auto *edit = modal->findChild<QLineEdit *>("Edit1");
        formtest::typeText(edit, "x");
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    w.child<QAction>("N8")->trigger();
    QCOMPARE(w.state().book.RecordIndex, -1); // an empty book finds nothing
    QVERIFY(dialog.isNull());                 // destroyed once closed
}

QTEST_MAIN(SearchDialogsTest)
#include "tst_search.moc"
