// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/cardbytes.h"

#include <QByteArray>
#include <QString>

namespace cardsync {

/// A card on the server: where it is, its ETag and its bytes. The same for a card fetched,
/// the cards the merge takes and the state's cards, so that the sync hands one list on
/// from one to the next instead of copying it.
struct ServerCard
{
    QString href; ///< absolute path on the server
    QByteArray etag;
    CardBytes bytes; ///< the card as the server sent it, or as we put it
    friend bool operator==(const ServerCard &, const ServerCard &) = default;
};

} // namespace cardsync
