// SPDX-License-Identifier: GPL-3.0-or-later
#include "cardlines.h"

#include "text.h"
#include "vcard.h"

namespace cardsync {
namespace {

/// The known kinds, which the book shows; other types are kept as they are.
bool isKind(QByteArrayView type)
{
    for (const char *k : {"CELL", "HOME", "WORK", "FAX", "PAGER"}) {
        if (type.compare(k, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

/// @p line folded at 75 octets, never inside a UTF-8 character, with CR LF.
QByteArray folded(const QByteArray &content)
{
    QByteArray out;
    // Octets on the current physical line, its leading space included but not its line end.
    qsizetype column = 0;
    for (qsizetype i = 0; i < content.size();) {
        qsizetype n = 1;
        const auto c = static_cast<unsigned char>(content[i]);
        if (c >= 0xF0)
            n = 4;
        else if (c >= 0xE0)
            n = 3;
        else if (c >= 0xC0)
            n = 2;
        // A character cut off at the end of the content has fewer bytes left than its lead byte
        // promises.
        n = std::min(n, content.size() - i);
        // At column 74 a two-byte character would reach 76, so it goes whole to the next line. The
        // column restarts at 1 because the fold's space takes one of the 75 octets.
        if (column + n > 75) {
            out += "\r\n ";
            column = 1;
        }
        out += content.mid(i, n);
        column += n;
        i += n;
    }
    return out + "\r\n";
}

/// Escapes a text value: backslash, comma, semicolon, line ends (3.0 and 4.0); 2.1 knows
/// only the backslash and the semicolon.
QByteArray escaped(QByteArrayView value, int version)
{
    QByteArray out;
    for (char c : value) {
        if (c == '\\' || c == ';' || (c == ',' && version != 21))
            out += '\\';
        if (c == '\n' || c == '\r') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

/// Splits at @p sep outside double quotes and backslash escapes.
QList<QByteArray> splitOutside(QByteArrayView s, char sep, bool escapes)
{
    QList<QByteArray> out;
    QByteArray part;
    bool quoted = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The backslash and the character after it are copied together, so an escaped separator
        // does not split and the parts stay escaped: a\;b;c gives a\;b and c.
        if (escapes && c == '\\' && i + 1 < s.size()) {
            part += c;
            part += s[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == sep && !quoted) {
            out << part;
            part.clear();
            continue;
        }
        part += c;
    }
    // The last part is added even when empty, so the result has at least one element, which the
    // callers' takeFirst() needs.
    out << part;
    return out;
}

/// Where a content line's value starts (after the first ':' outside quotes), or -1.
qsizetype valueStart(QByteArrayView content)
{
    // A quoted parameter may hold a colon: in TEL;X="a:b":1 the one at 8 is passed over and the
    // one at 11 ends the head, so 12 is returned.
    bool quoted = false;
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (content[i] == '"')
            quoted = !quoted;
        else if (content[i] == ':' && !quoted)
            return i + 1;
    }
    return -1;
}

/// The head (name and parameters) of a line without parameters that describe how its old
/// value was written (ENCODING, CHARSET), since the new value is plain UTF-8.
QByteArray headWithoutEncoding(QByteArrayView head)
{
    QList<QByteArray> params = splitOutside(head, ';', false);
    QByteArray out = params.takeFirst();
    for (const QByteArray &p : std::as_const(params)) {
        const QByteArray upper = p.toUpper();
        // Both forms are dropped, the named one and the bare one that 2.1 allows. Left in, they
        // would make a reader decode the new plain value a second time.
        if (upper.startsWith("ENCODING=") || upper.startsWith("CHARSET=") ||
            upper == "QUOTED-PRINTABLE" || upper == "8BIT")
            continue;
        out += ';' + p;
    }
    return out;
}

/// A text line's new content: its head kept (without the old encoding), @p value as UTF-8.
QByteArray withValue(QByteArrayView content, const QByteArray &value, int version)
{
    const qsizetype colon = valueStart(content);
    // valueStart points past the colon, so one less leaves it out of the head; a line without a
    // colon is all head.
    QByteArray head = headWithoutEncoding(colon < 0 ? content : content.first(colon - 1));
    bool ascii = true;
    for (char c : value)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // The old CHARSET is gone by now, so it cannot stand twice. Only a 2.1 card needs it, and only
    // for a value with bytes outside ASCII.
    if (version == 21 && !ascii)
        head += ";CHARSET=UTF-8";
    return head + ':' + value;
}

} // namespace

QByteArray utf8(QByteArrayView book)
{
    return text::decode(book).toUtf8();
}

CardLines::CardLines(QByteArrayView bytes)
{
    qsizetype p = 0;
    const qsizetype n = bytes.size();
    // Takes one physical line at p and moves p past it: raw keeps the line end, content does not.
    // CR LF counts as one end, and so does a lone CR or LF.
    auto physical = [&](QByteArray &raw, QByteArrayView &content) {
        const qsizetype start = p;
        while (p < n && bytes[p] != '\r' && bytes[p] != '\n')
            ++p;
        content = bytes.sliced(start, p - start);
        if (p < n && bytes[p] == '\r' && p + 1 < n && bytes[p + 1] == '\n')
            p += 2;
        else if (p < n)
            ++p;
        raw = bytes.sliced(start, p - start).toByteArray();
    };
    while (p < n) {
        Line next;
        QByteArrayView content;
        physical(next.raw, content);
        next.content = content.toByteArray();
        const bool qp = next.content.toUpper().contains("QUOTED-PRINTABLE");
        for (;;) {
            if (p < n && (bytes[p] == ' ' || bytes[p] == '\t')) {
                QByteArray raw;
                physical(raw, content);
                // raw takes the continuation as it stands, while content loses the one blank that
                // marks the fold. So content can be searched as one line and raw still gives the
                // input back.
                next.raw += raw;
                next.content += content.sliced(1);
            } else if (qp && next.content.endsWith('=') && p < n) {
                // A quoted-printable soft line break: the value goes on.
                QByteArray raw;
                physical(raw, content);
                next.raw += raw;
                next.content.chop(1);
                next.content += content;
            } else {
                break;
            }
        }
        m_lines << next;
    }
}

// Every input byte is in the raw of exactly one line, so a card that was not edited comes out byte
// for byte as it came in. Only replaced and inserted lines are folded anew.
QByteArray CardLines::bytes() const
{
    QByteArray out;
    for (const Line &l : m_lines)
        out += l.raw;
    return out;
}

QByteArray CardLines::name(int i) const
{
    const QByteArray &c = m_lines[i].content;
    qsizetype e = 0;
    while (e < c.size() && c[e] != ':' && c[e] != ';')
        ++e;
    QByteArray name = c.left(e).toUpper();
    // A group before the name is left out: item1.tel;TYPE=CELL:5 has the name TEL.
    const qsizetype dot = name.lastIndexOf('.');
    return dot >= 0 ? name.mid(dot + 1) : name;
}

// Line names are compared in upper case, so the name sought must be given in upper case too.
int CardLines::find(QByteArrayView name, int from) const
{
    for (int i = from; i < count(); ++i) {
        if (this->name(i) == name)
            return i;
    }
    return -1;
}

QList<int> CardLines::all(QByteArrayView name) const
{
    QList<int> out;
    for (int i = 0; i < count(); ++i) {
        if (this->name(i) == name)
            out << i;
    }
    return out;
}

int CardLines::version() const
{
    const int v = find("VERSION");
    // A card without a VERSION line is handled as 3.0, like one with a version that starts with
    // neither 2 nor 4.
    if (v < 0)
        return 30;
    const QByteArray value = m_lines[v].content.mid(valueStart(m_lines[v].content)).trimmed();
    if (value.startsWith("2"))
        return 21;
    if (value.startsWith("4"))
        return 40;
    return 30;
}

// The content must be one unfolded line without a line end; folded() adds the folds and the CR LF.
// Both fields are set together so that bytes() and the searches agree.
void CardLines::replace(int i, const QByteArray &content)
{
    m_lines[i].content = content;
    m_lines[i].raw = folded(content);
}

// Lines from i on move down by one, so indexes found earlier must be looked up again. An index
// equal to count() appends.
void CardLines::insert(int i, const QByteArray &content)
{
    Line added;
    added.content = content;
    added.raw = folded(content);
    m_lines.insert(i, added);
}

void CardLines::remove(int i)
{
    m_lines.removeAt(i);
}

// Looks from the back for the last END. Without one it gives count(), so that inserting there
// appends to the card.
int CardLines::end() const
{
    for (int i = count() - 1; i >= 0; --i) {
        if (name(i) == "END")
            return i;
    }
    return count();
}

bool CardLines::hasUnshown() const
{
    for (int i = 0; i < count(); ++i) {
        const QByteArray n = name(i);
        if (n == "EMAIL" || n == "ADR" || n == "PHOTO" || n == "ORG" || n == "BDAY" || n == "URL" ||
            n.startsWith("X-"))
            return true;
    }
    return false;
}

void CardLines::setName(QByteArrayView name)
{
    const int v = version();
    const QByteArray value = utf8(name);
    const int fn = find("FN");
    if (fn >= 0) {
        replace(fn, withValue(m_lines[fn].content, escaped(value, v), v));
    } else {
        const int versionLine = find("VERSION");
        // Without a VERSION the new line goes after the first line, normally BEGIN, or to the
        // start of an empty card.
        insert(versionLine >= 0 ? versionLine + 1 : std::min(1, count()),
               withValue("FN:", escaped(value, v), v));
    }
    // Looked up only now, since inserting FN may have moved it.
    const int n = find("N");
    if (n < 0) {
        // N has five parts with the given name second, so Anna becomes N:;Anna;;; and the line
        // follows FN, which exists by now.
        insert(find("FN") + 1, withValue("N:", ';' + escaped(value, v) + ";;;", v));
        return;
    }
    QList<QByteArray> parts = splitOutside(
        QByteArrayView(m_lines[n].content).sliced(valueStart(m_lines[n].content)), ';', true);
    // A short N may lack the parts set below; any beyond the fifth are kept.
    while (parts.size() < 5)
        parts << QByteArray();
    // The family and middle names made up the old name; the new one is the given name
    // alone, so that no reader puts it together with them. Prefix and suffix stay.
    parts[0].clear();
    parts[1] = escaped(value, v);
    parts[2].clear();
    replace(n, withValue(m_lines[n].content, parts.join(';'), v));
}

void CardLines::setNote(QByteArrayView note)
{
    const int v = version();
    const int i = find("NOTE");
    if (i < 0) {
        if (!note.isEmpty())
            insert(end(), withValue("NOTE:", escaped(utf8(note), v), v));
        return;
    }
    // The value as written: its first line is what the book shows.
    const QByteArray &content = m_lines[i].content;
    const QByteArray value = content.mid(valueStart(content));
    qsizetype firstEnd = value.indexOf("\\n");
    const qsizetype upper = value.indexOf("\\N");
    // Both spellings of the escaped line end count, and the earlier one closes the first line.
    // With old\nmore in the card and the note new, the rest is \nmore and the result new\nmore.
    if (upper >= 0 && (firstEnd < 0 || upper < firstEnd))
        firstEnd = upper;
    const QByteArray rest = firstEnd >= 0 ? value.mid(firstEnd) : QByteArray();
    // With later lines present an empty note only empties the first line. The rest still begins
    // with its line end, so the second line does not move up into the book's view.
    if (note.isEmpty() && rest.isEmpty()) {
        remove(i);
        return;
    }
    // The rest is already escaped as the card had it; escaping it again would double its
    // backslashes.
    replace(i, withValue(content, escaped(utf8(note), v) + rest, v));
}

void CardLines::setNumber(int i, QByteArrayView number)
{
    const QByteArray &content = m_lines[i].content;
    const qsizetype colon = valueStart(content);
    const QByteArray old = colon < 0 ? QByteArray() : content.mid(colon);
    // Only what would break the line is escaped: the number's own commas and semicolons
    // are pauses to dial.
    QByteArray value;
    for (char c : utf8(number)) {
        if (c == '\\')
            value += '\\';
        if (c == '\r' || c == '\n')
            continue;
        value += c;
    }
    // A value written as a tel: URI stays one, with the prefix in the case it had.
    if (old.startsWith("tel:") || old.startsWith("TEL:"))
        value = old.left(4) + value;
    replace(i, headWithoutEncoding(colon < 0 ? content : content.first(colon - 1)) + ':' + value);
}

void CardLines::setKinds(int i, const QList<QByteArray> &types)
{
    const int v = version();
    const QByteArray &content = m_lines[i].content;
    const qsizetype colon = valueStart(content);
    const QByteArray value = colon < 0 ? QByteArray() : content.mid(colon);
    // Backslash is no escape among parameters, only quotes protect a semicolon there.
    QList<QByteArray> params = splitOutside(
        colon < 0 ? QByteArrayView(content) : QByteArrayView(content).first(colon - 1), ';', false);
    QByteArray head = params.takeFirst();
    QByteArray kinds;
    for (const QByteArray &t : types)
        kinds += (kinds.isEmpty() ? "" : ",") + (v == 40 ? t.toLower() : t);
    if (!kinds.isEmpty()) {
        // 2.1 gets each kind as a bare parameter, ;CELL;HOME, the other versions one TYPE list, in
        // lower case for 4.0.
        if (v == 21) {
            for (const QByteArray &t : types)
                head += ';' + t;
        } else {
            head += ";TYPE=" + kinds;
        }
    }
    // Old kinds are taken out and everything else is kept. In a 3.0 card,
    // TEL;TYPE="cell,voice";PREF=1:5 set to HOME becomes TEL;TYPE=HOME;TYPE="voice";PREF=1:5. A
    // TYPE list with nothing left is dropped whole.
    for (const QByteArray &p : std::as_const(params)) {
        const qsizetype eq = p.indexOf('=');
        if (eq < 0) {
            if (!isKind(p))
                head += ';' + p;
            continue;
        }
        if (p.left(eq).compare("TYPE", Qt::CaseInsensitive) != 0) {
            head += ';' + p;
            continue;
        }
        QByteArray list = p.mid(eq + 1);
        const bool quoted = list.startsWith('"') && list.endsWith('"') && list.size() >= 2;
        if (quoted)
            list = list.mid(1, list.size() - 2);
        QList<QByteArray> kept;
        for (const QByteArray &t : list.split(',')) {
            if (!isKind(t) && !t.isEmpty())
                kept << t;
        }
        if (!kept.isEmpty())
            head +=
                ';' + p.left(eq + 1) + (quoted ? "\"" : "") + kept.join(',') + (quoted ? "\"" : "");
    }
    replace(i, head + ':' + value);
}

int CardLines::insertTel(int before, const Record &record)
{
    // A bare line first, since setNumber and setKinds edit a line that exists; its colon gives
    // them a head and an empty value to work on.
    insert(before, "TEL:");
    setNumber(before, record.number);
    setKinds(before, vcard::commentParts(record.comment).types);
    return before;
}

CardRecords recordsOf(const CardLines &card)
{
    CardRecords out;
    const QByteArray bytes = card.bytes();
    const vcard::Cards read = vcard::read(bytes);
    if (read.cards != 1)
        return out;
    out.readable = true;
    auto text = [&read](const TextRef &r) { return read.texts.mid(r.start, r.length); };
    // Each record has three refs in a row, name, number and comment: record 1 uses refs 3, 4 and
    // 5.
    for (qsizetype i = 0; i < read.records(); ++i)
        out.records << Record{text(read.refs[3 * i]), text(read.refs[3 * i + 1]),
                              text(read.refs[3 * i + 2])};
    const QList<int> tels = card.all("TEL");
    // With as many TELs as records, the two lists are paired by their order.
    if (tels.size() == out.records.size()) {
        out.telLines = tels;
        return out;
    }
    // Some TELs hold no number the import takes: find those that do, one at a time.
    const int versionLine = card.find("VERSION");
    const QByteArray version =
        versionLine >= 0 ? card.line(versionLine).content : QByteArray("VERSION:3.0");
    for (int t : tels) {
        // A small card around this one TEL, with the card's own VERSION line so that the same
        // version applies to it. The TEL counts when exactly one record comes out.
        const QByteArray one = "BEGIN:VCARD\r\n" + version + "\r\nFN:x\r\n" + card.line(t).content +
                               "\r\nEND:VCARD\r\n";
        if (vcard::read(one).records() == 1)
            out.telLines << t;
    }
    // If the counts still differ, no line can be matched to its record, so the card is marked
    // unreadable although its records stay in the result.
    if (out.telLines.size() != out.records.size())
        out.readable = false;
    return out;
}

QByteArray newCard(const QList<Record> &records, const QByteArray &uid)
{
    // An empty list gives a default Record here, hence a card with an empty name and no TEL.
    const QByteArray name = escaped(utf8(records.value(0).name), 30);
    const QByteArray note =
        records.isEmpty() ? QByteArray() : vcard::commentParts(records[0].comment).note;
    CardLines card(QByteArray(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:") + uid +
                              "\r\nFN:" + name + "\r\nN:;" + name + ";;;\r\nEND:VCARD\r\n"));
    card.replace(2, "UID:" + escaped(uid, 30));
    for (const Record &r : records)
        card.insertTel(card.end(), r);
    // The card has one note, taken from the first record's comment, and it goes in after the TELs.
    if (!note.isEmpty())
        card.setNote(note);
    return card.bytes();
}

Record asCardCarriesIt(const Record &record)
{
    const CardRecords r = recordsOf(CardLines(newCard({record}, "x")));
    // Writes the record as a card and reads it back, which shows what survives the trip. If no
    // record comes back, the result is a default Record.
    return r.records.value(0);
}

} // namespace cardsync
