// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The book's side of the random-edit test: the main window's state and its sync command
// (what F5 does, with the book's save and the link's state), driven by the commands a
// person gives, with no window shown. The test runs it in its own process, and in a child
// (randomedit_book) that can be killed at any point of a save or a sync.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace randomedit {

/// One record of the book, in UTF-8.
struct Row
{
    QString name;
    QString number;
    QString comment;
    friend bool operator==(const Row &, const Row &) = default;
    QString show() const;
};

/// A command as a person gives it in the main window.
struct Command
{
    enum class Op
    {
        Add,    ///< the three fields typed, Add
        Change, ///< row picked in the names' list, the three fields typed, Add
        Delete, ///< row picked, Delete
        Sort,   ///< Сервис ▸ Упорядочить по имени
        Undo,   ///< Ctrl+Z
        Save,   ///< Ctrl+S
        Sync,   ///< F5
    } op = Op::Sync;
    int row = -1;
    Row texts;
};

/// Commands as lines of text (for the child) and back.
QByteArray toScript(const QList<Command> &commands);
QList<Command> fromScript(const QByteArray &script);

/// The book in memory, its file and its link, as the program has them between commands.
class BookSide
{
public:
    /// A program started on @p bookFile: its records loaded when the file is there (a
    /// restart), else an empty book saved there.
    explicit BookSide(const QString &bookFile);
    ~BookSide();
    BookSide(const BookSide &) = delete;
    BookSide &operator=(const BookSide &) = delete;

    void run(const Command &command);
    QList<Row> rows() const;
    QString status() const;
    /// The texts of the boxes shown since the last call (each answered with its default).
    QStringList takeBoxes();
    bool canUndo() const;

    /// Keeps @p password as the link's for this run, so F5 asks for none.
    static void keepPassword(const QString &user, const QString &url, const QString &password);

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

/// The records of the book file @p path as a load reads them.
QList<Row> rowsOfFile(const QString &path);

} // namespace randomedit
