// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/values.h"

#include "book/text.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <string>

namespace vcard {
namespace {

// Gives -1 for a character that is no hex digit, which lets decodeQuotedPrintable test a pair
// before using it. Both letter cases count, so "=d0" decodes like "=D0".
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

} // namespace

void decodeQuotedPrintable(QByteArrayView in, QByteArray &out)
{
    // The result replaces what the buffer held, whereas appendCodePoints adds to its output.
    out.resize(0);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 &&
            hexValue(in[i + 2]) >= 0) {
            // "=D0" gives 13 * 16 + 0 = 208. Decoded bytes are not scanned again, so "=3D41" ends
            // as the text "=41".
            out.append(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
            i += 2;
        } else {
            out.append(in[i]);
        }
    }
}

// Compares the name without "-" and "_" and with ASCII letters lowered: "Windows-1251" becomes
// "windows1251", "X-CP1251" becomes "xcp1251". An empty name gives Other.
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

// Defined here because the header only declares QStringDecoder, and destroying the unique_ptr
// members needs the complete type.
Decoders::Decoders() = default;
Decoders::~Decoders() = default;

QStringDecoder *Decoders::find(QByteArrayView name)
{
    const QByteArray key = name.toByteArray().toLower();
    QStringDecoder *found = nullptr;
    for (auto &[n, d] : m_known) {
        if (n == key) {
            found = d.get();
            break;
        }
    }
    if (!found) {
        auto decoder = std::make_unique<QStringDecoder>(key.constData());
        // A name without a codec is kept as a null entry, so meeting it again costs a search and
        // not another construction.
        if (!decoder->isValid())
            decoder.reset();
        constexpr std::size_t kKept = 16;
        if (m_known.size() >= kKept) {
            // Replaces the previous spare, so a pointer returned from here lasts only until the
            // next name that is not in the list. Pointers to listed codecs stay good when the
            // vector grows, since it moves the unique_ptrs and not the codecs.
            m_spare = std::move(decoder);
            found = m_spare.get();
        } else {
            m_known.emplace_back(key, std::move(decoder));
            found = m_known.back().second.get();
        }
    }
    // A value that ended in the middle of a character must not affect the next one decoded.
    if (found)
        found->resetState();
    return found;
}

void appendCodePoints(QByteArrayView bytes, CharSet set, QStringDecoder *decoder,
                      std::vector<char32_t> &out)
{
    switch (set) {
    case CharSet::Utf8: {
        out.reserve(out.size() + static_cast<std::size_t>(bytes.size()));
        const char *p = bytes.data();
        const char *const end = p + bytes.size();
        while (p < end)
            out.push_back(text::nextUtf8(p, end));
        break;
    }
    case CharSet::Windows1251:
        std::transform(bytes.begin(), bytes.end(), std::back_inserter(out), [](char c) {
            return char32_t(text::toUnicode(static_cast<unsigned char>(c)));
        });
        break;
    case CharSet::Other: {
        // The decoder must not be null for this set; the other two ignore it.
        const QString s = decoder->decode(bytes);
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = s[i].unicode();
            // UTF-16 pairs become one code point: D83D DE00 gives 1F600. A surrogate without its
            // partner becomes FFFD.
            if (QChar::isHighSurrogate(c) && i + 1 < s.size() &&
                QChar::isLowSurrogate(s[i + 1].unicode())) {
                out.push_back(QChar::surrogateToUcs4(c, s[i + 1].unicode()));
                ++i;
            } else {
                out.push_back(QChar::isSurrogate(c) ? 0xFFFD : c);
            }
        }
        break;
    }
    }
}

char32_t unescaped(const std::vector<char32_t> &cps, std::size_t &i, std::size_t to)
{
    const char32_t c = cps[i];
    // A backslash that is last before the exclusive end stands for itself, as does one before a
    // character not handled below.
    if (c != '\\' || i + 1 >= to)
        return c;
    const char32_t n = cps[i + 1];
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

std::vector<std::pair<std::size_t, std::size_t>> components(const std::vector<char32_t> &cps)
{
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        // Steps over the escaped character, so "a\;b;c" splits into [0, 4) and [5, 6). The
        // backslashes stay in the ranges for unescaped to undo.
        if (cps[i] == '\\')
            ++i;
        else if (cps[i] == ';')
            parts.emplace_back(start, i), start = i + 1;
    }
    // The last component has no ";" after it; empty input therefore still gives one pair, (0, 0).
    parts.emplace_back(start, cps.size());
    for (auto &[b, e] : parts) {
        while (b < e && (cps[b] == ' ' || cps[b] == '\t'))
            ++b;
        while (e > b && (cps[e - 1] == ' ' || cps[e - 1] == '\t'))
            --e;
    }
    return parts;
}

} // namespace vcard
