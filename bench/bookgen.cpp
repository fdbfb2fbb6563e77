// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/bookgen.h"

#include <initializer_list>

#include "book/text.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace bookgen {
namespace {

// Builds reproducible phone book bytes for benchmarks from fixed word lists and a seeded number
// sequence. makeBook starts a fresh Generator and has appendRecord add one record after another to
// a single buffer; each record draws its name, then its number, then its comment. All draws go
// through below and next and advance the one m_state, so their order is part of the result: one
// draw more or less changes what follows. absentName supplies a search key that no such record
// matches.
constexpr qsizetype kMinName = 10;
// The limits are compared with QByteArray sizes, so they count bytes; in Windows-1251 a letter
// takes one byte, which makes bytes and characters equal here.
constexpr qsizetype kMaxName = 40;
constexpr qsizetype kMaxComment = 30;

// The position and number of words matter as much as the words: pick takes a draw modulo the list
// size, so adding, removing or moving an entry changes the generated books. No list may be empty,
// since below would then divide by zero.
struct Words
{
    std::vector<QByteArray> surnames, givenNames, patronymics, latinSurnames, latinGiven, firms,
        commentWords;

    // Words are encoded once here, so that records are put together from ready bytes and their
    // lengths can be checked without conversion. Empty parts are skipped, so a doubled space
    // cannot produce an empty word.
    static std::vector<QByteArray> encoded(const QString &spaceSeparated)
    {
        std::vector<QByteArray> out;
        for (const QString &w : spaceSeparated.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            out.push_back(text::encode(w));
        return out;
    }

    Words()
    {
        // None of these begins with "Ы", which absentName relies on.
        surnames = encoded(QStringLiteral(
            "Иванов Петров Сидоров Смирнов Кузнецов Попов Васильев Соколов Михайлов Новиков "
            "Фёдоров Морозов Волков Алексеев Лебедев Семёнов Егоров Павлов Козлов Степанов "
            "Николаев Орлов Андреев Макаров Никитин Захаров Зайцев Соловьёв Борисов Яковлев "
            "Григорьев Романов Воробьёв Сергеев Кузьмин Фролов Александров Дмитриев Королёв "
            "Гусев Киселёв Ильин Максимов Поляков Сорокин Виноградов Ковалёв Белов Медведев "
            "Антонов Тарасов Жуков Баранов Филиппов Комаров Давыдов Беляев Герасимов Богданов "
            "Осипов Сидоренко Матвеев Титов Марков Миронов Крылов Куликов Карпов Власов Мельников "
            "Денисов Гаврилов Тихонов Казаков Афанасьев Данилов Савельев Тимофеев Фомин Чернов "
            "Абрамов Мартынов Ефимов Федотов Щербаков Назаров Калинин Исаев Чернышёв Быков "
            "Маслов Родионов Коновалов Лазарев Воронин Климов Филатов Пономарёв Голубев "
            "Кудрявцев"));
        givenNames = encoded(QStringLiteral(
            "Александр Алексей Андрей Антон Артём Борис Вадим Валентин Василий Виктор Виталий "
            "Владимир Всеволод Геннадий Георгий Глеб Григорий Даниил Денис Дмитрий Евгений "
            "Егор Иван Игорь Илья Кирилл Константин Лев Леонид Максим Михаил Никита Николай "
            "Олег Павел Пётр Роман Руслан Сергей Станислав Степан Тимур Фёдор Юрий Ярослав "
            "Анна Алёна Алла Анастасия Валентина Валерия Вера Виктория Галина Дарья Евгения "
            "Екатерина Елена Жанна Зоя Инна Ирина Карина Ксения Лариса Лидия Любовь Людмила "
            "Марина Мария Надежда Наталья Нина Оксана Ольга Полина Светлана Софья Тамара "
            "Татьяна Ульяна Юлия Яна"));
        patronymics = encoded(QStringLiteral(
            "Александрович Алексеевич Андреевич Борисович Васильевич Викторович Владимирович "
            "Геннадьевич Дмитриевич Евгеньевич Иванович Игоревич Михайлович Николаевич "
            "Олегович Павлович Петрович Сергеевич Юрьевич Александровна Алексеевна "
            "Андреевна Борисовна Васильевна Викторовна Владимировна Дмитриевна Ивановна "
            "Игоревна Михайловна Николаевна Олеговна Павловна Петровна Сергеевна Юрьевна"));
        latinSurnames = encoded(QStringLiteral(
            "Smith Johnson Williams Brown Jones Miller Davis Wilson Anderson Taylor Thomas "
            "Moore Martin Jackson Thompson White Harris Clark Lewis Robinson Walker Young "
            "Allen King Wright Scott Green Baker Adams Nelson Hill Campbell Mitchell Roberts "
            "Carter Phillips Evans Turner Torres Parker Collins Edwards Stewart Morris Murphy "
            "Cook Rogers Morgan Peterson Cooper Reed Bailey Bell Kelly Howard Ward Cox Richardson "
            "Wood Watson Brooks Bennett Gray James Hughes Price Sanders Myers Long Ross Foster"));
        latinGiven = encoded(QStringLiteral(
            "James John Robert Michael William David Richard Joseph Thomas Charles Daniel "
            "Matthew Anthony Mark Paul Steven Andrew Kevin Brian George Edward Peter Mary "
            "Patricia Jennifer Linda Elizabeth Barbara Susan Jessica Sarah Karen Nancy Lisa "
            "Betty Sandra Ashley Emily Donna Michelle Carol Amanda Melissa Laura Anna Kate"));
        firms = encoded(QStringLiteral(
            "Такси Пицца Аптека Поликлиника Автосервис Сантехник Электрик Бухгалтерия Офис "
            "Служба Доставка Ремонт Школа Садик Банк Нотариус Стоматология Ветклиника "
            "Taxi Pizza Office Service Delivery Hotel Studio Express Support Booking"));
        // Splitting at spaces breaks phrases up: "не брать трубку" becomes three entries that are
        // drawn independently, while "18:00" and "12.05" stay whole.
        commentWords = encoded(QStringLiteral(
            "работа дом дача сосед соседка врач коллега друг подруга мама папа брат сестра "
            "тёща кум ДР 12.05 03.11 звонить вечером после 18:00 не брать трубку офис склад "
            "бухгалтер начальник шиномонтаж ремонт квартиры школа репетитор мастер маникюр "
            "тренер спортзал work home mobile old new fax WhatsApp Telegram до 21:00 выходные"));
    }
};

// The lists are built on the first call and then shared; references into them stay valid for later
// calls because nothing changes them.
const Words &words()
{
    static const Words w;
    return w;
}

// The separator goes in front of a word, not after it, so the first word gets none and the text
// never ends in a space added here.
void appendWord(QByteArray &out, const QByteArray &word)
{
    if (!out.isEmpty())
        out.append(' ');
    out.append(word);
}

} // namespace

// Only the counter m_state carries over between calls; z is a local scramble of it. The step is
// odd, so the counter passes through all 2^64 values before it repeats, and unsigned overflow
// simply wraps.
std::uint64_t Generator::next()
{
    // splitmix64: the same sequence on every platform and library.
    std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

void Generator::appendRecord(QByteArray &out)
{
    const Words &w = words();
    // Costs exactly one draw and returns a reference into the shared lists, so nothing is copied
    // until the word is appended.
    auto pick = [this](const std::vector<QByteArray> &list) -> const QByteArray & {
        return list[below(static_cast<unsigned>(list.size()))];
    };

    QByteArray name;
    const unsigned kind = below(100);
    // The bounds are cumulative percentages: 60, 5, 7, 20 and 8 of 100. The bound 72 also parts
    // Cyrillic from Latin names and is used again for the padding below.
    if (kind < 60) { // Иванов Пётр Сергеевич
        appendWord(name, pick(w.surnames));
        appendWord(name, pick(w.givenNames));
        appendWord(name, pick(w.patronymics));
    } else if (kind < 65) { // Пётр Иванов
        appendWord(name, pick(w.givenNames));
        appendWord(name, pick(w.surnames));
    } else if (kind < 72) { // Такси Смирнов Олег
        appendWord(name, pick(w.firms));
        appendWord(name, pick(w.surnames));
        appendWord(name, pick(w.givenNames));
    } else if (kind < 92) { // John Michael Smith Office
        appendWord(name, pick(w.latinGiven));
        appendWord(name, pick(w.latinGiven));
        appendWord(name, pick(w.latinSurnames));
        // The firm is added to about half of these names; the draw happens either way.
        if (below(2) == 0)
            appendWord(name, pick(w.firms));
    } else { // Smith John, Pizza
        appendWord(name, pick(w.latinSurnames));
        appendWord(name, pick(w.latinGiven) + ',');
        appendWord(name, pick(w.firms));
    }
    // Two short words can miss the minimum: "Яна Титов" has 9 bytes, so one more given name is
    // added, from the list in the same alphabet.
    while (name.size() < kMinName)
        appendWord(name, pick(kind < 72 ? w.givenNames : w.latinGiven));
    // Four long words can pass the limit: "Elizabeth Elizabeth Richardson Стоматология" has 43
    // bytes and loses its last three.
    if (name.size() > kMaxName)
        name.truncate(kMaxName);
    // A cut that falls right behind a separator would leave a space at the end, so trailing spaces
    // are dropped after the cut.
    while (name.endsWith(' '))
        name.chop(1);

    QByteArray number;
    auto digits = [&](int n) {
        for (int i = 0; i < n; ++i)
            number.append(static_cast<char>('0' + below(10)));
    };
    // Groups of digits joined by "-".
    auto groups = [&](std::initializer_list<int> sizes) {
        // The first group gets no dash because it continues the prefix: "+7-9" followed by "12"
        // must read "+7-912".
        bool first = true;
        for (int n : sizes) {
            if (!first)
                number.append('-');
            first = false;
            digits(n);
        }
    };
    // Cumulative percentages again: 80 mobile, 12 city, 5 without a code and 3 short numbers.
    const unsigned numberKind = below(100);
    if (numberKind < 80) { // +7-912-345-67-89
        number.append("+7-9");
        groups({2, 3, 2, 2});
    } else if (numberKind < 92) { // 8-495-123-45-67
        number.append("8-4");
        groups({2, 3, 2, 2});
    } else if (numberKind < 97) { // 123-45-67
        groups({3, 2, 2});
    } else { // 112, 0911
        digits(3 + static_cast<int>(below(2)));
    }

    QByteArray comment;
    // One draw in five leaves the comment empty; the others take one to five words, and repeats
    // are possible.
    if (below(5) != 0) {
        const unsigned count = 1 + below(5);
        for (unsigned i = 0; i < count; ++i)
            appendWord(comment, pick(w.commentWords));
        if (comment.size() > kMaxComment)
            comment.truncate(kMaxComment);
    }

    // An empty comment still writes its CR LF, so a record is three lines in every case and
    // readers can count lines.
    out.append(name).append("\r\n").append(number).append("\r\n").append(comment).append("\r\n");
}

QByteArray makeBook(qsizetype records)
{
    Generator g;
    QByteArray out;
    // 64 bytes a record is an estimate that saves regrowth, not a bound: the longest record takes
    // 40 + 16 + 30 bytes and three line ends, 92 in all.
    out.reserve(records * 64);
    for (qsizetype i = 0; i < records; ++i)
        g.appendRecord(out);
    return out;
}

// A generated name starts with a word from the surname, given name or firm lists, and padding is
// only added behind it, so checking the first letters of those lists is enough to keep this name
// absent.
QByteArray absentName()
{
    return text::encode(u"Ыжьпякова Несуществующая");
}

} // namespace bookgen
