// SPDX-License-Identifier: GPL-3.0-or-later
#include "book/phonenumber.h"

#include "book/text.h"

#include <QLocale>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <mutex>

namespace phonenumber {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr Key kDigitsTag = Key(1) << 62;
constexpr Key kHashTag = Key(1) << 63;
// A key's digits fill at most its 50 low bits: 10^15 < 2^50.
constexpr int kMaxKeyDigits = 15;
constexpr int kLengthShift = 50;
// The library reads no text longer than 250 characters; the fast reading leaves long texts
// to it well before that.
constexpr qsizetype kMaxFastLength = 64;

const PhoneNumberUtil &library()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // A number it cannot read is an answer here, not something to log.
        PhoneNumberUtil::GetInstance()->SetLogger(new i18n::phonenumbers::NullLogger());
    });
    return *PhoneNumberUtil::GetInstance();
}

Key digitsValue(const char *digits, int n)
{
    Key value = 0;
    for (int i = 0; i < n; ++i)
        value = value * 10 + Key(digits[i] - '0');
    return value;
}

/// A number's digits that make no full number, up to kMaxKeyDigits of them: their length
/// beside their value keeps "0123" apart from "123".
Key digitsKey(const char *digits, int n)
{
    return kDigitsTag | (Key(n) << kLengthShift) | digitsValue(digits, n);
}

Key hashedKey(Reading::Kind kind, const QByteArray &text)
{
    // FNV-1a over the kind and the text.
    Key h = 0xcbf29ce484222325ULL ^ Key(kind);
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return kHashTag | (h & ~kHashTag);
}

/// The first digit of a Russian number of ten digits after +7 or 8 that the fast reading
/// takes: 3, 4 and 8 (cities and 8-800), 9 (mobiles) and 7 (Kazakhstan's, which share +7).
bool takenFirstDigit(char c)
{
    return c == '3' || c == '4' || c == '7' || c == '8' || c == '9';
}

} // namespace

QString regionOf(const QLocale &locale)
{
    QString code = QLocale::territoryToCode(locale.territory());
    if (code.size() == 2 && library().GetCountryCodeForRegion(code.toStdString()) != 0)
        return code;
    return QStringLiteral("RU");
}

Reader::Reader(const QString &region)
    : m_region(region), m_regionCode(region.toStdString()), m_russian(region == u"RU")
{
    library();
}

Reading Reader::read(QByteArrayView number) const
{
    const PhoneNumberUtil &util = library();
    PhoneNumber parsed;
    if (util.Parse(text::decode(number).toStdString(), m_regionCode, &parsed) ==
            PhoneNumberUtil::NO_PARSING_ERROR &&
        util.IsPossibleNumberWithReason(parsed) == PhoneNumberUtil::IS_POSSIBLE) {
        std::string e164;
        util.Format(parsed, PhoneNumberUtil::E164, &e164);
        if (parsed.has_extension() && !parsed.extension().empty())
            e164 += ";ext=" + parsed.extension();
        return {Reading::Kind::E164, QByteArray::fromStdString(e164)};
    }
    QByteArray digits;
    for (const char c : number) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    if (digits.isEmpty())
        return {};
    return {Reading::Kind::Digits, digits};
}

bool Reader::fastKey(QByteArrayView number, Key &key) const
{
    if (!m_russian || number.size() > kMaxFastLength)
        return false;
    char d[12];
    int n = 0;
    bool plus = false;
    for (qsizetype i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (c >= '0' && c <= '9') {
            if (n == int(sizeof d))
                return false;
            d[n++] = c;
        } else if (c == '+' && i == 0) {
            plus = true;
        } else if (c != ' ' && c != '-' && c != '(' && c != ')') {
            return false;
        }
    }
    if (plus) {
        // +7 and ten digits.
        if (n == 11 && d[0] == '7' && takenFirstDigit(d[1])) {
            key = digitsValue(d, 11);
            return true;
        }
        return false;
    }
    // 810 dials abroad: the library reads a country code after it.
    if (n >= 3 && d[0] == '8' && d[1] == '1' && d[2] == '0')
        return false;
    if (n <= 9) {
        // Too short for a full Russian number, whatever the library makes of it.
        key = n == 0 ? 0 : digitsKey(d, n);
        return true;
    }
    if (n == 10 && takenFirstDigit(d[0])) {
        key = 7 * Key(10'000'000'000) + digitsValue(d, 10);
        return true;
    }
    if (n == 11 && (d[0] == '8' || d[0] == '7') && takenFirstDigit(d[1])) {
        key = 7 * Key(10'000'000'000) + digitsValue(d + 1, 10);
        return true;
    }
    return false;
}

std::optional<Reading> Reader::readFast(QByteArrayView number) const
{
    Key fast = 0;
    if (!fastKey(number, fast))
        return std::nullopt;
    if (fast == 0)
        return Reading{};
    if (fast & kDigitsTag) {
        const int n = int((fast >> kLengthShift) & 0xff);
        QByteArray digits(n, '0');
        Key value = fast & ((Key(1) << kLengthShift) - 1);
        for (int i = n - 1; i >= 0; --i, value /= 10)
            digits[i] = char('0' + value % 10);
        return Reading{Reading::Kind::Digits, digits};
    }
    return Reading{Reading::Kind::E164, '+' + QByteArray::number(fast)};
}

Key Reader::key(QByteArrayView number) const
{
    if (Key fast = 0; fastKey(number, fast))
        return fast;
    return keyOf(read(number));
}

Key Reader::keyOf(const Reading &reading)
{
    switch (reading.kind) {
    case Reading::Kind::None:
        return 0;
    case Reading::Kind::E164:
        // "+" and at most 15 digits, no extension.
        if (reading.text.size() <= kMaxKeyDigits + 1 && !reading.text.contains(';'))
            return digitsValue(reading.text.constData() + 1, int(reading.text.size() - 1));
        break;
    case Reading::Kind::Digits:
        if (reading.text.size() <= kMaxKeyDigits)
            return digitsKey(reading.text.constData(), int(reading.text.size()));
        break;
    }
    return hashedKey(reading.kind, reading.text);
}

} // namespace phonenumber
