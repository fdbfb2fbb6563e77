// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard.h"

#include "book.h"
#include "failures.h"
#include "posixfile.h"
#include "text.h"

#include <QStringDecoder>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace vcard {
namespace {

// ---------------------------------------------------------------------------------------
// The tables: the number kinds, the code page

/// The kinds of number a TEL's TYPE names, and the words the comment shows for them.
struct Kind
{
    const char *type;
    const char16_t *word;
};
constexpr std::array<Kind, 5> kKinds = {{
    {"CELL", u"мобильный"},
    {"HOME", u"домашний"},
    {"WORK", u"рабочий"},
    {"FAX", u"факс"},
    {"PAGER", u"пейджер"},
}};

/// The kind words in the book's code page.
const std::array<QByteArray, kKinds.size()> &kindWords()
{
    static const std::array<QByteArray, kKinds.size()> words = [] {
        std::array<QByteArray, kKinds.size()> w;
        for (std::size_t i = 0; i < kKinds.size(); ++i)
            w[i] = text::encode(QStringView(kKinds[i].word));
        return w;
    }();
    return words;
}

/// A TEL's kinds, each at most once, in the order they came: three bits a kind (its index
/// plus one), the first in the lowest bits.
using KindList = std::uint16_t;

KindList withKind(KindList list, unsigned kind)
{
    unsigned n = 0;
    for (KindList l = list; l != 0; l >>= 3, ++n) {
        if ((l & 7u) == kind + 1)
            return list;
    }
    return static_cast<KindList>(list | ((kind + 1) << (3 * n)));
}

/// The code page byte of each Unicode character below U+2200 (all that Windows-1251
/// holds), 0 for those it lacks, NUL standing for itself.
const std::array<unsigned char, 0x2200> &codePage()
{
    static const std::array<unsigned char, 0x2200> table = [] {
        std::array<unsigned char, 0x2200> t{};
        for (int b = 1; b < 256; ++b)
            t[text::toUnicode(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
        return t;
    }();
    return table;
}

/// The byte for @p cp, or -1 when the code page lacks it.
int toCodePage(char32_t cp)
{
    if (cp == 0)
        return 0;
    if (cp >= 0x2200)
        return -1;
    const unsigned char b = codePage()[cp];
    return b != 0 ? b : -1;
}

/// True when @p a is @p upper, ASCII letters' case ignored.
bool equalsAscii(QByteArrayView a, const char *upper)
{
    const auto n = static_cast<qsizetype>(std::strlen(upper));
    if (a.size() != n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

// ---------------------------------------------------------------------------------------
// Reading: lines

/// The file's lines, unfolded: a line that starts with a space or a tab continues the one
/// before it, without its line end and that one character. CR LF, LF or CR end a line.
class Lines
{
public:
    explicit Lines(QByteArrayView file) : m_p(file.data()), m_end(file.data() + file.size())
    {
        if (file.startsWith("\xEF\xBB\xBF"))
            m_p += 3;
    }

    /// The next line, unfolded; false at the end of the file. The view lasts until the
    /// next call.
    bool next(QByteArrayView &line)
    {
        const char *b = nullptr;
        const char *e = nullptr;
        if (!physical(b, e))
            return false;
        if (!continues()) {
            line = QByteArrayView(b, e);
            return true;
        }
        m_fold.resize(0);
        m_fold.append(b, e - b);
        while (continues()) {
            physical(b, e);
            m_fold.append(b + 1, e - b - 1);
        }
        line = m_fold;
        return true;
    }

private:
    bool continues() const { return m_p < m_end && (*m_p == ' ' || *m_p == '\t'); }

    /// The next physical line [b, e).
    bool physical(const char *&b, const char *&e)
    {
        if (m_p >= m_end)
            return false;
        const char *eol = findLineEnd(m_p, m_end);
        b = m_p;
        e = eol;
        m_p = eol;
        if (m_p < m_end) {
            if (*m_p == '\r' && m_p + 1 < m_end && m_p[1] == '\n')
                m_p += 2;
            else
                ++m_p;
        }
        return true;
    }

    /// The first CR or LF in [p, end), or end: sixteen bytes a step where the processor
    /// compares them at once.
    static const char *findLineEnd(const char *p, const char *end)
    {
#ifdef __SSE2__
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (; end - p >= 16; p += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const int hits = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
            if (hits != 0)
                return p + __builtin_ctz(static_cast<unsigned>(hits));
        }
#endif
        while (p < end && *p != '\r' && *p != '\n')
            ++p;
        return p;
    }

    const char *m_p;
    const char *m_end;
    QByteArray m_fold;
};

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
    default:
        return Name::Other;
    }
}

/// One content line: [group.]name[;params]:value.
struct Property
{
    QByteArrayView name;
    QByteArrayView params;
    QByteArrayView value;
};

/// Splits @p line; false when it is no content line (it has no ":" after its name).
bool splitLine(QByteArrayView line, Property &p)
{
    const char *const begin = line.data();
    const char *const end = begin + line.size();
    const char *c = begin;
    const char *nameStart = begin; // after the group ("item1.TEL": the group does not matter)
    for (; c < end && *c != ';' && *c != ':'; ++c) {
        if (*c == '.')
            nameStart = c + 1;
    }
    if (c == end)
        return false;
    p.name = QByteArrayView(nameStart, c);
    if (!p.name.isEmpty() && (p.name.front() <= ' ' || p.name.back() <= ' '))
        p.name = trimmed(p.name);
    p.params = {};
    if (*c == ';') {
        const char *const start = ++c;
        bool quoted = false;
        for (; c < end && (quoted || *c != ':'); ++c) {
            if (*c == '"')
                quoted = !quoted;
        }
        if (c == end)
            return false;
        p.params = QByteArrayView(start, c);
    }
    p.value = QByteArrayView(c + 1, end);
    return true;
}

enum class Encoding : std::uint8_t
{
    Plain,
    QuotedPrintable,
    Binary, // BASE64 or b: photos and sounds, never decoded
};

/// What a property's parameters say about its value.
struct Params
{
    Encoding encoding = Encoding::Plain;
    QByteArrayView charset;
    KindList kinds = 0;
};

/// Calls @p each for every item of a ";"- or ","-separated list, quotes taken off, a
/// separator inside quotes not counting.
template <typename Each> void forEachItem(QByteArrayView list, char separator, Each each)
{
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '"') {
            quoted = !quoted;
            continue;
        }
        if (i == list.size() || (!quoted && list[i] == separator)) {
            QByteArrayView item = trimmed(list.sliced(start, i - start));
            if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
                item = item.sliced(1, item.size() - 2);
            else if (item.startsWith('"'))
                item = item.sliced(1);
            each(item);
            start = i + 1;
        }
    }
}

void noteType(Params &p, QByteArrayView type)
{
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        if (equalsAscii(type, kKinds[k].type)) {
            p.kinds = withKind(p.kinds, static_cast<unsigned>(k));
            return;
        }
    }
}

void noteEncoding(Params &p, QByteArrayView value)
{
    if (equalsAscii(value, "QUOTED-PRINTABLE") || equalsAscii(value, "QP"))
        p.encoding = Encoding::QuotedPrintable;
    else if (equalsAscii(value, "BASE64") || equalsAscii(value, "B"))
        p.encoding = Encoding::Binary;
}

/// The parameters in both styles: "TYPE=cell,voice", "type=CELL;type=pref", quoted values,
/// and 2.1's bare "CELL;VOICE;QUOTED-PRINTABLE".
Params parseParams(QByteArrayView params)
{
    Params p;
    if (params.isEmpty())
        return p;
    forEachItem(params, ';', [&p](QByteArrayView param) {
        const qsizetype eq = param.indexOf('=');
        if (eq < 0) {
            if (equalsAscii(param, "QUOTED-PRINTABLE") || equalsAscii(param, "BASE64"))
                noteEncoding(p, param);
            else
                forEachItem(param, ',', [&p](QByteArrayView t) { noteType(p, t); });
            return;
        }
        const QByteArrayView key = trimmed(param.first(eq));
        QByteArrayView value = trimmed(param.sliced(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        if (equalsAscii(key, "TYPE"))
            forEachItem(value, ',', [&p](QByteArrayView t) { noteType(p, t); });
        else if (equalsAscii(key, "ENCODING"))
            noteEncoding(p, value);
        else if (equalsAscii(key, "CHARSET"))
            p.charset = value;
    });
    return p;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/// Quoted-printable to bytes; an "=" not followed by two hex digits stays as it is.
void decodeQuotedPrintable(QByteArrayView in, QByteArray &out)
{
    out.resize(0);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 &&
            hexValue(in[i + 2]) >= 0) {
            out.append(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
            i += 2;
        } else {
            out.append(in[i]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Reading: from a card's values to the book's texts

/// A value kept until the card ends, in the card's own bytes.
struct Stored
{
    qsizetype start = -1; // -1: the card has no such property
    qsizetype size = 0;
    qsizetype charsetStart = 0;
    qsizetype charsetSize = 0;
    Encoding encoding = Encoding::Plain;
    KindList kinds = 0;
    bool inFile = false; // a view into the file; otherwise in the card's own bytes
    bool present() const { return start >= 0; }
};

enum class CharSet
{
    Utf8,
    Windows1251,
    Other,
};

/// The charset names that mean UTF-8 or Windows-1251 (both read by our own rules, so that
/// every Windows-1251 byte comes back as itself).
CharSet charSetOf(QByteArrayView name)
{
    std::string folded;
    for (char c : name) {
        if (c == '-' || c == '_')
            continue;
        folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (folded == "utf8")
        return CharSet::Utf8;
    if (folded == "windows1251" || folded == "cp1251" || folded == "win1251" || folded == "xcp1251")
        return CharSet::Windows1251;
    return CharSet::Other;
}

/// How far a value goes into the book.
enum class Until
{
    End,
    LineEnd, // a note: only its first line
};

class Reader
{
public:
    explicit Reader(QByteArrayView file) : m_file(file), m_lines(file) {}

    Cards run()
    {
        reserve(m_file.size() / 3);
        QByteArrayView line;
        int depth = 0;
        while (m_lines.next(line)) {
            Property p;
            if (!splitLine(line, p))
                continue;
            const Name name = nameOf(p.name);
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
            if (depth == 0)
                continue;
            Params params = parseParams(p.params);
            if (params.encoding == Encoding::QuotedPrintable && p.value.endsWith('=')) {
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
                params = parseParams(p.params);
            }
            if (depth == 1 && name != Name::Other)
                keep(name, params, p.value);
        }
        if (depth > 0) // cut short: read as far as it goes
            finishCard();
        m_out.texts.resize(m_used);
        if (m_out.texts.capacity() > m_used + m_used / 8)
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
    }

    /// Keeps @p value and the charset's name until the card ends: as views where they lie in
    /// the file itself, copied where they lie in an unfolded line that the next one replaces.
    Stored store(const Params &params, QByteArrayView value)
    {
        Stored s;
        s.encoding = params.encoding;
        s.kinds = params.kinds;
        s.inFile = value.data() >= m_file.data() && value.data() < m_file.data() + m_file.size();
        if (s.inFile) {
            // The charset's name lies in the same line as the value.
            s.start = value.data() - m_file.data();
            s.charsetStart = params.charset.isEmpty() ? 0 : params.charset.data() - m_file.data();
        } else {
            s.charsetStart = static_cast<qsizetype>(m_bytes.size());
            m_bytes.append(params.charset.data(), static_cast<size_t>(params.charset.size()));
            s.start = static_cast<qsizetype>(m_bytes.size());
            m_bytes.append(value.data(), static_cast<size_t>(value.size()));
        }
        s.charsetSize = params.charset.size();
        s.size = value.size();
        return s;
    }
    const char *base(const Stored &s) const { return s.inFile ? m_file.data() : m_bytes.data(); }

    void keep(Name name, const Params &params, QByteArrayView value)
    {
        if (params.encoding == Encoding::Binary)
            return; // a photo or a sound: nothing for the book
        auto first = [&](Stored &s) {
            if (!s.present())
                s = store(params, value);
        };
        switch (name) {
        case Name::Tel:
            m_tels.push_back(store(params, value));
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
            m_version = trimmed(value).startsWith('2') ? 21 : 30;
            break;
        case Name::Begin:
        case Name::End:
        case Name::Other:
            break;
        }
    }

    // -- decoding a value into code points (m_cps)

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
        r.bytes = QByteArrayView(base(s) + s.start, s.size);
        if (s.encoding == Encoding::QuotedPrintable) {
            decodeQuotedPrintable(r.bytes, m_qp);
            r.bytes = m_qp;
        }
        const QByteArrayView charsetName(base(s) + s.charsetStart, s.charsetSize);
        r.set = charsetName.isEmpty() ? CharSet::Other : charSetOf(charsetName);
        if (r.set == CharSet::Other && !charsetName.isEmpty())
            r.decoder = decoderFor(charsetName);
        if (r.set == CharSet::Other && r.decoder == nullptr) {
            // No charset, or one that no codec knows: 3.0 and 4.0 are UTF-8; a 2.1 value is
            // UTF-8 when its bytes are, and Windows-1251 otherwise.
            r.set =
                (m_version >= 30 || r.bytes.isValidUtf8()) ? CharSet::Utf8 : CharSet::Windows1251;
        }
        return r;
    }

    void decode(const Stored &s) { toCodePoints(prepare(s)); }

    void toCodePoints(const Raw &r)
    {
        m_cps.clear();
        switch (r.set) {
        case CharSet::Utf8:
            m_cps.reserve(static_cast<std::size_t>(r.bytes.size()));
            forEachUtf8(r.bytes, [this](char32_t c) {
                m_cps.push_back(c);
                return true;
            });
            break;
        case CharSet::Windows1251:
            std::transform(r.bytes.begin(), r.bytes.end(), std::back_inserter(m_cps),
                           [](char c) { return text::toUnicode(static_cast<unsigned char>(c)); });
            break;
        case CharSet::Other:
            r.decoder->resetState();
            appendUtf16(r.decoder->decode(r.bytes));
            break;
        }
    }

    /// Appends a FN or NOTE value to the texts. UTF-8 without a backslash, the common case,
    /// goes straight from the bytes to the code page.
    void emitValue(const Stored &s, Until until)
    {
        const Raw r = prepare(s);
        if (r.set == CharSet::Utf8 &&
            !std::memchr(r.bytes.data(), '\\', static_cast<size_t>(r.bytes.size()))) {
            emitUtf8(r.bytes, until);
            return;
        }
        toCodePoints(r);
        emitText(0, m_cps.size(), until);
    }

    /// emitText for UTF-8 bytes without escapes, in one pass: a character takes at least a
    /// byte of UTF-8 and gives one byte of text, so the room is reserved once.
    void emitUtf8(QByteArrayView bytes, Until until)
    {
        reserve(bytes.size());
        const unsigned char *const table = codePage().data();
        char *out = m_text + m_used;
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
        const auto *const end = p + bytes.size();
        while (p < end) {
            const unsigned char b = *p;
            if (b >= 0x20 && b < 0x80) {
                *out++ = static_cast<char>(b);
                ++p;
                continue;
            }
            if (b >= 0xC2 && b <= 0xDF && end - p > 1 && (p[1] & 0xC0) == 0x80) {
                // Two bytes, as every Cyrillic letter: never a line end, straight to the table.
                const unsigned char byte = table[((b & 0x1Fu) << 6) | (p[1] & 0x3Fu)];
                p += 2;
                if (byte == 0)
                    ++m_out.replacedCharacters;
                *out++ = static_cast<char>(byte != 0 ? byte : '?');
                continue;
            }
            char32_t c = b;
            if (b < 0x80) {
                ++p;
            } else {
                // Longer sequences and broken ones: one character the slow way.
                const auto *q = p;
                forEachUtf8(QByteArrayView(p, end - p), [&](char32_t cp) {
                    c = cp;
                    return false;
                });
                p = q + utf8Length(q, end);
            }
            if (c == '\r' || c == '\n') {
                if (until == Until::LineEnd)
                    break;
                c = ' ';
            } else if (c == 26) {
                c = ' ';
            }
            unsigned char byte = c < 0x2200 ? table[c] : 0;
            if (byte == 0 && c != 0) {
                byte = '?';
                ++m_out.replacedCharacters;
            }
            *out++ = static_cast<char>(byte);
        }
        m_used = out - m_text;
    }

    /// The bytes that forEachUtf8 takes for the character at @p p.
    static qsizetype utf8Length(const unsigned char *p, const unsigned char *end)
    {
        const unsigned char b = *p;
        const int n = (b >= 0xC2 && b <= 0xDF)   ? 1
                      : (b >= 0xE0 && b <= 0xEF) ? 2
                      : (b >= 0xF0 && b <= 0xF4) ? 3
                                                 : 0;
        if (n == 0 || end - p <= n)
            return 1;
        char32_t cp = b & (n == 1 ? 0x1Fu : n == 2 ? 0x0Fu : 0x07u);
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return 1;
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        const char32_t min = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        return (cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) ? n + 1 : 1;
    }

    /// The codec for a CHARSET name, or nullptr when none knows it. The names met are kept
    /// (a few in any real file); past that, a file of ever new names gets a codec for each
    /// value instead of an ever longer list to search.
    QStringDecoder *decoderFor(QByteArrayView name)
    {
        const QByteArray key = name.toByteArray().toLower();
        for (auto &[n, d] : m_decoders) {
            if (n == key)
                return d.get();
        }
        auto decoder = std::make_unique<QStringDecoder>(key.constData());
        if (!decoder->isValid())
            decoder.reset();
        constexpr std::size_t kKept = 16;
        if (m_decoders.size() >= kKept) {
            m_spareDecoder = std::move(decoder);
            return m_spareDecoder.get();
        }
        m_decoders.emplace_back(key, std::move(decoder));
        return m_decoders.back().second.get();
    }

    void appendUtf16(const QString &s)
    {
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = s[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < s.size() &&
                QChar::isLowSurrogate(s[i + 1].unicode())) {
                m_cps.push_back(QChar::surrogateToUcs4(c, s[i + 1].unicode()));
                ++i;
            } else {
                m_cps.push_back(QChar::isSurrogate(c) ? 0xFFFD : c);
            }
        }
    }

    /// Calls @p each with the code points of UTF-8 @p bytes, a byte that starts no valid
    /// sequence as U+FFFD, until it returns false.
    template <typename Each> static void forEachUtf8(QByteArrayView bytes, Each each)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
        const auto *end = p + bytes.size();
        while (p < end) {
            const unsigned char b = *p;
            if (b < 0x80) {
                ++p;
                if (!each(char32_t(b)))
                    return;
                continue;
            }
            int n = 0;
            char32_t cp = 0;
            char32_t min = 0;
            if (b >= 0xC2 && b <= 0xDF) {
                n = 1, cp = b & 0x1Fu, min = 0x80;
            } else if (b >= 0xE0 && b <= 0xEF) {
                n = 2, cp = b & 0x0Fu, min = 0x800;
            } else if (b >= 0xF0 && b <= 0xF4) {
                n = 3, cp = b & 0x07u, min = 0x10000;
            }
            bool ok = n > 0 && end - p > n;
            for (int i = 1; ok && i <= n; ++i) {
                ok = (p[i] & 0xC0) == 0x80;
                cp = (cp << 6) | (p[i] & 0x3Fu);
            }
            if (ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                p += n + 1;
            } else {
                cp = 0xFFFD;
                ++p;
            }
            if (!each(cp))
                return;
        }
    }

    // -- from code points to the book's bytes

    /// Appends m_cps[from, to) to the texts, escapes undone, each character the code page
    /// lacks as "?" (counted), CR, LF and 26 as spaces.
    void emitText(std::size_t from, std::size_t to, Until until)
    {
        for (std::size_t i = from; i < to; ++i) {
            if (!emitChar(unescaped(i, to), until))
                return;
        }
    }

    /// Appends one character (see emitText); false at the end of a note's first line.
    bool emitChar(char32_t c, Until until)
    {
        if (c == '\r' || c == '\n') {
            if (until == Until::LineEnd)
                return false;
            c = ' ';
        }
        if (c == 26)
            c = ' ';
        int b = toCodePage(c);
        if (b < 0) {
            b = '?';
            ++m_out.replacedCharacters;
        }
        put(static_cast<char>(b));
        return true;
    }

    /// The character at @p i with a text escape undone (\n \N \, \; \\), moving @p i past it.
    char32_t unescaped(std::size_t &i, std::size_t to) const
    {
        const char32_t c = m_cps[i];
        if (c != '\\' || i + 1 >= to)
            return c;
        const char32_t n = m_cps[i + 1];
        if (n == 'n' || n == 'N') {
            ++i;
            return '\n';
        }
        if (n == ',' || n == ';' || n == '\\') {
            ++i;
            return n;
        }
        return c;
    }

    /// The components of m_cps split at ";" that no backslash escapes.
    std::vector<std::pair<std::size_t, std::size_t>> components() const
    {
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        std::size_t start = 0;
        for (std::size_t i = 0; i < m_cps.size(); ++i) {
            if (m_cps[i] == '\\')
                ++i;
            else if (m_cps[i] == ';')
                parts.emplace_back(start, i), start = i + 1;
        }
        parts.emplace_back(start, m_cps.size());
        for (auto &[b, e] : parts) {
            while (b < e && (m_cps[b] == ' ' || m_cps[b] == '\t'))
                ++b;
            while (e > b && (m_cps[e - 1] == ' ' || m_cps[e - 1] == '\t'))
                --e;
        }
        return parts;
    }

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

    TextRef since(qsizetype start) const
    {
        return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(m_used - start)};
    }

    /// The name: FN; else N's given, additional and family names; else the first ORG.
    TextRef emitName()
    {
        const qsizetype start = m_used;
        if (m_fn.present()) {
            emitValue(m_fn, Until::End);
            if (m_used > start)
                return since(start);
        }
        if (m_n.present()) {
            decode(m_n);
            const auto parts = components();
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
        if (m_org.present()) {
            decode(m_org);
            const auto parts = components();
            emitText(parts[0].first, parts[0].second, Until::End);
        }
        return since(start);
    }

    /// The number: a tel: URI's number, with only the dialling characters kept and every
    /// run of others between them made one "-".
    TextRef emitNumber(const Stored &tel)
    {
        const Raw r = prepare(tel);
        const qsizetype start = m_used;
        if (r.set != CharSet::Other &&
            !std::memchr(r.bytes.data(), '\\', static_cast<size_t>(r.bytes.size()))) {
            // No escape to undo: the bytes themselves, since every byte of a letter outside
            // ASCII is one of the characters that are dropped.
            normalizeNumber(r.bytes.begin(), r.bytes.end());
            return since(start);
        }
        toCodePoints(r);
        m_number.clear();
        for (std::size_t i = 0; i < m_cps.size(); ++i)
            m_number.push_back(unescaped(i, m_cps.size()));
        normalizeNumber(m_number.begin(), m_number.end());
        return since(start);
    }

    template <typename It> void normalizeNumber(It from, It to)
    {
        auto lower = [](auto c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        if (to - from >= 4 && lower(from[0]) == 't' && lower(from[1]) == 'e' &&
            lower(from[2]) == 'l' && from[3] == ':') {
            from += 4;
            to = std::find(from, to, ';');
        }
        reserve(to - from);
        char *out = m_text + m_used;
        char *const first = out;
        bool gap = false;
        for (; from != to; ++from) {
            const auto c = *from;
            const bool kept = (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' ||
                              c == ',' || c == ';' || c == 'p' || c == 'P' || c == 'w' ||
                              c == 'W' || c == 'x' || c == 'X';
            if (!kept) {
                gap = true;
                continue;
            }
            if (gap && out > first)
                *out++ = '-'; // never more than the characters dropped
            gap = false;
            *out++ = static_cast<char>(c);
        }
        m_used = out - m_text;
    }

    void finishCard()
    {
        const qsizetype cardStart = m_used;
        m_numbers.clear();
        for (const Stored &tel : m_tels) {
            const TextRef ref = emitNumber(tel);
            if (ref.length > 0) // no dialling character at all is no number
                m_numbers.emplace_back(ref, tel.kinds);
        }
        if (m_numbers.empty()) {
            m_used = cardStart;
            ++m_out.skippedCards;
            return;
        }
        const TextRef name = emitName();
        TextRef note;
        if (m_note.present()) {
            const qsizetype start = m_used;
            emitValue(m_note, Until::LineEnd);
            note = since(start);
        }
        // Numbers of the same kinds share their comment.
        m_comments.clear();
        for (const auto &[number, kinds] : m_numbers) {
            TextRef comment = note;
            if (kinds != 0) {
                auto known = std::find_if(m_comments.begin(), m_comments.end(),
                                          [k = kinds](const auto &c) { return c.first == k; });
                if (known != m_comments.end()) {
                    comment = known->second;
                } else {
                    const qsizetype start = m_used;
                    for (KindList l = kinds; l != 0; l >>= 3) {
                        if (m_used > start)
                            putAll(", ");
                        putAll(kindWords()[(l & 7u) - 1]);
                    }
                    if (note.length > 0) {
                        putAll("; ");
                        putAgain(note);
                    }
                    comment = since(start);
                    m_comments.emplace_back(kinds, comment);
                }
            }
            m_out.refs.push_back(name);
            m_out.refs.push_back(number);
            m_out.refs.push_back(comment);
        }
    }

    void putAll(QByteArrayView bytes)
    {
        reserve(bytes.size());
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

    QByteArrayView m_file;
    Lines m_lines;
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
    // Scratch space reused from value to value and card to card.
    std::vector<char32_t> m_cps;
    std::vector<char32_t> m_number;
    std::vector<std::pair<TextRef, KindList>> m_numbers;
    std::vector<std::pair<KindList, TextRef>> m_comments;
    std::vector<std::pair<QByteArray, std::unique_ptr<QStringDecoder>>> m_decoders;
    std::unique_ptr<QStringDecoder> m_spareDecoder;
};

// ---------------------------------------------------------------------------------------
// Writing

/// A comment as the reader writes it: the number's kinds, then "; " and the note.
struct Comment
{
    KindList kinds = 0;
    QByteArrayView note;
};

/// Kind words at the start of @p comment, each at most once and joined by ", ", make the
/// TEL's types when they are the whole comment or are followed by "; " and more; the rest
/// is the card's note. Any other comment is all note.
Comment splitComment(QByteArrayView comment)
{
    const auto &words = kindWords();
    KindList kinds = 0;
    qsizetype pos = 0;
    for (;;) {
        const QByteArrayView rest = comment.sliced(pos);
        std::size_t k = 0;
        while (k < words.size() && !rest.startsWith(words[k]))
            ++k;
        if (k == words.size() || withKind(kinds, static_cast<unsigned>(k)) == kinds)
            return {0, comment};
        kinds = withKind(kinds, static_cast<unsigned>(k));
        pos += words[k].size();
        const QByteArrayView after = comment.sliced(pos);
        if (after.isEmpty())
            return {kinds, {}};
        if (after.startsWith(", ")) {
            pos += 2;
            continue;
        }
        if (after.startsWith("; ") && after.size() > 2)
            return {kinds, after.sliced(2)};
        return {0, comment};
    }
}

/// The UTF-8 bytes of each code page byte, as a view of one to three bytes.
const std::array<QByteArrayView, 256> &utf8Table()
{
    constexpr std::size_t kSize = std::size_t(256) * 3;
    static const std::array<char, kSize> bytes = [] {
        std::array<char, kSize> t{};
        for (std::size_t b = 0; b < 256; ++b) {
            const char16_t c = text::toUnicode(static_cast<unsigned char>(b));
            char *u = t.data() + 3 * b;
            if (c < 0x80) {
                u[0] = static_cast<char>(c);
            } else if (c < 0x800) {
                u[0] = static_cast<char>(0xC0 | (c >> 6));
                u[1] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                u[0] = static_cast<char>(0xE0 | (c >> 12));
                u[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                u[2] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return t;
    }();
    static const std::array<QByteArrayView, 256> table = [] {
        std::array<QByteArrayView, 256> t{};
        for (std::size_t b = 0; b < 256; ++b) {
            const char16_t c = text::toUnicode(static_cast<unsigned char>(b));
            t[b] = QByteArrayView(bytes.data() + 3 * b, c < 0x80 ? 1 : c < 0x800 ? 2 : 3);
        }
        return t;
    }();
    return table;
}

/// Output through one large buffer, handed on whenever it fills. After the first failure
/// nothing more is handed on.
class Output
{
public:
    using Sink = std::function<int(const char *, qsizetype)>;
    explicit Output(Sink sink) : m_sink(std::move(sink)), m_buffer(new char[kSize]) {}

    void put(char c)
    {
        if (m_used == kSize)
            flush();
        m_buffer[m_used++] = c;
    }
    void put(QByteArrayView bytes)
    {
        if (bytes.size() <= 4 && kSize - m_used >= bytes.size()) {
            // A letter or an escape: a call to memcpy for it cost more than the copy.
            for (qsizetype i = 0; i < bytes.size(); ++i)
                m_buffer[m_used + i] = bytes[i];
            m_used += bytes.size();
            return;
        }
        for (qsizetype done = 0; done < bytes.size();) {
            if (m_used == kSize)
                flush();
            const qsizetype n = std::min(kSize - m_used, bytes.size() - done);
            std::memcpy(m_buffer.get() + m_used, bytes.data() + done, static_cast<size_t>(n));
            m_used += n;
            done += n;
        }
    }
    bool failed() const { return m_error != 0; }
    /// Hands on what is left; returns 0 or the first error.
    int finish()
    {
        flush();
        return m_error;
    }

private:
    static constexpr qsizetype kSize = qsizetype(1) << 20;
    void flush()
    {
        if (m_used > 0 && m_error == 0)
            m_error = m_sink(m_buffer.get(), m_used);
        m_used = 0;
    }
    Sink m_sink;
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    int m_error = 0;
};

enum class Escapes
{
    Text,   // FN, N, NOTE: backslash, comma, semicolon and line ends
    Number, // TEL: only what would break the line
};

/// The two escaped bytes for @p b, or nullptr when it goes as it is.
const char *escapeOf(unsigned char b, Escapes escapes)
{
    switch (b) {
    case '\\':
        return "\\\\";
    case '\r':
    case '\n':
        return "\\n";
    case ',':
        return escapes == Escapes::Text ? "\\," : nullptr;
    case ';':
        return escapes == Escapes::Text ? "\\;" : nullptr;
    default:
        return nullptr;
    }
}

class CardWriter
{
public:
    CardWriter(Output &out, Version version) : m_out(out), m_version(version) {}

    /// The card of records [first, last) of @p book, all of the same name and note.
    void card(const Book &book, int first, int last, QByteArrayView note)
    {
        const QByteArrayView name = book.names.itemView(first);
        m_out.put(m_version == Version::V30 ? QByteArrayView("BEGIN:VCARD\r\nVERSION:3.0\r\n")
                                            : QByteArrayView("BEGIN:VCARD\r\nVERSION:2.1\r\n"));
        property("FN", {}, name, {}, Escapes::Text);
        // The whole name as the given name, so that no reader puts its words in another order.
        property("N", ";", name, ";;;", Escapes::Text);
        for (int r = first; r < last; ++r) {
            const QByteArrayView number = book.numbers.itemView(r);
            if (number.isEmpty())
                continue;
            const KindList kinds = splitComment(book.comments.itemView(r)).kinds;
            m_head = "TEL";
            bool firstKind = true;
            for (KindList l = kinds; l != 0; l >>= 3) {
                const char *type = kKinds[(l & 7u) - 1].type;
                if (m_version == Version::V21)
                    m_head.append(';').append(type);
                else
                    m_head.append(firstKind ? ";TYPE=" : ",").append(type);
                firstKind = false;
            }
            property(m_head, {}, number, {}, Escapes::Number);
        }
        if (!note.isEmpty())
            property("NOTE", {}, note, {}, Escapes::Text);
        m_out.put("END:VCARD\r\n");
    }

private:
    /// One content line: @p head, ":", then @p before, the escaped @p value and @p after.
    void property(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                  QByteArrayView after, Escapes escapes)
    {
        if (m_version == Version::V30)
            folded(head, before, value, after, escapes);
        else
            android(head, before, value, after, escapes);
    }

    /// 3.0: UTF-8, folded before a line would pass 75 octets, never inside a character or
    /// an escape.
    void folded(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                QByteArrayView after, Escapes escapes)
    {
        m_out.put(head);
        m_out.put(':');
        m_column = head.size() + 1;
        for (char c : before)
            unit(&c, 1);
        const auto &utf8 = utf8Table();
        for (char c : value) {
            const auto b = static_cast<unsigned char>(c);
            if (const char *e = escapeOf(b, escapes))
                unit(e, 2);
            else
                unit(utf8[b].data(), utf8[b].size());
        }
        for (char c : after)
            unit(&c, 1);
        m_out.put("\r\n");
    }
    void unit(const char *bytes, qsizetype n)
    {
        if (m_column + n > 75) {
            m_out.put("\r\n ");
            m_column = 1;
        }
        m_out.put(QByteArrayView(bytes, n));
        m_column += n;
    }

    /// 2.1 as Android writes it: a value that is plain ASCII and fits the line as it is,
    /// any other as quoted-printable UTF-8 with soft line breaks at 76 characters.
    void android(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                 QByteArrayView after, Escapes escapes)
    {
        m_value.resize(0);
        m_value.append(before);
        const auto &utf8 = utf8Table();
        for (char c : value) {
            const auto b = static_cast<unsigned char>(c);
            if (const char *e = escapeOf(b, escapes))
                m_value.append(e, 2);
            else
                m_value.append(utf8[b]);
        }
        m_value.append(after);
        const bool plain =
            head.size() + 1 + m_value.size() <= 75 && !m_value.endsWith(' ') &&
            std::all_of(m_value.cbegin(), m_value.cend(), [](char c) { return c >= 0x20; });
        m_out.put(head);
        if (plain) {
            m_out.put(':');
            m_out.put(m_value);
            m_out.put("\r\n");
            return;
        }
        static constexpr QByteArrayView kQuoted = ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
        m_out.put(kQuoted);
        qsizetype column = head.size() + kQuoted.size();
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (qsizetype i = 0; i < m_value.size(); ++i) {
            const auto b = static_cast<unsigned char>(m_value[i]);
            // A space may stand as it is except where a line would begin or end with it.
            auto literal = [&] {
                return (b > 0x20 && b < 0x7F && b != '=') ||
                       (b == ' ' && column > 0 && i + 1 < m_value.size());
            };
            if (column + (literal() ? 1 : 3) > 75) {
                m_out.put("=\r\n");
                column = 0;
            }
            if (literal()) {
                m_out.put(static_cast<char>(b));
                column += 1;
            } else {
                const char hex[3] = {'=', kHex[b >> 4], kHex[b & 15]};
                m_out.put(QByteArrayView(hex, 3));
                column += 3;
            }
        }
        m_out.put("\r\n");
    }

    Output &m_out;
    Version m_version;
    qsizetype m_column = 0;
    QByteArray m_head;
    QByteArray m_value;
};

/// Writes the whole book as cards; returns the number of cards.
qsizetype writeCards(const Book &book, Version version, Output &out)
{
    CardWriter writer(out, version);
    const int n = book.count();
    qsizetype cards = 0;
    for (int i = 0; i < n && !out.failed();) {
        const QByteArrayView name = book.names.itemView(i);
        const QByteArrayView comment = book.comments.itemView(i);
        const bool hasNumber = !book.numbers.itemView(i).isEmpty();
        // A record without a number is a card of its own, which has no TEL to carry the
        // comment's kinds: the whole comment is its note, so nothing of it is lost.
        const QByteArrayView note = hasNumber ? splitComment(comment).note : comment;
        int last = i + 1;
        if (hasNumber) {
            while (last < n && !book.numbers.itemView(last).isEmpty() &&
                   book.names.itemView(last) == name &&
                   splitComment(book.comments.itemView(last)).note == note)
                ++last;
        }
        writer.card(book, i, last, note);
        ++cards;
        i = last;
    }
    return cards;
}

} // namespace

Cards read(QByteArrayView file)
{
    return Reader(file).run();
}

void append(Book &book, const Cards &cards)
{
    const qsizetype n = cards.records();
    book.appendBlock(cards.texts, n, [&cards, n](std::uint32_t base, auto put) noexcept {
        const TextRef *r = cards.refs.data();
        auto moved = [base](TextRef ref) { return TextRef{base + ref.start, ref.length}; };
        for (qsizetype i = 0; i < n; ++i, r += 3)
            put(moved(r[0]), moved(r[1]), moved(r[2]));
    });
}

int write(const Book &book, Version version, int fd, qsizetype &cards)
{
    Output out(
        [fd](const char *data, qsizetype size) { return posixfile::writeAll(fd, data, size); });
    cards = writeCards(book, version, out);
    return out.finish();
}

CommentParts commentParts(QByteArrayView comment)
{
    const Comment c = splitComment(comment);
    CommentParts parts;
    for (KindList l = c.kinds; l != 0; l >>= 3)
        parts.types << QByteArray(kKinds[(l & 7u) - 1].type);
    parts.note = c.note.toByteArray();
    return parts;
}

QByteArray toBytes(const Book &book, Version version, qsizetype *cards)
{
    QByteArray bytes;
    Output out([&bytes](const char *data, qsizetype size) {
        bytes.append(data, size);
        return 0;
    });
    const qsizetype written = writeCards(book, version, out);
    out.finish();
    if (cards)
        *cards = written;
    return bytes;
}

} // namespace vcard
