// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/mergerules.h"

namespace cardsync::mergerules {

TelRule telRule(BookSide book, ServerSide server)
{
    switch (book) {
    case BookSide::None:
    case BookSide::Unchanged:
        return server == ServerSide::Deleted ? TelRule::Gone : TelRule::AsTheServerHasIt;
    case BookSide::Changed:
        return server == ServerSide::Deleted ? TelRule::PutBack : TelRule::MergeFields;
    case BookSide::Deleted:
        switch (server) {
        case ServerSide::Unchanged:
            return TelRule::Remove;
        case ServerSide::Changed:
            return TelRule::AsTheServerHasIt; // a change on the server wins
        case ServerSide::Deleted:
            return TelRule::Gone;
        }
    }
    return TelRule::AsTheServerHasIt;
}

FieldRule fieldRule(bool bookChanged, bool serverChanged, bool sameValue)
{
    if (!bookChanged)
        return FieldRule::Keep;
    if (!serverChanged)
        return FieldRule::TakeBook;
    return sameValue ? FieldRule::Keep : FieldRule::Conflict;
}

CardFieldRule cardFieldRule(bool isName, CardFieldChange book, bool serverChanged, bool sameValue)
{
    switch (book) {
    case CardFieldChange::None:
        return CardFieldRule::Keep;
    case CardFieldChange::AllRowsAlike:
        if (sameValue)
            return CardFieldRule::Keep;
        return serverChanged ? CardFieldRule::BookRowsApart : CardFieldRule::TakeBook;
    case CardFieldChange::SomeRowsAlike:
        // A record renamed apart from its card is another person; a note is the card's,
        // whichever of its numbers it was typed at.
        if (isName)
            return CardFieldRule::RowsLeave;
        if (sameValue)
            return CardFieldRule::Keep;
        return serverChanged ? CardFieldRule::BookRowsApart : CardFieldRule::TakeBook;
    case CardFieldChange::Differ:
        return CardFieldRule::RowsLeave; // one card cannot show both: each keeps its own
    }
    return CardFieldRule::Keep;
}

CardGoneRule cardGoneRule(bool bookChanged)
{
    return bookChanged ? CardGoneRule::UpAsANewCard : CardGoneRule::RecordsGo;
}

bool cardStays(bool hasNumbers, bool hasUnshownLines)
{
    return hasNumbers || hasUnshownLines;
}

} // namespace cardsync::mergerules
