// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/forms/formtest.h"
#include "forms/search_name.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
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
    QTest::newRow("number on two lines")
        << QByteArray("Edit2") << QString("+7 912\n345-67-89") << QString("+7 912 345-67-89");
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
    // so there the text comes with Shift+Insert.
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

QTEST_MAIN(EntryFieldsTest)
#include "tst_entryfields.moc"
