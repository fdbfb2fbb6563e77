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

/// The number field (its key handler Edit2KeyPress): Enter runs Add or change and passes; the
/// number characters pass; every other character is swallowed.
KeyVerdict numberField(char16_t ch);
/// The comment field (Edit3KeyPress): Enter runs Add or change; every character passes.
KeyVerdict commentField(char16_t ch);
/// The names and numbers lists (ListBox1KeyPress, ListBox2KeyPress): "." runs Delete while Delete
/// is enabled; every character passes.
KeyVerdict recordList(char16_t ch, bool deleteEnabled);
/// The number search field: the number characters pass; any other character becomes a
/// backspace. (Esc and Enter are the dialog's own keys and never reach this rule.)
KeyVerdict numberSearchField(char16_t ch);

} // namespace keyrules
