// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <cstdint>

namespace bookgen {

/// A fixed-seed generator of phone book records as a real book holds them: Cyrillic and
/// Latin names of 10 to 40 characters, mobile, city and short numbers, comments of up to
/// 30 characters (a fifth of them empty). The same seed always gives the same records,
/// and the first n records of a longer book are the book of n records.
class Generator
{
public:
    explicit Generator(std::uint64_t seed = 0x7e10'41a5'2024'0001ULL) : m_state(seed) {}

    /// The next record as book file bytes (Windows-1251): three lines, each ending in CR LF.
    void appendRecord(QByteArray &out);

private:
    std::uint64_t next();
    /// Uniform in [0, n).
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

    std::uint64_t m_state;
};

/// The book file of @p records records made by a generator with its fixed seed.
QByteArray makeBook(qsizetype records);

/// A name that no generated record has: it begins with a letter no generated name starts
/// with, and has the commonest length of a generated name (24 bytes), so that IndexOf
/// must look at the most texts.
QByteArray absentName();

} // namespace bookgen
