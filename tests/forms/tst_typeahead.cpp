// SPDX-License-Identifier: GPL-3.0-or-later
// Type-ahead: what is typed while long work runs beside the window reaches the window once
// the work has ended, in order and as typed (Cyrillic, Tab, Enter, shortcuts), and ends up
// in the book on disk. Each kind of work is held open by a hook until the test has typed
// ahead of it, so that no timing decides whether the keys came during the work.

#include "forms/typeahead.h"
#include "sync/linkstate.h"
#include "tests/forms/formtest.h"
#include "tests/sync/testservers.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

using namespace formtest;

namespace {

/// The work the keys are typed ahead of.
enum class Work
{
    Load,
    Save,
    SaveAs,
    Import,
    Export,
    Sync,
    Sort
};

/// When in the work the keys are typed.
enum class When
{
    AtOnce,        ///< before the progress dialog shows
    DialogShown,   ///< once it has shown (and may have the keyboard)
    EscThenTyping, ///< "Олег" typed, Esc, then the rest: only the rest is kept
};

/// One key as a keyboard gives it: to the widget that has the keyboard now.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A loaded machine may give the window the keyboard a little late.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, 10000);
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

void type(const QString &text)
{
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    typeText(focus, text);
}

/// A record typed into the fields (Edit1 has the keyboard), added with Enter, and the book
/// saved with Ctrl+S.
void typeRecordAndSave(const QString &name, const QString &number)
{
    type(name);
    press(Qt::Key_Tab);
    type(number);
    press(Qt::Key_Return);
    press(Qt::Key_S, Qt::ControlModifier);
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

/// Holds each piece of the window's long work open until the test has typed ahead of the
/// first one: the hook runs on the window's thread inside the work's wait, then lets it go.
struct HeldOpen
{
    std::function<void()> typeAhead;
    /// Set once the test's own set-up is done: the next work is the one typed ahead of.
    std::atomic<bool> armed{false};
    std::atomic<bool> released{false};
    bool typed = false;
    When when = When::AtOnce;

    /// Called on the window's thread once the work runs; @p now types at once (a request
    /// of the sync's in flight), else on the next turn of the work's wait.
    void during(QWidget *window, bool now = false)
    {
        if (!armed || typed)
            return;
        typed = true;
        auto go = [this] {
            typeAhead();
            released = true;
        };
        if (now) {
            go();
            return;
        }
        if (when != When::DialogShown) {
            QTimer::singleShot(0, go);
            return;
        }
        // Once the progress dialog shows: polled on the window's thread, which the work
        // keeps running; the work stays open until then, however long that takes.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [window, go, poll] {
            auto *d = window->findChild<QDialog *>(forms::kWorkProgressName);
            if (d && d->isVisible()) {
                go();
                *poll = nullptr; // the poll held itself: let it go
            } else
                QTimer::singleShot(10, *poll);
        };
        QTimer::singleShot(0, *poll);
    }
    /// Called on the worker: waits for the release, or for a cancel (which throws).
    void wait(FileWork &work) const
    {
        while (armed && !released)
            work.pause();
    }
};

/// A small CardDAV server on this machine that types ahead while the first request of the
/// sync is in flight.
synctest::Answer davAnswer(const synctest::Request &r)
{
    return synctest::emptyBookAnswer(r);
}

} // namespace

Q_DECLARE_METATYPE(Work)
Q_DECLARE_METATYPE(When)

class TypeAheadTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_state;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
    }

    void typedAheadReachesTheBook_data()
    {
        QTest::addColumn<Work>("work");
        QTest::addColumn<When>("when");
        const std::pair<const char *, Work> works[] = {
            {"load", Work::Load},     {"save", Work::Save},     {"save as", Work::SaveAs},
            {"import", Work::Import}, {"export", Work::Export}, {"sync", Work::Sync},
            {"sort", Work::Sort}};
        for (const auto &[name, work] : works)
            QTest::addRow("%s", name) << work << When::AtOnce;
        QTest::newRow("load, typed into the progress dialog") << Work::Load << When::DialogShown;
        QTest::newRow("save, typed into the progress dialog") << Work::Save << When::DialogShown;
        QTest::newRow("load, Esc between") << Work::Load << When::EscThenTyping;
        QTest::newRow("import, Esc between") << Work::Import << When::EscThenTyping;
    }

    void typedAheadReachesTheBook()
    {
        // Typed ahead: "Олег", Tab, "555", Enter, Ctrl+S. After the work the record is in
        // the book and the book on disk, and the status line says it was saved.
        QFETCH(Work, work);
        QFETCH(When, when);
        Window w;
        const QString book = w.dir.filePath("book.tlx");
        writeFile(book, cp("Иван\r\n1\r\n\r\n"));
        HeldOpen held;
        held.when = when;
        const bool escaped = when == When::EscThenTyping;
        held.typeAhead = [&] {
            if (escaped) {
                type("Олег");
                press(Qt::Key_Escape); // the work stops, "Олег" with it
                typeRecordAndSave("Пётр", "777");
            } else {
                typeRecordAndSave("Олег", "555");
            }
            QVERIFY(forms::TypeAhead::instance().heldCount() > 0);
        };
        QWidget *window = w.form.get();
        w.state().setFileWorkRunner(
            [&](FileWork::Kind kind, const std::function<void(FileWork &)> &job) {
                forms::runFileWork(window, kind, [&](FileWork &fw) {
                    QMetaObject::invokeMethod(window, [&] { held.during(window); });
                    if (work != Work::Sync)
                        held.wait(fw);
                    job(fw);
                });
            });
        w.state().setSortRunner([&](const std::function<void(FileWork &)> &job) {
            forms::runSortWork(window, [&](FileWork &fw) {
                QMetaObject::invokeMethod(window, [&] { held.during(window); });
                held.wait(fw);
                job(fw);
            });
        });
        // The sync's server types ahead while its first request is in flight.
        std::unique_ptr<synctest::FaultServer> server;
        if (work == Work::Sync) {
            server = std::make_unique<synctest::FaultServer>([&](const synctest::Request &r) {
                held.during(window, true);
                return davAnswer(r);
            });
        }

        // What the work starts from; the records before it, as the file will hold them.
        QByteArray before;
        const QString cards = w.dir.filePath("cards.vcf");
        const QString other = w.dir.filePath("other.tlx");
        writeFile(other, cp("Анна\r\n2\r\n\r\n"));
        switch (work) {
        case Work::Load:
            // Into an empty book; stopped, a load into the book from the file.
            if (escaped)
                w.state().load(book);
            before = cp("Иван\r\n1\r\n\r\n");
            break;
        case Work::Import:
            writeFile(cards, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Анна\r\nTEL:2\r\nEND:VCARD\r\n");
            [[fallthrough]];
        case Work::Save:
        case Work::Export:
        case Work::Sync:
        case Work::Sort:
            w.state().load(book);
            w.addRecord("Борис", "3");
            before = cp("Иван\r\n1\r\n\r\nБорис\r\n3\r\n\r\n");
            if (work == Work::Sort)
                before = cp("Борис\r\n3\r\n\r\nИван\r\n1\r\n\r\n");
            break;
        case Work::SaveAs:
            w.addRecord("Борис", "3");
            before = cp("Борис\r\n3\r\n\r\n");
            break;
        }
        if (work == Work::Sync) {
            cardsync::LinkState link;
            link.url = server->root().resolved(QUrl("/book/"));
            cardsync::saveState(book, link);
        }
        w.form->setFileChooser([&](QFileDialog &) {
            switch (work) {
            case Work::Import:
                return cards;
            case Work::Export:
                return w.dir.filePath("out.vcf");
            case Work::Load:
                return escaped ? other : book;
            default:
                return book;
            }
        });
        held.armed = true;
        auto *name = w.child<QLineEdit>("Edit1");
        name->setFocus();
        QVERIFY(QTest::qWaitFor([name] { return name->hasFocus(); }));

        // The command, from the keyboard where it has a key.
        switch (work) {
        case Work::Load:
            press(Qt::Key_O, Qt::ControlModifier);
            break;
        case Work::Save:
            press(Qt::Key_S, Qt::ControlModifier);
            break;
        case Work::SaveAs:
            w.child<QAction>("N4")->trigger();
            break;
        case Work::Import:
            press(Qt::Key_I, Qt::ControlModifier);
            break;
        case Work::Export:
            press(Qt::Key_E, Qt::ControlModifier);
            break;
        case Work::Sync:
            press(Qt::Key_F5);
            break;
        case Work::Sort:
            w.child<QAction>("sortAction")->trigger();
            break;
        }
        QVERIFY(held.typed);
        // The held keys come once the command has returned: wait for all of them.
        QTRY_VERIFY_WITH_TIMEOUT(!forms::TypeAhead::instance().busy(), 20000);
        QTRY_COMPARE(w.state().statusText(), QString("База сохранена"));

        const QByteArray typed = escaped ? cp("Пётр\r\n777\r\n\r\n") : cp("Олег\r\n555\r\n\r\n");
        // Stopped, the load or import brought nothing; "Олег", typed before the Esc, is gone.
        QByteArray expected = before + typed;
        if (work == Work::Import && !escaped)
            expected = before + cp("Анна\r\n2\r\n\r\n") + typed;
        QCOMPARE(fileBytes(book), expected);
        QCOMPARE(w.state().BookFileName, book);
        if (work == Work::Export)
            QVERIFY(fileBytes(w.dir.filePath("out.vcf")).contains("FN:Борис"));
        QVERIFY(w.child<QLineEdit>("Edit1")->text().isEmpty());
        QVERIFY(w.child<QLineEdit>("Edit1")->hasFocus());
    }

    void ctrlZTypedAheadUndoesTheImport()
    {
        // Ctrl+I, and at once Ctrl+Z: the import is undone once it has been applied.
        Window w;
        const QString cards = w.dir.filePath("cards.vcf");
        writeFile(cards, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Анна\r\nTEL:2\r\nEND:VCARD\r\n");
        w.addRecord("Иван", "1");
        HeldOpen held;
        held.typeAhead = [] { press(Qt::Key_Z, Qt::ControlModifier); };
        QWidget *window = w.form.get();
        w.state().setFileWorkRunner(
            [&](FileWork::Kind kind, const std::function<void(FileWork &)> &job) {
                forms::runFileWork(window, kind, [&](FileWork &fw) {
                    QMetaObject::invokeMethod(window, [&] { held.during(window); });
                    held.wait(fw);
                    job(fw);
                });
            });
        w.form->setFileChooser([&](QFileDialog &) { return cards; });
        held.armed = true;
        w.child<QLineEdit>("Edit1")->setFocus();
        press(Qt::Key_I, Qt::ControlModifier);
        QVERIFY(held.typed);
        QTRY_VERIFY(!forms::TypeAhead::instance().busy());
        QCOMPARE(w.names(), QStringList{"Иван"});
        QCOMPARE(w.state().statusText(), QString("Отменено: импорт"));
    }

    void ctrlOTypedAheadOpensItsDialogAndTheKeysGoThere()
    {
        // Ctrl+S, and at once Ctrl+O, the file's name and Enter: the open dialog comes once
        // the save has ended, and the name typed after Ctrl+O goes into it, not into a field.
        Window w;
        const QString book = w.dir.filePath("book.tlx");
        writeFile(w.dir.filePath("other.tlx"), cp("Анна\r\n2\r\n\r\n"));
        w.addRecord("Иван", "1");
        w.state().saveAs(book);
        HeldOpen held;
        held.typeAhead = [] {
            press(Qt::Key_O, Qt::ControlModifier);
            type("other.tlx");
            press(Qt::Key_Return);
        };
        QWidget *window = w.form.get();
        w.state().setFileWorkRunner(
            [&](FileWork::Kind kind, const std::function<void(FileWork &)> &job) {
                forms::runFileWork(window, kind, [&](FileWork &fw) {
                    QMetaObject::invokeMethod(window, [&] { held.during(window); });
                    held.wait(fw);
                    job(fw);
                });
            });
        // The open dialog: a name field and OK, run modally as the file dialog is.
        int asked = 0;
        w.form->setFileChooser([&](QFileDialog &) {
            ++asked;
            QDialog dialog(window);
            auto *field = new QLineEdit(&dialog);
            auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
            connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
            auto *layout = new QVBoxLayout(&dialog);
            layout->addWidget(field);
            layout->addWidget(buttons);
            field->setFocus();
            return dialog.exec() == QDialog::Accepted ? w.dir.filePath(field->text()) : QString();
        });
        auto *name = w.child<QLineEdit>("Edit1");
        name->setFocus();
        held.armed = true;
        press(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(held.typed);
        QTRY_VERIFY_WITH_TIMEOUT(!forms::TypeAhead::instance().busy(), 20000);
        QTRY_COMPARE(w.state().statusText(), QString("База загружена"));
        QCOMPARE(asked, 1);
        QCOMPARE(w.names(), (QStringList{"Иван", "Анна"}));
        QCOMPARE(name->text(), QString());
        QCOMPARE(fileBytes(book), cp("Иван\r\n1\r\n\r\n"));
    }

    void keysThatReachAClosedDialogGoOn()
    {
        // The desktop gives the keys typed straight after a dialog's Enter in one go, to
        // the dialog that Enter has just closed: they go on to the window instead.
        Window w;
        writeFile(w.dir.filePath("other.tlx"), cp("Анна\r\n2\r\n\r\n"));
        QWidget *window = w.form.get();
        w.form->setFileChooser([&](QFileDialog &) {
            QDialog dialog(window);
            auto *field = new QLineEdit(&dialog);
            auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
            connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
            auto *layout = new QVBoxLayout(&dialog);
            layout->addWidget(field);
            layout->addWidget(buttons);
            QTimer::singleShot(0, &dialog, [&] {
                typeText(field, "other.tlx");
                QTest::keyClick(field, Qt::Key_Return);
                QVERIFY(!dialog.isVisible());
                typeText(field, "Олег");
            });
            return dialog.exec() == QDialog::Accepted ? w.dir.filePath("other.tlx") : QString();
        });
        auto *name = w.child<QLineEdit>("Edit1");
        name->setFocus();
        press(Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY(!forms::TypeAhead::instance().busy());
        QCOMPARE(w.names(), QStringList{"Анна"});
        QTRY_COMPARE(name->text(), QString("Олег"));
    }

    void aBoxAfterTheWorkTakesWhatIsTypedIntoIt()
    {
        // A load that fails: keys typed ahead wait while the error box is up; the box takes
        // what is typed into it (Enter closes it); then the held keys reach the window.
        Window w;
        HeldOpen held;
        held.typeAhead = [] { type("Олег"); };
        QWidget *window = w.form.get();
        w.state().setFileWorkRunner(
            [&](FileWork::Kind kind, const std::function<void(FileWork &)> &job) {
                forms::runFileWork(window, kind, [&](FileWork &fw) {
                    QMetaObject::invokeMethod(window, [&] { held.during(window); });
                    held.wait(fw);
                    job(fw);
                });
            });
        w.form->setFileChooser([&](QFileDialog &) { return w.dir.filePath("missing.tlx"); });
        QString boxText;
        QString nameWhileBoxShown = "<no box>";
        auto came = whenModal([&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                boxText = box->text();
            nameWhileBoxShown = w.child<QLineEdit>("Edit1")->text();
            QTest::keyClick(modal, Qt::Key_Return); // typed into the box: it closes
        });
        w.child<QLineEdit>("Edit1")->setFocus();
        held.armed = true;
        press(Qt::Key_O, Qt::ControlModifier);
        QVERIFY(*came);
        QCOMPARE(boxText, QString("File not found."));
        QCOMPARE(nameWhileBoxShown, QString());
        QTRY_VERIFY(!forms::TypeAhead::instance().busy());
        QCOMPARE(w.child<QLineEdit>("Edit1")->text(), QString("Олег"));
        QCOMPARE(w.state().statusText(), QString("Загрузка не выполнена"));
    }

    void clicksTypedAheadAreHandedBack()
    {
        // A click on Добавить during the work adds the record typed before it, afterwards.
        Window w;
        HeldOpen held;
        held.typeAhead = [&] {
            type("Олег");
            press(Qt::Key_Tab);
            type("555");
            // As the desktop gives a click: to the window, at the button.
            auto *add = w.child<QPushButton>("BitBtn1");
            QTest::mouseClick(w.form->windowHandle(), Qt::LeftButton, {},
                              add->mapTo(w.form.get(), add->rect().center()));
            QVERIFY(!add->hasFocus()); // held before it could take the keyboard
        };
        QWidget *window = w.form.get();
        w.state().setSortRunner([&](const std::function<void(FileWork &)> &job) {
            forms::runSortWork(window, [&](FileWork &fw) {
                QMetaObject::invokeMethod(window, [&] { held.during(window); });
                held.wait(fw);
                job(fw);
            });
        });
        w.addRecord("Иван", "1");
        w.child<QLineEdit>("Edit1")->setFocus();
        held.armed = true;
        w.child<QAction>("sortAction")->trigger();
        QVERIFY(held.typed);
        QCOMPARE(w.state().book.count(), 1); // nothing came through during the work
        QTRY_VERIFY(!forms::TypeAhead::instance().busy());
        QTRY_COMPARE(w.names(), (QStringList{"Иван", "Олег"}));
        QCOMPARE(w.state().statusText(), QString("Запись добавлена"));
    }
};

QTEST_MAIN(TypeAheadTest)
#include "tst_typeahead.moc"
