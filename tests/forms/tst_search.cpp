// SPDX-License-Identifier: GPL-3.0-or-later
#include "formtest.h"
#include "recordlistview.h"
#include "search_name.h"
#include "search_tel.h"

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
    void byNameWalksTheMatches();
    void byNumberFiltersTheKeys();
    void dialogIsGoneAfterClosing();
};

void SearchDialogsTest::byNameWalksTheMatches()
{
    Window w;
    w.addRecord("Иван", "+7-111");
    w.addRecord("Пётр", "112");
    w.addRecord("ивлев", "+7-222");
    w.state().book.AlignLists(-1);
    const Seen seen = search(w, QKeySequence("Ctrl+F"), "ив", 3);
    QCOMPARE(seen.className, QString("TForm3"));
    QCOMPARE(seen.caption, QString("По имени"));
    QCOMPARE(seen.size, QSize(121, 21));
    QCOMPARE(seen.position, QPoint(232, 330));
    QVERIFY(seen.hasCloseButton);
    QCOMPARE(seen.found, (QList<int>{0, 2, 0}));
    QVERIFY(seen.openAfterEnter);
    QCOMPARE(seen.textAfter, QString("ив"));
    QVERIFY(seen.closedByEsc);
    // The three columns followed the last match; the fields were left alone.
    QCOMPARE(w.state().book.comments.itemIndex(), 0);
    QCOMPARE(w.state().book.RecordIndex, 0);
    QVERIFY(w.state().entryText(MainState::Field::Name).isEmpty());
}

void SearchDialogsTest::byNumberFiltersTheKeys()
{
    Window w;
    w.addRecord("Иван", "+7-111");
    w.addRecord("Пётр", "112");
    w.state().book.AlignLists(-1);
    // "1", "2", then a letter: the letter erases the "2".
    const Seen seen = search(w, QKeySequence("Ctrl+Alt+F"), "12a", 1);
    QCOMPARE(seen.className, QString("TForm4"));
    QCOMPARE(seen.caption, QString("По телефону"));
    QVERIFY(!seen.hasCloseButton);
    QCOMPARE(seen.textAfter, QString("1"));
    QCOMPARE(seen.found, QList<int>{1});
    QVERIFY(seen.closedByEsc);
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
