// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/text.h"

#include <QStringDecoder>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

// Covers the conversions between Unicode and the one-byte code page of the book. The tests build
// on one another: the first two establish the byte table behind decode(), encode() and
// toUnicode(), and the later ones use those functions to prepare their data for folding, comparing
// and fitting.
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
    void fitsToCodePage_data();
    void fitsToCodePage();
    void fittingKeepsBookText();
    void everyAccentedLatinLetterKeepsItsBase();
    void fromUtf8_data();
    void fromUtf8();
};

void TextTest::everyByteRoundTrips()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString decoded = text::decode(all);
    QCOMPARE(decoded.size(), 256);
    // If two bytes shared a character, encode() could not tell which of them to give back.
    QCOMPARE(QSet<QChar>(decoded.begin(), decoded.end()).size(), 256); // all distinct
    QCOMPARE(text::encode(decoded), all);
    // windows-1251 leaves 0x98 unassigned. Mapping it to U+0098 gives even this byte a character
    // of its own, so it survives the round trip.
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
        // One byte at a time is enough, because each byte of this code page is a whole character
        // and the decoder carries nothing over.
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
    // Characters without case must fold to themselves, so the two columns are equal here.
    QTest::newRow("not letters") << QStringLiteral("09+-№«") << QStringLiteral("09+-№«");
}

void TextTest::foldsLetters()
{
    QFETCH(QString, upper);
    QFETCH(QString, lower);
    const QByteArray u = text::encode(upper), l = text::encode(lower);
    // Upper and lower text are compared byte by byte, so the two columns of a row must have the
    // same length.
    for (qsizetype i = 0; i < u.size(); ++i) {
        // The cast matters where char is signed: Cyrillic letters lie above 127 and would
        // otherwise be negative.
        QCOMPARE(text::fold(uchar(u[i])), uchar(l[i]));
        // Folding a lower-case letter changes nothing, so folded text can be folded again.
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
    // Only case is ignored: е and ё remain different letters, though they are often written for
    // each other.
    QTest::newRow("e is not yo") << QStringLiteral("елка") << QStringLiteral("ёлка") << false
                                 << false;
    QTest::newRow("prefix") << QStringLiteral("Иванов") << QStringLiteral("ив") << false << true;
    QTest::newRow("inner") << QStringLiteral("Иван") << QStringLiteral("ван") << false << false;
    // The text is shorter than the prefix. The comparison has to stop at its end and answer no.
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
    // Tab is the control character that these rows show as allowed, while CR, LF and byte 26 are
    // refused although the code page has bytes for them.
    QTest::newRow("tab") << QStringLiteral("\t") << true;
    QTest::newRow("CR") << QStringLiteral("\r") << false;
    QTest::newRow("LF") << QStringLiteral("\n") << false;
    QTest::newRow("byte 26") << QString(QChar(26)) << false;
    QTest::newRow("greek") << QStringLiteral("λ") << false;
    QTest::newRow("cjk") << QStringLiteral("漢") << false;
    // A Latin-1 letter is not enough: windows-1251 has Cyrillic letters where Latin-1 has its
    // accented ones.
    QTest::newRow("latin-1 only") << QStringLiteral("é") << false;
}

void TextTest::bookCharacters()
{
    QFETCH(QString, ch);
    QFETCH(bool, allowed);
    // One UTF-16 unit is tested, so a row here cannot hold an emoji or another character made of a
    // surrogate pair.
    QCOMPARE(text::isBookCharacter(ch.at(0)), allowed);
}

void TextTest::fitsToCodePage_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("kept");
    // Composed first: a decomposed letter the code page holds stays itself.
    QTest::newRow("decomposed short i") << u"Андреи\u0306 И\u0306"_s << u"Андрей Й"_s;
    QTest::newRow("decomposed yo") << u"Е\u0308жик е\u0308"_s << u"Ёжик ё"_s;
    QTest::newRow("decomposed yi and short u") << u"і\u0308 У\u0306"_s << u"ї Ў"_s;
    // Accented letters the code page lacks lose their accents.
    QTest::newRow("latin accents") << u"José Nuñez"_s << u"Jose Nunez"_s;
    QTest::newRow("decomposed latin accent") << u"Jose\u0301"_s << u"Jose"_s;
    // ễ and ǖ carry two marks each, so taking off one is not enough: ǖ goes by way of ü to u.
    QTest::newRow("two accents") << u"Nguyễn ǖ"_s << u"Nguyen u"_s;
    QTest::newRow("cyrillic with grave") << u"ѝ ѐ"_s << u"и е"_s;
    // U+212B is canonically the letter Å, which then loses its ring.
    QTest::newRow("angstrom sign") << u"\u212B"_s << u"A"_s;
    // Two steps of different kinds: ǿ loses its accent to become ø, and ø then loses its stroke.
    QTest::newRow("accent on a stroke letter") << u"ǿ"_s << u"o"_s;
    // Letters with a stroke lose it; letters of their own have no plain form.
    QTest::newRow("stroke letters") << u"Łódź Øre đak Ħal"_s << u"Lodz Ore dak Hal"_s;
    // ß, Æ and œ vanish and are not spelled out as two letters. Ǣ without its macron is Æ, so it
    // vanishes too.
    QTest::newRow("sharp s and ligatures") << u"Straße Æsir œuvre Ǣ"_s << u"Strae sir uvre "_s;
    QTest::newRow("dotless i") << u"Diyarbakır"_s << u"Diyarbakr"_s;
    // ŀ becomes l and a middle dot, since the code page has both characters: one letter in, two
    // out.
    QTest::newRow("middle dot l") << u"coŀlegi"_s << u"col·legi"_s;
    // What has no form in the book is dropped.
    QTest::newRow("greek and han") << u"Aλb漢c"_s << u"Abc"_s;
    QTest::newRow("accent no letter takes") << u"x\u0301y"_s << u"xy"_s;
    // ≠ is = with an overlay, but it is a sign and not a letter, so it is dropped whole. Turning
    // it into = would reverse its meaning.
    QTest::newRow("no letter keeps no base") << u"a≠b≮c"_s << u"abc"_s;
    QTest::newRow("emoji") << u"a😀b"_s << u"ab"_s;
    // Put together from parts because a string literal cannot contain a lone surrogate.
    QTest::newRow("lone surrogate") << QString(u'a') + QChar(0xD800) + u'b' << u"ab"_s;
    QTest::newRow("byte 26") << u"a\u001Ab"_s << u"ab"_s;
    QTest::newRow("tab stays") << u"a\tb"_s << u"a\tb"_s;
    // Each line break becomes one space.
    QTest::newRow("LF") << u"a\nb"_s << u"a b"_s;
    QTest::newRow("CR") << u"a\rb"_s << u"a b"_s;
    QTest::newRow("CR LF is one break") << u"a\r\nb"_s << u"a b"_s;
    // Only CR followed by LF counts as a pair. In the other order each is a break of its own and
    // gives a space.
    QTest::newRow("LF CR is two") << u"a\n\rb"_s << u"a  b"_s;
    QTest::newRow("blank line") << u"a\r\n\r\nb"_s << u"a  b"_s;
    QTest::newRow("trailing break") << u"a\n"_s << u"a "_s;
    QTest::newRow("unicode separators") << u"a\u2028b\u2029c\u0085d"_s << u"a b c d"_s;
    QTest::newRow("VT and FF stay") << u"a\vb\fc"_s << u"a\vb\fc"_s;
    // The line break gives one space, λ goes, and the space before Smith stays, which makes two
    // spaces in a row. The € is kept and byte 26 dropped.
    QTest::newRow("all at once") << u"Пётр\r\nλ Smith€\x1a!"_s << u"Пётр  Smith€!"_s;
}

void TextTest::fitsToCodePage()
{
    QFETCH(QString, given);
    QFETCH(QString, kept);
    const QString fitted = text::fitToCodePage(given);
    QCOMPARE(fitted, kept);
    // Holds for the result whatever the expected column says, so a row with a wrong expectation
    // cannot let a forbidden character through.
    QVERIFY(std::all_of(fitted.begin(), fitted.end(), text::isBookCharacter));
}

void TextTest::fittingKeepsBookText()
{
    // Every character a book may hold is its own composed form (checked against Qt's
    // normalization), so fitting book text changes nothing.
    QString book;
    for (int b = 0; b < 256; ++b) {
        // The three characters left out are the ones isBookCharacter refuses. The other 253 are
        // all used.
        if (b != '\r' && b != '\n' && b != 26)
            book.append(QChar(text::toUnicode(uchar(b))));
    }
    QCOMPARE(book.normalized(QString::NormalizationForm_C), book);
    QCOMPARE(text::fitToCodePage(book), book);
    // Reversing gives each character new neighbours, so a pair that was composed or merged only in
    // the other order would show.
    std::reverse(book.begin(), book.end()); // and in another order
    QCOMPARE(text::fitToCodePage(book), book);
}

void TextTest::everyAccentedLatinLetterKeepsItsBase()
{
    // Every letter of Latin-1 Supplement and Latin Extended-A is a letter with accents or a
    // stroke, which keeps its base letter, except these letters of their own.
    const QString ownLetters = u"ÆÐÞßæðþıĲĳĸŉŊŋŒœſ"_s;
    for (char16_t ch = 0x00C0; ch <= 0x017F; ++ch) {
        // Skips × and ÷, the two signs that stand among the letters of this range.
        if (!QChar(ch).isLetter())
            continue;
        const QString fitted = text::fitToCodePage(QString(QChar(ch)));
        // Looks for any letter and not for a length of one, because ŀ comes out as l with a dot
        // after it.
        const bool keepsALetter =
            std::any_of(fitted.begin(), fitted.end(), [](QChar c) { return c.isLetter(); });
        // Exactly one of the two must hold. É gives "E" and is not in the list; ß gives nothing
        // and is in it. A listed letter that kept something fails just as an unlisted one that
        // lost everything.
        QVERIFY2(
            keepsALetter != ownLetters.contains(QChar(ch)),
            qPrintable(QString(QChar(ch)) + QStringLiteral(" → \"") + fitted + QLatin1Char('"')));
    }
}

void TextTest::fromUtf8_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<bool>("stopAtLineEnd");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("replaced");
    // Every byte of the code page, as Qt's UTF-8 gives it, back to itself (NUL included).
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        if (b != '\r' && b != '\n' && b != 26)
            all.append(char(b));
    }
    QTest::newRow("every code page character") << text::decode(all).toUtf8() << false << all << 0;
    // Each byte becomes a space of its own, so CR LF gives two, where fitToCodePage gives one.
    QTest::newRow("line ends and 26 as spaces")
        << QByteArray("a\r\nb\x1a") << false << QByteArray("a  b ") << 0;
    QTest::newRow("the text ends at a line end")
        << QByteArray("ab\ncd") << true << QByteArray("ab") << 0;
    // The count is by character and not by byte: the emoji takes four bytes in UTF-8 and still
    // gives a single ?. € and ж are in the code page as 0x88 and 0xE6.
    QTest::newRow("characters the code page lacks, one ? each")
        << u"é€😀ж"_s.toUtf8() << false << QByteArray("?\x88?\xe6") << 2;
    // In turn: a lead byte without its second byte, a byte UTF-8 never uses, a stray continuation
    // byte, a three-byte form cut off after two, and a lead byte at the very end.
    QTest::newRow("broken sequences: a ? for each byte")
        << QByteArray("\xd0\xc0\x80\xe2\x82\xd0") << false << QByteArray("??????") << 6;
    // C1 BF spells an ASCII character in two bytes and ED A0 80 encodes a surrogate. Both are
    // invalid, so they give 2 + 3 = 5 question marks, and reading goes on at x.
    QTest::newRow("an overlong form and a surrogate")
        << QByteArray("\xc1\xbf\xed\xa0\x80x") << false << QByteArray("?????x") << 5;
}

void TextTest::fromUtf8()
{
    QFETCH(QByteArray, utf8);
    QFETCH(bool, stopAtLineEnd);
    QFETCH(QByteArray, text);
    QFETCH(int, replaced);
    // The input size is enough room: a character of one to four bytes gives one byte, and so does
    // each broken byte. The buffer can stay uninitialized because only the first n bytes are read.
    QByteArray out(utf8.size(), Qt::Uninitialized);
    qsizetype count = 0;
    const qsizetype n = text::fromUtf8(
        utf8, out.data(), stopAtLineEnd ? text::LineEnds::Stop : text::LineEnds::Spaces, count);
    QCOMPARE(out.first(n), text);
    QCOMPARE(count, replaced);
}

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
