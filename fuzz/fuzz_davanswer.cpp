// SPDX-License-Identifier: GPL-3.0-or-later
// What an address book server sends, on any bytes at all: a multistatus answer must be read
// or refused within its bounds, and a card's content lines must come back byte for byte,
// each edit changing only the line it edits. The first byte chooses which.

#include "fuzz/fuzzsupport.h"
#include "sync/cardrecords.h"
#include "sync/davxml.h"
#include "vcard/card.h"
#include "vcard/kinds.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using fuzz::check;

namespace {

// Parses the same body twice, once collecting the responses in the result and once handing each to
// a callback, and compares the two. A fault is an acceptable outcome, but both ways must report
// the same one.
void answer(const QByteArray &body)
{
    // A bound this low lets a short input reach the too-large path.
    constexpr qsizetype kCard = 512;
    davxml::MultiStatus ms;
    const QString fault = davxml::parse(body, kCard, ms);
    for (const davxml::Response &r : ms.responses) {
        check(r.addressData.size() <= kCard, "an address-data over its bound was kept");
        check(!(r.hasAddressData && r.addressDataTooLarge), "a card both kept and too large");
    }
    // Fails only when both markers occur in the body and parse reported no fault; a DOCTYPE
    // without an ENTITY passes either way.
    check(!body.contains("<!DOCTYPE") || !fault.isEmpty() || !body.contains("<!ENTITY"),
          "a document type declaration was accepted");
    // Read response by response, the answer is the same.
    davxml::MultiStatus each;
    // The callback moves each response in here, so the second result must keep its own list empty
    // while still getting the sync token.
    QList<davxml::Response> handed;
    const QString eachFault = davxml::parse(
        body, kCard, each, [&handed](davxml::Response &&r) { handed << std::move(r); });
    check(eachFault == fault && each.responses.isEmpty() && each.syncToken == ms.syncToken &&
              handed.size() == ms.responses.size(),
          "reading response by response gave another answer");
    for (qsizetype i = 0; i < handed.size() && i < ms.responses.size(); ++i)
        check(handed[i].href == ms.responses[i].href && handed[i].etag == ms.responses[i].etag &&
                  handed[i].addressData == ms.responses[i].addressData,
              "reading response by response gave another response");
    // The result is ignored: any answer will do, as long as the call survives the bytes.
    davxml::namesPrecondition(body, u"valid-sync-token");
}

// Edits a copy and compares it with the untouched original line by line; the choice modulo 4 picks
// the edit.
void card(const QByteArray &bytes, unsigned choice)
{
    const vcard::Card original(bytes);
    check(original.toBytes() == bytes, "a card's lines do not give back its bytes");
    const cardsync::CardRecords records = cardsync::recordsOf(original);
    check(records.records.size() == records.telLines.size(), "records and TEL lines out of step");
    // Lines are held to be TELs only when the records are readable.
    for (int line : records.telLines)
        check(!records.readable || original.is(line, "TEL"), "a record's line is no TEL");
    vcard::Card edited = original;
    int changed = -1;
    switch (choice % 4) {
    case 0:
        if (original.tel(0) >= 0) {
            changed = original.tel(0);
            edited.setNumber(changed, "+7 900 1;2");
        }
        break;
    case 1:
        if (original.tel(0) >= 0) {
            changed = original.tel(0);
            edited.setKinds(changed, vcard::splitComment("\xec\xee\xe1\xe8\xeb\xfc\xed\xfb\xe9, "
                                                         "\xf4\xe0\xea\xf1")
                                         .kinds);
        }
        break;
    case 2:
        // Looked up before the edit; a card without a note gives a negative index, which skips the
        // comparison below.
        changed = original.find("NOTE");
        edited.setNote("\xc7\xe0\xec\xe5\xf2\xea\xe0; x");
        break;
    default:
        edited.setName("\xc8\xe2\xe0\xed, \\");
        cardsync::recordsOf(edited);
        check(!cardsync::hasUnshown(original) || cardsync::hasUnshown(edited),
              "renaming a card lost what the book does not show");
        return; // FN and N may both change, or be added
    }
    // With no edited line, or with lines added or removed, equal indexes no longer mean the same
    // line.
    if (changed < 0 || edited.lineCount() != original.lineCount())
        return;
    for (int i = 0; i < original.lineCount(); ++i) {
        if (i != changed)
            check(edited.rawLine(i) == original.rawLine(i), "an edit changed another line");
    }
    cardsync::recordsOf(edited);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Without a first byte there is no choice to read, and size - 1 would wrap round.
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    // The low bit picks the target and the rest the edit: 5 is odd and goes to answer, 6 goes to
    // card with choice 3, the renaming.
    if (data[0] & 1)
        answer(bytes);
    else
        card(bytes, data[0] >> 1);
    return 0;
}
