// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/mainstate.h"

#include "book/bookfile.h"
#include "book/collation.h"
#include "book/duplicates.h"
#include "fileio/failures.h"
#include "vcard/file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace {
// The main window's status and count texts.
const QString kStatusChanged = QStringLiteral("Запись изменена");
const QString kStatusAdded = QStringLiteral("Запись добавлена");
const QString kStatusDeleted = QStringLiteral("Запись удалена");
const QString kStatusNewBook = QStringLiteral("База обнулена");
const QString kStatusSaved = QStringLiteral("База сохранена");
const QString kStatusLoaded = QStringLiteral("База загружена");
const QString kCountPrefix = QStringLiteral("Записей в телефонной книге: ");
const QString kStatusImported = QStringLiteral("Импортировано записей: ");
const QString kStatusExported = QStringLiteral("Экспортировано карточек: ");
const QString kNoticeSkipped = QStringLiteral("Пропущено карточек без номера телефона: %1.");
const QString kNoticeReplaced =
    QStringLiteral("Символов, которых нет в кодировке Windows-1251, заменено знаком «?»: %1.");
// The failure texts that come from the program's own checks are Russian (UTF-8), as the box
// shows them; the file system's and the book file's texts stay as they are.
const char *const kNoCards = "В файле нет ни одной карточки vCard";
const QString kStatusSorted = QStringLiteral("Книга упорядочена");
const QString kStatusUndone = QStringLiteral("Отменено: ");
const QString kStatusRedone = QStringLiteral("Повторено: ");
const QString kStatusMerged = QStringLiteral("Записи объединены: ");

/// What the status line calls a command after "Отменено: " or "Повторено: ".
QString commandName(UndoStep::Kind kind)
{
    switch (kind) {
    case UndoStep::Kind::Add:
        return QStringLiteral("добавление записи");
    case UndoStep::Kind::Change:
        return QStringLiteral("изменение записи");
    case UndoStep::Kind::Delete:
        return QStringLiteral("удаление записи");
    case UndoStep::Kind::New:
        return QStringLiteral("очистка книги");
    case UndoStep::Kind::Load:
        return QStringLiteral("загрузка");
    case UndoStep::Kind::Import:
        return QStringLiteral("импорт");
    case UndoStep::Kind::Sort:
        return QStringLiteral("сортировка");
    case UndoStep::Kind::Sync:
        return QStringLiteral("синхронизация");
    case UndoStep::Kind::Merge:
        return QStringLiteral("объединение записей");
    }
    return {};
}

/// Whether @p fileName names something, even something that cannot be read: only a name
/// that is not there (or whose folder is not) counts as missing.
bool fileExists(const QString &fileName)
{
    struct stat st;
    return ::stat(QFile::encodeName(fileName).constData(), &st) == 0 || errno != ENOENT;
}

} // namespace

MainState::MainState(QObject *parent) : QObject(parent) {}

QString MainState::failedText(WorkCommand command)
{
    switch (command) {
    case WorkCommand::Load:
        return QStringLiteral("Загрузка не выполнена");
    case WorkCommand::Save:
        return QStringLiteral("Сохранение не выполнено");
    case WorkCommand::Import:
        return QStringLiteral("Импорт не выполнен");
    case WorkCommand::Export:
        return QStringLiteral("Экспорт не выполнен");
    case WorkCommand::Sort:
        return QStringLiteral("Упорядочение не выполнено");
    }
    return {};
}

template <typename Run> auto MainState::reported(WorkCommand command, Run &&run) -> decltype(run())
{
    try {
        return run();
    } catch (const WorkCancelled &) {
        throw; // stopped by the user, who knows: the line stays
    } catch (...) {
        setStatusText(failedText(command));
        throw;
    }
}

QByteArray MainState::entryText(Field field) const
{
    return m_entries[static_cast<int>(field)];
}

void MainState::setEntryText(Field field, const QByteArray &text)
{
    QByteArray &entry = m_entries[static_cast<int>(field)];
    if (entry == text)
        return;
    entry = text;
    Q_EMIT entryTextChanged(field, text);
}

void MainState::setDeleteEnabled(bool enabled)
{
    if (m_deleteEnabled == enabled)
        return;
    m_deleteEnabled = enabled;
    Q_EMIT deleteEnabledChanged(enabled);
}

void MainState::setSaveEnabled(bool enabled)
{
    if (m_saveEnabled == enabled)
        return;
    m_saveEnabled = enabled;
    Q_EMIT saveEnabledChanged(enabled);
}

void MainState::setStatusText(const QString &text)
{
    m_statusText = text;
    Q_EMIT statusTextChanged(text);
}

void MainState::clearEntries()
{
    setEntryText(Field::Name, {});
    setEntryText(Field::Number, {});
    setEntryText(Field::Comment, {});
}

void MainState::pick(const RecordList &list)
{
    book.RecordIndex = list.itemIndex();
    book.AlignLists(book.RecordIndex);
    setDeleteEnabled(true);
    setEntryText(Field::Name, book.names.item(book.RecordIndex));
    setEntryText(Field::Number, book.numbers.item(book.RecordIndex));
    setEntryText(Field::Comment, book.comments.item(book.RecordIndex));
    book.PickedName = entryText(Field::Name);
    m_picked = true;
}

void MainState::perform(std::unique_ptr<UndoStep> step)
{
    UndoStep &done = *step;
    done.redo(book);
    try {
        m_history.push(std::move(step), book.bytes());
    } catch (...) {
        done.undo(book); // a failed push leaves the step ours: the book as the history knows it
        throw;
    }
    Q_EMIT historyChanged();
}

void MainState::rememberAppend(UndoStep::Kind kind, const Book::Mark &mark, const FileState &before)
{
    try {
        std::unique_ptr<UndoStep> step = UndoStep::appended(kind, mark, before, fileState());
        m_history.push(std::move(step), book.bytes());
    } catch (...) {
        // Without memory for its step the command is taken back whole, as any failure is.
        book.truncate(mark);
        setFileState(before);
        throw;
    }
    Q_EMIT historyChanged();
}

void MainState::addOrChange()
{
    setDeleteEnabled(false);
    const QByteArray name = entryText(Field::Name);
    const QByteArray number = entryText(Field::Number);
    const QByteArray comment = entryText(Field::Comment);
    // Three empty fields change nothing: a second Enter after a change must not wipe
    // the record it has just stored.
    const bool allEmpty = name.isEmpty() && number.isEmpty() && comment.isEmpty();
    if (!allEmpty && m_picked && book.names.itemIndex() >= 0 &&
        book.names.item(book.RecordIndex) == book.PickedName) {
        const int row = book.RecordIndex;
        RecordRefs after = book.storeTexts(name, number, comment);
        // Under its name still, the record stays in its card: the name's text stays the
        // card's.
        if (book.names.itemView(row) == name)
            after.name = book.names.ref(row);
        perform(UndoStep::changed(row, book.record(row), after));
        // The change uses up the pick: the row stays selected, but the next Add with new
        // texts adds a record instead of changing this one again. Ended by a flag, not only
        // by clearing the name, since a record changed to an empty name would match an
        // empty PickedName.
        m_picked = false;
        book.PickedName.clear();
        setStatusText(kStatusChanged);
        book.RecordIndex = book.names.indexOf(name);
        Q_EMIT focusRequested(Field::Name);
        book.AlignLists(book.RecordIndex);
    } else if (!name.isEmpty() && !number.isEmpty()) {
        // Right after the rows of one card under the same name, the new number joins that
        // card: the export and the sync give it back as one more number of the person.
        const int last = book.count() - 1;
        const bool joins = last >= 0 && book.id(last).fromCard && book.names.itemView(last) == name;
        perform(UndoStep::added(book.count(), joins ? book.storeInCard(last, number, comment)
                                                    : book.storeTexts(name, number, comment)));
        // An add uses up the pick as a change does: the row it selects may be an older one
        // of the picked name, and the next Add must not change that one.
        m_picked = false;
        setStatusText(kStatusAdded);
        book.RecordIndex = book.names.indexOf(name);
        Q_EMIT focusRequested(Field::Name);
        book.AlignLists(book.RecordIndex);
    } else if (!allEmpty) {
        // Nothing was stored, so nothing typed is thrown away: the keyboard goes to what is
        // missing.
        Q_EMIT focusRequested(name.isEmpty() ? Field::Name : Field::Number);
        return;
    }
    clearEntries();
}

void MainState::deleteRecord()
{
    const bool removes = book.RecordIndex >= 0 && book.RecordIndex < book.count();
    if (removes)
        perform(UndoStep::deleted(book.RecordIndex, book.record(book.RecordIndex)));
    setDeleteEnabled(false);
    // The pick ends with its row: a record typed later under the picked name is a new one,
    // and the next Add must not change it. PickedName keeps its text.
    m_picked = false;
    // Only a row that is really gone is reported as deleted.
    if (removes)
        setStatusText(kStatusDeleted);
    clearEntries();
}

void MainState::newBook()
{
    const FileState before = fileState();
    std::unique_ptr<UndoStep> step = UndoStep::emptied(before, {BookFileName, false, {}, {}});
    clearEntries();
    perform(std::move(step));
    m_picked = false; // no row is left to change
    setSaveEnabled(false);
    m_syncedWith.clear();
    m_otherProgramsBookIn.clear();
    setDeleteEnabled(false);
    setStatusText(kStatusNewBook);
}

void MainState::sortByName()
{
    std::vector<std::uint32_t> order;
    const auto findOrder = [&](FileWork &work) {
        order = nameOrder(book.names);
        work.checkCancelled(); // cancelled meanwhile: the book stays as it was
    };
    reported(WorkCommand::Sort, [&] {
        if (m_runSort) {
            m_runSort(findOrder);
        } else {
            FileWork here;
            findOrder(here);
        }
        perform(UndoStep::sorted(std::move(order)));
    });
    m_picked = false;
    setDeleteEnabled(false);
    book.RecordIndex = -1;
    book.AlignLists(-1);
    setStatusText(kStatusSorted);
}

void MainState::mergeRecords(const std::vector<int> &rows)
{
    if (rows.size() < 2)
        throw ListFailure::indexOutOfBounds(rows.empty() ? -1 : rows.front());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (rows[k] < 0 || rows[k] >= book.count() || (k > 0 && rows[k] <= rows[k - 1]))
            throw ListFailure::indexOutOfBounds(rows[k]);
    }
    const duplicates::Merged merged = duplicates::merge(book, rows);
    std::vector<RecordRefs> before(rows.size());
    std::transform(rows.begin(), rows.end(), before.begin(),
                   [this](int row) { return book.record(row); });
    std::vector<int> steps(rows);
    perform(UndoStep::merged(std::move(steps), std::move(before),
                             book.storeTexts(merged.name, merged.number, merged.comment)));
    clearEntries();
    m_picked = false;
    setDeleteEnabled(false);
    book.RecordIndex = rows.front();
    book.AlignLists(rows.front());
    setStatusText(kStatusMerged + QString::number(rows.size()));
}

void MainState::forgetHistory()
{
    m_history.clear();
    Q_EMIT historyChanged();
}

void MainState::undo()
{
    showOutcome(m_history.undo(book), true);
}

void MainState::redo()
{
    showOutcome(m_history.redo(book), false);
}

void MainState::showOutcome(const UndoHistory::Outcome &outcome, bool undone)
{
    if (!outcome.step)
        return;
    if (const FileState *file = undone ? outcome.step->fileBefore() : outcome.step->fileAfter())
        setFileState(*file);
    clearEntries();
    m_picked = false;
    setDeleteEnabled(false);
    book.RecordIndex = outcome.row;
    book.AlignLists(outcome.row);
    setStatusText((undone ? kStatusUndone : kStatusRedone) + commandName(outcome.step->kind()));
    Q_EMIT historyChanged();
}

QString MainState::countText() const
{
    return kCountPrefix + QString::number(book.count());
}

void MainState::saveAs(const QString &fileName)
{
    setSaveEnabled(true);
    BookFileName = fileName;
    save();
}

void MainState::save()
{
    // The link learns the synced book before and after it goes into the file; another book
    // saved into a linked file leaves the link knowing the file as it was, so the next sync
    // will not take this book's differences from the last sync for the user's deletions.
    reported(WorkCommand::Save, [&] { saveBookFile(book, isSyncedBook()); });
    setStatusText(kStatusSaved);
}

posixfile::FileIdentity MainState::saveBookFile(const Book &toSave, bool synced)
{
    posixfile::FileIdentity saved;
    const bool tell = synced && m_syncedFiles.saving && m_syncedFiles.saved;
    const QString file = BookFileName;
    QByteArray sha256;
    m_runFileWork(FileWork::Kind::Save, [&](FileWork &work) {
        if (tell) {
            sha256 = BookFileHash(toSave);
            m_syncedFiles.saving(file, sha256, toSave.ids());
        }
        saved = SaveBook(toSave, file, &work);
    });
    m_knownFiles.insert(file, saved);
    if (tell)
        m_syncedFiles.saved(file, saved, sha256, toSave.ids());
    else if (!synced && m_syncedFiles.replaced)
        m_syncedFiles.replaced(file);
    return saved;
}

void MainState::saveAsSynced()
{
    const QString was = m_syncedWith;
    const QString other = m_otherProgramsBookIn;
    m_syncedWith = BookFileName;
    m_otherProgramsBookIn.clear();
    try {
        save();
    } catch (...) {
        m_syncedWith = was;
        m_otherProgramsBookIn = other;
        throw;
    }
}

bool MainState::isOtherProgramsBook() const
{
    if (m_otherProgramsBookIn.isEmpty() || BookFileName.isEmpty())
        return false;
    if (m_otherProgramsBookIn == BookFileName)
        return true;
    const QString a = QFileInfo(m_otherProgramsBookIn).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(BookFileName).canonicalFilePath();
}

void MainState::setFileState(const FileState &file)
{
    BookFileName = file.BookFileName;
    setSaveEnabled(file.saveEnabled);
    m_syncedWith = file.syncedWith;
    m_otherProgramsBookIn = file.otherProgramsBookIn;
}

bool MainState::isSyncedBook() const
{
    if (m_syncedWith.isEmpty() || BookFileName.isEmpty())
        return false;
    if (m_syncedWith == BookFileName)
        return true;
    const QString a = QFileInfo(m_syncedWith).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(BookFileName).canonicalFilePath();
}

void MainState::setSynced()
{
    m_syncedWith = BookFileName;
    m_otherProgramsBookIn.clear();
}

bool MainState::bookFileChangedElsewhere() const
{
    try {
        const posixfile::FileIdentity now =
            posixfile::identityOf(posixfile::fileNameBytes(BookFileName));
        return now.known() && !(now == m_knownFiles.value(BookFileName));
    } catch (const Failure &) {
        return false; // a name that names nothing: the save reports it
    }
}

void MainState::saveSynced(qsizetype n, const std::function<RecordTexts(qsizetype)> &record)
{
    // The synced book is built and written beside the book, so that a failed save leaves
    // the book in memory as it was; only then does it change places with the book's records.
    Book synced;
    // The records of one card share their name's text, written once; a record new to the
    // book gets a new identity.
    qsizetype bytes = 0;
    std::vector<RecordId> ids;
    try {
        ids.resize(std::size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            const RecordTexts r = record(i);
            const bool named = i == 0 || r.card < 0 || record(i - 1).card != r.card;
            bytes += (named ? r.name.size() : 0) + r.number.size() + r.comment.size();
            ids[std::size_t(i)] =
                r.serial != 0 ? RecordId{r.serial, r.card >= 0 ? 1u : 0u} : book.newId(r.card >= 0);
        }
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    QByteArray block;
    try {
        block.reserve(bytes);
        for (qsizetype i = 0; i < n; ++i) {
            const RecordTexts r = record(i);
            if (i == 0 || r.card < 0 || record(i - 1).card != r.card)
                block.append(r.name);
            block.append(r.number).append(r.comment);
        }
    } catch (const std::bad_alloc &) {
        throw ListFailure::unableToInsert();
    }
    synced.appendBlock(block, n, [&](std::uint32_t base, auto put) noexcept {
        std::uint32_t at = base;
        auto take = [&at](qsizetype length) {
            const TextRef ref{at, static_cast<std::uint32_t>(length)};
            at += static_cast<std::uint32_t>(length);
            return ref;
        };
        TextRef name;
        for (qsizetype i = 0; i < n; ++i) {
            const RecordTexts r = record(i);
            if (i == 0 || r.card < 0 || record(i - 1).card != r.card)
                name = take(r.name.size());
            const TextRef number = take(r.number.size());
            put(name, number, take(r.comment.size()), r.card >= 0);
        }
    });
    synced.adoptIds(ids);
    // Written as Ctrl+S writes (off the window's thread, with its progress dialog), and
    // remembered as Ctrl+S remembers, so that the next Ctrl+S does not take it for another
    // program's change.
    saveBookFile(synced, true);
    // Undone, the book is no longer what the link's state describes: the next sync then
    // matches it with the server by content and deletes nothing.
    FileState before = fileState();
    before.syncedWith.clear();
    before.otherProgramsBookIn.clear();
    FileState after = fileState();
    after.syncedWith = BookFileName;
    after.otherProgramsBookIn.clear();
    perform(UndoStep::exchanged(UndoStep::Kind::Sync, synced.takeAll(), before, after));
    m_syncedWith = BookFileName;
    m_otherProgramsBookIn.clear();
    m_picked = false;
    setDeleteEnabled(false);
    book.RecordIndex = -1;
    book.AlignLists(-1);
}

void MainState::load(const QString &fileName)
{
    reported(WorkCommand::Load, [&] { loadRecords(fileName); });
}

void MainState::loadRecords(const QString &fileName)
{
    const FileState before = fileState();
    const Book::Mark mark = book.mark();
    const QString oldFileName = BookFileName;
    const bool oldSaveEnabled = m_saveEnabled;
    // Only a file that is not there keeps its name when the load fails, so that Save can
    // create it. A file that is there but could not be read whole must not be the next
    // Save's target: that would replace it with a book that lacks its records.
    const bool existed = fileExists(fileName);
    const bool intoEmpty = book.count() == 0;
    const auto restore = [&] {
        BookFileName = oldFileName;
        setSaveEnabled(oldSaveEnabled);
    };
    setSaveEnabled(true);
    BookFileName = fileName;
    try {
        BookFileBytes file;
        m_runFileWork(FileWork::Kind::Load, [&](FileWork &work) {
            file = ReadBookFile(BookFileName, &work);
            work.checkCancelled(); // cancelled at the very end: nothing comes in
        });
        const posixfile::FileIdentity identity = file.identity;
        // The file alone makes the book: it is the synced book only when the link knows
        // the file as it is, and then its rows are who the link knows them to be.
        std::optional<std::vector<RecordId>> known;
        if (intoEmpty && m_syncedFiles.knownRows)
            known = m_syncedFiles.knownRows(BookFileName, identity,
                                            [&file] { return BookFileHash(file.data); });
        AppendBookFile(book, std::move(file)); // the one change of the book
        m_knownFiles.insert(BookFileName, identity);
        // Appended to a book, it keeps that book's line.
        if (intoEmpty) {
            const bool synced = known && book.adoptIds(*known);
            m_syncedWith = synced ? BookFileName : QString();
            m_otherProgramsBookIn =
                !synced && m_syncedFiles.knowsABook && m_syncedFiles.knowsABook(BookFileName)
                    ? BookFileName
                    : QString();
        }
    } catch (const FileFailure &e) {
        // "File not found" and, for a missing folder, "Invalid filename" carry ENOENT.
        if (existed || e.errorNumber() != ENOENT)
            restore();
        throw;
    } catch (...) {
        restore(); // the file was there: its records did not fit, or memory ran out
        throw;
    }
    rememberAppend(UndoStep::Kind::Load, mark, before);
    setStatusText(kStatusLoaded);
}

MainState::VCardImport MainState::importVCard(const QString &fileName)
{
    return reported(WorkCommand::Import, [&] {
        const FileState before = fileState();
        const Book::Mark mark = book.mark();
        const VCardImport imported = importVCardRecords(fileName);
        rememberAppend(UndoStep::Kind::Import, mark, before);
        return imported;
    });
}

MainState::VCardImport MainState::importVCardRecords(const QString &fileName)
{
    vcard::Cards cards;
    m_runFileWork(FileWork::Kind::Import, [&](FileWork &work) {
        cards = vcard::readFile(fileName, &work); // a failure part way gives nothing
        work.checkCancelled(); // cancelled while the cards were read: nothing comes in
    });
    if (cards.cards == 0)
        throw FileFailure(kNoCards, 0);
    vcard::append(book, cards);
    setStatusText(kStatusImported + QString::number(cards.records()));
    return {cards.records(), cards.skippedCards, cards.replacedCharacters};
}

QString MainState::importNotice(const VCardImport &import)
{
    QStringList lines;
    if (import.skippedCards > 0)
        lines << kNoticeSkipped.arg(import.skippedCards);
    if (import.replacedCharacters > 0)
        lines << kNoticeReplaced.arg(import.replacedCharacters);
    return lines.join(QLatin1Char('\n'));
}

qsizetype MainState::exportVCard(const QString &fileName, vcard::Version version)
{
    qsizetype cards = 0;
    reported(WorkCommand::Export, [&] {
        m_runFileWork(FileWork::Kind::Save, [&](FileWork &work) {
            cards = vcard::writeFile(book, version, fileName, &work);
        });
    });
    setStatusText(kStatusExported + QString::number(cards));
    return cards;
}

void MainState::search(SearchedList list, const QByteArray &prefix)
{
    RecordList &searched = list == SearchedList::Names ? book.names : book.numbers;
    RecordList &second = list == SearchedList::Names ? book.numbers : book.names;
    const int found = searched.selectString(searched.itemIndex(), prefix);
    searched.setItemIndex(found);
    second.setItemIndex(searched.itemIndex());
    book.comments.setItemIndex(searched.itemIndex());
    book.RecordIndex = searched.itemIndex();
    book.names.setTopIndex(book.RecordIndex);
    book.numbers.setTopIndex(book.RecordIndex);
    book.comments.setTopIndex(book.RecordIndex);
}
