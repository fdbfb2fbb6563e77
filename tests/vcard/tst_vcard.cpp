// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/book.h"
#include "book/bookfile.h"
#include "book/text.h"
#include "commands/mainstate.h"
#include "fileio/failures.h"
#include "tests/book/booktest.h"
#include "vcard/card.h"
#include "vcard/file.h"
#include "vcard/reader.h"
#include "vcard/segments.h"
#include "vcard/writer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>

#include <functional>
#include <sys/resource.h>

using Records = QList<QStringList>;
using vcard::Version;

// QTest::addColumn and QFETCH carry their values in a QVariant, so a type of the project's own has
// to be known to Qt's meta type system before a data table can have a column of it.
Q_DECLARE_METATYPE(Version)

using booktest::cp;
using booktest::failureOf;
using booktest::fill;
using booktest::readFile;
using booktest::writeFile;

namespace {

// The three lists of a book run in parallel: entry i of names, numbers and comments is one record.
// The texts are decoded here, so tests can state what they expect as readable strings. Where exact
// bytes matter, bytesOf is used instead.
Records recordsOf(const Book &book)
{
    Records out;
    for (int i = 0; i < book.count(); ++i)
        out << QStringList{text::decode(book.names.item(i)), text::decode(book.numbers.item(i)),
                           text::decode(book.comments.item(i))};
    return out;
}

// Nothing is decoded, so two books compare equal only if each stored byte does. The round trips
// need this: their random texts hold control bytes and code page bytes that a decoded comparison
// might show less clearly.
QList<QList<QByteArray>> bytesOf(const Book &book)
{
    QList<QList<QByteArray>> out;
    for (int i = 0; i < book.count(); ++i)
        out << QList<QByteArray>{book.names.item(i), book.numbers.item(i), book.comments.item(i)};
    return out;
}

/// A card of the given content lines, CR LF after each.
QByteArray card(const QList<QByteArray> &lines)
{
    // No VERSION is added; a row that wants one gives it as its first line. An entry need not be a
    // whole property: folded continuations, the second halves of soft breaks and nested cards are
    // passed as entries of their own.
    QByteArray out = "BEGIN:VCARD\r\n";
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out + "END:VCARD\r\n";
}

/// The lines of @p bytes, split at CR LF.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    // For "a\r\nb\r\n" the split gives "a\r", "b\r" and an empty piece after the last LF. That
    // piece is dropped, or it would count as a line. An empty line elsewhere stays in the list.
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (QByteArray &l : lines) {
        // A line that ends in LF alone is kept as it is; just one CR is taken off, so a second one
        // would still show up in a comparison.
        if (l.endsWith('\r'))
            l.chop(1);
    }
    return lines;
}

// -- random books of the texts the rules carry

/// A text of any code page bytes but the line and file ends.
QByteArray randomText(QRandomGenerator &g, int maxLength)
{
    QByteArray t;
    // bounded() excludes its upper end, so the + 1 makes maxLength itself possible: for 30 the
    // length is 0 to 30. Empty texts are wanted too, as a record may have no name.
    const int n = g.bounded(maxLength + 1);
    for (int i = 0; i < n; ++i) {
        // The draw is repeated for CR, LF and 26, which import turns into spaces and which
        // therefore could not come back the same. Each of the other byte values stays possible, 0
        // and tab among them.
        char c;
        do
            c = static_cast<char>(g.bounded(256));
        while (c == '\r' || c == '\n' || c == 26);
        t.append(c);
    }
    return t;
}

/// A number as a book holds one: empty (a record without a number), any string of the number
/// field's characters, or dialling characters with single "-" between their groups, as
/// import writes them.
QByteArray randomNumber(QRandomGenerator &g)
{
    // One draw in five gives no number, one gives a free string of field characters, and the
    // remaining three go on below to the grouped form.
    switch (g.bounded(5)) {
    case 0:
        return {};
    case 1: {
        static const QByteArray field = "0123456789+-";
        QByteArray n;
        // One to twelve characters. Each is a digit half of the time and otherwise drawn from all
        // twelve field characters, so forms such as "1-", "--" or "+" turn up. Import must take
        // these exactly instead of regrouping them.
        const int size = 1 + g.bounded(12);
        for (int k = 0; k < size; ++k)
            n.append(field[g.bounded(g.bounded(2) ? 10 : field.size())]);
        return n;
    }
    default:
        break;
    }
    static const QByteArray kept = "0123456789+*#,;pPwWxX";
    QByteArray n;
    // One to five groups, none of them empty, joined by one "-" each. Such a number has no dash at
    // either end and no two in a row, which is the shape import gives to a number it has
    // regrouped.
    const int groups = 1 + g.bounded(5);
    for (int i = 0; i < groups; ++i) {
        if (i > 0)
            n.append('-');
        // The first character of the first group is picked from the first 11 of kept, the digits
        // and "+". Later characters may be any of them, pauses and letters included. The order of
        // the characters in kept matters for this.
        const int size = 1 + g.bounded(6);
        for (int k = 0; k < size; ++k)
            n.append(kept[g.bounded(i == 0 && k == 0 ? 11 : kept.size())]);
    }
    return n;
}

QByteArray randomComment(QRandomGenerator &g)
{
    // These are the kind words in the code page's bytes. A comment is built as kinds joined by ",
    // ", then "; ", then the note, as in "мобильный, факс; дача". Either part may be missing, and
    // then the "; " is missing as well.
    static const QList<QByteArray> kinds = {cp("мобильный"), cp("домашний"), cp("рабочий"),
                                            cp("факс"), cp("пейджер")};
    QByteArray kindText;
    QList<int> used;
    // Zero comes up in 7 of 16 draws: a quarter at once, and a quarter of the remaining three
    // quarters. Comments without a kind are thus about as common as those with one.
    const int n = g.bounded(4) == 0 ? 0 : g.bounded(4);
    for (int i = 0; i < n; ++i) {
        const int k = g.bounded(5);
        // A kind is written once in a comment, so a repeated draw is dropped rather than replaced.
        // The comment can therefore end up with fewer than n kinds.
        if (used.contains(k))
            continue;
        used << k;
        kindText += (kindText.isEmpty() ? "" : ", ") + kinds[k];
    }
    // A third of the notes start out empty. The others have up to 120 bytes, enough for the
    // written NOTE to need folding at times.
    QByteArray note = g.bounded(3) == 0 ? QByteArray() : randomText(g, 120);
    switch (g.bounded(6)) {
    case 0: // a note that looks like kinds
        // With no kinds in front, "факс; abc" has the same bytes as a comment of one kind and a
        // note. With kinds in front, the note's own first word must not be lost as a repeat.
        // Either way the comment has to come back byte for byte.
        note = kinds[g.bounded(5)] + (g.bounded(2) ? "; " : ", ") + note;
        break;
    case 1:
        // The kind word runs straight into up to three bytes of note, as in "факсabc", which
        // begins like a kind without being one. If the note was empty, the kind word stands alone.
        note = kinds[g.bounded(5)] + note.left(3);
        break;
    default:
        break;
    }
    // The separator is written just between two parts that exist. A comment never ends in a "; "
    // added here, since a card could not tell such a comment from one without it.
    if (kindText.isEmpty())
        return note;
    return note.isEmpty() ? kindText : kindText + "; " + note;
}

QList<QList<QByteArray>> randomBook(quint32 seed, int records)
{
    // The generator is seeded with a fixed number, so a seed names the same book on each run and a
    // failing row can be repeated.
    QRandomGenerator g(seed);
    QList<QList<QByteArray>> book;
    for (int i = 0; i < records; ++i) {
        // Runs of the same name, as one card's numbers are.
        if (!book.isEmpty() && g.bounded(3) == 0) {
            // Half of these followers take the whole comment of the record before, so the writer
            // can put both into one card. The other half get a fresh comment and mostly force a
            // new card under the same name. Both sides of the merging rule are met this way.
            const QByteArray note = g.bounded(2) ? book.back()[2] : randomComment(g);
            book << QList<QByteArray>{book.back()[0], randomNumber(g), note};
            continue;
        }
        // One name in eight may reach 200 bytes, long enough for folds in FN and N. The elements
        // of a braced list are evaluated from left to right, so name, number and comment draw from
        // g in a fixed order and the seed stays meaningful.
        book << QList<QByteArray>{randomText(g, g.bounded(8) == 0 ? 200 : 30), randomNumber(g),
                                  randomComment(g)};
    }
    return book;
}

/// The first bytes of a PNG picture (its header holds a CR LF).
const QByteArray kPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d49484452000000100000001008060000001ff3ff610000000a494441"
    "54789c63000100000500010d0a2db40000000049454e44ae426082");

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// and _data. The rows of readsCards_data serve three tests: one checks the records, one the
// reading in segments, one the card model. A row added there must hold for all three. The other
// tests go from writing and folding to the import and export commands, round trips, large files
// and edits of a single card.
class VCardTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void readsCards_data();
    void readsCards();
    void appendsAfterTheBookAndKeepsTheSelection();
    void importCommand();
    void refusalsLeaveTheBook_data();
    void refusalsLeaveTheBook();
    void importNotice();
    void writesCards_data();
    void writesCards();
    void foldsWithoutSplittingLetters_data();
    void foldsWithoutSplittingLetters();
    void exportCommand();
    void roundTrip_data();
    void roundTrip();
    void readsInSegments_data();
    void readsInSegments();
    void readsTheFileInParts();
    void exportsOfLoadableBooksImport_data();
    void exportsOfLoadableBooksImport();
    void cardModelKeepsEveryLine_data();
    void cardModelKeepsEveryLine();
    void cardFileOfManySegments();
    void cardEdits_data();
    void cardEdits();
    void cardMarksFollowTheirLines();
    void readCardGivesEachRecordsLine_data();
    void readCardGivesEachRecordsLine();
    void writesOneCard();

private:
    // One folder for all the tests of this object, removed with it. Files stay from one test to
    // the next, so a test that needs a path to be free has to clear it itself, as
    // refusalsLeaveTheBook does.
    QTemporaryDir m_dir;
};

void VCardTest::initTestCase()
{
    // If this check fails, Qt Test runs none of the other tests, so they can use m_dir without
    // asking again.
    QVERIFY(m_dir.isValid());
    // A file past RLIMIT_FSIZE must fail the write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

void VCardTest::readsCards_data()
{
    // The replaced column counts characters, not records, and only those of texts that reach the
    // book. The skipped column counts cards that gave no record.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Records>("records");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("replaced");

    // -- as phones write them
    QTest::newRow("Android 2.1, quoted-printable UTF-8, soft breaks inside letters")
        << card({"VERSION:2.1",
                 "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;"
                 "=D0=98=D0=B2=D0=B0=D0=BD;;;",
                 "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD "
                 "=D0=9F=D0=B5=D1=",
                 "=82=D1=80=D0=BE=D0=", "=B2", "TEL;CELL:+7 912 345-67-89",
                 "TEL;HOME:8 (495) 123-45-67",
                 "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=B4=D0=B0=D1=87=D0=B0=0D=0A=",
                 "second line", "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD",
                 " /2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0",
                 "", "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Ваня;1;;;;;;;;;;;;;"})
        << Records{{"Иван Петров", "+7-912-345-67-89", "мобильный; дача"},
                   {"Иван Петров", "8-495-123-45-67", "домашний; дача"}}
        << 0 << 0;
    // VOICE and pref are no kinds and leave nothing in the comment. The Mobile label repeats what
    // CELL already said, so the word stands once. The brackets and the space of "(650) 555-1212"
    // turn into single dashes between groups, with none at the start.
    QTest::newRow("iPhone 3.0, item groups and type lists")
        << card({"VERSION:3.0", "PRODID:-//Apple Inc.//iPhone OS 17.0//EN", "N:Smith;John;;;",
                 "FN:John Smith", "ORG:Apple Inc.;",
                 "item1.TEL;type=CELL;type=VOICE;type=pref:(650) 555-1212",
                 "item1.X-ABLabel:_$!<Mobile>!$_", "item2.TEL;type=HOME;type=FAX:+1 650 555 1213",
                 "NOTE:first line\\nsecond line"})
        << Records{{"John Smith", "650-555-1212", "мобильный; first line"},
                   {"John Smith", "+1-650-555-1213", "домашний, факс; first line"}}
        << 0 << 0;
    // The extension ";ext=102" follows the number after a comma, the pause character, giving
    // "+1-555-555-5555,102". The quoted list "voice,cell" is split at its comma, and PREF leaves
    // no trace.
    QTest::newRow("4.0, tel: URIs and quoted type lists")
        << card({"VERSION:4.0", "FN:Jane Doe",
                 "TEL;VALUE=uri;TYPE=\"voice,cell\";PREF=1:tel:+1-555-555-5555;ext=102",
                 "TEL;VALUE=uri;TYPE=work:tel:+1-555-555-1234"})
        << Records{{"Jane Doe", "+1-555-555-5555,102", "мобильный"},
                   {"Jane Doe", "+1-555-555-1234", "рабочий"}}
        << 0 << 0;
    // The name bytes are not valid UTF-8, so a 2.1 card without CHARSET is taken as Windows-1251.
    // There is no FN either, so the name comes from N.
    QTest::newRow("feature phone 2.1, Windows-1251 without CHARSET")
        << card({"VERSION:2.1", "N:\xcf\xb8\xf2\xf0;;;;", "TEL;WORK;VOICE:112"})
        << Records{{"Пётр", "112", "рабочий"}} << 0 << 0;
    QTest::newRow("KOI8-R card") << card({"VERSION:2.1",
                                          "FN;CHARSET=KOI8-R:\xf3\xc9\xc4\xcf\xd2\xcf\xd7",
                                          "TEL:1"})
                                 << Records{{"Сидоров", "1", ""}} << 0 << 0;
    // The two letters take four bytes in Shift_JIS, yet the count is 2: replacement happens per
    // decoded letter, not per byte.
    QTest::newRow("Shift_JIS card: each letter the code page lacks is one ?")
        << card({"VERSION:2.1", "FN;CHARSET=Shift_JIS:\x93\xfa\x96\x7b Taro", "TEL:2"})
        << Records{{"?? Taro", "2", ""}} << 0 << 2;
    // Byte 0x98 stands for no letter in Windows-1251. It is still carried through unchanged and
    // not counted as replaced, which the random round trips depend on.
    QTest::newRow("CHARSET=windows-1251 keeps every byte")
        << card({"VERSION:3.0", "FN;CHARSET=windows-1251:\x98\xc8\xa8\xb9", "TEL:3"})
        << Records{{QString(QChar(0x98)) + "ИЁ№", "3", ""}} << 0 << 0;
    QTest::newRow("unknown CHARSET read as 2.1 without one")
        << card({"VERSION:2.1", "FN;CHARSET=X-NO-SUCH:\xc8\xe2\xe0\xed", "TEL:4"})
        << Records{{"Иван", "4", ""}} << 0 << 0;
    // Twenty different unknown names come before a known one written in lower case. However the
    // reader remembers the names it has met, a known one that comes late must still be recognised.
    QByteArray manySets;
    Records manyRecords;
    for (int i = 0; i < 20; ++i) {
        manySets += card({"FN;CHARSET=X-NO-SUCH-" + QByteArray::number(i) + ":A", "TEL:1"});
        manyRecords << QStringList{"A", "1", ""};
    }
    QTest::newRow("many CHARSET names, the last still known")
        << manySets +
               card({"VERSION:2.1", "FN;CHARSET=koi8-r:\xf3\xc9\xc4\xcf\xd2\xcf\xd7", "TEL:1"})
        << manyRecords + Records{{"Сидоров", "1", ""}} << 0 << 0;
    // The same kind of card as the feature phone's, but these bytes are valid UTF-8, and that
    // reading is preferred to Windows-1251.
    QTest::newRow("2.1 without CHARSET, valid UTF-8")
        << card({"VERSION:2.1", "FN:\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "TEL:5"})
        << Records{{"Иван", "5", ""}} << 0 << 0;
    // From 3.0 on there is no guessing: the text is UTF-8. None of the four bytes forms a letter,
    // so each becomes one "?" and the count is 4, though the same bytes in a 2.1 card would read
    // as a name.
    QTest::newRow("3.0 without CHARSET is UTF-8, invalid bytes replaced")
        << card({"VERSION:3.0", "FN:\xc8\xe2\xe0\xed", "TEL:6"}) << Records{{"????", "6", ""}} << 0
        << 4;

    // -- lines
    QTest::newRow("LF-only file")
        << QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:A\nTEL:1\nEND:VCARD\nBEGIN:VCARD\nFN:B\n"
                      "TEL:2\nEND:VCARD\n")
        << Records{{"A", "1", ""}, {"B", "2", ""}} << 0 << 0;
    QTest::newRow("CR-only file") << QByteArray("BEGIN:VCARD\rFN:A\rTEL:1\rEND:VCARD\r")
                                  << Records{{"A", "1", ""}} << 0 << 0;
    QTest::newRow("UTF-8 BOM") << "\xef\xbb\xbf" + card({"FN:A", "TEL:1"})
                               << Records{{"A", "1", ""}} << 0 << 0;
    // The first fold cuts the letter н into 0xD0 and 0xBD, so lines must be joined before the
    // bytes are decoded. Exactly one space or tab is removed at a fold: " \xbd P" keeps its inner
    // space, and "+7" with " 12" gives "+712".
    QTest::newRow("folds, one inside a UTF-8 letter, one with a tab")
        << card({"VERSION:3.0", "FN:\xd0\x98\xd0\xb2\xd0\xb0\xd0", " \xbd P", "\tetrov", "TEL:+7",
                 " 12"})
        << Records{{"Иван Petrov", "+712", ""}} << 0 << 0;
    // The end of the file closes an open card, and a last line without a line end still counts.
    QTest::newRow("cut short at the end of the file")
        << QByteArray("BEGIN:VCARD\r\nFN:A\r\nTEL:1\r\nTEL:2")
        << Records{{"A", "1", ""}, {"A", "2", ""}} << 0 << 0;
    // Nesting is counted in depth, here two levels. The inner FN and TEL lines are passed over,
    // and the outer card goes on after them, so the number 111 belongs to Boss.
    QTest::newRow("nested AGENT card makes no record")
        << card({"VERSION:2.1", "FN:Boss", "AGENT:", "BEGIN:VCARD", "FN:Secretary", "TEL:222",
                 "BEGIN:VCARD", "TEL:333", "END:VCARD", "END:VCARD", "TEL;WORK:111"})
        << Records{{"Boss", "111", "рабочий"}} << 0 << 0;
    // A TEL outside any card is ignored, and so is an END that closes nothing. Neither may disturb
    // the cards around it.
    QTest::newRow("junk and blank lines between cards")
        << "junk\r\n\r\nTEL:999\r\n" + card({"FN:A", "TEL:1"}) + "\r\n:\r\nno colon\r\n" +
               card({"FN:B", "TEL:2"}) + "END:VCARD\r\n"
        << Records{{"A", "1", ""}, {"B", "2", ""}} << 0 << 0;
    QTest::newRow("names, parameters and TYPE values ignore case")
        << QByteArray("begin:vcard\r\nversion:3.0\r\nfn:a\r\ntel;Type=Cell,hOmE:1\r\nend:vCard\r\n")
        << Records{{"a", "1", "мобильный, домашний"}} << 0 << 0;

    // X-FOO is not read, so its trailing "=" joins nothing and END closes the first card. NOTE is
    // read, so "c=" takes in the END line as text. Card C then stays open, the card of D counts as
    // nested in it and gives no record, and C is closed by the end of the file.
    QTest::newRow("soft breaks only in the properties read")
        << card({"FN:A", "TEL:1", "X-FOO;ENCODING=QUOTED-PRINTABLE:a="}) + card({"FN:B", "TEL:2"}) +
               card({"FN:C", "TEL:3", "NOTE;ENCODING=QUOTED-PRINTABLE:c="}) +
               card({"FN:D", "TEL:4"})
        << Records{{"A", "1", ""}, {"B", "2", ""}, {"C", "3", "cEND:VCARD"}} << 0 << 0;

    // -- values
    QTest::newRow("BASE64 values are skipped, also as a TEL")
        << card({"VERSION:2.1", "FN:A", "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQ",
                 "TEL;ENCODING=BASE64:MTIz", "TEL;ENCODING=b:MTIz", "TEL:1"})
        << Records{{"A", "1", ""}} << 0 << 0;
    // An escape that is not known, such as "\x", keeps its backslash. A line end inside a name
    // becomes a space, while in NOTE it ends the text taken, so "two" is dropped.
    QTest::newRow("text escapes undone")
        << card({"VERSION:3.0", "FN:Smith\\, John\\; Jr\\\\ a\\nb \\x", "TEL:1\\,2",
                 "NOTE:one\\Ntwo"})
        << Records{{"Smith, John; Jr\\ a b \\x", "1,2", "one"}} << 0 << 0;
    // Each byte is replaced on its own, so "=0D=0A" gives two spaces. In the note, 26 becomes a
    // space but the CR ends the first line, leaving "x y". These bytes must not reach the book,
    // where line ends separate the fields.
    QTest::newRow("CR, LF and 26 inside a value become spaces")
        << card({"VERSION:2.1", "FN;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab=1Ac", "TEL:1",
                 "NOTE;ENCODING=QUOTED-PRINTABLE:x=1Ay=0Dz"})
        << Records{{"a  b c", "1", "x y"}} << 0 << 0;
    // The replacements are the emoji, ü and the é of the note, which makes 3. The emoji is one
    // code point and so one "?". The euro sign exists in Windows-1251, and the é in ORG is not
    // counted because FN already gave the name.
    QTest::newRow("characters Windows-1251 lacks, one ? per code point")
        << card({"VERSION:3.0", "FN:\xf0\x9f\x98\x80 \xc3\xbc \xe2\x82\xac", "TEL:1",
                 "NOTE:\xc3\xa9", "ORG:\xc3\xa9"})
        << Records{{"? ? €", "1", "?"}} << 0 << 3;

    // -- the name
    QTest::newRow("no FN: N's given, additional and family names")
        << card({"N:Petrov;Ivan;Sergeevich;Dr.;Jr.", "TEL:1"})
        << Records{{"Ivan Sergeevich Petrov", "1", ""}} << 0 << 0;
    QTest::newRow("empty FN, N with empty parts")
        << card({"FN:", "N:Petrov;;;;", "TEL:1"}) << Records{{"Petrov", "1", ""}} << 0 << 0;
    // The name is looked for in FN, then N, then ORG, and an empty one passes the search on. Of
    // ORG, the part before the first ";" in the first such line is used.
    QTest::newRow("N empty too: the first ORG component")
        << card({"N:;;;;", "ORG:Pizza Express;Delivery", "ORG:Other", "TEL:1"})
        << Records{{"Pizza Express", "1", ""}} << 0 << 0;
    QTest::newRow("no name at all") << card({"TEL:1"}) << Records{{"", "1", ""}} << 0 << 0;
    QTest::newRow("the first FN counts")
        << card({"FN:A", "FN:B", "TEL:1"}) << Records{{"A", "1", ""}} << 0 << 0;

    // -- numbers and comments
    QTest::newRow("number rule")
        << card({"FN:A", "TEL:+7 (912) 345-67-89", "TEL:(650) 555-1212", "TEL:tel:+1-555-555-5555",
                 "TEL:p1234p5678w9", "TEL:  *100#, ;x5.  ", "TEL:TEL:+44 20 ;a",
                 "TEL:8 (800) ext. 5"})
        << Records{{"A", "+7-912-345-67-89", ""}, {"A", "650-555-1212", ""},
                   {"A", "+1-555-555-5555", ""},  {"A", "p1234p5678w9", ""},
                   {"A", "*100#,-;x5", ""},       {"A", "+44-20", ""},
                   {"A", "8-800-x-5", ""}}
        << 0 << 0;
    // CELL given bare and again as TYPE=cell counts once. VOICE, PREF, MSG and unknown types leave
    // nothing, so the last number has an empty comment.
    QTest::newRow("bare 2.1 types, repeated kinds once, others left out")
        << card({"VERSION:2.1", "FN:A", "TEL;WORK;FAX;VOICE;PREF:1", "TEL;CELL;TYPE=cell;MSG:2",
                 "TEL;PAGER:3", "TEL;X-CUSTOM:4"})
        << Records{{"A", "1", "рабочий, факс"},
                   {"A", "2", "мобильный"},
                   {"A", "3", "пейджер"},
                   {"A", "4", ""}}
        << 0 << 0;
    // The note goes to each number of the card, wherever its line stands among the TEL lines.
    // Later NOTE lines are ignored.
    QTest::newRow("the first NOTE's first line, for every number")
        << card({"FN:A", "NOTE:first", "TEL:1", "TEL;HOME:2", "NOTE:second"})
        << Records{{"A", "1", "first"}, {"A", "2", "домашний; first"}} << 0 << 0;
    // The value begins with an escaped line end, so its first line is empty. The comment is then
    // just the kind, with no "; " after it.
    QTest::newRow("empty note adds nothing") << card({"FN:A", "TEL;CELL:1", "NOTE:\\nsecond"})
                                             << Records{{"A", "1", "мобильный"}} << 0 << 0;
    // An empty TEL value makes a record with an empty number, but one that holds text without a
    // usable character, like "( )" or "abc", makes none. The three skipped cards are "No number",
    // "None" and the last one. The emoji in that last name is not counted as replaced, as the name
    // never reaches the book.
    QTest::newRow("cards without a number are skipped, an empty TEL is a record")
        << card({"FN:No number"}) + card({"FN:Empty", "TEL:", "TEL: ( ) "}) +
               card({"FN:None", "TEL:abc"}) + card({"FN:A", "TEL:1"}) +
               card({"FN:\xf0\x9f\x98\x80", "EMAIL:a@b"})
        << Records{{"Empty", "", ""}, {"A", "1", ""}} << 3 << 0;

    // -- numbers taken exactly: only the number field's characters
    QTest::newRow("field characters as they stand")
        << card({"FN:A", "TEL:-1", "TEL:1-", "TEL:1--2", "TEL:+", "TEL:--", "TEL: +7-1 ",
                 "TEL:+7 1", "TEL:"})
        << Records{{"A", "-1", ""}, {"A", "1-", ""},   {"A", "1--2", ""}, {"A", "+", ""},
                   {"A", "--", ""}, {"A", "+7-1", ""}, {"A", "+7-1", ""}, {"A", "", ""}}
        << 0 << 0;
    // "=2D=31" is decoded to "-1" first and then consists of field characters alone, so it is kept
    // exactly. A backslash in the value sends it through the general number rule, which drops the
    // leading dash.
    QTest::newRow("an empty TEL keeps its kinds; a quoted-printable value is exact too, one with a "
                  "backslash is not")
        << card({"VERSION:2.1", "FN:A", "TEL;WORK:", "TEL;ENCODING=QUOTED-PRINTABLE:=2D=31",
                 "TEL:\\-1"})
        << Records{{"A", "", "рабочий"}, {"A", "-1", ""}, {"A", "1", ""}} << 0 << 0;

    // -- cards as phones write them: files joined, tel: extensions, Apple's labels
    QTest::newRow("a BOM at the start of any line")
        << "\xef\xbb\xbf" + card({"FN:A", "TEL:1"}) + "\xef\xbb\xbf" + card({"FN:B", "TEL:2"}) +
               card({"FN:C", "\xef\xbb\xbfTEL:3"})
        << Records{{"A", "1", ""}, {"B", "2", ""}, {"C", "3", ""}} << 0 << 0;
    // Other parameters may stand before ext, whose name is matched without regard to case. An
    // empty ext adds no comma. The extension goes through the number rule as well, so "(12) 3"
    // becomes "12-3".
    QTest::newRow("tel: extensions after a pause")
        << card({"VERSION:4.0", "FN:A", "TEL;VALUE=uri:tel:+1-201-555-0123;ext=1234",
                 "TEL;VALUE=uri:tel:+1-201-555-0124;phone-context=x;EXT=56",
                 "TEL;VALUE=uri:tel:+1-201-555-0125;ext=", "TEL:tel:555;ext=(12) 3"})
        << Records{{"A", "+1-201-555-0123,1234", ""},
                   {"A", "+1-201-555-0124,56", ""},
                   {"A", "+1-201-555-0125", ""},
                   {"A", "555,12-3", ""}}
        << 0 << 0;
    // Both fax labels give the one word факс. The last pair shows that the group in front of the
    // property name is matched without regard to case.
    QTest::newRow("Apple labels, each kind")
        << card({"VERSION:3.0", "FN:A", "item1.TEL:1", "item1.X-ABLabel:_$!<Mobile>!$_",
                 "item2.TEL:2", "item2.X-ABLabel:_$!<Home>!$_", "item3.TEL:3",
                 "item3.X-ABLabel:_$!<Work>!$_", "item4.TEL:4", "item4.X-ABLabel:_$!<HomeFAX>!$_",
                 "item5.TEL:5", "item5.X-ABLabel:_$!<WorkFAX>!$_", "item6.TEL:6",
                 "item6.X-ABLabel:_$!<Pager>!$_", "item7.TEL:7", "item7.X-ABLabel:_$!<Main>!$_",
                 "item8.TEL:8", "ITEM8.x-ablabel:_$!<Other>!$_"})
        << Records{{"A", "1", "мобильный"}, {"A", "2", "домашний"}, {"A", "3", "рабочий"},
                   {"A", "4", "факс"},      {"A", "5", "факс"},     {"A", "6", "пейджер"},
                   {"A", "7", "основной"},  {"A", "8", "другой"}}
        << 0 << 0;
    // A label is tied to its TEL by the group name, so it may come before it, as for item3. Item5
    // has no label and item6's label has no TEL, so those two numbers get only the note.
    QTest::newRow("Apple labels join TYPE's kinds without repeats, others are their own text")
        << card({"VERSION:3.0", "FN:A", "NOTE:n", "item1.TEL;type=CELL:1",
                 "item1.X-ABLabel:_$!<Mobile>!$_", "item2.TEL;type=HOME;type=FAX:2",
                 "item2.X-ABLabel:_$!<HomeFAX>!$_",
                 "item3.X-ABLabel:\xd0\xb4\xd0\xb0\xd1\x87\xd0\xb0", "item3.TEL;type=HOME:3",
                 "item4.TEL:4", "item4.X-ABLabel:мобильный", "item5.TEL:5",
                 "item6.X-ABLabel:_$!<Work>!$_", "TEL:6"})
        << Records{{"A", "1", "мобильный; n"},
                   {"A", "2", "домашний, факс; n"},
                   {"A", "3", "домашний, дача; n"},
                   {"A", "4", "мобильный; n"},
                   {"A", "5", "n"},
                   {"A", "6", "n"}}
        << 0 << 0;
}

void VCardTest::readsCards()
{
    QFETCH(QByteArray, file);
    QFETCH(Records, records);
    QFETCH(int, skipped);
    QFETCH(int, replaced);
    const vcard::Cards cards = vcard::read(file);
    Book book;
    // The book starts empty, so the records compared below are exactly those the cards gave.
    vcard::append(book, cards);
    QCOMPARE(recordsOf(book), records);
    QCOMPARE(cards.skippedCards, skipped);
    QCOMPARE(cards.replacedCharacters, replaced);
    QVERIFY(cards.cards > 0);
}

void VCardTest::appendsAfterTheBookAndKeepsTheSelection()
{
    Book book;
    fill(book, {{cp("Иван"), "1", ""}, {"B", "2", "c"}});
    book.AlignLists(1);
    // With two records in the book, 7 is no valid index. The value is there to show that append
    // leaves the field alone instead of computing or correcting it.
    book.RecordIndex = 7;
    book.PickedName = "B";
    vcard::append(book, vcard::read(card({"FN:A", "TEL:3", "TEL;CELL:4"})));
    QCOMPARE(
        recordsOf(book),
        (Records{{"Иван", "1", ""}, {"B", "2", "c"}, {"A", "3", ""}, {"A", "4", "мобильный"}}));
    for (const RecordList *l : {&book.names, &book.numbers, &book.comments})
        QCOMPARE(l->itemIndex(), 1);
    QCOMPARE(book.RecordIndex, 7);
    QCOMPARE(book.PickedName, QByteArray("B"));
    // The records still save as a book does.
    const QString path = m_dir.filePath("after-import.tlx");
    // A saved record is three lines, each ended by CR LF. An empty comment is an empty line, not a
    // missing one, or the records after it would shift.
    SaveBook(book, path);
    QCOMPARE(readFile(path), cp("Иван\r\n1\r\n\r\nB\r\n2\r\nc\r\nA\r\n3\r\n\r\nA\r\n4\r\n"
                                "мобильный\r\n"));
}

void VCardTest::importCommand()
{
    MainState state;
    state.BookFileName = "book.tlx";
    const QString path = m_dir.filePath("phone.vcf");
    writeFile(path, card({"FN:A", "TEL:1", "TEL:2"}) + card({"FN:No number"}));
    const MainState::VCardImport result = state.importVCard(path);
    QCOMPARE(result.records, 2);
    QCOMPARE(result.skippedCards, 1);
    QCOMPARE(result.replacedCharacters, 0);
    QCOMPARE(state.statusText(), QString("Импортировано записей: 2"));
    // Importing adds records to the open book; the card file's path must not become the name of
    // the book.
    QCOMPARE(state.BookFileName, QString("book.tlx"));
    QVERIFY(!state.saveEnabled());
    QCOMPARE(state.book.count(), 2);
}

void VCardTest::refusalsLeaveTheBook_data()
{
    // "<none>": no such file, "<folder>": a folder, "<zero>": /dev/zero
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString noCards = "В файле нет ни одной карточки vCard";
    // The picture's header contains a CR LF, so the reader does find lines in it. What decides is
    // that no card begins on any of them.
    QTest::newRow("a picture") << kPng << noCards;
    QTest::newRow("a book file") << cp("Иван\r\n+7-000\r\n\r\nПётр\r\n112\r\nработа\r\n")
                                 << noCards;
    QTest::newRow("an empty file") << QByteArray() << noCards;
    QTest::newRow("a missing file") << QByteArray("<none>") << "File not found";
    QTest::newRow("a folder") << QByteArray("<folder>") << "File access denied";
    // The device /dev/zero gives bytes without end, so the limit has to hold on what is actually
    // read, not on a size asked beforehand.
    QTest::newRow("a file that never ends") << QByteArray("<zero>") << "File too large";
    QTest::newRow("END without BEGIN") << QByteArray("FN:A\r\nTEL:1\r\nEND:VCARD\r\n") << noCards;
}

void VCardTest::refusalsLeaveTheBook()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString scratch = m_dir.filePath("refused.vcf");
    // The rows share one path, and the row before may have left a file or a folder there. Each
    // kind needs its own call to remove it, and a call that finds nothing does no harm. Without
    // both, the missing file row could meet an old file.
    QFile::remove(scratch);
    QDir(m_dir.path()).rmdir("refused.vcf");
    const QString path = bytes == "<zero>" ? QString("/dev/zero") : scratch;
    if (bytes == "<folder>")
        QVERIFY(QDir(m_dir.path()).mkdir("refused.vcf"));
    else if (bytes != "<none>" && bytes != "<zero>")
        writeFile(path, bytes);
    // One record is put in first, so a refusal that clears the book or adds to it would be seen.
    MainState state;
    state.book.addRecord("A", "1", "");
    state.setStatusText("before");
    QCOMPARE(failureOf([&] { state.importVCard(path); }), message);
    QCOMPARE(recordsOf(state.book), (Records{{"A", "1", ""}}));
    // The status line no longer shows what came before: the box says why.
    QCOMPARE(state.statusText(), QString("Импорт не выполнен"));
    QCOMPARE(withFullStop(message.toUtf8()), message.toUtf8() + '.');
}

void VCardTest::importNotice()
{
    // The three numbers are the records, the skipped cards and the replaced characters. With
    // nothing lost there is no notice: the empty string is what tells that none is needed.
    QCOMPARE(MainState::importNotice({5, 0, 0}), QString());
    QCOMPARE(MainState::importNotice({5, 2, 0}),
             QString("Пропущено карточек без номера телефона: 2."));
    QCOMPARE(MainState::importNotice({5, 2, 7}),
             QString("Пропущено карточек без номера телефона: 2.\nСимволов, которых нет в "
                     "кодировке Windows-1251, заменено знаком «?»: 7."));
}

void VCardTest::writesCards_data()
{
    QTest::addColumn<QList<QList<QByteArray>>>("records");
    QTest::addColumn<Version>("version");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("cards");
    // Five records make four cards. The first two share a name and the note "дача", and differing
    // kinds do not part them. The third has the same name but the note "другая", so it starts a
    // card. The last has no number, yet still gets a TEL line, which keeps the record when the
    // file is read back.
    const QList<QList<QByteArray>> book = {
        {cp("Иван Петров"), "+7-912-345-67-89", cp("мобильный; дача")},
        {cp("Иван Петров"), "8-495", cp("домашний, факс; дача")},
        {cp("Иван Петров"), "112", cp("другая")},
        {"Smith, John; Jr\\", "1", ""},
        {"No number", "", cp("рабочий; note")},
    };
    QTest::newRow("3.0") << book << Version::V30
                         << QByteArray(
                                "BEGIN:VCARD\r\nVERSION:3.0\r\n"
                                "FN:\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82"
                                "\xd1\x80\xd0\xbe\xd0\xb2\r\n"
                                "N:;\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82"
                                "\xd1\x80\xd0\xbe\xd0\xb2;;;\r\n"
                                "TEL;TYPE=CELL:+7-912-345-67-89\r\n"
                                "TEL;TYPE=HOME,FAX:8-495\r\n"
                                "NOTE:\xd0\xb4\xd0\xb0\xd1\x87\xd0\xb0\r\n"
                                "END:VCARD\r\n"
                                "BEGIN:VCARD\r\nVERSION:3.0\r\n"
                                "FN:\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82"
                                "\xd1\x80\xd0\xbe\xd0\xb2\r\n"
                                "N:;\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82"
                                "\xd1\x80\xd0\xbe\xd0\xb2;;;\r\n"
                                "TEL:112\r\n"
                                "NOTE:\xd0\xb4\xd1\x80\xd1\x83\xd0\xb3\xd0\xb0\xd1\x8f\r\n"
                                "END:VCARD\r\n"
                                "BEGIN:VCARD\r\nVERSION:3.0\r\n"
                                "FN:Smith\\, John\\; Jr\\\\\r\n"
                                "N:;Smith\\, John\\; Jr\\\\;;;\r\n"
                                "TEL:1\r\n"
                                "END:VCARD\r\n"
                                "BEGIN:VCARD\r\nVERSION:3.0\r\n"
                                "FN:No number\r\n"
                                "N:;No number;;;\r\n"
                                "TEL;TYPE=WORK:\r\n"
                                "NOTE:note\r\n"
                                "END:VCARD\r\n")
                         << 4;
    // Without the first two records, three cards remain. Only values beyond ASCII are
    // quoted-printable; the others stay plain with backslash escapes. Soft breaks keep letters
    // whole: the first NOTE line has 45 characters up to the colon, five letters of 6 each and the
    // "=", which is 76, so the sixth letter moves to the next line.
    QTest::newRow("2.1, Android's style")
        << book.mid(2) << Version::V21
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:2.1\r\n"
               "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD =D0=9F=\r\n"
               "=D0=B5=D1=82=D1=80=D0=BE=D0=B2\r\n"
               "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=D0=98=D0=B2=D0=B0=D0=BD =D0=9F=\r\n"
               "=D0=B5=D1=82=D1=80=D0=BE=D0=B2;;;\r\n"
               "TEL:112\r\n"
               "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=B4=D1=80=D1=83=D0=B3=D0=B0=\r\n"
               "=D1=8F\r\n"
               "END:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:2.1\r\n"
               "FN:Smith\\, John\\; Jr\\\\\r\n"
               "N:;Smith\\, John\\; Jr\\\\;;;\r\n"
               "TEL:1\r\n"
               "END:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:2.1\r\n"
               "FN:No number\r\n"
               "N:;No number;;;\r\n"
               "TEL;WORK:\r\n"
               "NOTE:note\r\n"
               "END:VCARD\r\n")
        << 3;
    QTest::newRow("2.1 TEL types bare")
        << QList<QList<QByteArray>>{{"A", "1", cp("рабочий, факс")}} << Version::V21
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN:A\r\n"
                      "N:;A;;;\r\nTEL;WORK;FAX:1\r\nEND:VCARD\r\n")
        << 1;
    // No records give no bytes at all, so such a file has no card in it and not an empty one.
    QTest::newRow("empty book, empty file")
        << QList<QList<QByteArray>>{} << Version::V30 << QByteArray() << 0;
}

void VCardTest::writesCards()
{
    QFETCH(QList<QList<QByteArray>>, records);
    QFETCH(Version, version);
    QFETCH(QByteArray, file);
    QFETCH(int, cards);
    Book book;
    fill(book, records);
    // Starting at -1 makes a count that was never set visible, also in the row that expects 0.
    qsizetype written = -1;
    QCOMPARE(vcard::toBytes(book, version, &written), file);
    QCOMPARE(written, cards);
}

void VCardTest::foldsWithoutSplittingLetters_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Cyrillic") << cp(QString("Щ").repeated(100));
    QTest::newRow("Latin") << QByteArray(200, 'a');
    // One byte of the code page grows to three in UTF-8, so the length in the book says little
    // about where a line must be folded.
    QTest::newRow("three-byte letters") << QByteArray(80, '\x88'); // €
    QTest::newRow("escapes") << QByteArray(100, ',');
    // A break among these spaces is the delicate one: a continuation line may then begin with a
    // space that belongs to the text. The single x at the end keeps the run of spaces from being
    // the end of the value.
    QTest::newRow("spaces") << QByteArray(100, ' ') + "x";
    QTest::newRow("mixed") << cp(QString("аб, в€ ").repeated(30));
    QTest::newRow("longer than the writer's buffer") << cp(QString("Щ, ").repeated(70000));
}

void VCardTest::foldsWithoutSplittingLetters()
{
    QFETCH(QByteArray, name);
    Book book;
    // The long text is both name and note, so FN, N and NOTE are all folded in each version.
    fill(book, {{name, "1", name}});
    // 3.0: at most 75 octets a line, each line whole UTF-8, continuations begin with a space.
    const QByteArray v30 = vcard::toBytes(book, Version::V30);
    const QList<QByteArray> lines = linesOf(v30);
    // Unfolded, the card has exactly seven lines: BEGIN, VERSION, FN, N, TEL, NOTE and END. More
    // than seven means that folding did take place and the checks on the lines are not idle.
    QVERIFY(lines.size() > 7);
    for (const QByteArray &l : lines) {
        QVERIFY2(l.size() <= 75, l.constData());
        QVERIFY2(QByteArrayView(l).isValidUtf8(), l.constData());
    }
    QVERIFY(lines.back() == "END:VCARD");
    // 2.1: quoted-printable lines of at most 76 characters, none beginning with a space.
    const QByteArray v21 = vcard::toBytes(book, Version::V21);
    // A quoted-printable line is continued after its "=" with no space in front. A space or tab at
    // the start could be taken for a fold and lost, so a text's own space must not stand there
    // unencoded.
    for (const QByteArray &l : linesOf(v21)) {
        QVERIFY2(l.size() <= 76, l.constData());
        QVERIFY2(!l.startsWith(' ') && !l.startsWith('\t'), l.constData());
    }
    for (const QByteArray &file : {v30, v21}) {
        Book back;
        vcard::append(back, vcard::read(file));
        QCOMPARE(bytesOf(back), bytesOf(book));
    }
}

void VCardTest::exportCommand()
{
    MainState state;
    state.BookFileName = "book.tlx";
    fill(state.book, {{"A", "1", ""}, {"A", "2", ""}, {"B", "3", ""}});
    const QString path = m_dir.filePath("export.vcf");
    writeFile(path, "old");
    // Three records give two cards: the numbers of A share a name and an empty note. The command
    // returns the number of cards, not of records, and replaces the file already at the path.
    QCOMPARE(state.exportVCard(path, Version::V30), 2);
    QCOMPARE(state.statusText(), QString("Экспортировано карточек: 2"));
    QCOMPARE(state.BookFileName, QString("book.tlx"));
    QCOMPARE(readFile(path), vcard::toBytes(state.book, Version::V30));
    // A failure leaves the old file as it was, and the status line says it failed.
    state.setStatusText("before");
    QCOMPARE(failureOf([&] { state.exportVCard(m_dir.filePath("none/export.vcf"), Version::V21); }),
             QString("Invalid filename"));
    QCOMPARE(failureOf([&] { state.exportVCard(m_dir.path(), Version::V21); }),
             QString("File access denied"));
    QCOMPARE(state.statusText(), QString("Экспорт не выполнен"));
    // The disk fills up half way (a file size limit), through the plain writer and through
    // the one file work runs: the failure is told, never taken for a success, and the old
    // cards stay.
    const QByteArray oldCards = readFile(path);
    MainState big;
    booktest::Records many;
    // Name and note add at least 300 bytes to each card, as the name is written in both FN and N.
    // The whole export is over 900,000 bytes, far beyond the limit of 100,000 set below, so the
    // write is bound to break off part way.
    for (int i = 0; i < 3000; ++i) // a card each: names of their own
        many.append({QByteArray::number(i) + QByteArray(100, 'x'), "1", QByteArray(100, 'y')});
    fill(big.book, many);
    big.setStatusText("before");
    // The order of the two rounds matters. The plain writer comes first and does not touch the
    // status text, so "before" is still there to compare. The command comes second and changes it.
    for (const bool asWork : {false, true}) {
        rlimit old;
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lowered = old;
        // Only the soft limit is lowered. The hard limit stays, so the process is allowed to raise
        // the soft one again afterwards.
        lowered.rlim_cur = 100000;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
        // The result is kept and compared after the limit is restored. A failing QCOMPARE returns
        // from the test at once, and if it stood in between, the later tests would run with the
        // lowered limit.
        const QString failure = failureOf([&] {
            if (asWork) {
                big.exportVCard(path, Version::V30);
            } else {
                vcard::writeFile(big.book, Version::V30, path);
            }
        });
        ::setrlimit(RLIMIT_FSIZE, &old);
        // On Linux, 27 is EFBIG, the error of a write that would pass the file size limit. It is
        // returned as an error because initTestCase has SIGXFSZ ignored.
        QCOMPARE(failure, QString("I/O error 27"));
        QCOMPARE(readFile(path), oldCards);
        QCOMPARE(big.statusText(), asWork ? QString("Экспорт не выполнен") : QString("before"));
    }
    // Both versions come back through the import command as the same records.
    for (Version v : {Version::V21, Version::V30}) {
        state.exportVCard(path, v);
        MainState back;
        back.importVCard(path);
        QCOMPARE(bytesOf(back.book), bytesOf(state.book));
    }
}

void VCardTest::roundTrip_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<Version>("version");
    // Twelve seeds in two versions give 24 rows. Both versions get the same books, so a failure in
    // one alone points at that version's writing or reading.
    for (quint32 seed = 1; seed <= 12; ++seed) {
        QTest::addRow("3.0 seed %u", seed) << seed << Version::V30;
        QTest::addRow("2.1 seed %u", seed) << seed << Version::V21;
    }
}

void VCardTest::roundTrip()
{
    QFETCH(quint32, seed);
    QFETCH(Version, version);
    Book book;
    fill(book, randomBook(seed, 300));
    qsizetype written = 0;
    const QByteArray file = vcard::toBytes(book, version, &written);
    const vcard::Cards cards = vcard::read(file);
    // Each card written must be found again and must give a record, also where a number is empty.
    // Nothing may be replaced, since the texts consist of code page bytes to begin with.
    QCOMPARE(cards.cards, written);
    QCOMPARE(cards.skippedCards, 0);
    QCOMPARE(cards.replacedCharacters, 0);
    Book back;
    vcard::append(back, cards);
    const auto want = bytesOf(book);
    const auto got = bytesOf(back);
    QCOMPARE(got.size(), want.size());
    // The records are compared one at a time so that a failure names the record. Names and
    // comments are shown in hex, as they may hold control bytes.
    for (qsizetype i = 0; i < want.size(); ++i)
        QVERIFY2(got[i] == want[i], qPrintable(QString("record %1: %2 / %3 / %4")
                                                   .arg(i)
                                                   .arg(QString::fromLatin1(want[i][0].toHex()),
                                                        QString::fromLatin1(want[i][1]),
                                                        QString::fromLatin1(want[i][2].toHex()))));
    // Consecutive records of one name and note are one card.
    qsizetype expectedCards = 0;
    // Only changes of name are counted, which is a lower bound: a new note under the same name may
    // start a card too. For names A, A, B with notes x, y, y the bound is 2, while three cards are
    // written. The upper bound is one card for each record.
    for (qsizetype i = 0; i < want.size(); ++i)
        expectedCards += i == 0 || want[i][0] != want[i - 1][0] ? 1 : 0;
    QVERIFY(written <= want.size());
    QVERIFY(written >= expectedCards);
}

void VCardTest::readsInSegments_data()
{
    // The rows are reused for their file column alone. Whatever readsCards expects of them, the
    // reading in segments is compared with vcard::read on the same bytes.
    readsCards_data();
}

void VCardTest::readsInSegments()
{
    QFETCH(QByteArray, file);
    const vcard::Cards whole = vcard::read(file);
    Book want;
    vcard::append(want, whole);
    // Segments of every size from one byte, so that each cut a card allows is made.
    for (qsizetype segment : {1, 2, 5, 13, 40, 100000}) {
        // The position starts anew for each segment size, so each round reads the whole file from
        // its first byte.
        qsizetype at = 0;
        // The reader calls this for more bytes: it copies at most size of them and returns how
        // many there were. Near the end that is the smaller rest, and after it 0.
        const vcard::Refill refill = [&](char *data, qsizetype size) {
            const qsizetype n = std::min(size, file.size() - at);
            std::memcpy(data, file.constData() + at, static_cast<size_t>(n));
            at += n;
            return n;
        };
        bool valid = false;
        const vcard::Cards parts = vcard::readSegments(refill, segment, 3, file.size(), valid);
        if (segment == 100000) // one segment is always the whole file
            QVERIFY(valid);
        // A false valid means that the cuts did not fit the cards and that the parts must not be
        // used. That is a permitted outcome for small segments. What may not happen is a result
        // called valid that differs from the whole reading.
        if (!valid)
            continue;
        QCOMPARE(parts.cards, whole.cards);
        QCOMPARE(parts.skippedCards, whole.skippedCards);
        QCOMPARE(parts.replacedCharacters, whole.replacedCharacters);
        Book got;
        vcard::append(got, parts);
        QCOMPARE(bytesOf(got), bytesOf(want));
    }
}

void VCardTest::readsTheFileInParts()
{
    // Many chunks' worth of cards, a photo line longer than a chunk, and a note longer than
    // one, so that lines and kept values lie across the parts.
    Book book;
    fill(book, randomBook(7, 2000));
    const QByteArray some = vcard::toBytes(book, Version::V30);
    QByteArray bytes;
    // Whole copies of the 2000 records are appended until at least 5 MiB are reached. The copies
    // are complete, which the remainder check further down relies on.
    while (bytes.size() < 5 * (1 << 20))
        bytes += some;
    // The photo is one logical line of over 3 MiB, folded after each 74 letters. The loop ends
    // just after a fold's space, so a last letter is added to keep the final continuation line
    // from being blank.
    QByteArray photo = "PHOTO;ENCODING=b:";
    while (photo.size() < (3 << 20))
        photo += QByteArray(74, 'A') + "\r\n ";
    photo += 'A';
    bytes += card({"VERSION:3.0", "FN:Long", "TEL;CELL:1", photo,
                   "NOTE:" + QByteArray((5 << 20) / 2, 'x'), "TEL:2"});
    // The soft break separates two encoded letters. The name must come out as "Ив" even though
    // this card follows the very long ones.
    bytes += card({"VERSION:2.1", "FN;ENCODING=QUOTED-PRINTABLE:=D0=98=", "=D0=B2", "TEL:3"});
    QVERIFY(bytes.size() > 4 * (1 << 20));
    const QString path = m_dir.filePath("parts.vcf");
    writeFile(path, bytes);
    const vcard::Cards whole = vcard::read(bytes);
    const vcard::Cards parts = vcard::readFile(path);
    QCOMPARE(parts.cards, whole.cards);
    QCOMPARE(parts.skippedCards, whole.skippedCards);
    QCOMPARE(parts.replacedCharacters, whole.replacedCharacters);
    Book a, b;
    vcard::append(a, whole);
    vcard::append(b, parts);
    QCOMPARE(bytesOf(b), bytesOf(a));
    // Each copy adds 2000 records, and the two cards at the end add three numbers: 1, 2 and 3. A
    // remainder of 3 shows that no copy lost or gained a record at the border of a part.
    QCOMPARE(a.count() % book.count(), 3);
    QCOMPARE(a.comments.item(a.count() - 3), cp("мобильный; ") + QByteArray((5 << 20) / 2, 'x'));
    QCOMPARE(a.names.item(a.count() - 1), cp("Ив"));

    // Cards whose soft breaks run on past their END: the segments end inside cards, and
    // the file is read again in one piece.
    QByteArray runOn;
    // Each NOTE ends in "=" and so takes in the END line after it. A place that looks like the end
    // of a card is then none, and a reading split at such places would give other records than a
    // reading in one piece.
    while (runOn.size() < 5 * (1 << 20))
        runOn += card(
            {"FN:A", "TEL:1", "NOTE;ENCODING=QUOTED-PRINTABLE:" + QByteArray(1000, 'n') + "="});
    writeFile(path, runOn);
    const vcard::Cards runOnWhole = vcard::read(runOn);
    const vcard::Cards runOnParts = vcard::readFile(path);
    QCOMPARE(runOnParts.cards, runOnWhole.cards);
    Book c, d;
    vcard::append(c, runOnWhole);
    vcard::append(d, runOnParts);
    QCOMPARE(bytesOf(d), bytesOf(c));
}

void VCardTest::exportsOfLoadableBooksImport_data()
{
    // The records whose cards are largest for their bytes in the book file: the ceiling of
    // a card file must hold the export of any book file LoadBook reads.
    QTest::addColumn<QList<QList<QByteArray>>>("records");
    QTest::newRow("empty records") << QList<QList<QByteArray>>(200, {{}, {}, {}});
    QTest::newRow("names of three-byte letters")
        << QList<QList<QByteArray>>(50, {QByteArray(300, '\x88'), {}, {}});
    QTest::newRow("escapes") << QList<QList<QByteArray>>(
        50, {QByteArray(300, ';'), QByteArray(300, '\\'), QByteArray(300, ',')});
    QTest::newRow("one-letter names, notes and numbers")
        << QList<QList<QByteArray>>(200, {cp("Ж"), "1", cp("ж")});
}

void VCardTest::exportsOfLoadableBooksImport()
{
    QFETCH(QList<QList<QByteArray>>, records);
    Book book;
    fill(book, records);
    const QString path = m_dir.filePath("ceiling.tlx");
    SaveBook(book, path);
    const qsizetype bookBytes = readFile(path).size();
    for (Version v : {Version::V30, Version::V21}) {
        // Small books can speak for the largest because sizes are compared as a ratio. If a card
        // file is at most kMaxFileSize / kMaxBookFileSize times its book file, a book at its own
        // limit exports within the limit for card files. The division is done in double, as whole
        // numbers would cut off the fraction.
        const double ratio = double(vcard::toBytes(book, v).size()) / double(bookBytes);
        QVERIFY2(ratio <= double(vcard::kMaxFileSize) / double(kMaxBookFileSize),
                 qPrintable(QString::number(ratio)));
    }
}

void VCardTest::cardModelKeepsEveryLine_data()
{
    readsCards_data();
}

void VCardTest::cardModelKeepsEveryLine()
{
    QFETCH(QByteArray, file);
    const vcard::CardFile cards(file);
    // The model must give back the file byte for byte, including junk between cards, mixed line
    // ends and an unfinished last line. Only then can an edit of one card leave the rest of a file
    // alone.
    QCOMPARE(cards.toBytes(), file);
    QCOMPARE(cards.count(), vcard::read(file).cards);
    for (int c = 0; c < cards.count(); ++c) {
        vcard::Card card = cards.card(c);
        // The raw lines are copied before the edit, so they can serve as the measure for each
        // untouched line afterwards.
        QList<QByteArray> lines;
        for (int i = 0; i < card.lineCount(); ++i)
            lines << card.rawLine(i).toByteArray();
        QCOMPARE(card.toBytes(), lines.join());
        // A negative result means the card has no TEL line, so there is no number to change.
        const int tel = card.tel(0);
        if (tel < 0)
            continue;
        // A tel: URI stays one, its scheme as written.
        const QByteArray old = vcard::trimmed(card.property(tel).value).toByteArray();
        // The first four characters are compared in lower case but kept as written: "TEL:+44 20"
        // becomes "TEL:+7-000". A plain number has no scheme, and none may be added to it.
        const QByteArray scheme = old.left(4).toLower() == "tel:" ? old.left(4) : QByteArray();
        card.setNumber(tel, "+7-000");
        QCOMPARE(card.lineCount(), lines.size());
        // Changing the number must leave each other line as it was, down to its folds and line
        // end. The edited line itself is written with CR LF even if the file used LF alone.
        for (int i = 0; i < card.lineCount(); ++i) {
            if (i != tel)
                QCOMPARE(card.rawLine(i), lines[i]);
        }
        QVERIFY(card.isEdited(tel));
        QCOMPARE(card.property(tel).value, scheme + "+7-000");
        QVERIFY(card.rawLine(tel).endsWith("+7-000\r\n"));
    }
}

void VCardTest::cardFileOfManySegments()
{
    // Large enough to be read in segments on several threads: cards with nested ones among
    // them, and cards whose soft breaks run on past their END (read in one pass then).
    Book book;
    fill(book, randomBook(3, 5000));
    const QByteArray some = vcard::toBytes(book, Version::V30);
    const QByteArray nested =
        card({"FN:Boss", "AGENT:", "BEGIN:VCARD", "FN:S", "TEL:2", "END:VCARD", "TEL;WORK:111"});
    const QByteArray runOn =
        card({"FN:A", "TEL:1", "NOTE;ENCODING=QUOTED-PRINTABLE:" + QByteArray(100, 'n') + "="});
    // Each kind of odd card gets a file of its own, so the run-on cards do not decide how the file
    // with nested cards is read.
    for (const QByteArray &odd : {nested, runOn}) {
        QByteArray bytes;
        while (bytes.size() < 20 * (1 << 20))
            bytes += some + odd;
        const vcard::CardFile cards(bytes);
        QCOMPARE(cards.count(), vcard::read(bytes).cards);
        QCOMPARE(cards.toBytes(), bytes);
        // Cards from the start, from a third and half of the way and from the very end are looked
        // at. If the segments were put together with a wrong offset, a later card would not begin
        // at its BEGIN line.
        for (int i : {0, cards.count() / 3, cards.count() / 2, cards.count() - 1}) {
            const QByteArray one = cards.card(i).toBytes();
            QVERIFY(one.startsWith("BEGIN:VCARD\r\n"));
            // In the run-on file the END line has become part of a NOTE value, so where a card
            // ends is not checked there.
            QVERIFY(one.endsWith("END:VCARD\r\n") || odd == runOn);
        }
    }
}

// Names the call cardEdits makes for a row. The text column is read according to it: a name, a
// note, a comment with kinds, or a number. RemoveTel does not use it.
enum class Edit
{
    Name,
    Note,
    Kinds,
    Number,
    InsertTel,
    InsertTelFirst, // before the first TEL, as a mobile and home number
    RemoveTel,
};
Q_DECLARE_METATYPE(Edit)

void VCardTest::cardEdits_data()
{
    // The after column is the whole card, not just the changed line, so an edit that disturbs a
    // neighbouring line fails too.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("after");
    // The photo is folded and the TEL belongs to a group with a label. The edits below must carry
    // both through unchanged.
    const QByteArray iphone =
        card({"VERSION:3.0", "N:Smith;John;;;", "FN:John Smith",
              "item1.TEL;type=CELL;type=VOICE;type=pref:(650) 555-1212",
              "item1.X-ABLabel:_$!<Mobile>!$_", "PHOTO;ENCODING=b:/9j/4AAQ", "  /2wBDAAgGBgc"});
    const QByteArray android =
        card({"VERSION:2.1", "N:;A;;;", "FN:A", "TEL;CELL;VOICE:+7 912", "NOTE:old"});
    QTest::newRow("name, 3.0: FN and N, nothing else")
        << iphone << Edit::Name << cp("Иван")
        << card({"VERSION:3.0", "N:;\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd;;;",
                 "FN:\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd",
                 "item1.TEL;type=CELL;type=VOICE;type=pref:(650) 555-1212",
                 "item1.X-ABLabel:_$!<Mobile>!$_", "PHOTO;ENCODING=b:/9j/4AAQ", "  /2wBDAAgGBgc"});
    QTest::newRow("name, 2.1: quoted-printable where it needs it")
        << android << Edit::Name << cp("Иван")
        << card({"VERSION:2.1",
                 "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=D0=98=D0=B2=D0=B0=D0=BD;;;",
                 "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD",
                 "TEL;CELL;VOICE:+7 912", "NOTE:old"});
    // Where the card has neither line, FN and N are put in right after VERSION, in this order. The
    // comma of the name is escaped in both.
    QTest::newRow("name inserted after VERSION")
        << card({"VERSION:3.0", "TEL:1"}) << Edit::Name << QByteArray("A, B")
        << card({"VERSION:3.0", "FN:A\\, B", "N:;A\\, B;;;", "TEL:1"});
    QTest::newRow("note replaced")
        << android << Edit::Note << QByteArray("new")
        << card({"VERSION:2.1", "N:;A;;;", "FN:A", "TEL;CELL;VOICE:+7 912", "NOTE:new"});
    // "END:VCARD\r\n" is 11 bytes, so chopping them leaves the card open for the new line and the
    // END is put back after it.
    QTest::newRow("note inserted before END") << iphone << Edit::Note << QByteArray("a;b")
                                              << iphone.chopped(11) + "NOTE:a\\;b\r\nEND:VCARD\r\n";
    QTest::newRow("empty note removes it")
        << android << Edit::Note << QByteArray()
        << card({"VERSION:2.1", "N:;A;;;", "FN:A", "TEL;CELL;VOICE:+7 912"});
    // The three separate type parameters become one list: the new kinds first, then VOICE and
    // pref, which are no kinds. CELL is replaced, but the Apple label is a line of its own and
    // still says Mobile.
    QTest::newRow("kinds, 3.0: the group and the other types stay")
        << iphone << Edit::Kinds << cp("домашний, факс")
        << card({"VERSION:3.0", "N:Smith;John;;;", "FN:John Smith",
                 "item1.TEL;TYPE=HOME,FAX,VOICE,pref:(650) 555-1212",
                 "item1.X-ABLabel:_$!<Mobile>!$_", "PHOTO;ENCODING=b:/9j/4AAQ", "  /2wBDAAgGBgc"});
    QTest::newRow("kinds, 2.1: bare types")
        << android << Edit::Kinds << cp("рабочий")
        << card({"VERSION:2.1", "N:;A;;;", "FN:A", "TEL;WORK;VOICE:+7 912", "NOTE:old"});
    // Changing the types rewrites the line, and the value's two pieces are joined without
    // decoding: "=31=32=" and "=33" become "=31=32=33".
    QTest::newRow("kinds, quoted-printable value kept with its soft breaks")
        << card({"VERSION:2.1", "TEL;CELL;ENCODING=QUOTED-PRINTABLE:=31=32=", "=33"}) << Edit::Kinds
        << cp("пейджер") << card({"VERSION:2.1", "TEL;PAGER;ENCODING=QUOTED-PRINTABLE:=31=32=33"});
    // The value is encoded anew, so parameters that described the old encoding must go, or a
    // reader would decode it wrongly. The missing N is added after the existing FN.
    QTest::newRow("name, 2.1: the old encoding goes, bare 8BIT too")
        << card({"VERSION:2.1", "FN;8BIT;CHARSET=UTF-8:\xd0\x90", "TEL:1"}) << Edit::Name << cp("Б")
        << card({"VERSION:2.1", "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=91",
                 "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=D0=91;;;", "TEL:1"});
    // A number needs no encoding, so CHARSET and ENCODING are dropped while CELL stays. The odd
    // "END:X" line is there to be left alone, as it ends no card.
    QTest::newRow("number, 2.1 quoted-printable becomes plain")
        << card({"VERSION:2.1", "TEL;CELL;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=31", "END:X"})
        << Edit::Number << QByteArray("+7-1") << card({"VERSION:2.1", "TEL;CELL:+7-1", "END:X"});
    // The new line goes after the last TEL, not after the first run of them: the EMAIL in between
    // does not stop the search.
    QTest::newRow("TEL inserted after the last")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "EMAIL:a@b", "TEL:2", "NOTE:n"}) << Edit::InsertTel
        << QByteArray("3")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "EMAIL:a@b", "TEL:2", "TEL:3", "NOTE:n"});
    QTest::newRow("TEL removed") << android << Edit::RemoveTel << QByteArray()
                                 << card({"VERSION:2.1", "N:;A;;;", "FN:A", "NOTE:old"});

    // What the book shows of a note is its first line: the lines after it stay.
    const QByteArray neu = "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x8f"; // "Новая" in UTF-8
    QTest::newRow("note: the lines after the first stay")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:old\\nsecond\\, line"}) << Edit::Note
        << cp("Новая")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:" + neu + "\\nsecond\\, line"});
    QTest::newRow("note, 2.1 quoted-printable: a real line end and the rest stay")
        << card({"VERSION:2.1", "FN:A", "TEL:1", "NOTE;ENCODING=QUOTED-PRINTABLE:old=0D=0Aline 2"})
        << Edit::Note << QByteArray("new")
        << card({"VERSION:2.1", "FN:A", "TEL:1",
                 "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:new=0D=0Aline 2"});
    // The second line's bytes C4 E0 are "Да" in Windows-1251. The new value is declared as UTF-8,
    // so they must be converted to D0 94 D0 B0; copied as they are they would be read as something
    // else.
    QTest::newRow("note, 2.1 Windows-1251: the rest comes over as UTF-8")
        << card({"VERSION:2.1", "FN:A", "TEL:1", "NOTE;CHARSET=WINDOWS-1251:old\\n\xc4\xe0"})
        << Edit::Note << QByteArray("new")
        << card({"VERSION:2.1", "FN:A", "TEL:1",
                 "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:new\\n=D0=94=D0=B0"});
    // A 3.0 value is written as plain text, where a bare CR LF would end the property. The decoded
    // line end therefore turns into the escape "\n", and ENCODING goes.
    QTest::newRow("note, 3.0 quoted-printable: a real line end becomes an escape")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE;ENCODING=QUOTED-PRINTABLE:old=0D=0Anext"})
        << Edit::Note << QByteArray("new")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:new\\nnext"});
    // With lines after the first, an empty note only empties the first line. The property is
    // removed just when nothing else would be left in it, as in the row of the 2.1 card above.
    QTest::newRow("empty note keeps the lines after the first")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:old\\nsecond"}) << Edit::Note << QByteArray()
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:\\nsecond"});
    // The value in the file is a\\nb: an escaped backslash followed by the letter n. Escapes must
    // be read in pairs from the left; a search for "\n" alone would find a line end here and keep
    // "b".
    QTest::newRow("an escaped backslash before n ends no line")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:a\\\\nb"}) << Edit::Note << QByteArray("new")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:new"});
    const QByteArray zh = "\xd0\xb6"; // "ж" in UTF-8
    // "NOTE:y\n" takes 8 octets and each ж takes 2, so 33 letters reach 74. One more would make
    // 76, over the 75 allowed, so the other 7 letters go to the next line behind its space.
    QTest::newRow("note: the rest folded between letters")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:x\\n" + zh.repeated(40)}) << Edit::Note
        << QByteArray("y")
        << card({"VERSION:3.0", "FN:A", "TEL:1",
                 "NOTE:y\\n" + zh.repeated(33) + "\r\n " + zh.repeated(7)});
    // Edited 2.1 lines are not broken at 76 characters as vcard::toBytes breaks them: the 30
    // encoded letters, 180 characters, stay on one line.
    QTest::newRow("note, 2.1: a long value on one line, without soft breaks")
        << card({"VERSION:2.1", "FN:A", "TEL:1", "NOTE:old"}) << Edit::Note << cp("ж").repeated(30)
        << card({"VERSION:2.1", "FN:A", "TEL:1",
                 "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
                     QByteArray("=D0=B6").repeated(30)});
    QTest::newRow("kinds, 2.1: a long quoted-printable value joined")
        << card({"VERSION:2.1",
                 "TEL;CELL;ENCODING=QUOTED-PRINTABLE:" + QByteArray("=31").repeated(24) + "=",
                 QByteArray("=32").repeated(24)})
        << Edit::Kinds << cp("факс")
        << card({"VERSION:2.1",
                 "TEL;FAX;ENCODING=QUOTED-PRINTABLE:" + QByteArray("=31").repeated(24) +
                     QByteArray("=32").repeated(24)});
    // The new name goes whole into N's second part, and the family and additional names are
    // emptied. Otherwise "Smith" and "Q" would remain next to a name that has replaced them. Parts
    // four and five are kept.
    QTest::newRow("name: N's prefix and suffix stay")
        << card({"VERSION:3.0", "N:Smith;John;Q;Dr.;Jr.", "FN:John Smith", "TEL:1"}) << Edit::Name
        << QByteArray("Ann") << card({"VERSION:3.0", "N:;Ann;;Dr.;Jr.", "FN:Ann", "TEL:1"});
    const QByteArray v4 =
        card({"VERSION:4.0", "FN:A", "TEL;VALUE=uri;TYPE=cell:tel:+1-555-555-5555"});
    QTest::newRow("kinds, 4.0: in lower case")
        << v4 << Edit::Kinds << cp("рабочий")
        << card({"VERSION:4.0", "FN:A", "TEL;TYPE=work;VALUE=uri:tel:+1-555-555-5555"});
    QTest::newRow("number, 4.0: a tel: URI stays one")
        << v4 << Edit::Number << QByteArray("+7-1")
        << card({"VERSION:4.0", "FN:A", "TEL;VALUE=uri;TYPE=cell:tel:+7-1"});
    // A comma, the pause, cannot stay in a tel: URI here, so both VALUE=uri and the scheme are
    // dropped and the value becomes plain text. The kind is kept.
    QTest::newRow("number, 4.0: a pause makes the URI a text")
        << v4 << Edit::Number << QByteArray("+7-1,2")
        << card({"VERSION:4.0", "FN:A", "TEL;TYPE=cell:+7-1,2"});
    QTest::newRow("TEL inserted before a line, 3.0")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "NOTE:n"}) << Edit::InsertTelFirst
        << QByteArray("2")
        << card({"VERSION:3.0", "FN:A", "TEL;TYPE=CELL,HOME:2", "TEL:1", "NOTE:n"});
    QTest::newRow("TEL inserted before a line, 2.1")
        << card({"VERSION:2.1", "FN:A", "TEL:1"}) << Edit::InsertTelFirst << QByteArray("2")
        << card({"VERSION:2.1", "FN:A", "TEL;CELL;HOME:2", "TEL:1"});
}

void VCardTest::cardEdits()
{
    QFETCH(QByteArray, before);
    QFETCH(Edit, edit);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, after);
    vcard::Card card(before);
    QCOMPARE(card.toBytes(), before);
    switch (edit) {
    case Edit::Name:
        card.setName(text);
        break;
    case Edit::Note:
        card.setNote(text);
        break;
    case Edit::Kinds:
        // Rows give kinds as the words of a comment; splitComment turns them into the set that
        // setKinds takes, by the same rules as for a comment in a book.
        card.setKinds(card.tel(0), vcard::splitComment(text).kinds);
        break;
    case Edit::Number:
        card.setNumber(card.tel(0), text);
        break;
    case Edit::InsertTel:
        // Without a line the new TEL goes after the last one; the other form, used below, puts it
        // before the line given. The 0 is the empty set of kinds, so no type is written.
        card.insertTel(text, 0);
        break;
    case Edit::InsertTelFirst:
        card.insertTel(card.tel(0), text,
                       vcard::withKind(vcard::withKind(0, vcard::Kind::Cell), vcard::Kind::Home));
        break;
    case Edit::RemoveTel:
        card.remove(card.tel(0));
        break;
    }
    QCOMPARE(card.toBytes(), after);
    // An edited line is folded between characters, never inside one.
    for (int i = 0; i < card.lineCount(); ++i) {
        // Only edited lines are checked. A line kept as it came may well be folded inside a
        // letter, and the card must not repair it.
        if (card.isEdited(i)) {
            for (const QByteArray &physical : card.rawLine(i).toByteArray().split('\n'))
                QVERIFY2(physical.isValidUtf8(), physical.constData());
        }
    }
    // The import reads the note given as the comment's note.
    if (edit == Edit::Note && vcard::read(after).records() > 0) {
        const vcard::Cards read = vcard::read(after);
        // The third reference belongs to the first record's comment, after its name and number. It
        // is a start and a length within read.texts, so the text has to be cut out of there before
        // it can be split.
        const TextRef comment = read.refs[2];
        QCOMPARE(
            vcard::splitComment(QByteArrayView(read.texts).sliced(comment.start, comment.length))
                .note,
            text);
    }
}

void VCardTest::cardMarksFollowTheirLines()
{
    vcard::Card c(card({"VERSION:3.0", "TEL:1", "EMAIL:a@b", "TEL:2"}));
    // Lines are looked up by their bytes, since each insertion or removal shifts the indexes. The
    // result -1 means a line without a mark, and -2 that there is no such line, so a lost line
    // cannot pass for an unmarked one.
    auto markOf = [&c](QByteArrayView line) {
        for (int i = 0; i < c.lineCount(); ++i) {
            if (c.rawLine(i) == line)
                return c.mark(i);
        }
        return -2;
    };
    QCOMPARE(markOf("TEL:1\r\n"), -1);
    c.setMark(c.tel(0), 10);
    c.setMark(c.tel(1), 20);
    // Lines inserted before, between and after the marked ones, and one removed.
    c.insertTel(c.tel(0), "0", 0);
    c.setName("A");
    c.setNote("n");
    // The index is looked up at this moment. One taken before the insertions above would now point
    // at another line.
    c.remove(c.find("EMAIL"));
    QCOMPARE(c.toBytes(),
             card({"VERSION:3.0", "FN:A", "N:;A;;;", "TEL:0", "TEL:1", "TEL:2", "NOTE:n"}));
    QCOMPARE(markOf("TEL:1\r\n"), 10);
    QCOMPARE(markOf("TEL:2\r\n"), 20);
    QCOMPARE(markOf("TEL:0\r\n"), -1);
    QCOMPARE(markOf("FN:A\r\n"), -1);
    QCOMPARE(markOf("NOTE:n\r\n"), -1);
    const vcard::Card copy = c;
    c.clearMarks();
    QCOMPARE(markOf("TEL:1\r\n"), -1);
    // The copy was taken before the marks were cleared, and it must keep its own. TEL:0 was put in
    // front, so the line marked 10 is now the second TEL, index 1.
    QCOMPARE(copy.mark(copy.tel(1)), 10);
}

void VCardTest::readCardGivesEachRecordsLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("lines");
    QTest::newRow("one line each")
        << card({"VERSION:3.0", "FN:A", "TEL:1", "EMAIL:x", "TEL;TYPE=CELL:2"}) << QList<int>{3, 5};
    QTest::newRow("a TEL without a number makes no record")
        << card({"VERSION:3.0", "FN:A", "TEL:abc", "TEL:3"}) << QList<int>{4};
    QTest::newRow("folded and soft-broken lines")
        << card({"VERSION:2.1", "FN:A", "TEL;ENCODING=QUOTED-PRINTABLE:=31=", "=32", "TEL:", " 5"})
        << QList<int>{3, 4};
    QTest::newRow("a byte order mark before a line")
        << card({"VERSION:3.0", "FN:A", "\xEF\xBB\xBFTEL:1"}) << QList<int>{3};
    QTest::newRow("a nested card's numbers are not the card's")
        << card({"VERSION:2.1", "FN:Boss", "AGENT:", "BEGIN:VCARD", "FN:S", "TEL:2", "END:VCARD",
                 "TEL;WORK:111"})
        << QList<int>{8};
    // The card joins a soft-broken value of any property, the reader only of those it reads.
    QTest::newRow("a TEL inside a value the card joins")
        << card({"VERSION:2.1", "FN:A", "X-A;ENCODING=QUOTED-PRINTABLE:a=", "TEL:5"})
        << QList<int>{-1};
}

void VCardTest::readCardGivesEachRecordsLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, lines);
    vcard::Card c(bytes);
    const vcard::CardReading read = vcard::readCard(c);
    QCOMPARE(QList<int>(read.telLines.begin(), read.telLines.end()), lines);
    const vcard::Cards whole = vcard::read(bytes);
    // Reading through the card model must give the same texts as reading the bytes directly, so
    // both ways into a book agree.
    QCOMPARE(read.cards.texts, whole.texts);
    QCOMPARE(read.cards.refs.size(), whole.refs.size());
    // After an edit, the new TEL's record comes from its line.
    const int added = c.insertTel("9", 0);
    const vcard::CardReading again = vcard::readCard(c);
    QCOMPARE(again.cards.records(), whole.records() + 1);
    QCOMPARE(again.telLines.back(), added);
}

void VCardTest::writesOneCard()
{
    Book book;
    // Both records have the note "друг" and differ only in the kind, so the export writes them as
    // one card with two numbers. That makes it comparable with the single card built by hand
    // below.
    fill(book, {{cp("Иван"), "1", cp("мобильный; друг")}, {cp("Иван"), "2", cp("друг")}});
    vcard::NewCard one;
    one.name = book.names.itemView(0);
    one.note = vcard::splitComment(book.comments.itemView(0)).note;
    one.tels = {{"1", vcard::withKind(0, vcard::Kind::Cell), {}}, {"2", 0, {}}};
    for (const Version v : {Version::V30, Version::V21}) {
        const QByteArray exported = vcard::toBytes(book, v);
        // The UID set at the end of the first round must be cleared again, or the second version's
        // card would have a line the export lacks.
        one.uid = {};
        QCOMPARE(vcard::writeCard(one, v), exported);
        one.uid = "u-1";
        QByteArray withUid = exported;
        // The offset of 2 skips the CR LF found in front of FN, so the new line is inserted
        // between VERSION and FN. Apart from this line the card must equal the exported one.
        withUid.insert(withUid.indexOf("\r\nFN") + 2, "UID:u-1\r\n");
        QCOMPARE(vcard::writeCard(one, v), withUid);
    }
}

// The tests need an event loop's application object but no windows, so this form of main runs
// without a display. The moc file is included after it because the class with Q_OBJECT is defined
// in this source and not in a header.
QTEST_GUILESS_MAIN(VCardTest)
#include "tst_vcard.moc"
