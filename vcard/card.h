// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "vcard/kinds.h"
#include "vcard/linewriter.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

class BufferedWriter;

namespace vcard {

/// One card as the ordered list of its content lines, kept as they were read: each line
/// is its bytes in the card (a line's folds, its quoted-printable soft breaks, its line end
/// and a byte order mark before it included). The card finds, replaces, inserts and removes
/// properties, and writes back every line it did not touch exactly as it came, so that an
/// edit of a record changes only the lines that carry it and keeps the photo, the e-mail
/// addresses, the groups and every unknown line byte for byte.
///
/// Line numbers count from 0; line 0 is normally BEGIN:VCARD. Values going in are book
/// text (Windows-1251), written in the style of the card's version: 3.0 (and 4.0) UTF-8
/// folded at 75 octets, 2.1 quoted-printable UTF-8 where a value needs it, on one line
/// (Breaks::None: a card goes to a server, and Radicale refuses soft line breaks).
class Card
{
public:
    Card() = default;
    /// The card in @p bytes, every line of them its own (a server's card: BEGIN to END).
    explicit Card(QByteArray bytes);

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    /// Line @p i as it is written: as read, or as an edit made it.
    QByteArrayView rawLine(int i) const;
    /// True when an edit made line @p i.
    bool isEdited(int i) const { return m_lines[static_cast<std::size_t>(i)].start < 0; }

    /// A content line's parts, unfolded and soft breaks joined, as the card holds them:
    /// the value still escaped and encoded.
    struct Property
    {
        QByteArray group;
        QByteArray name;
        QByteArray params;
        QByteArray value;
        bool valid = false; ///< false for a line that is no content line
    };
    Property property(int i) const;

    /// The name of line @p i's property as it is written, its group left out ("item1.TEL"
    /// is TEL); empty for a line that is no content line.
    QByteArray name(int i) const;
    /// True when line @p i's property is named @p name (ASCII case ignored, the group not
    /// counting).
    bool is(int i, QByteArrayView name) const;
    /// The first line from @p from on whose property is named @p name (ASCII case ignored,
    /// the group not counting), or -1.
    int find(QByteArrayView name, int from = 0) const;
    /// The line of the card's @p n-th TEL (from 0), or -1.
    int tel(int n) const;
    /// 2.1 when the VERSION line says so, else 3.0 (4.0 cards are written as 3.0 lines,
    /// their kinds in lower case as 4.0 writes them).
    Version version() const;

    /// Line @p i gets @p text as its value (escaped as @p escapes says, between @p before and
    /// @p after); its group, name and parameters stay, all but ENCODING and CHARSET, which
    /// the new value brings itself where it needs them.
    void setText(int i, QByteArrayView text, Escapes escapes = Escapes::Text,
                 QByteArrayView before = {}, QByteArrayView after = {});
    /// The TEL on line @p i gets the kinds @p kinds as its TYPE (only the kinds a TYPE can
    /// name); its other types and parameters and its value stay as they are.
    void setKinds(int i, KindList kinds);
    /// A new property @p name with value @p text before line @p at.
    void insert(int at, QByteArrayView name, QByteArrayView text, Escapes escapes = Escapes::Text);
    /// Line @p i removed.
    void remove(int i);

    // -- the properties that carry a record

    /// FN becomes @p name, and N the name as its given name (";name;;;", as the writer puts
    /// it, N's prefix and suffix kept); either is inserted after VERSION where the card has
    /// none.
    void setName(QByteArrayView name);
    /// What the book shows of the first NOTE, its first line (the import takes no more into
    /// the comment), becomes @p note; the lines after it stay as they are. A NOTE is inserted
    /// before END where there is none; it is removed when @p note is empty and it has no
    /// further lines.
    void setNote(QByteArrayView note);
    /// The TEL on line @p i gets the number @p number. A tel: URI (4.0) stays one when the
    /// number is only the number field's own characters (digits, "+", "-"); any other
    /// number, which a URI could not carry as it is, makes the line a text value.
    void setNumber(int i, QByteArrayView number);
    /// A new TEL of @p number and @p kinds after the card's last TEL (else before END);
    /// returns its line.
    int insertTel(QByteArrayView number, KindList kinds);
    /// A new TEL of @p number and @p kinds before line @p at; returns its line.
    int insertTel(int at, QByteArrayView number, KindList kinds);
    /// The same with a label of its own (book text) or a kind only Apple's labels name, as
    /// Apple's itemN.X-ABLABEL on a group of the TEL's own, right after it.
    int insertTel(int at, QByteArrayView number, KindList kinds, QByteArrayView label);
    /// The TEL on line @p i gets @p label (book text) as the Apple label of its group: the
    /// group's X-ABLABEL line replaced, written (a group given to a TEL without one) or,
    /// for an empty @p label, removed.
    void setLabel(int i, QByteArrayView label);
    /// The line of the X-ABLABEL of the TEL on line @p i's group, or -1.
    int labelOf(int i) const;

    // -- marks

    /// The mark put on line @p i (the sync marks which book row a TEL carries), or -1.
    /// A mark stays with its line as lines are inserted and removed around it.
    int mark(int i) const;
    void setMark(int i, int mark);
    /// Every line's mark back to -1.
    void clearMarks() { m_marks.clear(); }

    /// The card's bytes: the lines one after another.
    QByteArray toBytes() const;
    void writeTo(BufferedWriter &out) const;

private:
    friend class CardFile;
    /// The lines of @p bytes[@p begin, @p end): the card keeps the bytes (shared, not copied).
    Card(const QByteArray &bytes, qsizetype begin, qsizetype end);
    void split(qsizetype begin, qsizetype end);
    /// Line @p i replaced by @p line (an edit).
    void replaceLine(int i, QByteArray line);
    /// The line an edit writes: @p write puts it through a line writer of the card's style.
    template <typename Write> QByteArray made(Write write) const;
    /// @p line (an edit) inserted before line @p at; returns its line.
    int insertLine(int at, QByteArray line);
    int endLine() const;
    /// A group name ("itemN") no line of the card has yet.
    QByteArray newGroup() const;
    /// True when the VERSION line says 4.0.
    bool isVersion4() const;
    /// The name of line @p i's property: a view of the line where its head is not folded,
    /// else of @p spare.
    QByteArrayView nameView(int i, QByteArray &spare) const;
    /// The characters of @p p's value, quoted-printable and its charset undone (the
    /// import's rule where it names none), its escapes kept.
    std::vector<char32_t> characters(const Property &p) const;
    /// Characters [@p from, @p to) of @p cps as UTF-8 for a new value of this card: in 3.0
    /// a line end as the escape "\n", in 2.1 as it is (quoted-printable carries it).
    QByteArray utf8(const std::vector<char32_t> &cps, std::size_t from, std::size_t to) const;

    struct Line
    {
        qsizetype start; ///< in m_bytes; an edit is -1 - its index in m_edits
        qsizetype size;
    };
    QByteArray m_bytes;
    std::vector<Line> m_lines;
    std::vector<QByteArray> m_edits;
    std::vector<int> m_marks; // by line; empty while no line has a mark
};

/// A card file as read: its cards, and the bytes between them (blank lines, junk, a byte
/// order mark), kept so that a file written back unchanged is the file read. Reading finds
/// where each card begins and ends; a card's lines are split when it is first asked for.
class CardFile
{
public:
    /// Every card of @p bytes (BEGIN:VCARD outside a card up to its END:VCARD, nested cards
    /// inside it, a card cut short by the end of the bytes); the same cards vcard::read finds.
    explicit CardFile(QByteArray bytes);
    ~CardFile();
    CardFile(CardFile &&) noexcept;
    CardFile &operator=(CardFile &&) noexcept;

    int count() const { return static_cast<int>(m_cards.size()); }
    Card &card(int i);
    const Card &card(int i) const;

    QByteArray toBytes() const;
    /// The file's bytes: what lay before each card, the card, and what came after the last;
    /// the bytes of cards never asked for as they were read, in one piece with their gaps.
    void writeTo(BufferedWriter &out) const;

private:
    struct Entry
    {
        qsizetype start;
        qsizetype end;
        mutable std::unique_ptr<Card> card; // split when first asked for
    };
    QByteArray m_bytes;
    std::vector<Entry> m_cards;
};

} // namespace vcard
