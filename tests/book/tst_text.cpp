#include "text.h"

#include <QStringDecoder>
#include <QTest>

class TextTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyByteRoundTrips();
    void agreesWithTheSystemCodec();
    void foldsLetters_data();
    void foldsLetters();
    void comparesIgnoringCase_data();
    void comparesIgnoringCase();
    void bookCharacters_data();
    void bookCharacters();
    void stripsForeignCharacters();
};

void TextTest::everyByteRoundTrips()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString decoded = text::decode(all);
    QCOMPARE(decoded.size(), 256);
    QCOMPARE(QSet<QChar>(decoded.begin(), decoded.end()).size(), 256); // all distinct
    QCOMPARE(text::encode(decoded), all);
    QCOMPARE(text::toUnicode(0x98), u'\u0098');
}

void TextTest::agreesWithTheSystemCodec()
{
    // An independent implementation of the code page, where the system has one.
    QStringDecoder system("windows-1251");
    if (!system.isValid())
        QSKIP("this Qt has no windows-1251 codec to compare with");
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue; // unassigned in the code page; ours keeps it as U+0098
        const char byte = char(b);
        const QString expected = system.decode(QByteArrayView(&byte, 1));
        QCOMPARE(QString(QChar(text::toUnicode(uchar(b)))), expected);
    }
}

void TextTest::foldsLetters_data()
{
    QTest::addColumn<QString>("upper");
    QTest::addColumn<QString>("lower");
    QTest::newRow("latin") << QStringLiteral("AZ") << QStringLiteral("az");
    QTest::newRow("cyrillic") << QStringLiteral("АБВЯ") << QStringLiteral("абвя");
    QTest::newRow("yo") << QStringLiteral("Ё") << QStringLiteral("ё");
    QTest::newRow("ukrainian") << QStringLiteral("ЄІЇҐ") << QStringLiteral("єіїґ");
    QTest::newRow("serbian") << QStringLiteral("ЂЉЊЋЏЈЅ") << QStringLiteral("ђљњћџјѕ");
    QTest::newRow("belarusian") << QStringLiteral("Ў") << QStringLiteral("ў");
    QTest::newRow("not letters") << QStringLiteral("09+-№«") << QStringLiteral("09+-№«");
}

void TextTest::foldsLetters()
{
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    const QByteArray u = text::encode(upper), l = text::encode(lower);
    for (qsizetype i = 0; i < u.size(); ++i) {
        QCOMPARE(text::fold(uchar(u[i])), uchar(l[i]));
        QCOMPARE(text::fold(uchar(l[i])), uchar(l[i]));
    }
}

void TextTest::comparesIgnoringCase_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::addColumn<bool>("aStartsWithB");
    QTest::newRow("same") << QStringLiteral("Иван") << QStringLiteral("Иван") << true << true;
    QTest::newRow("case") << QStringLiteral("Иван") << QStringLiteral("иВАН") << true << true;
    QTest::newRow("yo") << QStringLiteral("ЁЛКА") << QStringLiteral("ёлка") << true << true;
    QTest::newRow("e is not yo") << QStringLiteral("елка") << QStringLiteral("ёлка") << false
                                 << false;
    QTest::newRow("prefix") << QStringLiteral("Иванов") << QStringLiteral("ив") << false << true;
    QTest::newRow("inner") << QStringLiteral("Иван") << QStringLiteral("ван") << false << false;
    QTest::newRow("longer") << QStringLiteral("Ив") << QStringLiteral("Иван") << false << false;
    QTest::newRow("empty prefix") << QStringLiteral("Иван") << QString() << false << true;
    QTest::newRow("both empty") << QString() << QString() << true << true;
}

void TextTest::comparesIgnoringCase()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    QFETCH(bool, aStartsWithB);
    QCOMPARE(text::equalsIgnoringCase(text::encode(a), text::encode(b)), equal);
    QCOMPARE(text::startsWithIgnoringCase(text::encode(a), text::encode(b)), aStartsWithB);
}

void TextTest::bookCharacters_data()
{
    QTest::addColumn<QString>("ch");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("latin") << QStringLiteral("a") << true;
    QTest::newRow("cyrillic") << QStringLiteral("ж") << true;
    QTest::newRow("euro") << QStringLiteral("€") << true;
    QTest::newRow("tab") << QStringLiteral("\t") << true;
    QTest::newRow("CR") << QStringLiteral("\r") << false;
    QTest::newRow("LF") << QStringLiteral("\n") << false;
    QTest::newRow("byte 26") << QString(QChar(26)) << false;
    QTest::newRow("greek") << QStringLiteral("λ") << false;
    QTest::newRow("cjk") << QStringLiteral("漢") << false;
    QTest::newRow("latin-1 only") << QStringLiteral("é") << false;
}

void TextTest::bookCharacters()
{
    QFETCH(QString, ch);
    QFETCH(bool, allowed);
    QCOMPARE(text::isBookCharacter(ch.at(0)), allowed);
}

void TextTest::stripsForeignCharacters()
{
    QCOMPARE(text::withoutForeignCharacters(u"Пётр\r\nλ Smith€\x1a!"),
             QStringLiteral("Пётр Smith€!"));
}

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
