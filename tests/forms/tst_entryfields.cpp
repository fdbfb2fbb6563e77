// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/search_name.h"
#include "tests/forms/formtest.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using formtest::cp;
using formtest::Window;

// What the entry fields make of text the code page cannot hold as it comes: pasted with
// Ctrl+V or typed, it is fitted to the book, and the record added holds exactly that.
class EntryFieldsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pastedTextIsFitted_data();
    void pastedTextIsFitted();
    void typedTextIsFitted_data();
    void typedTextIsFitted();
    void pastesAreTyping_data();
    void pastesAreTyping();
};

namespace {

const char *const kFields[] = {"Edit1", "Edit2", "Edit3"};

/// Adds the record whose field @p filled the test has already filled: the other two get
/// a plain name, number or comment.
void addRecord(Window &w, const char *filled)
{
    const QString others[] = {"Иван", "112", "друг"};
    for (int i = 0; i < 3; ++i) {
        if (qstrcmp(kFields[i], filled) != 0)
            formtest::typeText(w.child<QLineEdit>(kFields[i]), others[i]);
    }
    w.child<QPushButton>("BitBtn1")->click();
}

QByteArray stored(Window &w, const char *field)
{
    auto &book = w.state().book;
    const RecordList *lists[] = {&book.names, &book.numbers, &book.comments};
    for (int i = 0; i < 3; ++i) {
        if (qstrcmp(kFields[i], field) == 0)
            return lists[i]->item(0);
    }
    return "<no such field>";
}

} // namespace

void EntryFieldsTest::pastedTextIsFitted_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    QTest::newRow("decomposed short i")
        << QByteArray("Edit1") << QString("Андреи\u0306 Е\u0308лкин") << QString("Андрей Ёлкин");
    QTest::newRow("accents") << QByteArray("Edit1") << QString("José Nuñez")
                             << QString("Jose Nunez");
    QTest::newRow("letters of their own")
        << QByteArray("Edit1") << QString("Łukasz Straße") << QString("Lukasz Strae");
    QTest::newRow("lines of an address")
        << QByteArray("Edit3") << QString("ул. Ленина, 5\r\nкв. 12\nдомофон 12\r\n")
        << QString("ул. Ленина, 5 кв. 12 домофон 12 ");
    // The number field takes a paste as typing: only what its key rule lets through.
    QTest::newRow("number on two lines")
        << QByteArray("Edit2") << QString("+7 912\n345-67-89") << QString("+7912345-67-89");
    QTest::newRow("number as written")
        << QByteArray("Edit2") << QString("+7 (912) 345-67-89") << QString("+7912345-67-89");
    QTest::newRow("number with letters and Cyrillic")
        << QByteArray("Edit2") << QString("тел. 8\t(800) 2000-600 доб.\r\n12")
        << QString("88002000-60012");
    QTest::newRow("foreign dropped, separator a space")
        << QByteArray("Edit3") << QString("Ли 李\u2028Мин\x1a") << QString("Ли  Мин");
}

void EntryFieldsTest::pastedTextIsFitted()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    Window w;
    auto *edit = w.child<QLineEdit>(field.constData());
    // Paste between two typed digits, so the caret has text on both sides.
    formtest::typeText(edit, "12");
    QTest::keyClick(edit, Qt::Key_Left);
    QApplication::clipboard()->setText(pasted);
    QCOMPARE(QApplication::clipboard()->text(), pasted);
    // The number field's key rule swallows Ctrl+V as it swallows every control character,
    // so there the text comes with Shift+Insert (the other ways are pastesAreTyping's).
    if (field == "Edit2")
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    else
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), "1" + kept + "2");
    QCOMPARE(edit->cursorPosition(), 1 + kept.size()); // right after what was pasted
    formtest::typeText(edit, "0");
    QCOMPARE(edit->text(), "1" + kept + "02");

    addRecord(w, field.constData());
    QCOMPARE(w.state().book.count(), 1);
    QCOMPARE(stored(w, field.constData()), cp("1" + kept + "02"));
}

void EntryFieldsTest::typedTextIsFitted_data()
{
    QTest::addColumn<bool>("inputMethod");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // A compose key gives the letter as a key press or as an input method's commit.
    QTest::newRow("key presses") << false << QString("José ø") << QString("Jose o");
    QTest::newRow("input method") << true << QString("José ø") << QString("Jose o");
    QTest::newRow("decomposed by input method")
        << true << QString("Е\u0308ж и\u0306") << QString("Ёж й");
}

void EntryFieldsTest::typedTextIsFitted()
{
    QFETCH(bool, inputMethod);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    Window w;
    auto *edit1 = w.child<QLineEdit>("Edit1");
    for (QChar ch : typed) {
        if (inputMethod) {
            QInputMethodEvent commit;
            commit.setCommitString(QString(ch));
            QApplication::sendEvent(edit1, &commit);
        } else {
            formtest::typeText(edit1, QString(ch));
        }
    }
    QCOMPARE(edit1->text(), kept);
    addRecord(w, "Edit1");
    QCOMPARE(w.state().book.names.item(0), cp(kept));

    // The search dialogs' field follows the same rule.
    TForm3 search(w.form.get(), w.state());
    search.Edit1->insert(typed);
    QCOMPARE(search.Edit1->text(), kept);
}

namespace {
/// How a text comes into the number field.
enum class Paste
{
    ShiftInsert,
    ContextMenu,
    MiddleClick,
    CtrlV
};
} // namespace
Q_DECLARE_METATYPE(Paste)

void EntryFieldsTest::pastesAreTyping_data()
{
    QTest::addColumn<Paste>("way");
    QTest::addColumn<QString>("kept");
    const QString filtered = "+7912345-67-89";
    QTest::newRow("Shift+Insert") << Paste::ShiftInsert << filtered;
    QTest::newRow("the context menu") << Paste::ContextMenu << filtered;
    QTest::newRow("a middle click") << Paste::MiddleClick << filtered;
    QTest::newRow("Ctrl+V stays swallowed") << Paste::CtrlV << QString();
}

void EntryFieldsTest::pastesAreTyping()
{
    // Every paste into the number field goes through its key rule, as typing does.
    QFETCH(Paste, way);
    QFETCH(QString, kept);
    const QString number = "+7 (912) 345-67-89";
    QClipboard *clipboard = QApplication::clipboard();
    if (way == Paste::MiddleClick && !clipboard->supportsSelection())
        QSKIP("this platform has no selection to paste with the middle button");
    Window w;
    auto *edit = w.child<QLineEdit>("Edit2");
    edit->setFocus();
    clipboard->setText(number,
                       way == Paste::MiddleClick ? QClipboard::Selection : QClipboard::Clipboard);
    switch (way) {
    case Paste::ShiftInsert:
        QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        break;
    case Paste::ContextMenu: {
        QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    edit->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(edit, &menuAsked);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        auto *paste = menu->findChild<QAction *>("edit-paste");
        QVERIFY(paste);
        QVERIFY(paste->isEnabled());
        paste->trigger();
        menu->close();
        break;
    }
    case Paste::MiddleClick:
        QTest::mouseClick(edit, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5));
        break;
    case Paste::CtrlV:
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        break;
    }
    QCOMPARE(edit->text(), kept);
    QCOMPARE(w.state().entryText(MainState::Field::Number), cp(kept));
    // A picked record keeps its number whole: the filter is for pastes, not for the field.
    w.addRecord("Иван", "(495) 1");
    auto *list = w.child<QAbstractItemView>("ListBox1");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    QCOMPARE(edit->text(), QString("(495) 1"));
}

QTEST_MAIN(EntryFieldsTest)
#include "tst_entryfields.moc"
