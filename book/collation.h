// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <vector>

class RecordList;

/// Russian alphabetical order of book texts, as ICU's collation for ru_RU (through
/// QCollator) orders them: letters first by their base letter (Е before Ж, Ё with Е), then
/// by accents (Е before Ё), then by case (lower before upper). Book text has only 256
/// characters, so the collator's verdicts on them are read once into a table of weights
/// per byte and level, and a million names are then compared without a call into ICU.
class NameCollation
{
public:
    /// The collation of the ru_RU locale.
    static const NameCollation &russian();

    /// Negative, zero or positive as @p a sorts before, with or after @p b.
    int compare(QByteArrayView a, QByteArrayView b) const;
    /// The first kKeyLetters characters' base letters packed into numbers, the first one
    /// first: names whose keys differ sort as their keys do.
    static constexpr int kKeyLetters = 32;
    using Key = std::array<std::uint64_t, kKeyLetters / 8>;
    Key key(QByteArrayView text) const;

private:
    NameCollation();
    // Weights per byte: the base letter, the accent within it, the case within that. A byte
    // the collator ignores (a control character) weighs 0 on every level.
    std::array<std::uint8_t, 256> m_weight[3];
};

/// The rows of @p names in Russian alphabetical order, names that compare equal in their
/// rows' order: element k is the row that comes k-th.
std::vector<std::uint32_t> nameOrder(const RecordList &names);
