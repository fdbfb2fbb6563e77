// SPDX-License-Identifier: GPL-3.0-or-later
// The card model on any bytes at all: a file read into cards and written back unchanged
// is the same bytes, it holds the cards the reader finds, and an edit of one TEL or of the
// note in a card changes that line only, every other line written back as it was read; a
// TEL inserted keeps every line with its mark, and the reader finds each TEL on its line.

#include "fuzz/fuzzsupport.h"
#include "vcard/card.h"
#include "vcard/kinds.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <string>

using fuzz::check;

namespace {

/// The other edits on a card with a TEL: a TEL inserted before the first keeps every line
/// and its mark, and the reader finds both TELs where they are; a note's edit changes that
/// line only.
void edits(const vcard::Card &original, const QList<QByteArray> &lines)
{
    const int first = original.tel(0);
    const vcard::CardReading before = vcard::readCard(original);
    vcard::Card card = original;
    for (int i = 0; i < card.lineCount(); ++i)
        card.setMark(i, i);
    const int added = card.insertTel(first, "+7-1", vcard::withKind(0, vcard::Kind::Fax));
    check(added == first && card.lineCount() == lines.size() + 1, "a TEL went elsewhere");
    for (int i = 0; i < card.lineCount(); ++i) {
        const int was = i < added ? i : i - 1;
        if (i == added) {
            check(card.mark(i) == -1, "the new TEL has a mark");
            continue;
        }
        check(card.mark(i) == was, "a mark left its line", std::to_string(i));
        check(card.rawLine(i) == lines[was], "inserting a TEL changed another line");
    }
    const vcard::CardReading after = vcard::readCard(card);
    for (int line : after.telLines)
        check(line < 0 || card.is(line, "TEL"), "a record's line is no TEL", std::to_string(line));
    if (std::find(before.telLines.begin(), before.telLines.end(), first) != before.telLines.end()) {
        check(std::find(after.telLines.begin(), after.telLines.end(), added) !=
                      after.telLines.end() &&
                  std::find(after.telLines.begin(), after.telLines.end(), added + 1) !=
                      after.telLines.end(),
              "the reader does not find the TELs where they are");
    }

    vcard::Card noted = original;
    const int note = noted.find("NOTE");
    noted.setNote("\xcd\xee\xe2\xe0\xff, \\n");
    if (note >= 0) {
        check(noted.lineCount() == lines.size(), "a note's edit changed the number of lines");
        for (int i = 0; i < noted.lineCount(); ++i) {
            if (i != note)
                check(noted.rawLine(i) == lines[i], "a note's edit changed another line");
        }
    }
    vcard::readCard(noted);
}

} // namespace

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
        const QByteArray value = card.property(tel).value;
        check(value == "+7-000" || (value.size() == 10 && value.endsWith(":+7-000")),
              "the new TEL does not read back");
        edits(cards.card(c), lines);
    }
    return 0;
}
