// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <algorithm>

/// The number rule of cards to records: what a TEL's value (its escapes undone, as bytes or
/// code points) becomes in the book's number field.
namespace vcard {

/// The number field's own characters: digits, "+" and "-".
inline bool isFieldCharacter(char32_t c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

/// The characters a number is dialled with.
inline bool isDialling(char32_t c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',' || c == ';' ||
           c == 'p' || c == 'P' || c == 'w' || c == 'W' || c == 'x' || c == 'X';
}

/// True when [@p from, @p to) begins with @p lower, ASCII letters' case ignored.
template <typename It> bool startsWithAscii(It from, It to, const char *lower)
{
    for (; *lower; ++lower, ++from) {
        if (from == to)
            return false;
        char32_t c = static_cast<char32_t>(*from);
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        if (c != static_cast<char32_t>(*lower))
            return false;
    }
    return true;
}

/// Puts the dialling characters of [@p from, @p to) at @p out, every run of others between
/// them one "-" (never more bytes than the characters dropped); returns the bytes written.
template <typename It> qsizetype putDialling(It from, It to, char *out)
{
    char *const first = out;
    bool gap = false;
    for (; from != to; ++from) {
        const auto c = *from;
        if (!isDialling(char32_t(c))) {
            gap = true;
            continue;
        }
        if (gap && out > first)
            *out++ = '-';
        gap = false;
        *out++ = static_cast<char>(c);
    }
    return out - first;
}

/// The number a TEL value [@p from, @p to) (spaces around it already left out) gives, put at
/// @p out, which has room for as many bytes as the value has characters: the number written
/// never has more. A value made only of the number field's own characters (an empty one
/// too) is taken as it stands. Any other is a tel: URI's number and its extension after a
/// pause "," (";ext=") or a number as people write it: only the dialling characters kept.
/// Returns the bytes written, or -1 when that leaves nothing: such a TEL makes no record.
template <typename It> qsizetype numberOf(It from, It to, char *out)
{
    if (std::all_of(from, to, [](auto c) { return isFieldCharacter(char32_t(c)); })) {
        char *o = out;
        for (; from != to; ++from)
            *o++ = static_cast<char>(*from);
        return o - out;
    }
    It ext = to;
    It extEnd = to;
    if (startsWithAscii(from, to, "tel:")) {
        from += 4;
        const It semicolon = std::find(from, to, ';');
        // The URI's parameters: ";ext=" gives the extension, dialled after a pause.
        for (It p = semicolon; p != to;) {
            const It next = std::find(p + 1, to, ';');
            if (startsWithAscii(p + 1, next, "ext=")) {
                ext = p + 5;
                extEnd = next;
            }
            p = next;
        }
        to = semicolon;
    }
    qsizetype n = putDialling(from, to, out);
    if (ext != extEnd) {
        out[n] = ',';
        const qsizetype digits = putDialling(ext, extEnd, out + n + 1);
        if (digits > 0)
            n += 1 + digits;
    }
    return n > 0 ? n : -1;
}

} // namespace vcard
