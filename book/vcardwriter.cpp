// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcardwriter.h"

#include "book.h"
#include "bufferedwriter.h"
#include "vcardkinds.h"

namespace vcard {
namespace {

// Turns a book into vCard text: writeCards cuts the records into runs of neighbours, and
// CardWriter writes each run as one card. Property lines go through the LineWriter, the fixed
// BEGIN, VERSION and END lines straight to the BufferedWriter under it, so the order of calls is
// the order of the output.
class CardWriter
{
public:
    CardWriter(BufferedWriter &out, Version version)
        : m_out(out), m_lines(out, version), m_version(version)
    {
    }

    /// The card of records [first, last) of @p book, all of the same name and note.
    void card(const Book &book, int first, int last, QByteArrayView note)
    {
        const QByteArrayView name = book.names.itemView(first);
        m_out.put(m_version == Version::V30 ? QByteArrayView("BEGIN:VCARD\r\nVERSION:3.0\r\n")
                                            : QByteArrayView("BEGIN:VCARD\r\nVERSION:2.1\r\n"));
        m_lines.property("FN", {}, name, {}, Escapes::Text);
        // The whole name as the given name, so that no reader puts its words in another order.
        m_lines.property("N", ";", name, ";;;", Escapes::Text);
        for (int r = first; r < last; ++r) {
            const KindList kinds = splitComment(book.comments.itemView(r)).kinds;
            m_head = "TEL";
            bool firstKind = true;
            // Version 2.1 takes each kind as a parameter of its own, 3.0 one comma-separated list:
            // kinds A and B give "TEL;A;B" or "TEL;TYPE=A,B". Without kinds the head stays "TEL".
            forEachKind(kinds, [&](Kind kind) {
                if (m_version == Version::V21)
                    m_head.append(';').append(kindType(kind));
                else
                    m_head.append(firstKind ? ";TYPE=" : ",").append(kindType(kind));
                firstKind = false;
            });
            m_lines.property(m_head, {}, book.numbers.itemView(r), {}, Escapes::Number);
        }
        if (!note.isEmpty())
            m_lines.property("NOTE", {}, note, {}, Escapes::Text);
        m_out.put("END:VCARD\r\n");
    }

private:
    BufferedWriter &m_out;
    LineWriter m_lines;
    Version m_version;
    QByteArray m_head;
};

} // namespace

qsizetype writeCards(const Book &book, Version version, BufferedWriter &out)
{
    CardWriter writer(out, version);
    const int n = book.count();
    qsizetype cards = 0;
    // A failed output ends the loop early; the count then covers only the cards begun so far.
    for (int i = 0; i < n && !out.failed();) {
        const QByteArrayView name = book.names.itemView(i);
        const QByteArrayView note = splitComment(book.comments.itemView(i)).note;
        int last = i + 1;
        // Only neighbours are compared, and of the comment only the note, so the kinds may differ
        // within a card. With equal notes, the names A, A, B, A give three cards.
        while (last < n && book.names.itemView(last) == name &&
               splitComment(book.comments.itemView(last)).note == note)
            ++last;
        writer.card(book, i, last, note);
        ++cards;
        i = last;
    }
    return cards;
}

} // namespace vcard
