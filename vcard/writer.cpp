// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/writer.h"

#include "book/book.h"
#include "fileio/bufferedwriter.h"

#include <algorithm>

namespace vcard {
namespace {

class CardWriter
{
public:
    CardWriter(BufferedWriter &out, Version version)
        : m_out(out), m_lines(out, version), m_version(version)
    {
    }

    /// One card: BEGIN, VERSION, UID where @p uid is not empty, FN, N, one TEL for each of
    /// @p tels numbers (@p tel(r) gives the r-th one's number and kinds), NOTE where @p note
    /// is not empty, END.
    template <typename Tel>
    void card(QByteArrayView uid, QByteArrayView name, int tels, Tel tel, QByteArrayView note)
    {
        m_out.put(m_version == Version::V30 ? QByteArrayView("BEGIN:VCARD\r\nVERSION:3.0\r\n")
                                            : QByteArrayView("BEGIN:VCARD\r\nVERSION:2.1\r\n"));
        if (!uid.isEmpty())
            m_lines.property("UID", {}, uid, {}, Escapes::Text);
        m_lines.property("FN", {}, name, {}, Escapes::Text);
        // The whole name as the given name, so that no reader puts its words in another order.
        m_lines.property("N", ";", name, ";;;", Escapes::Text);
        int items = 0;
        for (int r = 0; r < tels; ++r) {
            const NewTel t = tel(r);
            // A label of its own, or a kind only Apple's labels name, goes on the TEL's
            // group as the import reads it.
            QByteArray label = t.label.toByteArray();
            forEachKind(t.kinds, [&label](Kind k) {
                if (label.isEmpty() && !kindType(k))
                    label = appleLabel(k);
            });
            const QByteArray group =
                label.isEmpty() ? QByteArray() : "item" + QByteArray::number(++items) + '.';
            m_head = group + "TEL";
            appendKindTypes(m_head, t.kinds, m_version);
            m_lines.property(m_head, {}, t.number, {}, Escapes::Number);
            if (!label.isEmpty())
                m_lines.property(QByteArray(group + "X-ABLABEL"), {}, label, {}, Escapes::Text);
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
    for (int i = 0; i < n && !out.failed();) {
        const QByteArrayView name = book.names.itemView(i);
        const QByteArrayView note = splitComment(book.comments.itemView(i)).note;
        // One card: the rows of one card (the import's, and numbers added to them), else
        // rows of no card in a row with the same name and note.
        const bool fromCard = book.id(i).fromCard;
        int last = i + 1;
        while (last < n &&
               (fromCard ? book.sameCard(i, last)
                         : !book.id(last).fromCard && book.names.itemView(last) == name &&
                               splitComment(book.comments.itemView(last)).note == note))
            ++last;
        if (!fromCard) {
            writer.card(
                {}, name, last - i,
                [&book, i](int r) {
                    return NewTel{book.numbers.itemView(i + r),
                                  splitComment(book.comments.itemView(i + r)).kinds,
                                  {}};
                },
                note);
        } else {
            // A card's numbers: their kinds and labels, and the note they share.
            std::vector<QByteArrayView> comments;
            for (int r = i; r < last; ++r)
                comments.push_back(book.comments.itemView(r));
            const QByteArray cardNote = cardNoteOf(comments);
            std::vector<NumberComment> parts(comments.size());
            std::transform(
                comments.begin(), comments.end(), parts.begin(),
                [&cardNote](QByteArrayView c) { return splitNumberComment(c, cardNote); });
            writer.card(
                {}, name, last - i,
                [&book, &parts, i](int r) {
                    const NumberComment &p = parts[static_cast<std::size_t>(r)];
                    return NewTel{book.numbers.itemView(i + r), p.kinds, p.label};
                },
                cardNote);
        }
        ++cards;
        i = last;
    }
    return cards;
}

QByteArray writeCard(const NewCard &card, Version version)
{
    QByteArray bytes;
    BufferedWriter out(BufferedWriter::toBytes(bytes));
    CardWriter(out, version)
        .card(
            card.uid, card.name, static_cast<int>(card.tels.size()),
            [&card](int r) { return card.tels[static_cast<std::size_t>(r)]; }, card.note);
    out.finish();
    return bytes;
}

int write(const Book &book, Version version, int fd, qsizetype &cards)
{
    BufferedWriter out(BufferedWriter::toFile(fd));
    cards = writeCards(book, version, out);
    return out.finish();
}

CommentParts commentParts(QByteArrayView comment)
{
    const Comment c = splitComment(comment);
    CommentParts parts;
    forEachKind(c.kinds, [&parts](Kind kind) { parts.types << QByteArray(kindType(kind)); });
    parts.note = c.note.toByteArray();
    return parts;
}

QByteArray toBytes(const Book &book, Version version, qsizetype *cards)
{
    QByteArray bytes;
    BufferedWriter out(BufferedWriter::toBytes(bytes));
    const qsizetype written = writeCards(book, version, out);
    out.finish();
    if (cards)
        *cards = written;
    return bytes;
}

} // namespace vcard
