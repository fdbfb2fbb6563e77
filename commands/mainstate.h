// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/book.h"
#include "book/history.h"
#include "fileio/filework.h"
#include "fileio/posixfile.h"
#include "vcard/reader.h"
#include "vcard/writer.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

/// Everything the main window's commands work on: the book, the three entry texts, the
/// Delete and Save enabled flags, the status line and the book's file name. The window binds
/// its widgets to this state; the commands never see a widget.
class MainState : public QObject
{
    Q_OBJECT
public:
    enum class Field
    {
        Name,
        Number,
        Comment
    };
    /// The list a search looks in.
    enum class SearchedList
    {
        Names,
        Numbers
    };

    explicit MainState(QObject *parent = nullptr);

    Book book;

    QByteArray entryText(Field field) const;
    /// The entry field's text as typed (the window calls this on every edit).
    void setEntryText(Field field, const QByteArray &text);

    bool deleteEnabled() const { return m_deleteEnabled; }
    void setDeleteEnabled(bool enabled);
    bool saveEnabled() const { return m_saveEnabled; }
    void setSaveEnabled(bool enabled);
    QString statusText() const { return m_statusText; }
    void setStatusText(const QString &text);

    /// The file that Save writes to: the one last chosen in Save as or Load.
    QString BookFileName;

    /// Pick (ListBox1Click, ListBox2Click): the user has selected a row in @p list; the
    /// record goes into the entry fields and the other lists follow.
    void pick(const RecordList &list);
    /// Add or change (BitBtn1Click, Enter in the number or comment field). A change ends the
    /// pick: until the next Pick, Add or change only adds. When it neither adds nor changes,
    /// the fields keep what was typed and the first empty one of name and number is asked
    /// for the keyboard.
    void addOrChange();
    /// Delete (BitBtn2Click, "." in a list while Delete is enabled).
    void deleteRecord();
    /// New (N2Click): an empty book.
    void newBook();
    /// Count (N13Click): the text of the count box.
    QString countText() const;
    /// Sort by name (sortByNameClick): the records in Russian alphabetical order of their names,
    /// equal names in the order they were; the selection and the pick end.
    void sortByName();

    /// Merge (the window "Повторы"): the records @p rows (in book order, at least two)
    /// become one record in the first one's row, by the rule of duplicates::merge, in one
    /// step that undo gives back. The merged record is selected; the fields empty, the
    /// pick ends. Throws ListFailure for rows that are not there or not in order.
    void mergeRecords(const std::vector<int> &rows);

    /// Undo (undoClick) and redo (redoClick) of the last book command: add, change, delete,
    /// New, Load, import and sort. Afterwards the fields are empty, the pick has ended and
    /// the record concerned, if it is still there, is selected in all three lists.
    void undo();
    void redo();
    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }
    const UndoHistory &history() const { return m_history; }
    /// Forgets every step: for a book changed by other means than these commands.
    void forgetHistory();

    /// The commands whose work runs long, as the status line names them when they fail:
    /// the line then no longer shows what an earlier command did.
    enum class WorkCommand
    {
        Load,
        Save,
        Import,
        Export,
        Sort
    };
    /// "Загрузка не выполнена" (the error box says why) ...
    static QString failedText(WorkCommand command);

    /// Save as (N4Click) once a file has been chosen.
    void saveAs(const QString &fileName);
    /// Save (N3Click): the book to BookFileName.
    void save();
    /// True when BookFileName has been changed by another program since the book last
    /// loaded it or saved into it: it is there now, and its device, inode, size or
    /// modification time is not what they were then.
    bool bookFileChangedElsewhere() const;

    /// What the book files' links to address books know of the files, asked and told by
    /// the file commands (the window gives them; by default no file is linked).
    struct SyncedFiles
    {
        /// Who the rows of @p file are, when the file, as it is (@p identity, its bytes
        /// hashing as @p hash gives), is the book its link last synced or that book saved
        /// again since; nothing otherwise.
        std::function<std::optional<std::vector<RecordId>>(const QString &file,
                                                           const posixfile::FileIdentity &identity,
                                                           const std::function<QByteArray()> &hash)>
            knownRows;
        /// True when the link of @p file knows a book this program saved there (so that a
        /// file it does not know is one another program changed).
        std::function<bool(const QString &file)> knowsABook;
        /// A book that is not the synced book has been saved into @p file: the link no
        /// longer knows a book there.
        std::function<void(const QString &file)> replaced;
        /// The synced book, whose bytes hash to @p sha256 and whose rows are @p ids, is about
        /// to be saved into @p file (called off the window's thread, with the save).
        std::function<void(const QString &file, const QByteArray &sha256,
                           const std::vector<RecordId> &ids)>
            saving;
        /// The synced book (its bytes hashing to @p sha256, its rows @p ids) has been saved
        /// into @p file, which is now @p identity.
        std::function<void(const QString &file, const posixfile::FileIdentity &identity,
                           const QByteArray &sha256, const std::vector<RecordId> &ids)>
            saved;
    };
    void setSyncedFiles(SyncedFiles files) { m_syncedFiles = std::move(files); }
    /// The book file whose link's last sync the book in memory comes from, or "": set by a
    /// sync, and by a Load of that file, as the link knows it, into an empty book; kept by
    /// the record commands, Save and a Load appended to the book; ended by New, a Load of
    /// another book into an empty one and an undone sync. A sync compares the book with
    /// its link's last state only when this is BookFileName: any other book in that file is
    /// not what the link's state describes.
    QString syncedWith() const { return m_syncedWith; }
    /// True when syncedWith() and BookFileName name one file.
    bool isSyncedBook() const;
    /// True when the book came, by a Load into an empty book, from BookFileName as another
    /// program left it there while it had a link: the book's records are not the ones the
    /// link's state knows, and a sync pairs them with the state's by their content.
    bool isOtherProgramsBook() const;
    /// The book in memory is, from now on, the book its file's link has synced (after a
    /// sync that did not change it).
    void setSynced();
    /// The end of a sync that left the book as it was: the book becomes the synced book and
    /// is saved as Ctrl+S saves one, the link told. Throws as save does, the book then not
    /// the synced one if it was not.
    void saveAsSynced();
    /// BookFileName as the last load or save here left it, unknown when none did.
    posixfile::FileIdentity bookFileIdentity() const { return m_knownFiles.value(BookFileName); }
    /// Load (N5Click) once a file has been chosen: its records are appended.
    void load(const QString &fileName);

    /// What an import from vCard did, for the window's information box.
    struct VCardImport
    {
        qsizetype records = 0;            ///< records appended
        qsizetype skippedCards = 0;       ///< cards without a number
        qsizetype replacedCharacters = 0; ///< characters Windows-1251 lacks, each now a "?"
    };
    /// Import from vCard (importVCardClick) once a file has been chosen: the records made from its
    /// cards are appended, all or nothing, the way Load appends. BookFileName and the Save
    /// state stay. A file without a card throws FileFailure "В файле нет ни одной карточки vCard".
    VCardImport importVCard(const QString &fileName);
    /// The information box's text after @p import: why cards were skipped or characters
    /// replaced, and how many; "" when neither happened.
    static QString importNotice(const VCardImport &import);
    /// Export to vCard (exportVCardClick) once a file and a version have been chosen: the whole
    /// book as cards, the file replaced atomically. BookFileName stays. Returns the cards written.
    qsizetype exportVCard(const QString &fileName, vcard::Version version);

    /// The texts of one record, as saveSynced takes them, and who it is: the serial of the
    /// book's record it is (0 for one new to the book) and the card it is in (an index from
    /// 0 among the synced book's cards, -1 none).
    struct RecordTexts
    {
        QByteArrayView name;
        QByteArrayView number;
        QByteArrayView comment;
        std::uint32_t serial = 0;
        int card = -1;
    };
    /// The end of a sync (syncClick) that changed the book: the @p n records given by
    /// @p record(i) are saved to BookFileName as Save writes a book, and then become the
    /// book in one step that undo gives back. A record of the book keeps its identity; a
    /// new one gets a new identity; the records of one card share a new card number. The selection
    /// and the pick end; the fields keep what was typed. Throws FileFailure or ListFailure with the
    /// book and its file as they were.
    void saveSynced(qsizetype n, const std::function<RecordTexts(qsizetype)> &record);

    /// One search step (Enter in a search dialog): the next row of @p list whose text
    /// begins with @p prefix becomes the current record, or none.
    void search(SearchedList list, const QByteArray &prefix);

    /// How the file commands run their reading and writing: at once by default; the window
    /// gives a runner that does it off its thread with a progress dialog. The book itself
    /// is only changed on the calling thread, after the work.
    void setFileWorkRunner(FileWorkRunner runner) { m_runFileWork = std::move(runner); }
    /// How the sort finds its order: at once by default; the window gives a runner that does
    /// it off its thread (the job only reads the book). A job cancelled there throws
    /// WorkCancelled, and the book stays as it was.
    using SortRunner = std::function<void(const std::function<void(FileWork &)> &)>;
    void setSortRunner(SortRunner runner) { m_runSort = std::move(runner); }

Q_SIGNALS:
    void entryTextChanged(MainState::Field field, const QByteArray &text);
    void deleteEnabledChanged(bool enabled);
    void saveEnabledChanged(bool enabled);
    void statusTextChanged(const QString &text);
    /// The entry field @p field should take the keyboard focus.
    void focusRequested(MainState::Field field);
    /// Undo or redo has become possible or impossible.
    void historyChanged();

private:
    void clearEntries();
    FileState fileState() const
    {
        return {BookFileName, m_saveEnabled, m_syncedWith, m_otherProgramsBookIn};
    }
    /// Saves @p toSave into BookFileName; the link is told when @p synced. Returns the file.
    posixfile::FileIdentity saveBookFile(const Book &toSave, bool synced);
    /// Sets BookFileName, the Save state and syncedWith from @p file.
    void setFileState(const FileState &file);
    /// Does @p step on the book and keeps it in the history.
    void perform(std::unique_ptr<UndoStep> step);
    /// Keeps the step of a load or import that has appended the records after @p mark.
    void rememberAppend(UndoStep::Kind kind, const Book::Mark &mark, const FileState &before);
    /// The window's state after an undo or a redo of @p outcome's step.
    void showOutcome(const UndoHistory::Outcome &outcome, bool undone);
    VCardImport importVCardRecords(const QString &fileName);
    void loadRecords(const QString &fileName);
    /// Runs @p run; when it fails the status line says so (failedText) and the failure goes
    /// on to the caller. A cancel leaves the line as it was.
    template <typename Run> auto reported(WorkCommand command, Run &&run) -> decltype(run());

    UndoHistory m_history;
    QByteArray m_entries[3];
    bool m_deleteEnabled = false;
    bool m_saveEnabled = false;
    /// A Pick is in force: Add or change may change the picked record.
    bool m_picked = false;
    QString m_statusText;
    FileWorkRunner m_runFileWork = runFileWorkHere;
    SortRunner m_runSort;
    /// What each file was after the last load or save of it here: BookFileName is looked up
    /// in it, also after an undo has given back an earlier name.
    QHash<QString, posixfile::FileIdentity> m_knownFiles;
    QString m_syncedWith;
    QString m_otherProgramsBookIn;
    SyncedFiles m_syncedFiles;
};
