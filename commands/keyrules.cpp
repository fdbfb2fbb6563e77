// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/keyrules.h"

namespace keyrules {

// Maps a typed character to the one handed on and a command, keeping no state. Both number rules
// share this test, but a refused character becomes 0 in one and a backspace in the other.
bool isNumberCharacter(char16_t ch)
{
    return ch == kBackspace || ch == u'+' || ch == u'-' || (ch >= u'0' && ch <= u'9');
}

KeyVerdict Edit2KeyPress(char16_t ch)
{
    // Tested first: Enter is no number character and would come out as 0 below.
    if (ch == kEnter)
        return {ch, KeyVerdict::Command::AddOrChange};
    return {isNumberCharacter(ch) ? ch : char16_t(0), KeyVerdict::Command::None};
}

KeyVerdict Edit3KeyPress(char16_t ch)
{
    return {ch, ch == kEnter ? KeyVerdict::Command::AddOrChange : KeyVerdict::Command::None};
}

KeyVerdict ListBoxKeyPress(char16_t ch, bool deleteEnabled)
{
    return {ch,
            ch == u'.' && deleteEnabled ? KeyVerdict::Command::Delete : KeyVerdict::Command::None};
}

KeyVerdict SearchTelKeyPress(char16_t ch)
{
    return {isNumberCharacter(ch) ? ch : kBackspace, KeyVerdict::Command::None};
}

} // namespace keyrules
