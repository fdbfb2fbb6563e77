// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/phonenumber.h"
#include "tests/book/booktest.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

using phonenumber::Reader;
using phonenumber::Reading;
using Kind = phonenumber::Reading::Kind;

using namespace booktest;

// Registers Kind with Qt's meta-type system, since the libraryReading table keeps a Kind in one of
// its columns and QFETCH takes it back out by type.
Q_DECLARE_METATYPE(Kind)

char *toString(const Reading &r)
{
    // The table is indexed by the numeric value of the enum, so its order has to follow the
    // declaration of Kind. A kind added there needs an entry here too, or the lookup runs past the
    // array.
    static const char *const kinds[] = {"none", "E.164", "digits"};
    // Gives for example "digits 112". QTest::toString returns a new char array, which its receiver
    // has to free with delete[].
    return QTest::toString(QByteArray(kinds[int(r.kind)]) + " " + r.text);
}

// Holds three ways into Reader against each other: read() is the reference, readFast() may decline
// but must agree with read() when it answers, and key() must equal keyOf() of the reference
// reading. Qt Test calls each _data slot first and then runs the slot of the same name once per
// row.
class TestPhoneNumber : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void regionOfLocale_data();
    void regionOfLocale();
    void libraryReading_data();
    void libraryReading();
    void fastReadingOnEveryForm_data();
    void fastReadingOnEveryForm();
    void fastReadingOnRandomNumbers();
    void keysPartReadings();
};

void TestPhoneNumber::regionOfLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("region");
    QTest::newRow("Russia") << "ru_RU"
                            << "RU";
    QTest::newRow("Kazakhstan") << "kk_KZ"
                                << "KZ";
    QTest::newRow("Belarus") << "be_BY"
                             << "BY";
    QTest::newRow("Ukraine") << "uk_UA"
                             << "UA";
    // The country part decides, not the language: Russian as spoken in Ukraine reads numbers by
    // Ukrainian rules.
    QTest::newRow("Russian in Ukraine") << "ru_UA"
                                        << "UA";
    // The C locale names no country, so this row pins the fallback region.
    QTest::newRow("the C locale: Russia") << "C"
                                          << "RU";
}

void TestPhoneNumber::regionOfLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, region);
    QCOMPARE(phonenumber::regionOf(QLocale(locale)), region);
}

// The expected column is what libphonenumber 8.12 (Debian 12) answers.
void TestPhoneNumber::libraryReading_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("number");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("text");
    // Keeps the values in column order. QTestData would store a bare const char * as a QString,
    // which suits the region column but not the text column, hence the explicit QByteArray.
    const auto row = [](const char *name, const char *region, const QString &number, Kind kind,
                        const char *text) {
        QTest::newRow(name) << region << number << kind << QByteArray(text);
    };
    row("RU mobile 8 (…)", "RU", "8 (916) 123-45-67", Kind::E164, "+79161234567");
    row("RU mobile +7", "RU", "+7 916 1234567", Kind::E164, "+79161234567");
    row("RU mobile digits 8", "RU", "89161234567", Kind::E164, "+79161234567");
    row("RU mobile 7-…", "RU", "7-916-123-45-67", Kind::E164, "+79161234567");
    row("RU mobile ten digits", "RU", "9161234567", Kind::E164, "+79161234567");
    row("RU mobile (…) without 8", "RU", "(916) 123-45-67", Kind::E164, "+79161234567");
    row("RU Moscow +7", "RU", "+7 495 123-45-67", Kind::E164, "+74951234567");
    row("RU Moscow 8", "RU", "8 (495) 123-45-67", Kind::E164, "+74951234567");
    row("RU Petersburg", "RU", "8 (812) 123-45-67", Kind::E164, "+78121234567");
    row("RU toll-free 8-800", "RU", "8-800-555-35-35", Kind::E164, "+78005553535");
    row("RU toll-free +7 800", "RU", "+7 800 555 35 35", Kind::E164, "+78005553535");
    // Without a city code there is no full national number, so the digits stay as dialled and get
    // no country code.
    row("RU local, no city", "RU", "123-45-67", Kind::Digits, "1234567");
    row("RU short 112", "RU", "112", Kind::Digits, "112");
    // The leading zero has to survive, as 01 and 1 are different things to dial.
    row("RU short 01", "RU", "01", Kind::Digits, "01");
    // Only ten digits in all, so the 8 is not dropped as a trunk prefix: +7 goes in front of the
    // whole 8916123456.
    row("RU one digit short", "RU", "8 916 123 45 6", Kind::E164, "+78916123456");
    // 8 10 is the Russian way abroad. It is dropped, and what follows already begins with the
    // country code 375.
    row("RU abroad by 810", "RU", "8 10 375 29 123 45 67", Kind::E164, "+375291234567");
    row("RU 00 is no way abroad", "RU", "0049 30 1234567", Kind::Digits, "0049301234567");
    // Too long for 8 plus ten digits, so the 8 stays and +7 is put before all fourteen.
    row("RU fourteen digits from 8", "RU", "89161234567890", Kind::E164, "+789161234567890");
    // The extension is part of the text, so numbers that differ only in extension are different
    // readings.
    row("RU extension доб.", "RU", "+7 495 123-45-67 доб. 12", Kind::E164, "+74951234567;ext=12");
    row("RU extension ext.", "RU", "+74951234567 ext. 12", Kind::E164, "+74951234567;ext=12");
    // Russia and Kazakhstan share country code 7, so a Kazakh number read with region RU gives the
    // same E.164 text as with region KZ below.
    row("RU Kazakh mobile", "RU", "+7 701 123 4567", Kind::E164, "+77011234567");
    row("RU Almaty by 8", "RU", "8 (727) 123-45-67", Kind::E164, "+77271234567");
    row("RU Belarus +375", "RU", "+375 29 123-45-67", Kind::E164, "+375291234567");
    row("RU Ukraine +380", "RU", "+380 44 123 4567", Kind::E164, "+380441234567");
    row("RU Germany +49", "RU", "+49 30 1234567", Kind::E164, "+49301234567");
    row("KZ Almaty", "KZ", "8 (727) 123-45-67", Kind::E164, "+77271234567");
    row("KZ mobile", "KZ", "8 701 123 4567", Kind::E164, "+77011234567");
    row("KZ a Russian mobile", "KZ", "+7 916 123 45 67", Kind::E164, "+79161234567");
    // Both the 8 and the 0 belong to the Belarusian trunk prefix and go: 8 029 123-45-67 leaves 29
    // 1234567 after +375.
    row("BY mobile 8 029", "BY", "8 029 123-45-67", Kind::E164, "+375291234567");
    row("BY mobile +375", "BY", "+375291234567", Kind::E164, "+375291234567");
    row("BY Minsk", "BY", "8 017 123-45-67", Kind::E164, "+375171234567");
    // Here the trunk prefix is a single 0, so 044 becomes 44 after +380.
    row("UA Kyiv", "UA", "044 123 4567", Kind::E164, "+380441234567");
    row("UA Kyiv +380", "UA", "+380 44 123 4567", Kind::E164, "+380441234567");
    row("UA mobile", "UA", "067 123 4567", Kind::E164, "+380671234567");
    // With no digit to dial, the kind is None and the text is empty, as for the empty string.
    row("garbage letters", "RU", "abc", Kind::None, "");
    row("garbage dashes", "RU", "---", Kind::None, "");
    row("garbage plus", "RU", "+", Kind::None, "");
    row("empty", "RU", "", Kind::None, "");
    row("letters with digits", "RU", "tel 12", Kind::Digits, "12");
}

void TestPhoneNumber::libraryReading()
{
    QFETCH(QString, region);
    QFETCH(QString, number);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, text);
    const Reader reader(region);
    const Reading expected{kind, text};
    QCOMPARE(reader.read(cp(number)), expected);
    // The fast reading, where it answers, answers the same, and the key is the reading's.
    if (const auto fast = reader.readFast(cp(number)))
        QCOMPARE(*fast, expected);
    // Spellings of one number must meet in one key: "8 (916) 123-45-67" and "+7 916 1234567" both
    // have the key of +79161234567.
    QCOMPARE(reader.key(cp(number)), Reader::keyOf(expected));
}

// Every form the fast reading serves, on numbers of every first digit after the country code.
void TestPhoneNumber::fastReadingOnEveryForm_data()
{
    QTest::addColumn<QString>("number");
    // True demands an answer from the fast reading. False demands nothing: it may decline or
    // answer, as long as the answer is right.
    QTest::addColumn<bool>("served");
    const char *const nationals[] = {"9161234567", "4951234567", "8121234567", "8005553535",
                                     "7011234567", "3432123456", "8101234567", "8001234567",
                                     "0161234567", "1234567890", "2123456789", "5123456789",
                                     "6123456789", "7771234567"};
    for (const char *national : nationals) {
        const QString n = QString::fromLatin1(national);
        // The fast reading is held to numbers whose national part starts with 3, 4, 7, 8 or 9.
        // Written bare, a number starting with 810 is exempt as well, because it looks like a call
        // abroad.
        const bool taken = QStringLiteral("34789").contains(n[0]);
        // 9161234567 is cut into 916, 123, 45 and 67, which the forms join with their own
        // separators.
        const QString a = n.left(3), b = n.mid(3, 3), c = n.mid(6, 2), d = n.mid(8);
        const struct
        {
            const char *form;
            QString text;
            bool served;
        } forms[] = {
            {"+7 (…) …-…-…", "+7 (" + a + ") " + b + "-" + c + "-" + d, taken},
            {"+7…", "+7" + n, taken},
            {"+7-…", "+7-" + a + "-" + b + "-" + c + "-" + d, taken},
            {"8 (…) …-…-…", "8 (" + a + ") " + b + "-" + c + "-" + d, taken},
            {"8…", "8" + n, taken},
            {"7 … … … …", "7 " + a + " " + b + " " + c + " " + d, taken},
            {"7…", "7" + n, taken},
            {"(…) …-…-…", "(" + a + ") " + b + "-" + c + "-" + d, taken && !n.startsWith(u"810")},
            {"…", n, taken && !n.startsWith(u"810")},
            {"…-…-… local", b + "-" + c + "-" + d, true},
            {"8 … without a digit", "8 " + n.left(9), false},
        };
        // National number and form together make the row name unique over the 14 × 11 = 154 rows.
        for (const auto &f : forms)
            QTest::addRow("%s %s", national, f.form) << f.text << f.served;
    }
}

void TestPhoneNumber::fastReadingOnEveryForm()
{
    QFETCH(QString, number);
    QFETCH(bool, served);
    const Reader reader(QStringLiteral("RU"));
    const auto fast = reader.readFast(cp(number));
    // Where the fast reading declines, value_or puts the library's own answer in its place and the
    // comparison holds trivially. The check below is what catches a form that should have been
    // served.
    QCOMPARE(reader.read(cp(number)), fast.value_or(reader.read(cp(number))));
    if (served)
        QVERIFY2(fast.has_value(), "the fast reading should serve this form");
}

// Random numbers in the shapes the fast reading looks at and just beside them: its answer,
// where it gives one, is the library's.
void TestPhoneNumber::fastReadingOnRandomNumbers()
{
    const Reader reader(QStringLiteral("RU"));
    // The fixed seed gives the same numbers on every run, so a failure can be repeated.
    QRandomGenerator random(29);
    // The order matters: the first four are the common separators, which bounded(4) below picks
    // from, and the rest turn up only in the rare draw over the whole array.
    const char separators[] = {' ', '-', '(', ')', '.', '/', 'x', '+', '#'};
    int served = 0;
    constexpr int kNumbers = 60000;
    for (int i = 0; i < kNumbers; ++i) {
        QByteArray number;
        // Draws 0 to 5. The 5 falls to default and leaves the number without a prefix.
        switch (random.bounded(6)) {
        case 0:
            number = "+7";
            break;
        case 1:
            number = "8";
            break;
        case 2:
            number = "7";
            break;
        case 3:
            number = "810";
            break;
        case 4:
            number = "+";
            break;
        default:
            break;
        }
        // The upper bound is exclusive, so 1 to 13 digits follow the prefix, which covers numbers
        // that are too short and too long as well as whole ones.
        const int digits = random.bounded(1, 14);
        for (int k = 0; k < digits; ++k) {
            number += char('0' + random.bounded(10));
            // Mostly the separators the fast reading passes, now and then another.
            if (random.bounded(5) == 0)
                number += random.bounded(10) == 0
                              ? separators[random.bounded(int(sizeof separators))]
                              : separators[random.bounded(4)];
        }
        const auto fast = reader.readFast(number);
        const Reading library = reader.read(number);
        if (fast) {
            ++served;
            if (*fast != library)
                QFAIL(qPrintable(QString::fromLatin1("\"" + number + "\": fast " + fast->text +
                                                     ", library " + library.text)));
        }
        // Checked whether or not the fast reading answered, so key() is also tested on numbers it
        // has to leave to the library.
        QCOMPARE(reader.key(number), Reader::keyOf(library));
    }
    // Most of these are forms the fast reading is for: a reading that gave up on them all
    // would pass the comparison above without holding anything.
    QVERIFY2(served > kNumbers / 3, qPrintable(QString::number(served)));
}

// Different readings have different keys, also the long ones that are hashed.
void TestPhoneNumber::keysPartReadings()
{
    // Neighbours that a careless key would merge: the same digits under two kinds, a leading zero,
    // extensions that differ in one digit, and nineteen-digit numbers that differ in the last.
    const Reading readings[] = {
        {Kind::E164, "+79161234567"},
        {Kind::Digits, "79161234567"},
        {Kind::Digits, "1234567"},
        {Kind::Digits, "01234567"},
        {Kind::E164, "+74951234567;ext=12"},
        {Kind::E164, "+74951234567;ext=13"},
        {Kind::E164, "+74951234567"},
        {Kind::Digits, "1234567890123456789"},
        {Kind::Digits, "1234567890123456788"},
        {Kind::E164, "+789161234567890"},
    };
    for (const Reading &a : readings) {
        // Zero is kept for the empty reading, as the last check here shows, so a real reading may
        // not have it.
        QVERIFY(Reader::keyOf(a) != 0);
        for (const Reading &b : readings) {
            if (!(a == b))
                QVERIFY2(Reader::keyOf(a) != Reader::keyOf(b), a.text + " " + b.text);
        }
    }
    QCOMPARE(Reader::keyOf(Reading{}), phonenumber::Key(0));
}

// Runs the tests under a QCoreApplication, without a display. The .moc include after it supplies
// the meta-object code that a Q_OBJECT class declared in a .cpp file needs in order to link.
QTEST_GUILESS_MAIN(TestPhoneNumber)
#include "tst_phonenumber.moc"
