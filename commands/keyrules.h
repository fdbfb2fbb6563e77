// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChar>

/// What a key handler makes of a typed character.
struct KeyVerdict
{
    enum class Command
    {
        None,
        AddOrChange,
        Delete
    };
    /// The character the control receives instead: the typed one, 0 (swallowed) or another.
    char16_t character = 0;
    /// The command the key runs before the control sees the character.
    Command command = Command::None;

    friend bool operator==(const KeyVerdict &, const KeyVerdict &) = default;
};

/// The key rules of the main window's fields and lists and of the search dialogs: a typed
/// character in, the verdict out.
namespace keyrules {

inline constexpr char16_t kBackspace = 8;
inline constexpr char16_t kEnter = 13;
inline constexpr char16_t kEscape = 27;

/// True for the characters a number may be typed with: backspace, "+", "-" and the digits.
bool isNumberCharacter(char16_t ch);

/// Edit2KeyPress (number field): Enter runs Add or change and passes; the number
/// characters pass; every other character is swallowed.
KeyVerdict Edit2KeyPress(char16_t ch);
/// Edit3KeyPress (comment field): Enter runs Add or change; every character passes.
KeyVerdict Edit3KeyPress(char16_t ch);
/// ListBox1KeyPress and ListBox2KeyPress: "." runs Delete while Delete is enabled; every
/// character passes.
KeyVerdict ListBoxKeyPress(char16_t ch, bool deleteEnabled);
/// The number search field: the number characters pass; any other character becomes a
/// backspace. (Esc and Enter are the dialog's own keys and never reach this rule.)
KeyVerdict SearchTelKeyPress(char16_t ch);

} // namespace keyrules
