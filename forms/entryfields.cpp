// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/entryfields.h"

#include "book/text.h"

#include <algorithm>

namespace forms {

QValidator::State BookTextValidator::validate(QString &input, int &pos) const
{
    // The two sides of the caret are fitted apart, so that the caret stays right after
    // what was typed or pasted, however much fitting lengthened or shortened it.
    const int caret = std::clamp(pos, 0, static_cast<int>(input.size()));
    const QString before = text::fitToCodePage(QStringView(input).left(caret));
    const QString fitted = before + text::fitToCodePage(QStringView(input).mid(caret));
    if (fitted != input) {
        input = fitted;
        pos = static_cast<int>(before.size());
    }
    return Acceptable;
}

} // namespace forms
