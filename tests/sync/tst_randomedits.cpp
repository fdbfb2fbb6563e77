// SPDX-License-Identifier: GPL-3.0-or-later
// Random edits on both sides of a link, with who each person is as the oracle. A Radicale of
// the test's own holds the address book; the phone's side edits its cards over HTTP
// (PhoneClient); the book's side is the main window's state and its F5 (BookSide), in this
// process or in a child that is killed at a chosen point of a save or a sync. Between syncs:
// adds, deletes and changes side by side, sorts, undos, comment edits, persons with two or
// three numbers (Apple labels among them), restarts and kills. Every card the phone makes
// carries an X-ORACLE line and an e-mail naming its person; a card the book makes gets them
// from the phone once it is there. After each sync:
//   - every card still has its own UID and its X-ORACLE and EMAIL lines, under its own
//     person's name and numbers (else: which person took it over);
//   - every edit of either side is on both sides (the book's rows and the cards' records);
//   - nothing is doubled and nothing deleted comes back;
//   - a second sync changes nothing.
// TELORIA_RANDOMEDIT_SEED and TELORIA_RANDOMEDIT_ROUNDS choose the run (150 rounds by
// default); the seed is printed with every failure. A failed round is told, and the next
// round starts on a new address book and a new book file, so that one run counts how often
// each rule fails; every 100 rounds a new address book starts anyway.

#include "book/text.h"
#include "forms/synccommands.h"
#include "sync/cardrecords.h"
#include "sync/linkstate.h"
#include "tests/sync/phoneclient.h"
#include "tests/sync/randomeditbook.h"
#include "tests/sync/testservers.h"
#include "vcard/card.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <random>

using randomedit::BookSide;
using randomedit::Command;
using randomedit::Row;
using Op = Command::Op;

namespace {

const QString kUser = QStringLiteral("anna");
/// Rounds on one address book before the next starts.
constexpr int kRoundsPerBook = 100;
// Holds letters outside ASCII, so each user of it has to agree on an encoding; killRound() hands
// it to the child as UTF-8.
const QString kPassword = QStringLiteral("пароль");

/// The oracle's rules, each counted by the rounds that broke it.
enum class Rule
{
    SyncFailed,        ///< F5 did not end in "Синхронизировано"
    UidChanged,        ///< a person's card has another UID
    UnknownLinesLost,  ///< a person's card lost its X-ORACLE or EMAIL line
    TakenOver,         ///< a person's card (or book row) carries another person's name or number
    EditLostOnServer,  ///< a card lacks an edit of either side
    EditLostInBook,    ///< the book lacks an edit of either side
    Doubled,           ///< a person on two cards, a card for no one, a row twice
    CameBack,          ///< something deleted is there again
    CardLost,          ///< a person's card is gone from the server
    SecondSyncChanged, ///< the sync after a sync sent, fetched or changed something
    KillSplitLink,     ///< after a kill the book was taken for another book
};
// Taken from the last enumerator, and it sizes m_ruleRounds and m_ruleTimes. A new rule goes
// before KillSplitLink, or this line changes with it; otherwise fail() would write past the end of
// both arrays.
constexpr int kRuleCount = int(Rule::KillSplitLink) + 1;

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// rule without a name. The "?" is for a value outside the enum.
const char *ruleName(Rule rule)
{
    switch (rule) {
    case Rule::SyncFailed:
        return "sync failed";
    case Rule::UidChanged:
        return "UID changed";
    case Rule::UnknownLinesLost:
        return "unknown lines lost";
    case Rule::TakenOver:
        return "person taken over by another";
    case Rule::EditLostOnServer:
        return "edit lost on the server";
    case Rule::EditLostInBook:
        return "edit lost in the book";
    case Rule::Doubled:
        return "doubled";
    case Rule::CameBack:
        return "deleted came back";
    case Rule::CardLost:
        return "card lost";
    case Rule::SecondSyncChanged:
        return "second sync changed something";
    case Rule::KillSplitLink:
        return "kill split the book from its link";
    }
    return "?";
}

// Equality takes in the comment. checkContent() first looks for an equal Number and then for the
// same number with another comment, and so tells a lost comment from a foreign number.
struct Number
{
    QString number;
    QString comment;
    friend bool operator==(const Number &, const Number &) = default;
};

/// One person as the oracle knows them: what both sides must show.
struct Person
{
    // Handed out from ++m_ids, so real ids start at 1 and 0 is no one's. The same number stands in
    // the card's X-ORACLE line and is the key in m_persons.
    int id = 0;
    QString name;
    // May be empty for a living person: when the book deletes the last row of a tagged person,
    // their card is expected to stay without numbers.
    QList<Number> numbers;
    // For a person the phone makes it is set before the PUT; for one the book makes it stays empty
    // until checkServer() finds a card under their name.
    QByteArray uid;      ///< known once their card is on the server
    bool tagged = false; ///< their card carries X-ORACLE and EMAIL
    bool alive = true;
    QString tag() const { return QStringLiteral("person-%1").arg(id); }
    // checkContent() reads this text back through ownerOfNumber(): it looks for "#7 " at the start
    // to know person 7. A change of the leading "#id " has to be made there too.
    QString show() const
    {
        QStringList n;
        for (const Number &x : numbers)
            n << x.number + (x.comment.isEmpty() ? QString()
                                                 : QLatin1Char('(') + x.comment + QLatin1Char(')'));
        return QStringLiteral("#%1 «%2» [%3]").arg(id).arg(name, n.join(QStringLiteral(", ")));
    }
};

/// A card as the server holds it, read by the program's own import.
struct ParsedCard
{
    synctest::PhoneCard card;
    QByteArray uid;
    // -1 when the card has no X-ORACLE line of the expected form. Digits that do not parse give 0,
    // which is no person's id either.
    int tag = -1;
    bool email = false;
    QString name;
    QList<Number> numbers;
    QString show() const
    {
        QStringList n;
        for (const Number &x : numbers)
            n << x.number + (x.comment.isEmpty() ? QString()
                                                 : QLatin1Char('(') + x.comment + QLatin1Char(')'));
        return QStringLiteral("card %1 UID %2%3 «%4» [%5]")
            .arg(card.href.section(QLatin1Char('/'), -1), QString::fromUtf8(uid),
                 tag >= 0 ? QStringLiteral(" X-ORACLE person-%1").arg(tag)
                          : QStringLiteral(" no X-ORACLE"),
                 name, n.join(QStringLiteral(", ")));
    }
};

/// The card's lines with folded lines joined, each without its line end.
QList<QByteArray> unfoldedLines(QByteArray bytes)
{
    // The order matters: line ends become a bare \n first, so one pair of replacements catches
    // folds after either kind of line end. "FN:An\r\n na" turns into "FN:An\n na" and then into
    // "FN:Anna". Empty lines are dropped, so the last element is the card's END line, before which
    // phoneEdits() inserts.
    bytes.replace("\r\n", "\n");
    bytes.replace("\n ", "");
    bytes.replace("\n\t", "");
    QList<QByteArray> out;
    for (const QByteArray &line : bytes.split('\n'))
        if (!line.isEmpty())
            out << line;
    return out;
}

// Puts the lines back with CRLF ends and does not fold them again, so a long line goes to the
// server in one piece.
QByteArray joined(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out;
}

/// The property name of a content line, its group left off, in upper case.
QByteArray propertyOf(const QByteArray &line)
{
    // Cuts at the first colon or semicolon before looking for the group's dot; a dot in the value,
    // as in an e-mail address, would otherwise be taken for the end of a group.
    // "item2.TEL;TYPE=VOICE:+79" is cut to "item2.TEL" and gives "TEL".
    qsizetype end = line.size();
    for (char c : {':', ';'})
        if (const qsizetype at = line.indexOf(c); at >= 0 && at < end)
            end = at;
    QByteArray name = line.left(end);
    if (const qsizetype dot = name.indexOf('.'); dot >= 0)
        name = name.mid(dot + 1);
    return name.toUpper();
}

// Reads a card in two ways. UID, X-ORACLE and EMAIL come from the raw lines, since the check is
// about whether the lines themselves survived; name and numbers come from the program's import, so
// they can be compared with the book's rows.
ParsedCard parse(const synctest::PhoneCard &card)
{
    ParsedCard out;
    out.card = card;
    for (const QByteArray &line : unfoldedLines(card.bytes)) {
        const QByteArray name = propertyOf(line);
        // Everything after the first colon. For "X-ORACLE:person-12" that is "person-12", and
        // mid(7) below skips the seven characters of "person-" to get 12.
        const QByteArray value = line.mid(line.indexOf(':') + 1);
        if (name == "UID")
            out.uid = value;
        else if (name == "X-ORACLE" && value.startsWith("person-"))
            out.tag = value.mid(7).toInt();
        else if (name == "EMAIL" && value.startsWith("person-"))
            out.email = true;
    }
    const cardsync::CardRecords read = cardsync::recordsOf(vcard::Card(card.bytes));
    for (const cardsync::Record &r : read.records) {
        // Each record of the card carries the name, and the last one read stays. With no record
        // the name is still empty here and is filled in from FN below, as it stands in the line,
        // without unescaping.
        out.name = text::decode(r.name);
        out.numbers << Number{text::decode(r.number), text::decode(r.comment)};
    }
    if (read.records.isEmpty()) // a card without numbers: its name as the FN says
        for (const QByteArray &line : unfoldedLines(card.bytes))
            if (propertyOf(line) == "FN")
                out.name = QString::fromUtf8(line.mid(line.indexOf(':') + 1));
    return out;
}

// An unreadable or missing file gives empty bytes, the same as an empty file. killRound() uses it
// just to see whether the bytes changed.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// 16 surnames and 10 first names make 160 plain names. No entry may contain a space: the N line is
// built by splitting the whole name at its first space.
const QStringList kSurnames{
    QStringLiteral("Иванов"),    QStringLiteral("Петрова"),  QStringLiteral("Сидоров"),
    QStringLiteral("Кузнецова"), QStringLiteral("Смирнов"),  QStringLiteral("Попова"),
    QStringLiteral("Волков"),    QStringLiteral("Лебедева"), QStringLiteral("Новиков"),
    QStringLiteral("Морозова"),  QStringLiteral("Ёлкин"),    QStringLiteral("Алексеева"),
    QStringLiteral("Яковлев"),   QStringLiteral("Орлова"),   QStringLiteral("Зайцев"),
    QStringLiteral("Белова")};
const QStringList kFirstNames{QStringLiteral("Анна"),   QStringLiteral("Борис"),
                              QStringLiteral("Вера"),   QStringLiteral("Глеб"),
                              QStringLiteral("Дарья"),  QStringLiteral("Егор"),
                              QStringLiteral("Жанна"),  QStringLiteral("Илья"),
                              QStringLiteral("Ксения"), QStringLiteral("Лев")};
/// Comments the book's side types: the words of TYPE kinds, Apple-style labels, none.
const QStringList kComments{QString(),
                            QStringLiteral("мобильный"),
                            QStringLiteral("домашний"),
                            QStringLiteral("рабочий"),
                            QStringLiteral("Дача"),
                            QStringLiteral("Офис")};

/// A TEL line as a phone writes it, for the @p k th number of a card.
QByteArray telLine(int kind, int k, const QString &number, QList<QByteArray> &extra)
{
    // Returns the TEL line and, for the labelled kinds, appends the label line to extra. Both must
    // go into the same card, since the group name is what ties them: k = 1 and kind 4 give
    // "item2.TEL:..." and "item2.X-ABLabel:...". Callers pick k so that groups on one card stay
    // apart.
    const QByteArray n = number.toUtf8();
    const QByteArray group = "item" + QByteArray::number(k + 1);
    switch (kind) {
    case 0:
        return "TEL;TYPE=CELL:" + n;
    case 1:
        return "TEL;TYPE=HOME:" + n;
    case 2:
        return "TEL;TYPE=WORK,VOICE:" + n;
    case 3:
        return "TEL:" + n;
    case 4:
        extra << group + ".X-ABLabel:_$!<Main>!$_";
        return group + ".TEL:" + n;
    case 5:
        extra << group + ".X-ABLabel:" + QStringLiteral("Дача").toUtf8();
        return group + ".TEL;TYPE=VOICE:" + n;
    default:
        extra << group + ".X-ABLabel:_$!<Mobile>!$_";
        return group + ".TEL:" + n;
    }
}
// Kinds run from 0 to 6, the last being the default branch of telLine(). A new case needs this
// count raised, or it is not drawn.
constexpr int kTelKinds = 7;

// Keeps m_persons as the model of what both sides should show. Each edit is made on the real side
// and in the model; a sync follows, and the server's cards and the book's rows are compared with
// the model. Within a round m_bookTouched and m_phoneTouched keep the two sides off each other's
// persons, so there is no conflict whose outcome the model would have to foretell. A round that
// breaks a rule ends in a new address book and an empty model.
class World
{
public:
    /// @p kinds: the kinds of edit and round to make, all when empty (see on()).
    World(synctest::Radicale &radicale, quint32 seed, const QString &folder, QStringList kinds)
        : m_radicale(radicale), m_rng(seed), m_seed(seed), m_folder(folder),
          m_phone(kUser, kPassword), m_kinds(kinds.begin(), kinds.end())
    {
    }

    /// A new address book, a new book file and its link; the first sync.
    void newEpoch()
    {
        // Ids, numbers and the name counter run on across address books; persons, retired numbers
        // and undo snapshots start empty. finishRound() at the end can call this method again when
        // the first sync breaks a rule, so the two recurse into each other until a first sync
        // passes or the limit in finishRound() is reached.
        ++m_epoch;
        m_side.reset();
        m_persons.clear();
        m_retired.clear();
        m_undo.clear();
        m_book = m_radicale.userRoot(kUser).resolved(QUrl(QStringLiteral("book-%1/").arg(m_epoch)));
        if (const QString f =
                m_phone.makeAddressBook(m_book, QStringLiteral("Книга %1").arg(m_epoch));
            !f.isEmpty())
            QFAIL(qPrintable(f));
        m_bookFile = QDir(m_folder).filePath(QStringLiteral("book-%1.tlx").arg(m_epoch));
        m_side = std::make_unique<BookSide>(m_bookFile);
        m_log.clear();
        m_cards = m_phone.cards(m_book);
        // These first adds do not ask on(), so the choice of edits does not leave the address book
        // empty: it starts with three to five persons from the phone and one to three from the
        // book.
        for (int i = 0, n = pick(3, 5); i < n; ++i)
            phoneAddsPerson();
        for (int i = 0, n = pick(1, 3); i < n; ++i)
            bookAddsPerson();
        m_side->run(Command{Op::Save, -1, {}});
        // Sets the address and the user and leaves the rest of the state at its defaults, so the
        // sync below starts without a record of an earlier one and has to bring phone cards and
        // book rows together.
        cardsync::LinkState link;
        link.url = m_book;
        link.user = kUser;
        cardsync::saveState(m_bookFile, link);
        BookSide::keepPassword(kUser, m_book.toString(), kPassword);
        // Round 0 stands for the first sync; finishRound() goes by it to count a failure under
        // first syncs and not under a kind of round.
        m_round = 0;
        syncAndCheck();
        finishRound();
    }

    void round(int number)
    {
        m_round = number;
        m_log.clear();
        // Undo reaches back at most to the start of the round. A snapshot from an earlier round
        // would lack what the syncs since then taught the oracle, such as UIDs.
        m_undo.clear();
        m_bookTouched.clear();
        m_phoneTouched.clear();
        // Out of 100 draws, 14 are for a kill, the next 14 for a restart and the rest for a plain
        // round. With kills switched off, a draw of 5 falls through to the second test and becomes
        // a restart if those are on, so restarts then get all 28.
        const int kind = pick(0, 99);
        if (kind < 14 && on("kill", "rounds"))
            m_kind = 2;
        else if (kind < 28 && on("restart", "rounds"))
            m_kind = 1;
        else
            m_kind = 0;
        ++m_kindRounds[m_kind];
        if (m_kind == 2)
            killRound();
        else if (m_kind == 1)
            restartRound();
        else
            plainRound();
        // May already have started the next address book when it returns.
        finishRound();
    }

    int edits() const { return m_edits; }
    int kills() const { return m_kills; }
    int failedRounds() const { return m_failedRounds; }
    // finishRound() counts first syncs in m_rounds as well, so they are taken off again. A run of
    // 150 rounds without failures uses two address books, ends with m_rounds at 152 and is told as
    // 150 rounds and 2 first syncs.
    QString summary() const
    {
        QStringList out;
        out << QStringLiteral(
                   "seed %1: %2 rounds and %3 first syncs, %4 edits, %5 kills; %6 broke a rule")
                   .arg(m_seed)
                   .arg(m_rounds - m_epoch)
                   .arg(m_epoch)
                   .arg(m_edits)
                   .arg(m_kills)
                   .arg(m_failedRounds);
        const char *const kinds[] = {"plain", "restart", "kill"};
        for (int k = 0; k < 3; ++k)
            out << QStringLiteral("  %1 rounds: %2 of %3 broke a rule")
                       .arg(QString::fromLatin1(kinds[k]))
                       .arg(m_kindFailed[k])
                       .arg(m_kindRounds[k]);
        out << QStringLiteral("  first syncs of a new address book: %1 of %2 broke a rule")
                   .arg(m_kindFailed[3])
                   .arg(m_epoch);
        for (int r = 0; r < kRuleCount; ++r)
            out << QStringLiteral("  %1: %2 rounds (%3 times)")
                       .arg(QString::fromLatin1(ruleName(Rule(r))))
                       .arg(m_ruleRounds[r])
                       .arg(m_ruleTimes[r]);
        return out.join(QLatin1Char('\n'));
    }
    QStringList firstFailures() const { return m_firstFailures; }

private:
    /// True when edits of @p kind (or of its @p group: "book", "phone", "rounds") are made.
    bool on(const char *kind, const char *group) const
    {
        // A single edit can be named, or a whole group. With "phone" as the choice, on("pdelete",
        // "phone") is true while on("add", "book") and on("kill", "rounds") are false, which
        // leaves plain rounds with phone edits.
        return m_kinds.isEmpty() || m_kinds.contains(QLatin1String(kind)) ||
               m_kinds.contains(QLatin1String(group));
    }
    // Both ends are included. Everything random in the run comes through here from one generator,
    // so a draw added or taken out anywhere changes all later choices of a given seed. The
    // standard leaves the distribution's algorithm open, so a seed repeats a run with the same
    // standard library.
    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(m_rng); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    // Compares with everyone in m_persons, the deleted included, because rows and cards are traced
    // to persons by name. After 21 plain tries a counter is added to the name, which ends the loop
    // even when most of the 160 combinations are taken.
    QString newName()
    {
        for (int tries = 0;; ++tries) {
            QString name = kSurnames[pick(0, int(kSurnames.size()) - 1)] + QLatin1Char(' ') +
                           kFirstNames[pick(0, int(kFirstNames.size()) - 1)];
            if (tries > 20)
                name += QLatin1Char(' ') + QString::number(++m_names);
            bool used = false;
            for (const Person &p : std::as_const(m_persons))
                used = used || p.name == name;
            if (!used)
                return name;
        }
    }
    QString newNumber()
    {
        // Unique across the run, so a number tells whose it is.
        return QStringLiteral("+7") +
               QString::number(9000000000LL + ++m_numbers * 97 + pick(0, 96));
    }
    QString newComment() { return kComments[pick(0, int(kComments.size()) - 1)]; }

    // Each note counts as an edit in the summary, so sorts, undos and restarts are counted there
    // too.
    void note(const QString &what)
    {
        m_log << what;
        ++m_edits;
    }

    // Collects and goes on, so one round can show several broken rules. The set counts a rule once
    // per round, m_ruleTimes each time it is told.
    void fail(Rule rule, const QString &what)
    {
        m_roundRules.insert(int(rule));
        ++m_ruleTimes[int(rule)];
        m_roundFailures << QStringLiteral("[%1] %2").arg(QString::fromLatin1(ruleName(rule)), what);
    }

    // ---- the phone's side --------------------------------------------------------------

    QString hrefOf(const Person &p) const
    {
        // Looks in the cards as last fetched. A card the phone has put since then is not among
        // them, so its person gives an empty address just like one whose card is gone, and callers
        // have to skip both.
        for (const synctest::PhoneCard &c : m_cards)
            if (parse(c).uid == p.uid)
                return c.href;
        return {};
    }

    /// Puts @p lines as @p person's card and takes what the import makes of it as theirs.
    bool phonePuts(Person &person, const QString &href, const QList<QByteArray> &lines,
                   const QByteArray &etag)
    {
        // The oracle takes over name, numbers and comments as the program's import reads the very
        // bytes that were sent. So how a TYPE or a label turns into a comment is not written down
        // a second time here; what the test holds the sync to is that both sides agree with that
        // reading. On any other answer than 201 or 204 the person stays as they were.
        const QByteArray bytes = joined(lines);
        const int status = m_phone.put(m_book, href, bytes, etag);
        if (status != 201 && status != 204) {
            fail(Rule::SyncFailed,
                 QStringLiteral("the phone's PUT of %1 was answered %2").arg(href).arg(status));
            return false;
        }
        const ParsedCard read = parse({href, {}, bytes});
        person.name = read.name;
        person.numbers = read.numbers;
        person.tagged = true;
        return true;
    }

    void phoneAddsPerson()
    {
        Person p;
        p.id = ++m_ids;
        // One UID in four has letters outside ASCII. The address book's number and the person's id
        // are part of both forms, so UIDs differ between persons and between address books.
        p.uid = chance(25)
                    ? QStringLiteral("тел-%1-%2").arg(m_epoch).arg(p.id).toUtf8()
                    : QStringLiteral("phone-%1-%2-%3").arg(m_seed).arg(m_epoch).arg(p.id).toUtf8();
        const QString name = newName();
        QList<QByteArray> lines{"BEGIN:VCARD", "VERSION:3.0", "UID:" + p.uid,
                                "N:" + name.section(QLatin1Char(' '), 0, 0).toUtf8() + ';' +
                                    name.section(QLatin1Char(' '), 1).toUtf8() + ";;;",
                                "FN:" + name.toUtf8()};
        QList<QByteArray> extra;
        // The chance is drawn before on() is asked, so that draw is made whether or not "multi" is
        // chosen. About 45 of 100 cards get two or three numbers.
        const int numbers = chance(45) && on("multi", "phone") ? pick(2, 3) : 1;
        for (int k = 0; k < numbers; ++k)
            lines << telLine(pick(0, kTelKinds - 1), k, newNumber(), extra);
        // The label lines follow the TEL lines, and END:VCARD has to come last: phoneEdits() later
        // inserts lines before the last one.
        lines << extra << "X-ORACLE:" + p.tag().toUtf8()
              << "EMAIL;TYPE=INTERNET:" + p.tag().toUtf8() + "@example.org"
              << "END:VCARD";
        const QString href = m_book.path() + QStringLiteral("p%1.vcf").arg(p.id);
        // The person goes into the map first because phonePuts() fills in name and numbers through
        // the reference it is given; until then both are empty.
        m_persons.insert(p.id, p);
        if (phonePuts(m_persons[p.id], href, lines, {}))
            note(QStringLiteral("phone adds %1").arg(m_persons[p.id].show()));
    }

    /// The phone's edits of persons the book leaves alone this round.
    void phoneEdits()
    {
        // Edits are built on the server's present bytes and etags, so that lines the sync wrote
        // stay in the card. Each person is edited at most once per round, hence the etags fetched
        // here are not used again after a PUT has made them out of date.
        m_cards = m_phone.cards(m_book);
        // A card the book made gets the phone's lines as soon as it is there.
        for (Person &p : m_persons) {
            // Takes the living persons whose card was found by name in an earlier check and still
            // lacks the oracle's lines. Those the book has edited this round wait for a later one,
            // since otherwise both sides would change the same person.
            if (!p.alive || p.tagged || p.uid.isEmpty() || m_bookTouched.contains(p.id))
                continue;
            const QString href = hrefOf(p);
            if (href.isEmpty())
                continue;
            QList<QByteArray> lines = unfoldedLines(m_cards[href].bytes);
            // Both inserts go right before END:VCARD, which moves down by one each time, so
            // X-ORACLE ends up above EMAIL.
            lines.insert(lines.size() - 1, "X-ORACLE:" + p.tag().toUtf8());
            lines.insert(lines.size() - 1, "EMAIL:" + p.tag().toUtf8() + "@example.org");
            m_phoneTouched.insert(p.id);
            if (phonePuts(p, href, lines, m_cards[href].etag))
                note(QStringLiteral("phone gives %1 its X-ORACLE and e-mail").arg(p.show()));
        }
        for (int e = 0, n = pick(0, 3); e < n; ++e) {
            const int what = pick(0, 99);
            static const char *const kinds[] = {"padd",  "pnumber",    "pchange", "prename",
                                                "pkind", "pdelnumber", "pdelete"};
            // These limits repeat those of the branches below and name the edit for on(); both
            // have to be changed together. A draw of 50, for example, is "prename" here and
            // reaches the rename branch below.
            const int kind = what < 15   ? 0
                             : what < 30 ? 1
                             : what < 45 ? 2
                             : what < 57 ? 3
                             : what < 72 ? 4
                             : what < 84 ? 5
                                         : 6;
            if (!on(kinds[kind], "phone"))
                continue;
            if (what < 15) {
                phoneAddsPerson();
                continue;
            }
            // Persons neither side has touched this round, and tagged ones only: an untagged card
            // could not be traced to its person if both its UID and its name were lost.
            QList<int> free;
            for (const Person &p : std::as_const(m_persons))
                if (p.alive && p.tagged && !m_bookTouched.contains(p.id) &&
                    !m_phoneTouched.contains(p.id))
                    free << p.id;
            if (free.isEmpty())
                return;
            Person &p = m_persons[free[pick(0, int(free.size()) - 1)]];
            m_phoneTouched.insert(p.id);
            const QString href = hrefOf(p);
            if (href.isEmpty())
                continue; // its card is gone: the oracle has said so
            const QByteArray etag = m_cards[href].etag;
            QList<QByteArray> lines = unfoldedLines(m_cards[href].bytes);
            QList<int> tels;
            for (int i = 0; i < lines.size(); ++i)
                if (propertyOf(lines[i]) == "TEL")
                    tels << i;
            // A copy for the note, since phonePuts() overwrites the person.
            const Person before = p;
            // A card without numbers gets one whatever was drawn, since the branches for changing
            // or deleting a number have nothing to pick from there.
            if (what < 30 || tels.isEmpty()) {
                QList<QByteArray> extra;
                const int at = int(lines.size()) - 1;
                // k from 7 to 97 gives the groups item8 to item98, clear of item1 to item3 that
                // phoneAddsPerson() uses; a label in a group already taken would apply to two
                // numbers. A label line goes in right after its TEL and still before END:VCARD.
                lines.insert(at,
                             telLine(pick(0, kTelKinds - 1), 7 + pick(0, 90), newNumber(), extra));
                for (const QByteArray &x : extra)
                    lines.insert(at + 1, x);
                if (phonePuts(p, href, lines, etag))
                    note(QStringLiteral("phone adds a number: %1 -> %2")
                             .arg(before.show(), p.show()));
            } else if (what < 45) {
                const int k = tels[pick(0, int(tels.size()) - 1)];
                const qsizetype colon = lines[k].indexOf(':');
                // The old number is remembered so that, if it turns up again after a sync, it is
                // told as something that came back and not as an unknown number.
                m_retired.insert(QString::fromUtf8(lines[k].mid(colon + 1)));
                // Everything up to the colon stays, so type, group and label go on with the new
                // number.
                lines[k] = lines[k].left(colon + 1) + newNumber().toUtf8();
                if (phonePuts(p, href, lines, etag))
                    note(QStringLiteral("phone changes a number: %1 -> %2")
                             .arg(before.show(), p.show()));
            } else if (what < 57) {
                const QString name = newName();
                // FN and N change together, as they must tell the same name; UID, numbers and the
                // oracle's lines are left as they are.
                for (QByteArray &l : lines) {
                    if (propertyOf(l) == "FN")
                        l = "FN:" + name.toUtf8();
                    else if (propertyOf(l) == "N")
                        l = "N:" + name.section(QLatin1Char(' '), 0, 0).toUtf8() + ';' +
                            name.section(QLatin1Char(' '), 1).toUtf8() + ";;;";
                }
                if (phonePuts(p, href, lines, etag))
                    note(QStringLiteral("phone renames: %1 -> %2").arg(before.show(), p.show()));
            } else if (what < 72) {
                // Another kind: the TYPE of a plain TEL, the label of a grouped one.
                const int k = tels[pick(0, int(tels.size()) - 1)];
                const QByteArray group = lines[k].left(lines[k].indexOf('.'));
                bool labelled = false;
                // A dot counts as the end of a group only before the colon. If the group has a
                // label, the label is changed; a grouped TEL without one goes on to the TYPE
                // branch. The new kind may be the one already there, in which case the card is put
                // again with the same content.
                if (lines[k].indexOf('.') >= 0 && lines[k].indexOf('.') < lines[k].indexOf(':'))
                    for (QByteArray &l : lines)
                        if (l.startsWith(group + '.') && propertyOf(l) == "X-ABLABEL") {
                            const QList<QByteArray> labels{"_$!<Main>!$_", "_$!<Mobile>!$_",
                                                           "_$!<Home>!$_", "Дача", "Офис"};
                            l = group + ".X-ABLabel:" + labels[pick(0, int(labels.size()) - 1)];
                            labelled = true;
                        }
                if (!labelled) {
                    const QList<QByteArray> types{"TEL;TYPE=CELL:", "TEL;TYPE=HOME:",
                                                  "TEL;TYPE=WORK:", "TEL;TYPE=FAX:", "TEL:"};
                    const QByteArray head = lines[k].left(lines[k].indexOf(':') + 1);
                    const qsizetype dot = head.indexOf('.');
                    // Keeps the group and the number and replaces what is between them:
                    // "item1.TEL;TYPE=VOICE:+79" with the second type becomes
                    // "item1.TEL;TYPE=HOME:+79".
                    lines[k] = (dot >= 0 ? head.left(dot + 1) : QByteArray()) +
                               types[pick(0, int(types.size()) - 1)] +
                               lines[k].mid(lines[k].indexOf(':') + 1);
                }
                if (phonePuts(p, href, lines, etag))
                    note(QStringLiteral("phone changes a kind: %1 -> %2")
                             .arg(before.show(), p.show()));
            } else if (what < 84 && tels.size() > 1) {
                const int k = tels[pick(0, int(tels.size()) - 1)];
                m_retired.insert(QString::fromUtf8(lines[k].mid(lines[k].indexOf(':') + 1)));
                const qsizetype dot = lines[k].indexOf('.');
                const QByteArray group =
                    dot >= 0 && dot < lines[k].indexOf(':') ? lines[k].left(dot + 1) : QByteArray();
                // The group's other lines go too, so that no label is left without its number. The
                // dot is part of the prefix, so removing "item1." leaves the lines of "item10."
                // alone.
                lines.removeAt(k);
                if (!group.isEmpty())
                    lines.removeIf([&](const QByteArray &l) { return l.startsWith(group); });
                if (phonePuts(p, href, lines, etag))
                    note(QStringLiteral("phone deletes a number: %1 -> %2")
                             .arg(before.show(), p.show()));
            } else {
                const int status = m_phone.remove(m_book, href, etag);
                if (status != 204 && status != 200) {
                    fail(Rule::SyncFailed,
                         QStringLiteral("the phone's DELETE was answered %1").arg(status));
                    continue;
                }
                for (const Number &x : std::as_const(p.numbers))
                    m_retired.insert(x.number);
                // The person stays in the map as not alive. checkServer() needs them there to
                // recognise a card that comes back by its X-ORACLE line or UID.
                p.alive = false;
                note(QStringLiteral("phone deletes %1").arg(p.show()));
            }
        }
    }

    // ---- the book's side ---------------------------------------------------------------

    /// Runs @p c on the book's side and keeps it for a child that replays the round.
    void book(const Command &c)
    {
        // Run at once in this process, since later edits pick from the rows it leaves, and
        // recorded in the same order. Commands name rows by index, so a replay has to start from
        // the same rows.
        m_side->run(c);
        m_script << c;
    }

    // Name and number must both fit; the comment is not compared. Gives -1 for a row that no
    // living person has as it stands, which happens in a kill round, where the phone changes names
    // and numbers before the book has synced.
    int personOfRow(const Row &row) const
    {
        for (const Person &p : m_persons)
            if (p.alive && p.name == row.name)
                for (const Number &n : p.numbers)
                    if (n.number == row.number)
                        return p.id;
        return -1;
    }

    // Leaves the UID empty, which marks the person as one whose card checkServer() may claim by
    // name. Marking them as touched keeps the phone off them this round.
    void bookAddsPerson()
    {
        Person p;
        p.id = ++m_ids;
        p.name = newName();
        p.numbers << Number{newNumber(), newComment()};
        m_persons.insert(p.id, p);
        m_bookTouched.insert(p.id);
        book({Op::Add, -1, {p.name, p.numbers[0].number, p.numbers[0].comment}});
        note(QStringLiteral("book adds %1").arg(p.show()));
    }

    /// A row of a person the phone leaves alone this round, or -1.
    int freeRow(const QList<Row> &rows, int from = 0)
    {
        // Rows that match no person are left out as well, so whoever gets an index from here can
        // look up its person without checking for -1.
        QList<int> free;
        for (int i = from; i < rows.size(); ++i) {
            const int id = personOfRow(rows[i]);
            if (id >= 0 && !m_phoneTouched.contains(id))
                free << i;
        }
        return free.isEmpty() ? -1 : free[pick(0, int(free.size()) - 1)];
    }

    // The number has to be one of the person's; Q_UNREACHABLE makes anything else undefined.
    // Callers have it from a row that personOfRow() has just matched. The reference holds until
    // the person's list of numbers changes.
    Number &numberOf(Person &p, const QString &number)
    {
        for (Number &n : p.numbers)
            if (n.number == number)
                return n;
        Q_UNREACHABLE();
    }

    // The row must belong to a person, which freeRow() or the caller's own test has made sure of.
    // Either the number or the comment changes, while the command carries the whole row.
    void changeRow(int row, const QString &what)
    {
        const QList<Row> rows = m_side->rows();
        Person &p = m_persons[personOfRow(rows[row])];
        m_bookTouched.insert(p.id);
        // Has to be copied before the reference below is taken. QList shares its data between
        // copies, and numberOf() detaches the person's list when it walks it; a copy made
        // afterwards would share the element that is then written through n and show the new value
        // as the old one.
        const Person before = p;
        Number &n = numberOf(p, rows[row].number);
        if (what == QLatin1String("number")) {
            m_retired.insert(n.number);
            n.number = newNumber();
        } else {
            QString comment = newComment();
            // The list is short, so the same comment is often drawn again; the loop goes on until
            // it differs, or the edit would change nothing.
            while (comment == n.comment)
                comment = newComment();
            n.comment = comment;
        }
        book({Op::Change, row, {p.name, n.number, n.comment}});
        note(QStringLiteral("book changes the %1 of row %2: %3 -> %4")
                 .arg(what)
                 .arg(row)
                 .arg(before.show(), p.show()));
    }

    void deleteRow(int row)
    {
        const QList<Row> rows = m_side->rows();
        Person &p = m_persons[personOfRow(rows[row])];
        m_bookTouched.insert(p.id);
        const Person before = p;
        m_retired.insert(rows[row].number);
        // An untagged person without numbers counts as deleted, so a card of theirs is an error
        // from then on. A tagged one stays alive, and the phone may later add a number to their
        // card.
        p.numbers.removeIf([&](const Number &n) { return n.number == rows[row].number; });
        // A card with lines the book does not show stays on the server without numbers.
        if (p.numbers.isEmpty() && !p.tagged)
            p.alive = false;
        book(Command{Op::Delete, row, {}});
        note(QStringLiteral("book deletes row %1: %2 -> %3").arg(row).arg(before.show(), p.show()));
    }

    void bookEdits()
    {
        for (int e = 0, n = pick(0, 4); e < n; ++e) {
            const QList<Row> rows = m_side->rows();
            const int what = pick(0, 99);
            static const char *const kinds[] = {"add",          "addnumber", "number",
                                                "comment",      "rename",    "delete",
                                                "deletechange", "sort",      "undo"};
            // The same limits as the branches below, used to name the edit for on(). A draw of 75
            // is "deletechange" here and in the chain.
            const int kind = what < 14   ? 0
                             : what < 26 ? 1
                             : what < 40 ? 2
                             : what < 52 ? 3
                             : what < 60 ? 4
                             : what < 70 ? 5
                             : what < 80 ? 6
                             : what < 88 ? 7
                                         : 8;
            if (!on(kinds[kind], "book"))
                continue;
            // The state before the edit, kept for an undo. The map is shared until one side
            // changes, so the copy is cheap. The phone makes no edits while this loop runs, so
            // going back to a snapshot cannot take back an edit of the phone.
            const QMap<int, Person> snapshot = m_persons;
            // A snapshot can stand for one undo step of the book. An edit made of several steps
            // has no snapshot for the states in between, so it empties m_undo, and no undo is
            // tried until another edit follows.
            bool undoable = true;
            if (what < 14 || rows.isEmpty()) {
                bookAddsPerson();
            } else if (what < 26) {
                // A number added under a person's name, then the sort puts it beside theirs.
                const int row = freeRow(rows);
                if (row < 0)
                    continue;
                Person &p = m_persons[personOfRow(rows[row])];
                m_bookTouched.insert(p.id);
                const Person before = p;
                p.numbers << Number{newNumber(), newComment()};
                book({Op::Add, -1, {p.name, p.numbers.last().number, p.numbers.last().comment}});
                // The added row stands apart from the person's others until the sort brings rows
                // of one name together.
                book(Command{Op::Sort, -1, {}});
                undoable = false;
                note(QStringLiteral("book adds a number and sorts: %1 -> %2")
                         .arg(before.show(), p.show()));
            } else if (what < 40) {
                if (const int row = freeRow(rows); row >= 0)
                    changeRow(row, QStringLiteral("number"));
            } else if (what < 52) {
                if (const int row = freeRow(rows); row >= 0)
                    changeRow(row, QStringLiteral("comment"));
            } else if (what < 60) {
                const int row = freeRow(rows);
                if (row < 0)
                    continue;
                Person &p = m_persons[personOfRow(rows[row])];
                m_bookTouched.insert(p.id);
                const Person before = p;
                p.name = newName();
                // The person's rows are found by the old name, as the list was read before the
                // change; changing a row does not move it, so the indexes stay right through the
                // loop.
                for (int i = 0; i < rows.size(); ++i)
                    if (rows[i].name == before.name)
                        book({Op::Change, i, {p.name, rows[i].number, rows[i].comment}});
                // Each row changed is a step of its own: with two numbers, one undo would give
                // back just half of the old name.
                undoable = p.numbers.size() == 1;
                note(QStringLiteral("book renames: %1 -> %2").arg(before.show(), p.show()));
            } else if (what < 70) {
                if (const int row = freeRow(rows); row >= 0)
                    deleteRow(row);
            } else if (what < 80) {
                // Delete a row and change the one that moves up into its place.
                const int row = freeRow(rows);
                // The row below must be a person's the phone left alone (its row may show a
                // name or number the phone changed before this round's book edits).
                if (row < 0 || row + 1 >= rows.size() || personOfRow(rows[row + 1]) < 0 ||
                    m_phoneTouched.contains(personOfRow(rows[row + 1])))
                    continue;
                // After row 4 is deleted, the former row 5 is row 4. changeRow() reads the rows
                // anew and so finds the person who moved up.
                deleteRow(row);
                // Two steps, hence two snapshots: the first undo takes back the change, the next
                // one the deletion. The continue below skips the common push, which would add a
                // third.
                m_undo << snapshot;
                const QMap<int, Person> beforeChange = m_persons;
                changeRow(row, chance(60) ? QStringLiteral("number") : QStringLiteral("comment"));
                m_undo << beforeChange;
                continue;
            } else if (what < 88) {
                book(Command{Op::Sort, -1, {}});
                note(QStringLiteral("book sorts by name"));
            } else {
                if (m_undo.isEmpty())
                    continue;
                // The model goes back to the last snapshot together with the book. m_bookTouched
                // is not taken back, so the phone still leaves these persons alone this round.
                m_persons = m_undo.takeLast();
                book(Command{Op::Undo, -1, {}});
                note(QStringLiteral("book undoes its last step"));
                continue;
            }
            if (undoable)
                m_undo << snapshot;
            else
                m_undo.clear();
        }
    }

    // ---- rounds ------------------------------------------------------------------------

    void plainRound()
    {
        m_script.clear();
        // The book goes first, and phoneEdits() then avoids the persons in m_bookTouched. Both
        // sides' edits are in place before the one sync that has to merge them.
        bookEdits();
        phoneEdits();
        syncAndCheck();
    }

    void restartRound()
    {
        m_script.clear();
        bookEdits();
        m_side->run(Command{Op::Save, -1, {}});
        // The old book side is gone before the new one opens the file. Assigning a new one
        // straight away would construct it while the old one is still alive.
        m_side.reset();
        m_side = std::make_unique<BookSide>(m_bookFile);
        note(QStringLiteral("book saved, program restarted"));
        phoneEdits();
        syncAndCheck();
    }

    /// The phone's edits, then the book's in a child that saves and syncs and is killed
    /// at a chosen rename or request; then a restart and F5.
    void killRound()
    {
        // The phone goes first here because the child syncs on its own: its edits have to be on
        // the server before the child starts. freeRow() then keeps the book off the persons in
        // m_phoneTouched.
        phoneEdits();
        // The model with the phone's edits but without the book's, for the case that the child
        // dies before its save.
        const QMap<int, Person> unsavedGone = m_persons;
        m_script.clear();
        // Run in this process just to choose edits that fit the rows and to bring the model up to
        // date; nothing is saved. The child makes the same edits from the script.
        bookEdits();
        QList<Command> script = m_script;
        script << Command{Op::Save, -1, {}} << Command{Op::Sync, -1, {}};
        m_side.reset(); // the child starts on the file as it is
        const QByteArray before = readFile(m_bookFile);
        // Half of the kills are aimed at one of the first four renames, the others at one of the
        // first 24 requests. A child that does not get as far as the chosen point ends by itself,
        // which is no failure.
        const QString point = chance(50) ? QStringLiteral("rename:%1").arg(pick(1, 4))
                                         : QStringLiteral("send:%1").arg(pick(1, 24));
        QFile scriptFile(QDir(m_folder).filePath(QStringLiteral("script")));
        QVERIFY(scriptFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        scriptFile.write(randomedit::toScript(script));
        scriptFile.close();
        QProcess child;
        child.start(QStringLiteral(RANDOMEDIT_BOOK), {m_bookFile, scriptFile.fileName(), point});
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        // The password goes through standard input as one line, so it is not among the child's
        // arguments; closing the channel tells the child that no more is coming.
        child.write(kPassword.toUtf8() + '\n');
        child.closeWriteChannel();
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(5000);
            fail(Rule::SyncFailed, QStringLiteral("the child's save and sync did not end in 60 s"));
        }
        // A process ended by a signal is reported as CrashExit. That covers the planned kill and
        // also the one after the 60 seconds above. Any other end has to come with exit code 0.
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        m_kills += killed;
        if (!killed && child.exitCode() != 0)
            fail(Rule::SyncFailed, QStringLiteral("the child ended with %1: %2")
                                       .arg(child.exitCode())
                                       .arg(QString::fromUtf8(child.readAllStandardError())));
        // The script saves before it syncs, so changed bytes mean the save was reached and the
        // book's edits are in the file. If the round had no book edits, both maps hold the same
        // persons, and it does not matter which one is kept.
        const bool saved = readFile(m_bookFile) != before;
        if (!saved)
            m_persons = unsavedGone; // killed before its save: the book's edits died with it
        note(
            QStringLiteral("child saves and syncs, %1 at %2 (%3); restart")
                .arg(
                    killed ? QStringLiteral("killed") : QStringLiteral("not killed"), point,
                    saved
                        ? QStringLiteral("the book file was saved")
                        : QStringLiteral(
                              "the book file's bytes as before: its edits, if any, died unsaved")));
        m_side = std::make_unique<BookSide>(m_bookFile);
        // Lets syncAndCheck() count the "other book" message as KillSplitLink. After a child that
        // ended by itself the same message is just logged.
        m_afterKill = killed;
        syncAndCheck();
        m_afterKill = false;
    }

    // ---- the oracle --------------------------------------------------------------------

    void syncAndCheck()
    {
        // Syncs, compares server and book with the model, then syncs again and compares with the
        // state before. A failed sync does not end the check, so the report also shows what it
        // left behind.
        m_side->run(Command{Op::Sync, -1, {}});
        const QString status = m_side->status();
        // Has to be taken here, so that the boxes read after the second sync are that sync's own.
        const QStringList boxes = m_side->takeBoxes();
        if (!status.startsWith(QStringLiteral("Синхронизировано")))
            fail(Rule::SyncFailed, QStringLiteral("status «%1», boxes: %2")
                                       .arg(status, boxes.join(QStringLiteral(" / "))));
        for (const QString &box : boxes) {
            if (m_afterKill && box.startsWith(QStringLiteral("Это не та книга")))
                fail(Rule::KillSplitLink, QStringLiteral("after the kill F5 said: %1").arg(box));
            else
                m_log << QStringLiteral("box after F5: %1").arg(box);
        }
        m_cards = m_phone.cards(m_book);
        // Also gives the book's new persons their UIDs, which phoneEdits() needs in the next round
        // to tag their cards.
        checkServer();
        checkBook(m_side->rows());

        // The sync after a sync finds nothing to do.
        const QList<Row> rows = m_side->rows();
        // Address and etag of each card: a card added, removed or written anew makes the two maps
        // differ, even if its content reads the same.
        QMap<QString, QByteArray> etags;
        for (const synctest::PhoneCard &c : std::as_const(m_cards))
            etags.insert(c.href, c.etag);
        m_side->run(Command{Op::Sync, -1, {}});
        const QString again = m_side->status();
        const QStringList againBoxes = m_side->takeBoxes();
        QStringList changed;
        // The whole text is compared with the one for three zero counts, so a failed second sync
        // is told here as well.
        if (again != forms::syncedText(0, 0, 0))
            changed << QStringLiteral("status «%1»").arg(again);
        if (!againBoxes.isEmpty())
            changed << QStringLiteral("boxes: %1").arg(againBoxes.join(QStringLiteral(" / ")));
        const QMap<QString, synctest::PhoneCard> cards = m_phone.cards(m_book);
        QMap<QString, QByteArray> etagsAfter;
        for (const synctest::PhoneCard &c : cards)
            etagsAfter.insert(c.href, c.etag);
        if (etagsAfter != etags)
            changed << QStringLiteral("the server's cards changed (%1 before, %2 after)")
                           .arg(etags.size())
                           .arg(etagsAfter.size());
        // The order of the rows counts too, as the lists are compared element by element.
        if (m_side->rows() != rows)
            changed << QStringLiteral("the book changed (%1 rows before, %2 after)")
                           .arg(rows.size())
                           .arg(m_side->rows().size());
        if (!changed.isEmpty())
            fail(Rule::SecondSyncChanged, changed.join(QStringLiteral("; ")));
    }

    // Looks among the deleted as well and marks them at the end of the text; checkContent() tests
    // for that ending, so the two have to agree. Gives an empty text for a number no one has.
    QString ownerOfNumber(const QString &number) const
    {
        for (const Person &p : m_persons)
            for (const Number &n : p.numbers)
                if (n.number == number)
                    return p.show() + (p.alive ? QString() : QStringLiteral(" (deleted)"));
        return {};
    }

    // Only the living are looked at. With -1 for besides no one is left out, as ids start at 1.
    // The pointer goes into m_persons and holds while the map is not changed.
    const Person *personNamed(const QString &name, int besides) const
    {
        for (const Person &p : m_persons)
            if (p.alive && p.name == name && p.id != besides)
                return &p;
        return nullptr;
    }

    // Gives each card an owner first, then checks it, then looks for living persons without a
    // card, and last tells the cards that are left over.
    void checkServer()
    {
        QMap<int, QString> seen; // person -> the card that is theirs
        QList<ParsedCard> unowned;
        for (const synctest::PhoneCard &raw : std::as_const(m_cards)) {
            const ParsedCard c = parse(raw);
            int owner = -1;
            // The X-ORACLE line comes first, then the UID, then, for a living person without a UID
            // yet, the name. In this order a card that kept its X-ORACLE line but got a new UID
            // still finds its person and is told as a changed UID, not as a lost card and a
            // strange one.
            if (c.tag >= 0 && m_persons.contains(c.tag)) {
                owner = c.tag;
            } else {
                for (const Person &p : std::as_const(m_persons))
                    if (!p.uid.isEmpty() && p.uid == c.uid)
                        owner = p.id;
                if (owner < 0)
                    for (Person &p : m_persons)
                        if (p.alive && p.uid.isEmpty() && p.name == c.name) {
                            p.uid = c.uid; // the book's person has their card
                            owner = p.id;
                            break;
                        }
            }
            if (owner < 0) {
                unowned << c;
                continue;
            }
            const Person &p = m_persons[owner];
            if (!p.alive) {
                // A card of someone deleted that now bears a living person's name was reused for
                // that person; under any other name it is the deleted card itself that is back.
                if (const Person *q = personNamed(c.name, p.id))
                    fail(Rule::TakenOver,
                         QStringLiteral("deleted %1's card (UID %2) was taken over by %3: %4")
                             .arg(p.show(), QString::fromUtf8(c.uid), q->show(), c.show()));
                else
                    fail(Rule::CameBack, QStringLiteral("deleted %1 is on the server again: %2")
                                             .arg(p.show(), c.show()));
                continue;
            }
            if (seen.contains(owner)) {
                fail(Rule::Doubled, QStringLiteral("%1 has two cards: %2 and %3")
                                        .arg(p.show(), seen[owner], c.show()));
                continue;
            }
            // From here on a further card with the same owner is told as doubled, and its content
            // is not checked.
            seen.insert(owner, c.show());
            if (!p.uid.isEmpty() && c.uid != p.uid)
                fail(Rule::UidChanged, QStringLiteral("%1's card has UID %2, it was %3: %4")
                                           .arg(p.show(), QString::fromUtf8(c.uid),
                                                QString::fromUtf8(p.uid), c.show()));
            if (p.tagged && (c.tag != owner || !c.email))
                fail(Rule::UnknownLinesLost,
                     QStringLiteral("%1's card lost its %2: %3")
                         .arg(p.show(),
                              c.tag != owner ? QStringLiteral("X-ORACLE line")
                                             : QStringLiteral("EMAIL line"),
                              c.show()));
            checkContent(p, c);
        }
        // Living persons with no card of their own. A leftover card with their name is taken as
        // its replacement.
        for (const Person &p : std::as_const(m_persons)) {
            if (!p.alive || seen.contains(p.id))
                continue;
            // Their card gone and a new one under their name: the person lost their UID.
            const auto it = std::find_if(unowned.begin(), unowned.end(),
                                         [&](const ParsedCard &c) { return c.name == p.name; });
            if (it == unowned.end()) {
                fail(Rule::CardLost, QStringLiteral("%1 has no card on the server (UID %2)")
                                         .arg(p.show(), QString::fromUtf8(p.uid)));
                continue;
            }
            fail(Rule::UidChanged,
                 QStringLiteral("%1's card (UID %2) was deleted and a new one made: %3")
                     .arg(p.show(), QString::fromUtf8(p.uid), it->show()));
            if (p.tagged)
                fail(Rule::UnknownLinesLost,
                     QStringLiteral("%1's X-ORACLE and e-mail went with their old card")
                         .arg(p.show()));
            // The new card's content is checked like any other and the card is then taken off the
            // list, or the loop below would tell it a second time as doubled.
            checkContent(p, *it);
            unowned.erase(it);
        }
        for (const ParsedCard &c : std::as_const(unowned)) {
            if (const Person *q = personNamed(c.name, -1))
                fail(Rule::Doubled,
                     QStringLiteral("%1 is split: %2 is no one's (%1's own card has UID %3)")
                         .arg(q->show(), c.show(), QString::fromUtf8(q->uid)));
            else
                fail(Rule::Doubled,
                     QStringLiteral("%1 belongs to no person (its numbers are those of: %2)")
                         .arg(c.show(), ownerOfNumber(c.numbers.value(0).number)));
        }
    }

    // Compares one card with one person: the name, then each number on the card, then each number
    // of the person.
    void checkContent(const Person &p, const ParsedCard &c)
    {
        // If neither side has numbers, the name is not compared, since the book has no row for
        // such a person.
        if (!c.numbers.isEmpty() || !p.numbers.isEmpty()) {
            if (c.name != p.name) {
                if (const Person *q = personNamed(c.name, p.id))
                    fail(Rule::TakenOver,
                         QStringLiteral("%1's card (UID %2) was taken over by %3: %4")
                             .arg(p.show(), QString::fromUtf8(c.uid), q->show(), c.show()));
                else
                    fail(Rule::EditLostOnServer,
                         QStringLiteral("%1's card has another name: %2").arg(p.show(), c.show()));
                // With another name on the card the numbers are likely to differ too; returning
                // here keeps one takeover from being told once more for each number.
                return;
            }
        }
        for (const Number &n : c.numbers) {
            if (std::any_of(p.numbers.begin(), p.numbers.end(),
                            [&](const Number &x) { return x == n; }))
                continue;
            const bool own = std::any_of(p.numbers.begin(), p.numbers.end(),
                                         [&](const Number &x) { return x.number == n.number; });
            // The tests below go from the most telling to the least: the person's own number with
            // another comment, a living person's number, one deleted or replaced before, and last
            // a number no one knows. A number of a deleted person is passed on to the retired
            // test, hence the look at the ending. The space in "#1 " keeps person 1 apart from
            // "#12".
            const QString whose = ownerOfNumber(n.number);
            if (own)
                fail(Rule::EditLostOnServer,
                     QStringLiteral("%1's card has a number of theirs with another comment: %2")
                         .arg(p.show(), c.show()));
            else if (!whose.isEmpty() && !whose.startsWith(QStringLiteral("#%1 ").arg(p.id)) &&
                     !whose.endsWith(QStringLiteral("(deleted)")))
                fail(Rule::TakenOver,
                     QStringLiteral(
                         "%1's card (UID %2) was taken over by %3: it carries their number %4: %5")
                         .arg(p.show(), QString::fromUtf8(c.uid), whose, n.number, c.show()));
            else if (m_retired.contains(n.number))
                fail(Rule::CameBack,
                     QStringLiteral("%1's card has a number deleted or replaced before (%2): %3")
                         .arg(p.show(), n.number, c.show()));
            else
                fail(Rule::EditLostOnServer,
                     QStringLiteral("%1's card has a number no one has (%2): %3")
                         .arg(p.show(), n.number, c.show()));
        }
        // Compares the numbers alone, because a differing comment was already told in the loop
        // above.
        for (const Number &n : p.numbers)
            if (!std::any_of(c.numbers.begin(), c.numbers.end(),
                             [&](const Number &x) { return x.number == n.number; }))
                fail(Rule::EditLostOnServer,
                     QStringLiteral("%1's number %2 is not on their card: %3")
                         .arg(p.show(), n.number, c.show()));
        // A number that is on the card twice passes both loops, as each entry finds its match; the
        // count gives it away, with 2 entries against 1.
        if (c.numbers.size() > p.numbers.size())
            fail(Rule::Doubled,
                 QStringLiteral("%1's card has a number twice: %2").arg(p.show(), c.show()));
    }

    void checkBook(const QList<Row> &rows)
    {
        // Rows are counted by their text, so the same row twice shows as 2 and the order of the
        // rows does not matter. The number and the name are later cut out of that text at the "|"
        // signs, so this relies on Row::show() putting the name first and the number second.
        std::map<QString, int> expected;
        std::map<QString, const Person *> ofRow;
        for (const Person &p : std::as_const(m_persons))
            if (p.alive)
                for (const Number &n : p.numbers) {
                    const Row r{p.name, n.number, n.comment};
                    ++expected[r.show()];
                    ofRow[r.show()] = &p;
                }
        std::map<QString, int> actual;
        for (const Row &r : rows)
            ++actual[r.show()];
        for (const auto &[row, count] : expected) {
            // Looking up a missing row in actual adds it with a count of 0. That does no harm in
            // the second loop, where 0 is not more than what is wanted.
            if (actual[row] >= count)
                continue;
            const Person &p = *ofRow[row];
            const QString number = row.section(QLatin1Char('|'), 1, 1);
            QString found;
            // The expected row is missing as a whole; its number, unique in the run, shows whether
            // it is gone or stands there with another name or comment.
            for (const Row &r : rows)
                if (r.number == number)
                    found = r.show();
            if (found.isEmpty())
                fail(Rule::EditLostInBook,
                     QStringLiteral("%1's row %2 is not in the book").arg(p.show(), row));
            else if (const Person *q = personNamed(found.section(QLatin1Char('|'), 0, 0), p.id))
                fail(Rule::TakenOver,
                     QStringLiteral("%1's number is under %2's name in the book: %3")
                         .arg(p.show(), q->show(), found));
            else
                fail(
                    Rule::EditLostInBook,
                    QStringLiteral("%1's row is %2 in the book, not %3").arg(p.show(), found, row));
        }
        // The other direction: rows the book has more often than it should. With 2 found and 1
        // wanted the row is doubled; with 0 wanted the number decides between come back and
        // unknown.
        for (const auto &[row, count] : actual) {
            const auto it = expected.find(row);
            const int want = it == expected.end() ? 0 : it->second;
            if (count <= want)
                continue;
            const QString number = row.section(QLatin1Char('|'), 1, 1);
            if (want > 0)
                fail(Rule::Doubled,
                     QStringLiteral("row %1 is %2 times in the book").arg(row).arg(count));
            else if (m_retired.contains(number))
                fail(Rule::CameBack,
                     QStringLiteral("row %1, deleted or replaced before, is in the book again")
                         .arg(row));
            else if (ownerOfNumber(number).isEmpty())
                fail(Rule::EditLostInBook,
                     QStringLiteral("the book has row %1, which no person has").arg(row));
            // else: a row of a person with another text, told above from that person's side
        }
    }

    // Closes a round or a first sync. A pass leaves all as it is and the next round goes on with
    // the same address book; a failure is counted, told and followed by a new address book.
    void finishRound()
    {
        ++m_rounds;
        if (m_roundFailures.isEmpty())
            return;
        ++m_failedRounds;
        ++m_kindFailed[m_round == 0 ? 3 : m_kind];
        for (int r : std::as_const(m_roundRules))
            ++m_ruleRounds[r];
        // The failures and the log go in with one arg() call, so a percent sign with a digit in a
        // message from the child or the server is not taken for a place to fill.
        const QString text = QStringLiteral("seed %1, round %2 (address book %3) broke %4 "
                                            "rule(s):\n  %5\n round's edits:\n    %6")
                                 .arg(m_seed)
                                 .arg(m_round)
                                 .arg(m_epoch)
                                 .arg(m_roundRules.size())
                                 .arg(m_roundFailures.join(QStringLiteral("\n  ")),
                                      m_log.join(QStringLiteral("\n    ")));
        if (m_failedRounds <= m_shown)
            qInfo().noquote() << text;
        if (m_firstFailures.size() < 5)
            m_firstFailures << text;
        // Cleared before newEpoch(), which runs a sync and comes back into this method; what was
        // left here would be counted again for the new address book.
        m_roundFailures.clear();
        m_roundRules.clear();
        // Counts failed first syncs, and a failed ordinary round sets it back to 0. Without the
        // limit a server or build in which no first sync passes would keep finishRound() and
        // newEpoch() calling each other without end.
        m_firstSyncsFailed = m_round == 0 ? m_firstSyncsFailed + 1 : 0;
        if (m_firstSyncsFailed > 3)
            QFAIL("the first sync of a new address book failed four times in a row");
        // What was seen can no longer be compared with the oracle: a new address book.
        newEpoch();
    }

    // Held by reference, so the server has to outlive this object.
    synctest::Radicale &m_radicale;
    std::mt19937 m_rng;
    quint32 m_seed;
    QString m_folder;
    synctest::PhoneClient m_phone;
    std::unique_ptr<BookSide> m_side;
    QUrl m_book;
    QString m_bookFile;
    // Part of the address book's and the book file's name, and at the same time the number of
    // first syncs for the summary.
    int m_epoch = 0;
    int m_round = 0;
    int m_ids = 0;
    int m_names = 0;
    qint64 m_numbers = 0;
    QMap<int, Person> m_persons;
    // Numbers deleted or replaced in this address book. An undo does not take them out again, so a
    // number may be in here and in use; the checks therefore look for a rightful owner first and
    // ask this set last.
    QSet<QString> m_retired;
    QList<QMap<int, Person>> m_undo;
    // Ids the book has edited this round, and below it those the phone has; both are emptied at
    // the start of a round.
    QSet<int> m_bookTouched;
    QSet<int> m_phoneTouched;
    QList<Command> m_script;
    // The server's cards by address, as last fetched; the phone's own PUTs do not change it.
    QMap<QString, synctest::PhoneCard> m_cards;
    bool m_afterKill = false;
    QStringList m_log;
    QStringList m_roundFailures;
    QSet<int> m_roundRules;
    int m_ruleRounds[kRuleCount] = {};
    int m_ruleTimes[kRuleCount] = {};
    int m_rounds = 0;
    int m_firstSyncsFailed = 0;
    int m_kind = 0; ///< this round's: plain, restart, kill
    int m_kindRounds[3] = {};
    int m_kindFailed[4] = {}; ///< the last for the first syncs
    // How many failed rounds are printed as they happen. A value that is not a number reads as 0
    // and prints none; the counts and the first five failures for the final message are kept in
    // any case.
    int m_shown = qEnvironmentVariableIsSet("TELORIA_RANDOMEDIT_SHOW")
                      ? qEnvironmentVariableIntValue("TELORIA_RANDOMEDIT_SHOW")
                      : 25;
    QSet<QString> m_kinds;
    int m_edits = 0;
    int m_kills = 0;
    int m_failedRounds = 0;
    QStringList m_firstFailures;
};

} // namespace

class TestRandomEdits : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        // Set before the test makes any link, so that state kept under this directory goes to the
        // temporary folder and not to the user's own. A child started by killRound() inherits the
        // variable and looks in the same place.
        qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
    }

    void randomEditsKeepEveryPersonWhole()
    {
        bool ok = false;
        quint32 seed = qEnvironmentVariable("TELORIA_RANDOMEDIT_SEED").toUInt(&ok);
        // Used when the variable is unset or not a number, so a run without settings makes the
        // same choices each time.
        if (!ok)
            seed = 20260126;
        int rounds = qEnvironmentVariableIntValue("TELORIA_RANDOMEDIT_ROUNDS", &ok);
        if (!ok)
            rounds = 150;
        synctest::Radicale radicale{{{kUser, kPassword}}};
        if (const QString f = radicale.start(); !f.isEmpty())
            QFAIL(qPrintable(f));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // TELORIA_RANDOMEDIT_EDITS: a comma-separated choice of edits and rounds, e.g.
        // "phone" or "add,number,comment,restart" (all when unset).
        const QStringList kinds = qEnvironmentVariable("TELORIA_RANDOMEDIT_EDITS")
                                      .split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Declared after the server and the folder, so it is destroyed before them, while the book
        // file and the address book it works with still exist.
        World world(radicale, seed, folder.path(), kinds);
        QElapsedTimer clock;
        clock.start();
        world.newEpoch();
        // QFAIL and QVERIFY inside World leave just the method they stand in, so the loop has to
        // ask whether the test has failed. Broken rules do not count as that; they are gathered
        // and judged after the loop.
        for (int r = 1; r <= rounds && !QTest::currentTestFailed(); ++r) {
            // A new address book now and then: a book that grows for thousands of rounds
            // makes each sync slower without finding more.
            if (r > 1 && (r - 1) % kRoundsPerBook == 0)
                world.newEpoch();
            world.round(r);
        }
        qInfo().noquote() << world.summary()
                          << QStringLiteral("\n  in %1 s").arg(clock.elapsed() / 1000.0);
        // The one verdict on the rules, given after all rounds, so that the message can show how
        // often each was broken.
        QVERIFY2(world.failedRounds() == 0,
                 qPrintable(world.summary() + QStringLiteral("\nfirst failures:\n") +
                            world.firstFailures().join(QStringLiteral("\n"))));
    }

private:
    // A member, so that the directory lasts until the test object is gone; it is removed with it.
    QTemporaryDir m_state;
};

QTEST_MAIN(TestRandomEdits)
#include "tst_randomedits.moc"
