// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/book.h"
#include "book/phonenumber.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <vector>

class FileWork;

/// Records that hold one number ("Сервис" ▸ "Найти повторы…"), and how a group of them
/// becomes one record.
namespace duplicates {

/// Records holding one number, as the library reads numbers; records whose number has no
/// full form group only with the very same digits.
struct Group
{
    /// The records' rows, in book order; at least two.
    std::vector<int> rows;
    /// The names share no word (letter case and Ё/Е aside): "Мама" and "Папа" on one
    /// landline. Such a group is asked about before it is merged.
    bool differentNames = false;
    friend bool operator==(const Group &, const Group &) = default;
};

/// The remembered "Не повторы" of one book: fingerprints of the groups the user has said
/// are no duplicates.
using Dismissed = QSet<QByteArray>;

/// Every group of @p book, numbers read by @p reader: first the groups whose names share a
/// word, then those whose names do not, each part in the book order of its groups' first
/// records. Groups in @p dismissed are left out. With @p work, runs as long work does: it
/// counts the records read, and throws WorkCancelled once the work is cancelled. The book
/// must not change meanwhile; it is read on several threads.
std::vector<Group> find(const Book &book, const phonenumber::Reader &reader,
                        const Dismissed &dismissed = {}, FileWork *work = nullptr);

/// True when some word is in every one of @p names: words are runs of letters and digits,
/// compared with letter case and Ё/Е aside.
bool shareWord(const std::vector<QByteArrayView> &names);

/// The one record a group becomes.
struct Merged
{
    QByteArray name;
    QByteArray number;
    QByteArray comment;
    friend bool operator==(const Merged &, const Merged &) = default;
};
/// The merge of the records @p rows of @p book: the longest name (the first of equal
/// length); the first number written in international form ("+…"), else the first
/// record's; the different non-empty comments in book order, joined by "; ".
Merged merge(const Book &book, const std::vector<int> &rows);

/// The rows of the groups left after the records @p merged (sorted) have become the record
/// in merged's first row: later rows move up past the ones that went.
void afterMerge(std::vector<Group> &groups, const std::vector<int> &merged);

/// What tells a group again at the next search: its records' texts, whatever their rows.
/// A group that gains or loses a record, or whose record changes, is another group.
QByteArray fingerprint(const Book &book, const Group &group);

/// The remembered "Не повторы" of the book file @p bookFile, kept in the user's state
/// folder ($XDG_STATE_HOME/teloria/notduplicates) under a name made from the file's real
/// path, so that every name of one file finds them. Nothing for a file that is not there
/// or has none kept; a file that cannot be read counts as none kept.
Dismissed loadDismissed(const QString &bookFile);
/// Keeps @p dismissed for @p bookFile (which exists), through the atomic replace.
/// Throws FileFailure.
void saveDismissed(const QString &bookFile, const Dismissed &dismissed);

} // namespace duplicates
