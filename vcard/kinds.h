// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard/linewriter.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

/// The kinds of number, the one table both directions of the card ↔ record mapping share:
/// what a TEL's TYPE or an Apple label says, and the word the comment shows for it.
namespace vcard {

/// A kind of number: its index in the table.
enum class Kind : std::uint8_t
{
    Cell,
    Home,
    Work,
    Fax,
    Pager,
    Main,  ///< only an Apple label names it
    Other, ///< only an Apple label names it
};
inline constexpr unsigned kKindCount = 7;
/// The kinds a TYPE can name (and so the writer can write): the first five.
inline constexpr unsigned kTypeKindCount = 5;

/// A TEL's kinds, each at most once, in the order they came: three bits a kind (its index
/// plus one), the first in the lowest bits.
using KindList = std::uint32_t;

/// @p list with @p kind added at its end, unless it holds it already.
KindList withKind(KindList list, Kind kind);

/// Calls @p each for every kind of @p list in order.
template <typename Each> void forEachKind(KindList list, Each each)
{
    for (; list != 0; list >>= 3)
        each(static_cast<Kind>((list & 7u) - 1));
}

/// The word of @p kind in the book's code page ("мобильный" …).
const QByteArray &kindWord(Kind kind);
/// The TYPE value of @p kind ("CELL" …); only for the first kTypeKindCount kinds.
const char *kindType(Kind kind);

/// Appends to a TEL's @p head the TYPE that @p kinds make in @p version's style: 3.0
/// ";TYPE=CELL,HOME", 2.1 bare ";CELL;HOME" (only the kinds a TYPE can name; nothing when
/// none); in lower case (";TYPE=cell,home", as 4.0 cards write them) when @p lowerCase.
void appendKindTypes(QByteArray &head, KindList kinds, Version version, bool lowerCase = false);

/// The kind a TYPE value names (case ignored), or false.
bool kindOfType(QByteArrayView type, Kind &kind);
/// The kind an Apple label ("_$!<Mobile>!$_" …) names, or false for a label of its own.
bool kindOfAppleLabel(QByteArrayView label, Kind &kind);
/// The kind whose word is @p word exactly, or false.
bool kindOfWord(QByteArrayView word, Kind &kind);

/// A comment as the reader writes it: the number's kinds, then "; " and the note.
struct Comment
{
    KindList kinds = 0;
    QByteArrayView note;
};

/// Words of the TYPE kinds at the start of @p comment, each at most once and joined by
/// ", ", make the TEL's types when they are the whole comment or are followed by "; " and
/// more; the rest is the card's note. Any other comment is all note.
Comment splitComment(QByteArrayView comment);

/// A number's comment read as the import writes it for a number of a card whose note is
/// @p cardNote: the number's kinds (every kind word, "основной" and "другой" too), its own
/// label (the words that are no kind, as an Apple label gives them) and the card's note.
struct NumberComment
{
    KindList kinds = 0;
    QByteArray label;
    QByteArray note;
};
NumberComment splitNumberComment(QByteArrayView comment, QByteArrayView cardNote);

/// The note of a card whose numbers have @p comments, as the import wrote them: what
/// follows "; " in one of them; else the one comment they all have, when it holds no kind
/// word; else none.
QByteArray cardNoteOf(const std::vector<QByteArrayView> &comments);

/// The Apple label of @p kind ("_$!<Main>!$_" …): the first the import reads for it.
QByteArray appleLabel(Kind kind);

} // namespace vcard
