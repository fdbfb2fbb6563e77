// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Many small texts held in one heap block: each text is an array of its own that shares the
// block, so that a sync's thousands of hrefs, ETags and record texts do not each cost a heap
// block (its header, malloc's header and the rounding up).
namespace cardsync {

/// Bytes @p at to @p at + @p n of @p block as an array that shares the block. While parts
/// are held the block is shared, so a part written to is copied out first, as any shared
/// array is; the bytes after a part should be a 0, as an array's own are.
QByteArray partOf(QByteArray &block, qsizetype at, qsizetype n);
/// The same for the characters of a string.
QString partOf(QString &block, qsizetype at, qsizetype n);

/// Texts kept one after another in blocks of 64 KB as they come, each an array that shares
/// its block: thousands of texts read one at a time (a listing's hrefs and ETags) then cost
/// no heap block each, and are never held twice over, as gathering them afterwards would.
class TextShelf
{
public:
    QByteArray keep(QByteArrayView text);
    QString keep(QStringView text);

private:
    QByteArray m_bytes;
    qsizetype m_bytesUsed = 0;
    QString m_chars;
    qsizetype m_charsUsed = 0;
};

/// Gives the memory pages that freed texts left inside the heap back to the system, where
/// the C library can (glibc); the texts a block replaced leave holes between blocks that
/// are held.
void giveBackFreedPages();

} // namespace cardsync
