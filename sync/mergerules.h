// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sync's merge rules, each a pure function of what the book and the server did to one
// thing since the last sync. The merge (merge.h) finds who is who; these say what happens.
//
// A number: one TEL of a card, one record of the book.
//
// | server \ book | unchanged        | changed                           | deleted             |
// |---------------|------------------|-----------------------------------|---------------------|
// | unchanged     | as it is         | the book's change goes up         | the TEL goes        |
// | changed       | the server's     | each field (number, kinds) from   | the server's change |
// |               | comes down       | the side that changed it; a field | wins: the record    |
// |               |                  | changed differently: both kept,   | comes back          |
// |               |                  | the book's TEL first (a conflict) |                     |
// | deleted       | the record goes  | the book's change wins: its TEL   | gone on both sides  |
// |               |                  | goes up again                     |                     |
//
// A record new in the book goes up as a new TEL of its card (or the TEL the server has
// that is the same record); a TEL new on the server comes down as a new record.
//
// The card's name and its note: one value a card, which every record of the card shows.
//
// | server \ book | unchanged    | on all its rows alike       | on some rows alike       | to
// different values |
// |---------------|--------------|-----------------------------|--------------------------|---------------------|
// | unchanged     | as it is     | the book's goes up          | name: those rows leave   | the
// changed rows    | |               |              |                             | for a card of
// their own; | leave for cards of  | |               |              |                             |
// note: the book's goes up | their own           | | changed       | the server's | the same value:
// as it is;   | as the cell to the left  | as above            | |               | comes down   |
// another: both kept, the     |                          |                     | |               |
// | book's rows as a card of    |                          |                     | | | | their own
// (a conflict)      |                          |                     |
//
// The card gone from the server: its records go from the book, unless the book changed
// them; then they go up as a new card. The card's last number gone: the card goes, unless
// it holds lines the book does not show (an e-mail, an address, X- lines), which stay.

namespace cardsync::mergerules {

/// What the book did to one record of a card since the last sync.
enum class BookSide
{
    None,      ///< no record of the book carried the TEL
    Unchanged, ///< the record is as it was
    Changed,   ///< the record was changed
    Deleted,   ///< the record is gone (or left the card for another)
};

/// What the server did to one TEL of a card since the last sync.
enum class ServerSide
{
    Unchanged,
    Changed,
    Deleted,
};

/// What becomes of one TEL.
enum class TelRule
{
    AsTheServerHasIt, ///< the TEL stays as the server has it; the book takes it
    MergeFields,      ///< each field from the side that changed it (fieldRule)
    Remove,           ///< the TEL goes from the card
    PutBack,          ///< the book's record goes up as a TEL again
    Gone,             ///< nothing on either side
};
TelRule telRule(BookSide book, ServerSide server);

/// What becomes of one field (a TEL's number or kinds) that either side may have changed.
enum class FieldRule
{
    Keep,     ///< as the server has it
    TakeBook, ///< the book's value goes up
    Conflict, ///< changed differently on both sides: both kept
};
/// @p sameValue: the server's value is the book's, as a card carries it.
FieldRule fieldRule(bool bookChanged, bool serverChanged, bool sameValue);

/// How the book changed a card's name or note.
enum class CardFieldChange
{
    None,
    AllRowsAlike,  ///< every record of the card shows the same new value
    SomeRowsAlike, ///< some records show one new value, the others the old one
    Differ,        ///< records show different new values
};

/// What becomes of a card's name or note.
enum class CardFieldRule
{
    Keep,          ///< as the server has it
    TakeBook,      ///< the book's value goes up
    RowsLeave,     ///< the changed records leave for a card of their own
    BookRowsApart, ///< changed differently on both sides: the book's records as a card of
                   ///< their own beside the server's card (a conflict)
};
/// @p isName: the name (a record renamed apart from its card is another person), else
/// the note. @p sameValue: the server changed it to what the book did.
CardFieldRule cardFieldRule(bool isName, CardFieldChange book, bool serverChanged, bool sameValue);

/// What becomes of the records of a card gone from the server.
enum class CardGoneRule
{
    RecordsGo,    ///< from the book too
    UpAsANewCard, ///< the book changed them: they go up as a new card
};
CardGoneRule cardGoneRule(bool bookChanged);

/// True when a card stays on the server: it still has a number, or lines the book does not
/// show.
bool cardStays(bool hasNumbers, bool hasUnshownLines);

} // namespace cardsync::mergerules
