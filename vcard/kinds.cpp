// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/kinds.h"

#include "book/text.h"
#include "vcard/lines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vcard {
namespace {

// Maps number kinds to and from TYPE values, Apple labels and comment words through one table
// whose row index is the Kind. Reading scans the rows for a match and casts the index back;
// writing indexes the table directly. The kinds found are gathered with withKind, which drops
// repeats and keeps their order, and forEachKind walks them again for output. Comments are taken
// apart with the same encoded words that kindWord hands out, so they compare byte for byte.
struct KindEntry
{
    const char *type;        // the TYPE value, nullptr where none names the kind
    const char *appleLabels; // Apple's labels for it, separated by "|"
    const char16_t *word;
};
// Rows must stand in the order of Kind, with the kinds that have a TYPE first, because the lookups
// cast between index and Kind and stop at kTypeKindCount. In a row with several labels the first
// is the one appleLabel returns: both fax labels read as Fax, but Fax gives back the HomeFAX one.
constexpr std::array<KindEntry, kKindCount> kKinds = {{
    {"CELL", "_$!<Mobile>!$_", u"мобильный"},
    {"HOME", "_$!<Home>!$_", u"домашний"},
    {"WORK", "_$!<Work>!$_", u"рабочий"},
    {"FAX", "_$!<HomeFAX>!$_|_$!<WorkFAX>!$_", u"факс"},
    {"PAGER", "_$!<Pager>!$_", u"пейджер"},
    {nullptr, "_$!<Main>!$_", u"основной"},
    {nullptr, "_$!<Other>!$_", u"другой"},
}};

const std::array<QByteArray, kKindCount> &words()
{
    // Encoded once, on the first call; the static keeps the references that kindWord returns
    // valid.
    static const std::array<QByteArray, kKindCount> w = [] {
        std::array<QByteArray, kKindCount> out;
        for (std::size_t i = 0; i < kKindCount; ++i)
            out[i] = text::encode(QStringView(kKinds[i].word));
        return out;
    }();
    return w;
}

} // namespace

KindList withKind(KindList list, Kind kind)
{
    // Codes start at 1 so that 0 can end the list: Cell then Work is 1 | 3 << 3 = 25. Seven kinds
    // use up the codes three bits can hold, so an eighth would need a wider field.
    const unsigned code = static_cast<unsigned>(kind) + 1;
    unsigned n = 0;
    for (KindList l = list; l != 0; l >>= 3, ++n) {
        if ((l & 7u) == code)
            return list;
    }
    return list | (KindList(code) << (3 * n));
}

const QByteArray &kindWord(Kind kind)
{
    return words()[static_cast<std::size_t>(kind)];
}

const char *kindType(Kind kind)
{
    return kKinds[static_cast<std::size_t>(kind)].type;
}

void appendKindTypes(QByteArray &head, KindList kinds, Version version, bool lowerCase)
{
    bool first = true;
    forEachKind(kinds, [&](Kind kind) {
        // A kind without a TYPE is skipped before first is cleared, so Main followed by Cell still
        // gives ";TYPE=CELL".
        if (!kindType(kind))
            return;
        if (version == Version::V21)
            head.append(';');
        else
            head.append(first ? ";TYPE=" : ",");
        // The shift to lower case holds only for A to Z, so the table's types must be plain
        // capitals.
        for (const char *c = kindType(kind); *c; ++c)
            head.append(lowerCase ? static_cast<char>(*c - 'A' + 'a') : *c);
        first = false;
    });
}

bool kindOfType(QByteArrayView type, Kind &kind)
{
    for (std::size_t k = 0; k < kTypeKindCount; ++k) {
        if (equalsAsciiText(type, kKinds[k].type)) {
            kind = static_cast<Kind>(k);
            return true;
        }
    }
    return false;
}

bool kindOfAppleLabel(QByteArrayView label, Kind &kind)
{
    if (!label.startsWith("_$!<"))
        return false;
    for (std::size_t k = 0; k < kKindCount; ++k) {
        for (QByteArrayView labels(kKinds[k].appleLabels); !labels.isEmpty();) {
            qsizetype bar = labels.indexOf('|');
            if (bar < 0)
                bar = labels.size();
            if (label == labels.first(bar)) {
                kind = static_cast<Kind>(k);
                return true;
            }
            // After the last label bar is the size itself, and bar + 1 would slice past the end;
            // the clamp leaves an empty view, which ends the loop.
            labels = labels.sliced(std::min(bar + 1, labels.size()));
        }
    }
    return false;
}

bool kindOfWord(QByteArrayView word, Kind &kind)
{
    for (std::size_t k = 0; k < kKindCount; ++k) {
        if (word == words()[k]) {
            kind = static_cast<Kind>(k);
            return true;
        }
    }
    return false;
}

Comment splitComment(QByteArrayView comment)
{
    const auto &w = words();
    KindList kinds = 0;
    qsizetype pos = 0;
    for (;;) {
        const QByteArrayView rest = comment.sliced(pos);
        std::size_t k = 0;
        while (k < kTypeKindCount && !rest.startsWith(w[k]))
            ++k;
        // An unchanged list from withKind means the word came twice; then, as with an unknown
        // word, the whole comment is the note and the kinds gathered so far are dropped.
        if (k == kTypeKindCount || withKind(kinds, static_cast<Kind>(k)) == kinds)
            return {0, comment};
        kinds = withKind(kinds, static_cast<Kind>(k));
        pos += w[k].size();
        const QByteArrayView after = comment.sliced(pos);
        if (after.isEmpty())
            return {kinds, {}};
        if (after.startsWith(", ")) {
            pos += 2;
            continue;
        }
        // A "; " with nothing after it is not accepted as a separator, so such a comment stays
        // whole as the note.
        if (after.startsWith("; ") && after.size() > 2)
            return {kinds, after.sliced(2)};
        return {0, comment};
    }
}

NumberComment splitNumberComment(QByteArrayView comment, QByteArrayView cardNote)
{
    NumberComment out;
    QByteArrayView head = comment;
    const QByteArray tail = "; " + cardNote.toByteArray();
    // Tested first, so a note that is itself a kind word is not taken for the number's kind.
    if (!cardNote.isEmpty() && comment == cardNote) {
        out.note = cardNote.toByteArray();
        return out;
    }
    // The known note is cut from the end, since a label may hold "; " too: "x; y; b" with note "b"
    // leaves "x; y", where the first "; " would leave only "x".
    if (!cardNote.isEmpty() && comment.endsWith(tail)) {
        head = comment.first(comment.size() - tail.size());
        out.note = cardNote.toByteArray();
    } else if (const qsizetype semi = comment.indexOf("; "); semi >= 0) {
        head = comment.first(semi);
        out.note = comment.sliced(semi + 2).toByteArray();
    }
    // The head: kind words and the label's words, joined by ", ".
    while (!head.isEmpty()) {
        qsizetype comma = head.indexOf(", ");
        const QByteArrayView word = comma < 0 ? head : head.first(comma);
        Kind kind = Kind::Cell;
        // Kind words count only ahead of the label; once it has begun, a later kind word is part
        // of it.
        if (kindOfWord(word, kind) && out.label.isEmpty()) {
            out.kinds = withKind(out.kinds, kind);
        } else {
            if (!out.label.isEmpty())
                out.label += ", ";
            out.label += word.toByteArray();
        }
        head = comma < 0 ? QByteArrayView() : head.sliced(comma + 2);
    }
    return out;
}

QByteArray cardNoteOf(const std::vector<QByteArrayView> &comments)
{
    for (const QByteArrayView c : comments) {
        if (const qsizetype semi = c.indexOf("; "); semi >= 0)
            return c.sliced(semi + 2).toByteArray();
    }
    if (comments.empty() || comments.front().isEmpty())
        return {};
    if (std::any_of(comments.begin(), comments.end(),
                    [&comments](QByteArrayView c) { return c != comments.front(); }))
        return {};
    // One comment on every number: the note, unless a kind word makes it the numbers'.
    const NumberComment parts = splitNumberComment(comments.front(), {});
    return parts.kinds == 0 ? comments.front().toByteArray() : QByteArray();
}

QByteArray appleLabel(Kind kind)
{
    const QByteArrayView labels(kKinds[static_cast<std::size_t>(kind)].appleLabels);
    const qsizetype bar = labels.indexOf('|');
    return (bar < 0 ? labels : labels.first(bar)).toByteArray();
}

} // namespace vcard
