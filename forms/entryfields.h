// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QValidator>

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

} // namespace forms
