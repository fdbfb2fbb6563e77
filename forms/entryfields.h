// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commands/keyrules.h"

#include <QString>
#include <QValidator>

class QLineEdit;

namespace forms {

/// Fits whatever enters an entry field, typed or pasted, to what a book file can hold
/// (text::fitToCodePage), and keeps the caret after the text that came in.
class BookTextValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

/// A field's key rule: a typed character in, the verdict out (keyrules).
using KeyRule = KeyVerdict (*)(char16_t);

/// What a paste puts into a field whose key rule is @p rule: the characters of @p text that
/// the rule lets through unchanged when they are typed. A character it swallows or replaces
/// is left out, and so is a line break or any other control character, which typed would
/// be a command (Enter adds the record).
QString filterPasted(const QString &text, KeyRule rule);

/// Every paste into @p edit goes through @p rule as typing does: Shift+Insert, the context
/// menu's paste and a middle click (the selection). Ctrl+V is left to the key rule, which
/// sees the control character it types.
void filterPastes(QLineEdit *edit, KeyRule rule);

} // namespace forms
