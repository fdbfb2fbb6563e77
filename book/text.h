// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>

/// The book's own text: single-byte Windows-1251, kept exactly as it came from the file
/// or the keyboard. This module is the only place where it meets Unicode.
namespace text {

/// The Unicode character that the code page byte @p byte stands for. Every byte has a
/// distinct character (0x98, which the code page leaves unused, stands for U+0098).
char16_t toUnicode(unsigned char byte);

/// The code page byte for @p ch, or -1 when the code page cannot hold it.
int fromUnicode(char16_t ch);

/// Decodes book text for display or for an entry field.
QString decode(QByteArrayView bytes);

/// Encodes an entry field's text. Characters the code page cannot hold never reach the
/// fields (see fitToCodePage), so this is lossless for them; any other one becomes '?'.
QByteArray encode(QStringView text);

/// True when @p ch may stand in a book text: the code page holds it, and it is not one of
/// the bytes that end a line or the file (CR, LF, 26).
bool isBookCharacter(QChar ch);

/// What an entry field keeps of @p text, typed or pasted, changed as little as the book
/// allows. The text is composed first (NFC), so a decomposed Й or Ё stays itself. Each line
/// break (CR LF, LF, CR, NEL, U+2028, U+2029) becomes one space. A letter that the
/// code page cannot hold takes its base letter when it is one with accents (é → e, ǖ → u)
/// or with a stroke (ł → l, ø → o). Anything else that isBookCharacter refuses is dropped,
/// letters of their own such as ß or æ too. Text made only of
/// book characters comes back unchanged.
QString fitToCodePage(QStringView text);

/// The code page's case folding: the lower-case form of @p byte when it is a letter.
unsigned char fold(unsigned char byte);

/// The code page's case folding as a plain table, so that a scan over a million rows folds
/// each byte with one load instead of a call.
const std::array<unsigned char, 256> &foldTable();

/// Equality ignoring letter case by the code page's rules.
bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b);

/// True when @p text begins with @p prefix, letter case ignored.
bool startsWithIgnoringCase(QByteArrayView text, QByteArrayView prefix);

// -- UTF-8, the encoding of cards

/// The code page byte for the Unicode code point @p cp, or -1 when the code page cannot hold
/// it: one table load, for text coming from UTF-8 by the megabyte.
int fromCodePoint(char32_t cp);

/// The code point of the UTF-8 character at @p p (before @p end), @p p moved past it. A byte
/// that starts no valid sequence (a stray continuation, an overlong form, a surrogate, a
/// sequence cut short) is U+FFFD and takes that one byte.
char32_t nextUtf8(const char *&p, const char *end);

/// Appends the UTF-8 bytes of the code point @p cp to @p out (U+FFFD for a surrogate or a
/// value past U+10FFFF).
void appendUtf8(QByteArray &out, char32_t cp);

/// The UTF-8 bytes of each code page byte: one to three bytes. (A table rather than a call,
/// for the writer that turns every byte of a book into UTF-8.)
const std::array<QByteArrayView, 256> &utf8Table();

/// The UTF-8 bytes of the code page byte @p byte.
inline QByteArrayView utf8Of(unsigned char byte)
{
    return utf8Table()[byte];
}

/// What becomes of a line end (CR or LF) in fromUtf8.
enum class LineEnds
{
    Spaces, ///< each one a space
    Stop,   ///< the text ends before the first
};

/// Puts the code page bytes of UTF-8 @p utf8 at @p out, which has room for utf8.size()
/// bytes (a character takes at least a byte of UTF-8 and gives one byte), and returns how
/// many it wrote. A character the code page lacks is one "?", counted in @p replaced;
/// byte 26 is a space; line ends as @p lineEnds says.
qsizetype fromUtf8(QByteArrayView utf8, char *out, LineEnds lineEnds, qsizetype &replaced);

} // namespace text
