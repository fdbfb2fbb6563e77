// SPDX-License-Identifier: GPL-3.0-or-later
// The number reading on any bytes at all: where the fast reading answers, it answers what
// libphonenumber does, and the key of every number is the key of the library's reading.
// The input's first byte picks the region; the rest is the number text.

#include "book/phonenumber.h"
#include "fuzz/fuzzsupport.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const phonenumber::Reader readers[] = {
        phonenumber::Reader(QStringLiteral("RU")), phonenumber::Reader(QStringLiteral("KZ")),
        phonenumber::Reader(QStringLiteral("BY")), phonenumber::Reader(QStringLiteral("UA"))};
    // Mostly Russia, whose numbers the fast reading serves.
    const phonenumber::Reader &reader = readers[data[0] < 192 ? 0 : 1 + data[0] % 3];
    const QByteArrayView number(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const phonenumber::Reading library = reader.read(number);
    if (const auto fast = reader.readFast(number))
        check(*fast == library, "the fast reading differs from the library's",
              number.toByteArray().toStdString() + " -> " + fast->text.toStdString() + " / " +
                  library.text.toStdString());
    check(reader.key(number) == phonenumber::Reader::keyOf(library),
          "the key is not the library reading's", number.toByteArray().toStdString());
    return 0;
}
