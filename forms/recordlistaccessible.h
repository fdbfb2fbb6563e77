// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace forms {

/// Makes every RecordListView readable by screen readers: a list whose children are its
/// rows, each with its text, its selected and focused state. A row's accessible object is
/// made only when a reader asks for that row, and only the rows asked for last are kept
/// (kAccessibleRowsKept), so a reader walking a million-row book never piles up a million
/// objects, and a book that nobody reads costs nothing. Safe to call more than once.
void installRecordListAccessibility();

/// How many row objects one list keeps for the readers at most.
inline constexpr std::size_t kAccessibleRowsKept = 128;

} // namespace forms
