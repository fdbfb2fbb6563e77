// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/text.h"

#include <QList>

#include <algorithm>
#include <array>
#include <utility>

namespace text {
namespace {

// Windows-1251, bytes 0x80 to 0xBF; 0x00 to 0x7F are ASCII and 0xC0 to 0xFF are
// U+0410 to U+044F (А … я).
constexpr std::array<char16_t, 64> kHighTable = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

struct Tables
{
    std::array<unsigned char, 256> fold{};
    /// The code page byte of each Unicode character below U+2200 (all that Windows-1251
    /// holds), 0 for those it lacks, NUL standing for itself.
    std::array<unsigned char, 0x2200> codePage{};
    /// Each byte's UTF-8, three bytes a byte, and how many of them it takes.
    std::array<char, std::size_t(256) * 3> utf8{};
    std::array<unsigned char, 256> utf8Size{};
    std::array<QByteArrayView, 256> utf8View{};
    /// The code page byte of each two-byte UTF-8 sequence, by its lead byte less 0xC2 and
    /// its second byte less 0x80; 0 where the code page lacks the character.
    std::array<unsigned char, std::size_t(30) * 64> twoBytes{};
    Tables()
    {
        for (int b = 1; b < 256; ++b)
            codePage[toUnicode(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
        for (std::size_t b = 0; b < 256; ++b) {
            const char16_t c = toUnicode(static_cast<unsigned char>(b));
            char *u = utf8.data() + 3 * b;
            if (c < 0x80) {
                u[0] = static_cast<char>(c);
                utf8Size[b] = 1;
            } else if (c < 0x800) {
                u[0] = static_cast<char>(0xC0 | (c >> 6));
                u[1] = static_cast<char>(0x80 | (c & 0x3F));
                utf8Size[b] = 2;
            } else {
                u[0] = static_cast<char>(0xE0 | (c >> 12));
                u[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                u[2] = static_cast<char>(0x80 | (c & 0x3F));
                utf8Size[b] = 3;
            }
            utf8View[b] = QByteArrayView(u, utf8Size[b]);
        }
        for (unsigned lead = 0; lead < 30; ++lead) {
            for (unsigned next = 0; next < 64; ++next)
                twoBytes[lead * 64 + next] = codePage[((lead + 0xC2) & 0x1Fu) << 6 | next];
        }
        // The folding table follows from the code page itself: a byte folds to the byte
        // of its character's lower-case form, where the code page holds that form.
        for (int b = 0; b < 256; ++b) {
            const char16_t lower =
                QChar(toUnicode(static_cast<unsigned char>(b))).toLower().unicode();
            const int folded = fromUnicode(lower);
            fold[b] = static_cast<unsigned char>(folded >= 0 ? folded : b);
        }
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

} // namespace

char16_t toUnicode(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return kHighTable[byte - 0x80];
}

int fromUnicode(char16_t ch)
{
    if (ch < 0x80)
        return ch;
    if (ch >= 0x0410 && ch <= 0x044F)
        return 0xC0 + (ch - 0x0410);
    for (int i = 0; i < 64; ++i) {
        if (kHighTable[i] == ch)
            return 0x80 + i;
    }
    return -1;
}

QString decode(QByteArrayView bytes)
{
    QString result(bytes.size(), Qt::Uninitialized);
    QChar *out = result.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(toUnicode(static_cast<unsigned char>(bytes[i])));
    return result;
}

QByteArray encode(QStringView text)
{
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = fromUnicode(text[i].unicode());
        out[i] = static_cast<char>(b >= 0 ? b : '?');
    }
    return result;
}

bool isBookCharacter(QChar ch)
{
    const int b = fromUnicode(ch.unicode());
    return b >= 0 && b != '\r' && b != '\n' && b != 26;
}

namespace {

// VT and FF break lines too, but a book line can hold them, so they stay as they are.
bool isLineBreak(char32_t ch)
{
    return ch == '\n' || ch == '\r' || ch == 0x85 || ch == 0x2028 || ch == 0x2029;
}

// The Latin letters with a stroke or a middle dot, which Unicode gives no canonical
// decomposition: each is its base letter with a mark all the same (ł is l with a stroke).
// Letters of their own (ß, æ, ð, þ, ı ...) have no such base and are dropped.
using Spelling = std::pair<char16_t, const char16_t *>; // the letter, its plain form
constexpr std::array<Spelling, 12> kSpellings = {{
    {u'Đ', u"D"},
    {u'đ', u"d"},
    {u'Ħ', u"H"},
    {u'ħ', u"h"},
    {u'Ł', u"L"},
    {u'ł', u"l"},
    {u'Ø', u"O"},
    {u'ø', u"o"},
    {u'Ŧ', u"T"},
    {u'ŧ', u"t"},
    {u'Ŀ', u"L·"},
    {u'ŀ', u"l·"},
}};

const char16_t *spelling(char32_t letter)
{
    const auto *found = std::find_if(kSpellings.begin(), kSpellings.end(),
                                     [letter](const Spelling &s) { return s.first == letter; });
    return found != kSpellings.end() ? found->second : nullptr;
}

// What the book can hold of a letter it cannot hold itself: its base letter without the
// combining marks, or the plain form of a letter with a stroke; nothing otherwise.
// Only letters: "≠" decomposes into "=" and a stroke, and is no "=" with an accent.
void appendPlainForm(QString &out, char32_t ch)
{
    if (!QChar::isLetter(ch))
        return;
    char32_t base = ch;
    if (QChar::decompositionTag(ch) == QChar::Canonical) {
        const QList<uint> parts =
            QString::fromUcs4(&ch, 1).normalized(QString::NormalizationForm_D).toUcs4();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (!QChar::isMark(parts[i]))
                return; // not a letter with accents (a Hangul syllable, for one)
        }
        base = parts.value(0);
    }
    if (base <= 0xFFFF && isBookCharacter(QChar(base)))
        out.append(QChar(base));
    else if (const char16_t *latin = spelling(base))
        out.append(QStringView(latin));
}

} // namespace

QString fitToCodePage(QStringView text)
{
    if (std::all_of(text.begin(), text.end(), isBookCharacter))
        return text.toString(); // book text is composed already: nothing to do
    const QString composed = text.toString().normalized(QString::NormalizationForm_C);
    QString result;
    result.reserve(composed.size());
    const qsizetype n = composed.size();
    for (qsizetype i = 0; i < n;) {
        const QChar unit = composed[i++];
        char32_t ch = unit.unicode();
        if (unit.isHighSurrogate() && i < n && composed[i].isLowSurrogate())
            ch = QChar::surrogateToUcs4(unit, composed[i++]);
        if (isLineBreak(ch)) {
            if (ch == '\r' && i < n && composed[i] == u'\n')
                ++i; // CR LF is one break
            result.append(u' ');
        } else if (ch <= 0xFFFF && isBookCharacter(unit)) {
            result.append(unit);
        } else {
            appendPlainForm(result, ch);
        }
    }
    return result;
}

unsigned char fold(unsigned char byte)
{
    return tables().fold[byte];
}

const std::array<unsigned char, 256> &foldTable()
{
    return tables().fold;
}

bool startsWithIgnoringCase(QByteArrayView text, QByteArrayView prefix)
{
    if (prefix.size() > text.size())
        return false;
    const auto &f = tables().fold;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (f[static_cast<unsigned char>(text[i])] != f[static_cast<unsigned char>(prefix[i])])
            return false;
    }
    return true;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && startsWithIgnoringCase(a, b);
}

int fromCodePoint(char32_t cp)
{
    if (cp == 0)
        return 0;
    if (cp >= 0x2200)
        return -1;
    const unsigned char b = tables().codePage[cp];
    return b != 0 ? b : -1;
}

char32_t nextUtf8(const char *&p, const char *end)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    const unsigned char b = u[0];
    if (b < 0x80) {
        ++p;
        return b;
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
        ok = (u[i] & 0xC0) == 0x80;
        cp = (cp << 6) | (u[i] & 0x3Fu);
    }
    if (ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        p += n + 1;
        return cp;
    }
    ++p;
    return 0xFFFD;
}

void appendUtf8(QByteArray &out, char32_t cp)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    auto put = [&out](char32_t b) { out.append(static_cast<char>(b)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

const std::array<QByteArrayView, 256> &utf8Table()
{
    return tables().utf8View;
}

qsizetype fromUtf8(QByteArrayView utf8, char *out, LineEnds lineEnds, qsizetype &replaced)
{
    // Everything in locals whose address is never taken: a store through a char pointer may
    // alias anything in memory, and would make the compiler reload each of them per byte.
    const Tables &t = tables();
    const unsigned char *const table = t.codePage.data();
    const unsigned char *const twoBytes = t.twoBytes.data();
    char *const first = out;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    const auto *const end = p + utf8.size();
    qsizetype lacking = 0;
    while (p < end) {
        const unsigned b = *p;
        if (b - 0x20u < 0x60u) {
            *out++ = static_cast<char>(b);
            ++p;
            continue;
        }
        // Two bytes, as every Cyrillic letter: never a line end, straight to the table.
        const unsigned lead = b - 0xC2u;
        const unsigned next = (end - p > 1 ? p[1] : 0u) ^ 0x80u;
        if (lead < 30 && next < 64) {
            const unsigned char byte = twoBytes[lead * 64 + next];
            p += 2;
            lacking += byte == 0;
            *out++ = static_cast<char>(byte != 0 ? byte : '?');
            continue;
        }
        const char *q = reinterpret_cast<const char *>(p);
        char32_t c = nextUtf8(q, reinterpret_cast<const char *>(end));
        p = reinterpret_cast<const unsigned char *>(q);
        if (c == '\r' || c == '\n') {
            if (lineEnds == LineEnds::Stop)
                break;
            c = ' ';
        } else if (c == 26) {
            c = ' ';
        }
        unsigned char byte = c < 0x2200 ? table[c] : 0;
        if (byte == 0 && c != 0) {
            byte = '?';
            ++lacking;
        }
        *out++ = static_cast<char>(byte);
    }
    replaced += lacking;
    return out - first;
}

} // namespace text
