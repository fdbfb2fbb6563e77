// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a generated book twice: as a book file and as vCard 3.0 cards, so that another
// program's vCard reader can be held against the records (scripts/checks/vcard.sh).
//   vcard_sample <records> <book.tlx> <cards.vcf>

#include "bench/bookgen.h"
#include "book/book.h"
#include "book/bookfile.h"
#include "book/text.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

void add(Book &book, const QString &name, const char *number, const QString &comment)
{
    book.addRecord(text::encode(name), number, text::encode(comment));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: vcard_sample <records> <book.tlx> <cards.vcf>\n");
        return 2;
    }
    const QString bookFile = args[2];
    QFile generated(bookFile);
    if (!generated.open(QIODevice::WriteOnly) ||
        generated.write(bookgen::makeBook(args[1].toInt())) < 0 || !generated.flush())
        return 1;
    generated.close();
    try {
        Book book;
        LoadBook(book, bookFile);
        // What the generator does not make: several numbers to a name, their kinds, the
        // characters a card escapes, and names long enough to be folded inside a letter.
        add(book, u"Иванов Иван"_qs, "+7-912-345-67-89", u"мобильный; дача"_qs);
        add(book, u"Иванов Иван"_qs, "8-495-123-45-67", u"домашний, факс; дача"_qs);
        add(book, u"Иванов Иван"_qs, "112", u"рабочий"_qs);
        add(book, u"Smith, John; Jr\\"_qs, "p1234p5678w9", u"пейджер"_qs);
        add(book, QString(u"Щ"_qs).repeated(60) + u" Ё"_qs, "*100#", QString());
        add(book, QString(u"a"_qs).repeated(150), "+1-555-555-5555", u"note, with; marks"_qs);
        // Numbers taken as they stand, and a record without one (an empty TEL).
        add(book, u"Поле номера"_qs, "-1", QString());
        add(book, u"Поле номера"_qs, "1--2", QString());
        add(book, u"Без номера"_qs, "", u"домашний"_qs);
        SaveBook(book, bookFile);
        qsizetype cards = 0;
        QFile out(args[3]);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray bytes = vcard::toBytes(book, vcard::Version::V30, &cards);
        if (out.write(bytes) != bytes.size() || !out.flush())
            return 1;
        std::printf("%d records, %lld cards\n", book.count(), static_cast<long long>(cards));
    } catch (const Failure &e) {
        std::fprintf(stderr, "vcard_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
