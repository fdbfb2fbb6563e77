// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QLocale;

/// Numbers read as phone numbers, the way libphonenumber reads them: "8 (916) 123-45-67",
/// "+7 916 1234567" and "89161234567" are one number, +79161234567, in the region RU.
namespace phonenumber {

/// The region (ISO 3166 code) whose numbers are written without a country code, taken from
/// @p locale's country: "RU" for ru_RU, "KZ" for kk_KZ. "RU" where the locale names no
/// country that libphonenumber knows (the C locale).
QString regionOf(const QLocale &locale);

/// What a number text is as a phone number.
struct Reading
{
    enum class Kind
    {
        /// No digit at all: it is no number and matches none.
        None,
        /// A full number: text is its E.164 form ("+79161234567"), with ";ext=" and the
        /// extension after it when it has one ("+74951234567;ext=12").
        E164,
        /// Digits without a full number's form (a local or short number, garbage): text is
        /// its digits as written ("1234567").
        Digits
    };
    Kind kind = Kind::None;
    QByteArray text;
    friend bool operator==(const Reading &, const Reading &) = default;
};

/// The number's grouping key: equal keys are equal readings, except that keys with
/// isHashedKey() may also stand for two different long readings, which their texts then
/// tell apart. 0 is a number without digits, which matches nothing.
using Key = std::uint64_t;
/// A key made from a hash of the reading's text rather than the reading itself.
constexpr bool isHashedKey(Key key)
{
    return (key >> 63) != 0;
}

/// Reads number texts (the book's own Windows-1251 bytes) in one region. Any thread may
/// use one reader at the same time.
class Reader
{
public:
    /// @p region as regionOf gives it.
    explicit Reader(const QString &region);

    const QString &region() const { return m_region; }

    /// libphonenumber's reading of @p number: a full number when the library parses it and
    /// its length is a possible length of a full number of its country.
    Reading read(QByteArrayView number) const;
    /// The fast reading of the forms Russian numbers usually take in the region RU: only
    /// digits, an optional "+" in front, spaces, "-" and brackets. Nothing where it is not
    /// sure of what the library would say (every other region, form and length).
    std::optional<Reading> readFast(QByteArrayView number) const;
    /// The grouping key of @p number: from the fast reading where it is sure, else from
    /// the library's.
    Key key(QByteArrayView number) const;
    /// The key of @p reading.
    static Key keyOf(const Reading &reading);

private:
    /// The fast reading as a key; false where it is unsure.
    bool fastKey(QByteArrayView number, Key &key) const;

    QString m_region;
    std::string m_regionCode;
    bool m_russian = false;
};

} // namespace phonenumber
