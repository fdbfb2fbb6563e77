// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sync/randomeditbook.h"

#include "book/text.h"
#include "commands/mainstate.h"
#include "forms/synccommands.h"
#include "forms/workprogress.h"
#include "sync/credentials.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace randomedit {

// Turns scripted commands into calls on the main window's state and reads the resulting rows back
// as UTF-8. toScript and fromScript carry a command list between processes as lines of six
// space-separated parts, and BookSide::run plays one command on the MainState held in Parts.
// Meanwhile a timer closes the modal boxes that commands open and keeps their texts for takeBoxes.
// Texts are encoded on the way into the book and decoded on the way out, so tests compare Row
// values without knowing the book's code page.
QString Row::show() const
{
    return name + QLatin1Char('|') + number + QLatin1Char('|') + comment;
}

namespace {

// Percent-encoding leaves no space or line break in a field, so both can separate parts: "Ann Lee"
// becomes "Ann%20Lee". An empty text becomes nothing between two spaces, which split still counts
// as a part.
QByteArray field(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

QString unfield(const QByteArray &bytes)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// Indexed by the value of Command::Op in both directions, so the order here must be the order of
// the enum.
const char *const kOps[] = {"add", "change", "delete", "sort", "undo", "save", "sync"};

Row rowOf(const Book &book, int i)
{
    return {text::decode(book.names.item(i)), text::decode(book.numbers.item(i)),
            text::decode(book.comments.item(i))};
}

} // namespace

QByteArray toScript(const QList<Command> &commands)
{
    QByteArray out;
    for (const Command &c : commands)
        out += QByteArray(kOps[int(c.op)]) + ' ' + QByteArray::number(c.row) + ' ' +
               field(c.texts.name) + ' ' + field(c.texts.number) + ' ' + field(c.texts.comment) +
               " .\n";
    return out;
}

QList<Command> fromScript(const QByteArray &script)
{
    QList<Command> out;
    for (const QByteArray &line : script.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // The final line break leaves one empty line with a single part, which is skipped here.
        // The closing dot of a line is its sixth part.
        if (parts.size() != 6)
            continue;
        Command c;
        for (int op = 0; op < int(std::size(kOps)); ++op)
            if (parts[0] == kOps[op])
                c.op = Command::Op(op);
        c.row = parts[1].toInt();
        c.texts = {unfield(parts[2]), unfield(parts[3]), unfield(parts[4])};
        out << c;
    }
    return out;
}

struct BookSide::Parts
{
    QWidget window;
    MainState state;
    // Holds pointers to window and state, so it is declared after them and destroyed before them.
    forms::SyncCommands sync{&window, state, [this] { return !state.BookFileName.isEmpty(); }};
    QTimer poll;
    QPointer<QWidget> last;
    QStringList boxes;
};

BookSide::BookSide(const QString &bookFile) : m(std::make_unique<Parts>())
{
    // Every box a command shows is answered with its default button, its text kept; the
    // sync's progress dialog is left alone.
    QObject::connect(&m->poll, &QTimer::timeout, &m->window, [this] {
        QWidget *w = QApplication::activeModalWidget();
        // last is a QPointer and turns null when its box is deleted, so a new box at the same
        // address is not mistaken for one already answered.
        if (!w || !w->isVisible() || w == m->last ||
            w->objectName() == QLatin1String(forms::kWorkProgressName))
            return;
        m->last = w;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            m->boxes << box->text();
            box->done(QMessageBox::Ok);
        } else {
            m->boxes << QStringLiteral("(window %1)").arg(w->objectName());
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
        }
    });
    // A modal box runs an event loop of its own in which this timer still fires, so a command
    // blocked on a box goes on. It is started before the load, which may show one too.
    m->poll.start(10);
    if (QFileInfo::exists(bookFile))
        m->state.load(bookFile);
    else
        m->state.saveAs(bookFile);
}

// Defined here because the unique_ptr needs the complete Parts to delete it.
BookSide::~BookSide() = default;

void BookSide::run(const Command &c)
{
    MainState &s = m->state;
    Book &book = s.book;
    const auto pick = [&] {
        book.names.setItemIndex(c.row);
        s.pick(book.names);
    };
    const auto type = [&] {
        s.setEntryText(MainState::Field::Name, text::encode(c.texts.name));
        s.setEntryText(MainState::Field::Number, text::encode(c.texts.number));
        s.setEntryText(MainState::Field::Comment, text::encode(c.texts.comment));
    };
    switch (c.op) {
    case Command::Op::Add:
        type();
        s.addOrChange();
        break;
    case Command::Op::Change:
        // Change ends in the same addOrChange call as Add; what sets it apart is the row picked
        // before the typing.
        pick();
        type();
        s.addOrChange();
        break;
    case Command::Op::Delete:
        pick();
        s.deleteRecord();
        break;
    case Command::Op::Sort:
        s.sortByName();
        break;
    case Command::Op::Undo:
        s.undo();
        break;
    case Command::Op::Save:
        s.save();
        break;
    case Command::Op::Sync:
        m->sync.synchronize();
        break;
    }
}

QList<Row> BookSide::rows() const
{
    QList<Row> out;
    for (int i = 0; i < m->state.book.count(); ++i)
        out << rowOf(m->state.book, i);
    return out;
}

QString BookSide::status() const
{
    return m->state.statusText();
}

QStringList BookSide::takeBoxes()
{
    return std::exchange(m->boxes, {});
}

bool BookSide::canUndo() const
{
    return m->state.canUndo();
}

void BookSide::keepPassword(const QString &user, const QString &url, const QString &password)
{
    // The key is built from the user and the URL text, so both must be spelled as the link spells
    // them.
    cardsync::credentials::keep(cardsync::credentials::keyFor(user, url), password, false);
}

QList<Row> rowsOfFile(const QString &path)
{
    // A state of its own, so the result shows what is on disk and not what a running BookSide
    // holds in memory.
    MainState state;
    state.load(path);
    QList<Row> out;
    for (int i = 0; i < state.book.count(); ++i)
        out << rowOf(state.book, i);
    return out;
}

} // namespace randomedit
