// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/reader.h"

#include "book/book.h"

#include "book/text.h"
#include "fileio/failures.h"
#include "vcard/kinds.h"
#include "vcard/lines.h"
#include "vcard/numbers.h"
#include "vcard/values.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace vcard {
namespace {

/// The properties the reader looks at.
enum class Name : std::uint8_t
{
    Other,
    Begin,
    End,
    Version,
    FN,
    N,
    Org,
    Tel,
    Note,
    Label, // X-ABLabel: an Apple label for the properties of its group
};

Name nameOf(QByteArrayView name)
{
    switch (name.size()) {
    case 1:
        return (name[0] | 0x20) == 'n' ? Name::N : Name::Other;
    case 2:
        return equalsAscii(name, "FN") ? Name::FN : Name::Other;
    case 3:
        return equalsAscii(name, "TEL")   ? Name::Tel
               : equalsAscii(name, "END") ? Name::End
               : equalsAscii(name, "ORG") ? Name::Org
                                          : Name::Other;
    case 4:
        return equalsAscii(name, "NOTE") ? Name::Note : Name::Other;
    case 5:
        return equalsAscii(name, "BEGIN") ? Name::Begin : Name::Other;
    case 7:
        return equalsAscii(name, "VERSION") ? Name::Version : Name::Other;
    case 9:
        return equalsAscii(name, "X-ABLABEL") ? Name::Label : Name::Other;
    default:
        return Name::Other;
    }
}

/// A range of bytes kept until the card ends: in the reader's bytes of the file while the
/// line lies there, in the card's own bytes once it has been copied.
struct Range
{
    qsizetype start = 0;
    qsizetype size = 0;
};

/// A value kept until the card ends, with its charset's name and its group.
struct Stored
{
    bool present = false;
    bool inFile = false;
    Encoding encoding = Encoding::Plain;
    KindList kinds = 0;
    Range value, charset, group;
    qsizetype line = 0; // where its line begins in the bytes read
};

/// How far a value goes into the book.
enum class Until
{
    End,
    LineEnd, // a note: only its first line
};

class Reader
{
    /// A TEL of the open card that makes a record: its number, its kinds and its own label.
    struct Number
    {
        TextRef number;
        KindList kinds = 0;
        TextRef label;
        qsizetype line = 0;
    };

public:
    Reader(LineReader &lines, qsizetype sizeHint) : m_lines(lines), m_sizeHint(sizeHint)
    {
        m_lines.setBeforeShift([this] { keepOpenCard(); });
    }
    /// A reader that writes into @p out's buffers as they are, made by another thread: they
    /// are neither grown nor squeezed where they suffice, so that what the reader leaves
    /// behind is memory of the thread that frees it.
    Reader(LineReader &lines, Cards out) : Reader(lines, 0)
    {
        m_out = std::move(out);
        m_text = m_out.texts.data();
        m_squeeze = false;
    }
    ~Reader() { m_lines.setBeforeShift({}); }

    /// Keeps where each record's TEL line begins in the bytes read.
    void keepTelLines() { m_keepTelLines = true; }
    /// Those beginnings, by record.
    const std::vector<qsizetype> &telLines() const { return m_telLines; }

    /// How deep in cards the file ended (0: outside every card).
    int endDepth() const { return m_endDepth; }

    Cards run()
    {
        reserve(m_sizeHint / 3);
        QByteArrayView line;
        int depth = 0;
        while (m_lines.next(line)) {
            ContentLine p;
            if (!splitLine(line, p))
                continue;
            const Name name = nameOf(p.name);
            const qsizetype lineStart = m_lines.rawOffset();
            if (name == Name::Begin && equalsAscii(trimmed(p.value), "VCARD")) {
                if (depth++ == 0)
                    startCard();
                continue;
            }
            if (name == Name::End && equalsAscii(trimmed(p.value), "VCARD")) {
                if (depth == 1)
                    finishCard();
                depth = std::max(0, depth - 1);
                continue;
            }
            if (depth != 1 || name == Name::Other)
                continue;
            Coding coding;
            KindList kinds = 0;
            auto params = [&] {
                coding = {};
                kinds = 0;
                forEachParam(p.params, coding, [&](QByteArrayView key, QByteArrayView value) {
                    if (key.isEmpty() || equalsAscii(key, "TYPE"))
                        forEachItem(value, ',', [&](QByteArrayView t) {
                            Kind k = Kind::Cell;
                            if (kindOfType(t, k))
                                kinds = withKind(kinds, k);
                        });
                });
            };
            params();
            if (coding.encoding == Encoding::QuotedPrintable && p.value.endsWith('=')) {
                // Soft line breaks: the value goes on in the next line, even in the
                // middle of a letter's bytes. The line is gathered whole, since the next
                // line may take the place of this one's bytes.
                m_join.resize(0);
                m_join.append(line);
                QByteArrayView more;
                while (m_join.endsWith('=') && m_lines.next(more)) {
                    m_join.chop(1);
                    m_join.append(more);
                }
                splitLine(m_join, p);
                params();
            }
            if (coding.encoding != Encoding::Binary) // a photo or a sound: nothing for the book
                keep(name, p, coding, kinds, lineStart);
        }
        m_endDepth = depth;
        if (depth > 0) // cut short: read as far as it goes
            finishCard();
        m_out.texts.resize(m_used);
        if (m_squeeze && m_out.texts.capacity() > m_used + m_used / 8)
            m_out.texts.squeeze();
        return std::move(m_out);
    }

private:
    void startCard()
    {
        ++m_out.cards;
        m_bytes.clear();
        m_version = 21;
        m_fn = m_n = m_org = m_note = Stored{};
        m_tels.clear();
        m_labels.clear();
    }

    // -- keeping values until the card ends

    Range rangeOf(QByteArrayView v, bool inFile)
    {
        if (v.isEmpty())
            return {};
        if (inFile)
            return {v.data() - m_lines.data(), v.size()};
        const Range r{static_cast<qsizetype>(m_bytes.size()), v.size()};
        m_bytes.append(v.data(), static_cast<size_t>(v.size()));
        return r;
    }

    Stored store(const ContentLine &p, const Coding &coding, KindList kinds)
    {
        Stored s;
        s.present = true;
        s.encoding = coding.encoding;
        s.kinds = kinds;
        // A line of the file itself lies in the reader's bytes; an unfolded or joined one in
        // a buffer that the next line reuses. An empty value needs no bytes at all.
        s.inFile = m_lines.holds(p.value.isEmpty() ? p.name.data() : p.value.data());
        s.value = rangeOf(p.value, s.inFile);
        s.charset = rangeOf(coding.charset, s.inFile);
        s.group = rangeOf(p.group, s.inFile);
        return s;
    }

    /// Copies the open card's values out of the reader's bytes before they move on.
    void keepOpenCard()
    {
        auto copy = [this](Stored &s) {
            if (!s.present || !s.inFile)
                return;
            const char *base = m_lines.data();
            auto moved = [&](Range r) {
                return rangeOf(QByteArrayView(base + r.start, r.size), false);
            };
            s.value = moved(s.value);
            s.charset = moved(s.charset);
            s.group = moved(s.group);
            s.inFile = false;
        };
        for (Stored *s : {&m_fn, &m_n, &m_org, &m_note})
            copy(*s);
        for (Stored &s : m_tels)
            copy(s);
        for (Stored &s : m_labels)
            copy(s);
    }

    QByteArrayView view(const Stored &s, Range r) const
    {
        return QByteArrayView((s.inFile ? m_lines.data() : m_bytes.data()) + r.start, r.size);
    }

    void keep(Name name, const ContentLine &p, const Coding &coding, KindList kinds,
              qsizetype lineStart)
    {
        auto first = [&](Stored &s) {
            if (!s.present)
                s = store(p, coding, kinds);
        };
        switch (name) {
        case Name::Tel:
            m_tels.push_back(store(p, coding, kinds));
            m_tels.back().line = lineStart;
            break;
        case Name::Label:
            if (!p.group.isEmpty())
                m_labels.push_back(store(p, coding, kinds));
            break;
        case Name::FN:
            first(m_fn);
            break;
        case Name::N:
            first(m_n);
            break;
        case Name::Org:
            first(m_org);
            break;
        case Name::Note:
            first(m_note);
            break;
        case Name::Version:
            m_version = trimmed(p.value).startsWith('2') ? 21 : 30;
            break;
        case Name::Begin:
        case Name::End:
        case Name::Other:
            break;
        }
    }

    // -- decoding a value

    /// A value's bytes once quoted-printable is undone, and the character set to read them in.
    struct Raw
    {
        QByteArrayView bytes;
        CharSet set = CharSet::Utf8;
        QStringDecoder *decoder = nullptr; // for CharSet::Other
    };

    Raw prepare(const Stored &s)
    {
        Raw r;
        r.bytes = view(s, s.value);
        if (s.encoding == Encoding::QuotedPrintable) {
            decodeQuotedPrintable(r.bytes, m_qp);
            r.bytes = m_qp;
        }
        const QByteArrayView charsetName = view(s, s.charset);
        r.set = charsetName.isEmpty() ? CharSet::Other : charSetOf(charsetName);
        if (r.set == CharSet::Other && !charsetName.isEmpty())
            r.decoder = m_decoders.find(charsetName);
        if (r.set == CharSet::Other && r.decoder == nullptr) {
            // No charset, or one that no codec knows: 3.0 and 4.0 are UTF-8; a 2.1 value is
            // UTF-8 when its bytes are, and Windows-1251 otherwise.
            r.set =
                (m_version >= 30 || r.bytes.isValidUtf8()) ? CharSet::Utf8 : CharSet::Windows1251;
        }
        return r;
    }

    void decode(const Stored &s)
    {
        const Raw r = prepare(s);
        m_cps.clear();
        appendCodePoints(r.bytes, r.set, r.decoder, m_cps);
    }

    /// Appends a text value to the texts. UTF-8 without a backslash, the common case, goes
    /// straight from the bytes to the code page.
    void emitValue(const Stored &s, Until until)
    {
        const Raw r = prepare(s);
        if (r.set == CharSet::Utf8 &&
            !std::memchr(r.bytes.data(), '\\', static_cast<size_t>(r.bytes.size()))) {
            reserve(r.bytes.size());
            m_used += text::fromUtf8(r.bytes, m_text + m_used,
                                     until == Until::LineEnd ? text::LineEnds::Stop
                                                             : text::LineEnds::Spaces,
                                     m_out.replacedCharacters);
            return;
        }
        m_cps.clear();
        appendCodePoints(r.bytes, r.set, r.decoder, m_cps);
        emitText(0, m_cps.size(), until);
    }

    /// Appends m_cps[from, to) to the texts, escapes undone, each character the code page
    /// lacks as "?" (counted), CR, LF and 26 as spaces.
    void emitText(std::size_t from, std::size_t to, Until until)
    {
        for (std::size_t i = from; i < to; ++i) {
            char32_t c = unescaped(m_cps, i, to);
            if (c == '\r' || c == '\n') {
                if (until == Until::LineEnd)
                    return;
                c = ' ';
            }
            if (c == 26)
                c = ' ';
            int b = text::fromCodePoint(c);
            if (b < 0) {
                b = '?';
                ++m_out.replacedCharacters;
            }
            put(static_cast<char>(b));
        }
    }

    // -- the texts

    /// Room for @p n more bytes of text: the texts grow in one buffer written through a
    /// pointer, since an append call per byte cost more than all the rest of the reading.
    void reserve(qsizetype n)
    {
        if (m_used + n <= m_out.texts.size())
            return;
        if (static_cast<std::uint64_t>(m_used + n) > TextStore::kCapacity)
            throw ListFailure::unableToInsert();
        const qsizetype grown = std::max<qsizetype>(m_out.texts.size() * 2, qsizetype(1) << 16);
        m_out.texts.resize(static_cast<qsizetype>(
            std::min<std::uint64_t>(std::max(grown, m_used + n), TextStore::kCapacity)));
        m_text = m_out.texts.data();
    }
    void put(char c)
    {
        if (m_used == m_out.texts.size())
            reserve(1);
        m_text[m_used++] = c;
    }
    void putAll(QByteArrayView bytes)
    {
        reserve(bytes.size());
        if (!bytes.isEmpty())
            std::memcpy(m_text + m_used, bytes.data(), static_cast<size_t>(bytes.size()));
        m_used += bytes.size();
    }
    /// Appends a copy of texts already written.
    void putAgain(TextRef ref)
    {
        reserve(ref.length);
        std::memcpy(m_text + m_used, m_text + ref.start, ref.length);
        m_used += ref.length;
    }
    TextRef since(qsizetype start) const
    {
        return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(m_used - start)};
    }
    QByteArrayView textOf(TextRef ref) const
    {
        return QByteArrayView(m_text + ref.start, ref.length);
    }

    // -- the record's texts

    /// The name: FN; else N's given, additional and family names; else the first ORG.
    TextRef emitName()
    {
        const qsizetype start = m_used;
        if (m_fn.present) {
            emitValue(m_fn, Until::End);
            if (m_used > start)
                return since(start);
        }
        if (m_n.present) {
            decode(m_n);
            const auto parts = components(m_cps);
            for (std::size_t index : {1, 2, 0}) {
                if (index >= parts.size() || parts[index].first == parts[index].second)
                    continue;
                if (m_used > start)
                    put(' ');
                emitText(parts[index].first, parts[index].second, Until::End);
            }
            if (m_used > start)
                return since(start);
        }
        if (m_org.present) {
            decode(m_org);
            const auto parts = components(m_cps);
            emitText(parts[0].first, parts[0].second, Until::End);
        }
        return since(start);
    }

    /// The number. A value made only of the number field's own characters (digits, "+",
    /// "-"; spaces around it aside), an empty one too, is taken as it stands. Any other is
    /// a tel: URI's number and extension or a number as people write it: only the dialling
    /// characters kept, every run of others between them one "-". False when that leaves
    /// nothing: such a TEL makes no record.
    bool emitNumber(const Stored &tel, TextRef &number)
    {
        const Raw r = prepare(tel);
        const qsizetype start = m_used;
        bool kept = false;
        if (r.set != CharSet::Other &&
            !std::memchr(r.bytes.data(), '\\', static_cast<size_t>(r.bytes.size()))) {
            // No escape to undo: the bytes themselves, since every byte of a letter outside
            // ASCII is one of the characters that are dropped.
            const QByteArrayView v = trimmed(r.bytes);
            kept = takeNumber(v.begin(), v.end());
        } else {
            decode(tel);
            m_number.clear();
            for (std::size_t i = 0; i < m_cps.size(); ++i)
                m_number.push_back(unescaped(m_cps, i, m_cps.size()));
            auto from = m_number.begin();
            auto to = m_number.end();
            while (from != to && (*from == ' ' || *from == '\t'))
                ++from;
            while (to != from && (to[-1] == ' ' || to[-1] == '\t'))
                --to;
            kept = takeNumber(from, to);
        }
        number = since(start);
        return kept;
    }

    template <typename It> bool takeNumber(It from, It to)
    {
        reserve(to - from);
        const qsizetype n = numberOf(from, to, m_text + m_used);
        if (n < 0)
            return false;
        m_used += n;
        return true;
    }

    bool sameGroup(const Stored &a, const Stored &b) const
    {
        const QByteArrayView x = view(a, a.group);
        const QByteArrayView y = view(b, b.group);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
            if (lower(x[i]) != lower(y[i]))
                return false;
        }
        return true;
    }

    /// What the Apple label of @p tel's group adds: a kind, or a text of its own.
    void applyLabel(const Stored &tel, KindList &kinds, TextRef &label)
    {
        if (tel.group.size == 0)
            return;
        const auto found = std::find_if(m_labels.begin(), m_labels.end(),
                                        [&](const Stored &l) { return sameGroup(l, tel); });
        if (found == m_labels.end())
            return;
        Kind kind = Kind::Cell;
        if (kindOfAppleLabel(trimmed(view(*found, found->value)), kind)) {
            kinds = withKind(kinds, kind);
            return;
        }
        const qsizetype start = m_used;
        emitValue(*found, Until::LineEnd);
        label = since(start);
        if (kindOfWord(textOf(label), kind)) {
            kinds = withKind(kinds, kind);
            label = {};
        }
    }

    void finishCard()
    {
        const qsizetype cardStart = m_used;
        m_numbers.clear();
        for (const Stored &tel : m_tels) {
            TextRef number;
            if (!emitNumber(tel, number))
                continue; // no dialling character at all is no number
            Number n{number, tel.kinds, {}, tel.line};
            applyLabel(tel, n.kinds, n.label);
            m_numbers.push_back(n);
        }
        if (m_numbers.empty()) {
            m_used = cardStart;
            ++m_out.skippedCards;
            return;
        }
        const TextRef name = emitName();
        TextRef note;
        if (m_note.present) {
            const qsizetype start = m_used;
            emitValue(m_note, Until::LineEnd);
            note = since(start);
        }
        // Numbers of the same kinds share their comment.
        m_comments.clear();
        for (const Number &n : m_numbers) {
            TextRef comment = note;
            if (n.kinds != 0 || n.label.length > 0) {
                auto known = std::find_if(m_comments.begin(), m_comments.end(), [&](const auto &c) {
                    return n.label.length == 0 && c.first == n.kinds;
                });
                if (known != m_comments.end()) {
                    comment = known->second;
                } else {
                    const qsizetype start = m_used;
                    forEachKind(n.kinds, [&](Kind k) {
                        if (m_used > start)
                            putAll(", ");
                        putAll(kindWord(k));
                    });
                    if (n.label.length > 0) {
                        if (m_used > start)
                            putAll(", ");
                        putAgain(n.label);
                    }
                    if (note.length > 0) {
                        putAll("; ");
                        putAgain(note);
                    }
                    comment = since(start);
                    if (n.label.length == 0)
                        m_comments.emplace_back(n.kinds, comment);
                }
            }
            m_out.refs.push_back(name);
            m_out.refs.push_back(n.number);
            if (m_keepTelLines)
                m_telLines.push_back(n.line);
            m_out.refs.push_back(comment);
        }
    }

    LineReader &m_lines;
    bool m_keepTelLines = false;
    std::vector<qsizetype> m_telLines;
    int m_endDepth = 0;
    bool m_squeeze = true;
    qsizetype m_sizeHint;
    Cards m_out;
    char *m_text = nullptr; // m_out.texts' bytes, of which m_used are written
    qsizetype m_used = 0;
    QByteArray m_join;
    QByteArray m_qp;
    // The open card: its values' bytes, its version, the properties that make records.
    std::string m_bytes;
    int m_version = 21;
    Stored m_fn, m_n, m_org, m_note;
    std::vector<Stored> m_tels;
    std::vector<Stored> m_labels;
    // Scratch space reused from value to value and card to card.
    std::vector<char32_t> m_cps;
    std::vector<char32_t> m_number;
    std::vector<Number> m_numbers;
    std::vector<std::pair<KindList, TextRef>> m_comments;
    Decoders m_decoders;
};

} // namespace

bool isReadProperty(QByteArrayView name)
{
    return nameOf(name) != Name::Other;
}

Cards readCards(LineReader &lines, qsizetype sizeHint)
{
    return Reader(lines, sizeHint).run();
}

CardReading readCard(const Card &card)
{
    const QByteArray bytes = card.toBytes();
    LineReader lines(bytes);
    Reader reader(lines, bytes.size());
    reader.keepTelLines();
    CardReading out{reader.run(), {}};
    const std::vector<qsizetype> &starts = reader.telLines();
    // The reader's lines are the card's (both unfold alike), but for a line that the card
    // joins to the one before it and the reader does not: that TEL lies inside another line.
    out.telLines.reserve(starts.size());
    int i = 0;
    qsizetype lineStart = 0;
    for (const qsizetype start : starts) {
        while (i < card.lineCount() && lineStart + card.rawLine(i).size() <= start)
            lineStart += card.rawLine(i++).size();
        out.telLines.push_back(
            i < card.lineCount() && lineStart == start && card.is(i, "TEL") ? i : -1);
    }
    return out;
}

Cards readCardsInto(LineReader &lines, Cards out, int &endDepth)
{
    Reader reader(lines, std::move(out));
    Cards cards = reader.run();
    endDepth = reader.endDepth();
    return cards;
}

Cards read(QByteArrayView file)
{
    LineReader lines(file);
    return readCards(lines, file.size());
}

void append(Book &book, const Cards &cards)
{
    const qsizetype n = cards.records();
    book.appendBlock(cards.texts, n, [&cards, n](std::uint32_t base, auto put) noexcept {
        const TextRef *r = cards.refs.data();
        auto moved = [base](TextRef ref) { return TextRef{base + ref.start, ref.length}; };
        // The reader gives the records of one card one name text.
        for (qsizetype i = 0; i < n; ++i, r += 3)
            put(moved(r[0]), moved(r[1]), moved(r[2]), true);
    });
}

} // namespace vcard
