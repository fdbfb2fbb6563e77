// SPDX-License-Identifier: GPL-3.0-or-later
#include "vcard/linewriter.h"

#include "book/text.h"
#include "fileio/bufferedwriter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vcard {
namespace {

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

constexpr qsizetype kFoldAt = 75;

/// The bytes at @p i of text already in the card's bytes (UTF-8, escaped) that a fold must
/// not split: an escape, or a character with its continuation bytes.
qsizetype unitAt(QByteArrayView bytes, qsizetype i)
{
    if (bytes[i] == '\\')
        return i + 1 < bytes.size() ? 2 : 1;
    qsizetype n = 1;
    if (static_cast<unsigned char>(bytes[i]) >= 0xC0) {
        while (n < 4 && i + n < bytes.size() &&
               (static_cast<unsigned char>(bytes[i + n]) & 0xC0) == 0x80)
            ++n;
    }
    return n;
}

/// What a code page byte becomes in a 3.0 value: its escape or its UTF-8, one to three bytes.
struct Unit
{
    char bytes[4];
    unsigned char size;
};

/// The units of every byte, for each way of escaping.
const std::array<Unit, 256> &unitsOf(Escapes escapes)
{
    static const auto make = [](Escapes e) {
        std::array<Unit, 256> units{};
        for (int b = 0; b < 256; ++b) {
            Unit &u = units[static_cast<std::size_t>(b)];
            const QByteArrayView bytes =
                escapeOf(static_cast<unsigned char>(b), e)
                    ? QByteArrayView(escapeOf(static_cast<unsigned char>(b), e), 2)
                    : text::utf8Of(static_cast<unsigned char>(b));
            for (qsizetype i = 0; i < bytes.size(); ++i)
                u.bytes[i] = bytes[i];
            u.size = static_cast<unsigned char>(bytes.size());
        }
        return units;
    };
    static const std::array<Unit, 256> text = make(Escapes::Text);
    static const std::array<Unit, 256> number = make(Escapes::Number);
    return escapes == Escapes::Text ? text : number;
}

} // namespace

void LineWriter::property(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                          QByteArrayView after, Escapes escapes)
{
    if (m_version == Version::V30)
        folded(head, before, value, after, escapes);
    else
        android(head, before, value, after, escapes);
}

void LineWriter::folded(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                        QByteArrayView after, Escapes escapes)
{
    // The line goes straight into the output's buffer: at most three bytes a byte, and a
    // fold for every 72 of them at the worst, is well within twice that.
    const qsizetype worst =
        2 * (head.size() + before.size() + 3 * value.size() + after.size()) + 16;
    char *const start = m_out.room(worst);
    if (!start) {
        foldedLong(head, before, value, after, escapes);
        return;
    }
    // Locals only, so that the byte stores need not reload anything.
    char *o = start;
    std::memcpy(o, head.data(), static_cast<size_t>(head.size()));
    o += head.size();
    *o++ = ':';
    qsizetype column = head.size() + 1;
    auto fold = [&](qsizetype n) {
        if (column + n > kFoldAt) {
            o[0] = '\r';
            o[1] = '\n';
            o[2] = ' ';
            o += 3;
            column = 1;
        }
        column += n;
    };
    auto asItIs = [&](QByteArrayView bytes) {
        for (qsizetype i = 0; i < bytes.size();) {
            const qsizetype n = unitAt(bytes, i);
            fold(n);
            std::memcpy(o, bytes.data() + i, static_cast<size_t>(n));
            o += n;
            i += n;
        }
    };
    asItIs(before);
    const Unit *const units = unitsOf(escapes).data();
    for (char c : value) {
        const Unit &u = units[static_cast<unsigned char>(c)];
        fold(u.size);
        std::memcpy(o, u.bytes, 4);
        o += u.size;
    }
    asItIs(after);
    o[0] = '\r';
    o[1] = '\n';
    m_out.wrote(o + 2 - start);
}

void LineWriter::foldedLong(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                            QByteArrayView after, Escapes escapes)
{
    m_out.put(head);
    m_out.put(':');
    qsizetype column = head.size() + 1;
    auto unit = [&](QByteArrayView bytes) {
        if (column + bytes.size() > kFoldAt) {
            m_out.put("\r\n ");
            column = 1;
        }
        m_out.put(bytes);
        column += bytes.size();
    };
    auto asItIs = [&](QByteArrayView bytes) {
        for (qsizetype i = 0; i < bytes.size();) {
            const qsizetype n = unitAt(bytes, i);
            unit(bytes.sliced(i, n));
            i += n;
        }
    };
    asItIs(before);
    const auto &utf8 = text::utf8Table();
    const char *p = value.data();
    const char *const end = p + value.size();
    while (p < end) {
        // A run of ASCII that needs no escape and fits the line goes out in one piece.
        const char *run = p;
        const char *const limit = p + std::min<qsizetype>(end - p, kFoldAt - column);
        while (run < limit) {
            const auto b = static_cast<unsigned char>(*run);
            if (b >= 0x80 || b == '\\' || b == '\r' || b == '\n' ||
                (escapes == Escapes::Text && (b == ',' || b == ';')))
                break;
            ++run;
        }
        if (run > p) {
            m_out.put(QByteArrayView(p, run - p));
            column += run - p;
            p = run;
            continue;
        }
        const auto b = static_cast<unsigned char>(*p++);
        if (const char *e = escapeOf(b, escapes))
            unit(QByteArrayView(e, 2));
        else
            unit(utf8[b]);
    }
    asItIs(after);
    m_out.put("\r\n");
}

void LineWriter::android(QByteArrayView head, QByteArrayView before, QByteArrayView value,
                         QByteArrayView after, Escapes escapes)
{
    m_value.resize(0);
    m_value.append(before);
    const auto &utf8 = text::utf8Table();
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (const char *e = escapeOf(b, escapes))
            m_value.append(e, 2);
        else
            m_value.append(utf8[b]);
    }
    m_value.append(after);
    const bool plain =
        (m_breaks == Breaks::None || head.size() + 1 + m_value.size() <= kFoldAt) &&
        !m_value.endsWith(' ') &&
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
        if (m_breaks == Breaks::Soft && column + (literal() ? 1 : 3) > kFoldAt) {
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

void LineWriter::rawValue(QByteArrayView head, QByteArrayView value, bool quotedPrintable)
{
    m_out.put(head);
    m_out.put(':');
    qsizetype column = head.size() + 1;
    if (m_version == Version::V30) {
        for (qsizetype i = 0; i < value.size();) {
            // One character: a byte, with the continuation bytes of UTF-8 that follow it.
            qsizetype n = 1;
            while (i + n < value.size() &&
                   (static_cast<unsigned char>(value[i + n]) & 0xC0) == 0x80)
                ++n;
            if (column + n > kFoldAt && column > 1) {
                m_out.put("\r\n ");
                column = 1;
            }
            m_out.put(value.sliced(i, n));
            column += n;
            i += n;
        }
    } else if (quotedPrintable) {
        for (qsizetype i = 0; i < value.size();) {
            const qsizetype n = value[i] == '=' && i + 2 < value.size() ? 3 : 1;
            if (m_breaks == Breaks::Soft && column + n > kFoldAt - 1) {
                m_out.put("=\r\n");
                column = 0;
            }
            m_out.put(value.sliced(i, n));
            column += n;
            i += n;
        }
    } else {
        m_out.put(value);
    }
    m_out.put("\r\n");
}

} // namespace vcard
