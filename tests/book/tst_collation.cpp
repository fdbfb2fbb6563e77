// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/collation.h"
#include "commands/mainstate.h"
#include "tests/book/booktest.h"

#include <QCollator>
#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <numeric>

using namespace booktest;

namespace {

/// The names of @p book's records in their rows' order.
QStringList namesOf(const Book &book)
{
    QStringList out;
    for (int i = 0; i < book.count(); ++i)
        out << text::decode(book.names.item(i));
    return out;
}

} // namespace

class CollationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sortsInRussianOrder_data();
    void sortsInRussianOrder();
    void equalNamesKeepTheirOrder();
    void agreesWithTheCollator_data();
    void agreesWithTheCollator();
    void sortIsOneStepThatEndsThePick();
};

void CollationTest::sortsInRussianOrder_data()
{
    QTest::addColumn<QStringList>("sorted");
    // Each list in the order Russian dictionaries and ICU's ru collation give.
    QTest::newRow("е and ё are one letter, ё after е only when all else is equal")
        << QStringList{"еж", "Еж", "ёж", "Ёж", "елка", "Ёлка", "ель", "Ельцин"};
    QTest::newRow("lower case before upper, on the first difference of case")
        << QStringList{"анна", "Анна", "АННА", "иван", "Иван", "ИВАН"};
    QTest::newRow("the alphabet, not the code page (Ё, Ъ and Я)") << QStringList{
        "Ерёма", "Ёрш", "Жанна", "Йог", "Объект", "объём", "съезд", "Эдуард", "Юлия", "Яна"};
    QTest::newRow("digits, then Cyrillic, then Latin")
        << QStringList{"112", "9-11", "Анна", "Яков", "Alice", "bob", "Bob", "Zed"};
    QTest::newRow("a space and a hyphen before the letters")
        << QStringList{"Иван", "Иван Чай", "Иван-Чай", "Иванов", "Ивановa"};
    QTest::newRow("a shorter name first") << QStringList{"Ан", "Анна", "Анна Ивановна"};
}

void CollationTest::sortsInRussianOrder()
{
    QFETCH(QStringList, sorted);
    // Reversed and rotated, so that neither the given order nor its reverse is kept.
    QStringList shuffled = sorted;
    std::reverse(shuffled.begin(), shuffled.end());
    std::rotate(shuffled.begin(), shuffled.begin() + shuffled.size() / 3, shuffled.end());
    Book book;
    for (const QString &name : shuffled)
        book.addRecord(cp(name), "1", "");
    book.reorder(nameOrder(book.names));
    QCOMPARE(namesOf(book), sorted);
}

void CollationTest::equalNamesKeepTheirOrder()
{
    Book book;
    const Records records = {{cp("Иван"), "1", ""},
                             {cp("Анна"), "2", ""},
                             {cp("Иван"), "3", ""},
                             {cp("Анна"), "4", ""},
                             {cp("Иван"), "5", ""}};
    fill(book, records);
    book.reorder(nameOrder(book.names));
    QCOMPARE(recordsOf(book),
             (Records{records[1], records[3], records[0], records[2], records[4]}));
}

void CollationTest::agreesWithTheCollator_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("a small book, sorted on one thread") << 3000;
    QTest::newRow("a large one, sorted in slices on several") << 70000;
}

void CollationTest::agreesWithTheCollator()
{
    QFETCH(int, records);
    // Names of letters from every corner of the code page the collator sees alike: letters
    // of both cases and both alphabets, Ё, Ъ and the Ukrainian letters, digits, spaces and
    // punctuation, a control character it ignores. (The ellipsis "…" is left out: ICU reads
    // it as three full stops, the table as one character.)
    const QString alphabet =
        QStringLiteral("аАбБеЕёЁжЖиИйЙъЪьЬэЭяЯіІїЇєЄґҐaAbBzZ0159 -.,'«»№\u00a0\u0001");
    QRandomGenerator random(20261224);
    QStringList names;
    for (int i = 0; i < records; ++i) {
        QString name;
        for (int n = random.bounded(0, 7); n > 0; --n)
            name += alphabet[random.bounded(alphabet.size())];
        names << name;
    }
    Book book;
    for (const QString &name : names)
        book.addRecord(cp(name), QByteArray::number(book.count()), "");
    QCollator collator(QLocale(QLocale::Russian, QLocale::Russia));
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(names.size()));
    std::iota(expected.begin(), expected.end(), 0u);
    // Beside a letter, since QCollator answers for an empty text by its length alone.
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
        return collator.compare(QStringLiteral("а") + names[int(a)],
                                QStringLiteral("а") + names[int(b)]) < 0;
    });
    const std::vector<std::uint32_t> order = nameOrder(book.names);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k] != expected[k])
            QFAIL(qPrintable(QStringLiteral("row %1: «%2», the collator has «%3»")
                                 .arg(k)
                                 .arg(names[int(order[k])], names[int(expected[k])])));
    }
}

void CollationTest::sortIsOneStepThatEndsThePick()
{
    MainState state;
    for (const char *name : {"Яна", "Борис", "анна"}) {
        state.setEntryText(MainState::Field::Name, cp(QString::fromUtf8(name)));
        state.setEntryText(MainState::Field::Number, "1");
        state.addOrChange();
    }
    state.book.names.setItemIndex(1);
    state.pick(state.book.names);
    state.sortByName();
    QCOMPARE(namesOf(state.book), (QStringList{"анна", "Борис", "Яна"}));
    QCOMPARE(state.statusText(), QString("Книга упорядочена"));
    QCOMPARE(state.book.names.itemIndex(), -1);
    QVERIFY(!state.deleteEnabled());
    // The picked Борис is not changed by the next Add: it adds.
    state.setEntryText(MainState::Field::Number, "2");
    state.addOrChange();
    QCOMPARE(state.book.count(), 4);
    state.undo();
    state.undo();
    QCOMPARE(namesOf(state.book), (QStringList{"Яна", "Борис", "анна"}));
}

QTEST_GUILESS_MAIN(CollationTest)
#include "tst_collation.moc"
