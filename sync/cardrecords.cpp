// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/cardrecords.h"

#include "sync/textblock.h"
#include "vcard/kinds.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace cardsync {
namespace {

/// The records of a card; the texts of all of them are held in one heap block (each text
/// followed by a 0, as an array's own bytes are), and a text the record before has too (a
/// card's name, often its comment) is held once.
QList<Record> recordsIn(const vcard::Cards &read)
{
    QList<Record> out;
    // Each record has three entries in a row in refs (name, number, comment), so field 1 of record
    // 2 is refs[7].
    const qsizetype n = read.records();
    out.reserve(n);
    auto view = [&read](qsizetype i, int field) {
        const TextRef &r = read.refs[3 * i + field];
        return QByteArrayView(read.texts.constData() + r.start, r.length);
    };
    // Only the record directly before is compared, so a text that returns after a different one is
    // stored again.
    auto same = [&view](qsizetype i, int field) {
        return i > 0 && view(i, field) == view(i - 1, field);
    };
    // The sizing pass skips the same fields as text() does below. The two conditions must stay
    // alike, or the copying would run past the block. Two records "Anna" with the numbers 101 and
    // 102 and no comments need 5 + 4 + 4 = 13 bytes.
    qsizetype total = 0;
    for (qsizetype i = 0; i < n; ++i) {
        for (int field = 0; field < 3; ++field) {
            if (!view(i, field).isEmpty() && !same(i, field))
                total += view(i, field).size() + 1;
        }
    }
    QByteArray block(total, Qt::Uninitialized);
    char *to = block.data();
    auto text = [&](qsizetype i, int field) -> QByteArray {
        const QByteArrayView v = view(i, field);
        // An empty field takes no room in the block, as total did not count it.
        if (v.isEmpty())
            return QByteArray(v.data(), 0);
        // out.last() is record i - 1 here, because a record is appended only after its three texts
        // are made.
        if (same(i, field)) {
            const Record &before = out.last();
            return field == 0 ? before.name : field == 1 ? before.number : before.comment;
        }
        const qsizetype at = to - block.constData();
        std::memcpy(to, v.data(), std::size_t(v.size()));
        to[v.size()] = '\0';
        to += v.size() + 1;
        return partOf(block, at, v.size());
    };
    for (qsizetype i = 0; i < n; ++i) {
        QByteArray name = text(i, 0);
        QByteArray number = text(i, 1);
        QByteArray comment = text(i, 2);
        out << Record{std::move(name), std::move(number), std::move(comment)};
    }
    return out;
}

} // namespace

CardRecords recordsOf(const vcard::Card &card)
{
    const vcard::CardReading read = vcard::readCard(card);
    CardRecords out;
    // Input that holds no card, or several, comes back with readable false and no records.
    if (read.cards.cards != 1)
        return out;
    out.records = recordsIn(read.cards);
    out.telLines = QList<int>(read.telLines.begin(), read.telLines.end());
    // A record whose TEL is no line of the card cannot be edited line by line.
    out.readable = !out.telLines.contains(-1);
    return out;
}

QByteArray newCard(const QList<Record> &records, const QByteArray &uid)
{
    vcard::NewCard card;
    card.uid = uid;
    // A comment belongs to its number: its kinds and its label ("Дача") go on the TEL, as
    // the import reads a label back; only a note after "; " is the card's NOTE. (A comment
    // made the card's note would come back on every number the card gets later.)
    QByteArray note;
    for (const Record &r : records) {
        if (const qsizetype semi = r.comment.indexOf("; "); semi >= 0 && note.isEmpty())
            note = r.comment.mid(semi + 2);
    }
    std::vector<vcard::NumberComment> parts(std::size_t(records.size()));
    std::transform(records.begin(), records.end(), parts.begin(),
                   [&note](const Record &r) { return vcard::splitNumberComment(r.comment, note); });
    if (!records.isEmpty())
        card.name = records[0].name;
    card.note = note;
    for (qsizetype i = 0; i < records.size(); ++i)
        card.tels.push_back(
            {records[i].number, parts[std::size_t(i)].kinds, parts[std::size_t(i)].label});
    return vcard::writeCard(card, vcard::Version::V30);
}

Record asCardCarriesIt(const Record &record)
{
    // The record goes through the real writer and reader, so the result follows their rules
    // without repeating them. A default Record comes back when the reader finds none.
    return recordsIn(vcard::read(newCard({record}, "x"))).value(0);
}

bool hasUnshown(const vcard::Card &card)
{
    static constexpr std::array<const char *, 6> kUnshown = {"EMAIL", "ADR",  "PHOTO",
                                                             "ORG",   "BDAY", "URL"};
    for (int i = 0; i < card.lineCount(); ++i) {
        if (std::any_of(kUnshown.begin(), kUnshown.end(),
                        [&](const char *name) { return card.is(i, name); }))
            return true;
        const QByteArray name = card.name(i);
        // An Apple label names a number (or an e-mail, an address): it is not kept alone.
        if (name.size() >= 2 && (name[0] | 0x20) == 'x' && name[1] == '-' &&
            name.compare("X-ABLABEL", Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

QByteArray noteOf(const vcard::Card &card)
{
    // What the import puts after a number's kinds: the comment of a plain TEL on its own.
    vcard::Card bare = card;
    for (int i = bare.lineCount() - 1; i >= 0; --i) {
        if (bare.is(i, "TEL"))
            bare.remove(i);
    }
    bare.insertTel("1", 0);
    return recordsOf(bare).records.value(0).comment;
}

int insertTel(vcard::Card &card, int before, const Record &record)
{
    // The comment read against the card's note: the kinds, and a label of its own.
    const vcard::NumberComment parts = vcard::splitNumberComment(record.comment, noteOf(card));
    return card.insertTel(before, record.number, parts.kinds, parts.label);
}

QByteArray numberLabel(vcard::KindList kinds, QByteArrayView label)
{
    // A kind no TYPE names (main, other) is said by its Apple label where no label of the
    // number's own is.
    QByteArray apple = label.toByteArray();
    vcard::forEachKind(kinds, [&apple](vcard::Kind k) {
        if (apple.isEmpty() && !vcard::kindType(k))
            apple = vcard::appleLabel(k);
    });
    return apple;
}

} // namespace cardsync
