// SPDX-License-Identifier: GPL-3.0-or-later
// The card model on any bytes at all: a file read into cards and written back unchanged
// is the same bytes, it holds the cards the reader finds, and an edit of one TEL in a card
// changes that line only, every other line written back as it was read.

#include "fuzzsupport.h"
#include "vcard.h"
#include "vcardcard.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <string>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    const vcard::CardFile cards(file);
    check(cards.toBytes() == file, "the file written back unchanged differs");
    check(cards.count() == vcard::read(file).cards, "the model and the reader count other cards",
          std::to_string(cards.count()));
    for (int c = 0; c < cards.count(); ++c) {
        vcard::Card card = cards.card(c);
        QList<QByteArray> lines;
        for (int i = 0; i < card.lineCount(); ++i)
            lines << card.rawLine(i).toByteArray();
        check(card.toBytes() == lines.join(), "a card is not its lines one after another");
        const vcard::Card alone(card.toBytes());
        check(alone.lineCount() == card.lineCount(), "a card read on its own has other lines");
        const int tel = card.tel(0);
        if (tel < 0)
            continue;
        card.setNumber(tel, "+7-000");
        check(card.lineCount() == lines.size(), "replacing a TEL changed the number of lines");
        for (int i = 0; i < card.lineCount(); ++i) {
            if (i != tel)
                check(card.rawLine(i) == lines[i], "replacing a TEL changed another line",
                      std::to_string(i));
        }
        check(card.property(tel).value == "+7-000", "the new TEL does not read back");
    }
    return 0;
}
