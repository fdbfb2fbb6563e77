// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/duplicates.h"

#include "book/text.h"
#include "fileio/filework.h"
#include "forms/handlerguard.h"
#include "forms/placement.h"
#include "forms/widgets.h"
#include "forms/workprogress.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

namespace forms {

namespace {

// The window's texts.
const QString kCaption = QStringLiteral("Повторы");
const QString kGroups = QStringLiteral("Записи с одним номером:");
const QString kRecords = QStringLiteral("Записи группы:");
const QString kMerge = QStringLiteral("Объединить");
const QString kNotDuplicates = QStringLiteral("Не повторы");
const QString kClose = QStringLiteral("Закрыть");
const QString kNoDuplicates = QStringLiteral("Повторов нет");
const QString kDifferentNames = QStringLiteral("разные имена");
const QString kAskDifferentNames = QStringLiteral("Имена разные. Объединить записи?");
const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");
const QString kSearching = QStringLiteral("Поиск повторов…");
const QString kColumns[] = {QStringLiteral("Имя"), QStringLiteral("Номер"),
                            QStringLiteral("Комментарий")};
const QString kMergeAbout = QStringLiteral("Объединяет записи выбранной группы в одну");
const QString kNotDuplicatesAbout =
    QStringLiteral("Убирает группу из списка: эти записи больше не будут предложены");

/// "2 записи", "5 записей", "21 запись".
QString recordsText(qsizetype n)
{
    // The last two digits are tested first, because 11 to 14 take the plural whatever their last
    // digit: 112 gives tens 12 and "записей", while 22 gives tens 22, ones 2 and "записи".
    const qsizetype tens = n % 100, ones = n % 10;
    const char16_t *word = (tens >= 11 && tens <= 14) ? u"записей"
                           : ones == 1                ? u"запись"
                           : (ones >= 2 && ones <= 4) ? u"записи"
                                                      : u"записей";
    return QString::number(n) + u' ' + QString::fromUtf16(word);
}

} // namespace

/// The groups as the list shows them: the first record's name and number, how many records,
/// and "разные имена" where the names share no word. With no group, one line says so.
class DuplicateGroupsModel : public QAbstractListModel
{
public:
    // Both arguments are kept as references, so the model sees the dialog's own vector change
    // under it. Whoever erases a group must wrap that in removeGroupRow() and endRemoval(), or the
    // view keeps stale rows.
    DuplicateGroupsModel(const Book &book, const std::vector<duplicates::Group> &groups,
                         QObject *parent)
        : QAbstractListModel(parent), m_book(book), m_groups(groups)
    {
    }
    int rowCount(const QModelIndex &parent) const override
    {
        // An empty vector still reports one row, the line "Повторов нет". Row count and group
        // count therefore differ in that one case, which the methods below treat apart.
        return parent.isValid() ? 0 : std::max(1, int(m_groups.size()));
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        // Must come before the indexing below: the single row of an empty list has no group behind
        // it.
        if (m_groups.empty())
            return kNoDuplicates;
        const duplicates::Group &g = m_groups[std::size_t(index.row())];
        // Relies on each group holding at least one record. The value is a row in the book, not a
        // place in this list.
        const int first = g.rows.front();
        QString line = text::decode(m_book.names.itemView(first)) + QStringLiteral(", ") +
                       text::decode(m_book.numbers.itemView(first)) + QStringLiteral(" — ") +
                       recordsText(qsizetype(g.rows.size()));
        if (g.differentNames)
            line += QStringLiteral(", ") + kDifferentNames;
        return line;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Without flags the "Повторов нет" line can be neither selected nor activated.
        return m_groups.empty() ? Qt::NoItemFlags : QAbstractListModel::flags(index);
    }
    // First half of a removal, called while the group is still in the vector; endRemoval() follows
    // once it has been erased.
    void removeGroupRow(int g)
    {
        // Removing the last group takes rowCount() from 1 to 1, since the placeholder steps in.
        // Announcing a removed row would contradict that count, so the model is reset instead.
        if (m_groups.size() == 1) {
            // The last group's line becomes "Повторов нет".
            beginResetModel();
            m_removing = true;
            return;
        }
        beginRemoveRows({}, g, g);
    }
    void endRemoval()
    {
        // The flag tells which begin call was made, so that the matching end call closes it, and
        // is cleared for the next removal.
        if (m_removing) {
            m_removing = false;
            endResetModel();
        } else {
            endRemoveRows();
        }
    }
    /// Every line may have changed (rows moved up in the book after a merge).
    void refresh()
    {
        if (!m_groups.empty())
            Q_EMIT dataChanged(index(0), index(int(m_groups.size()) - 1));
    }

private:
    const Book &m_book;
    const std::vector<duplicates::Group> &m_groups;
    bool m_removing = false;
};

/// The selected group's records: name, number, comment, in book order.
class GroupRecordsModel : public QAbstractTableModel
{
public:
    GroupRecordsModel(const Book &book, QObject *parent) : QAbstractTableModel(parent), m_book(book)
    {
    }
    // Replaces the whole table at once. The model holds its own copy of the row numbers, so
    // erasing a group elsewhere cannot leave it dangling, but the numbers go stale when the book's
    // rows shift and have to be set again.
    void setRows(std::vector<int> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        const int row = m_rows[std::size_t(index.row())];
        // The order of the lists must match kColumns. The table row is first mapped to a book row:
        // with m_rows {4, 9}, table row 1 and column 1 show the number of book record 9.
        const RecordList *lists[] = {&m_book.names, &m_book.numbers, &m_book.comments};
        return text::decode(lists[index.column()]->itemView(row));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3)
            return kColumns[section];
        return {};
    }

private:
    const Book &m_book;
    std::vector<int> m_rows;
};

DuplicatesDialog::DuplicatesDialog(QWidget *owner, MainState &state,
                                   std::vector<duplicates::Group> groups, Dismiss dismiss)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_state(state), m_groups(std::move(groups)), m_dismiss(std::move(dismiss))
{
    setObjectName(QStringLiteral("DuplicatesDialog"));
    setWindowTitle(kCaption);
    setFont(windowFont());

    groupsLabel = makeLabel(this, "groupsLabel", kGroups, {8, 8, 400, 13});
    groupList = new QListView(this);
    groupList->setObjectName(QStringLiteral("groupList"));
    groupList->setGeometry(8, 24, 504, 130);
    groupList->setUniformItemSizes(true);
    groupList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    groupList->setSelectionMode(QAbstractItemView::SingleSelection);
    groupList->setAccessibleName(kGroups);
    groupsLabel->setBuddy(groupList);
    // The model is given the member m_groups, not the constructor's argument, which has been moved
    // from by now.
    m_groupModel = new DuplicateGroupsModel(m_state.book, m_groups, this);
    groupList->setModel(m_groupModel);

    recordsLabel = makeLabel(this, "recordsLabel", kRecords, {8, 162, 400, 13});
    recordTable = new QTableView(this);
    recordTable->setObjectName(QStringLiteral("recordTable"));
    recordTable->setGeometry(8, 178, 504, 130);
    recordTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recordTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    recordTable->setSelectionMode(QAbstractItemView::NoSelection);
    recordTable->setTabKeyNavigation(false); // Tab goes on to the buttons
    recordTable->verticalHeader()->hide();
    recordTable->verticalHeader()->setDefaultSectionSize(17);
    recordTable->horizontalHeader()->setStretchLastSection(true);
    recordTable->setAccessibleName(kRecords);
    recordsLabel->setBuddy(recordTable);
    m_recordModel = new GroupRecordsModel(m_state.book, this);
    recordTable->setModel(m_recordModel);
    recordTable->setColumnWidth(0, 180);
    recordTable->setColumnWidth(1, 150);

    auto button = [this](const char *name, const QString &text, QRect geometry) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAccessibleName(text);
        b->setGeometry(geometry);
        b->setAutoDefault(false); // Enter merges wherever the keyboard is
        return b;
    };
    mergeButton = button("mergeButton", kMerge, {8, 318, 120, 25});
    mergeButton->setAccessibleDescription(kMergeAbout);
    mergeButton->setDefault(true);
    notDuplicatesButton = button("notDuplicatesButton", kNotDuplicates, {136, 318, 120, 25});
    notDuplicatesButton->setAccessibleDescription(kNotDuplicatesAbout);
    closeButton = button("closeButton", kClose, {392, 318, 120, 25});
    connect(mergeButton, &QPushButton::clicked, this, &DuplicatesDialog::mergeClick);
    connect(notDuplicatesButton, &QPushButton::clicked, this,
            &DuplicatesDialog::notDuplicatesClick);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Has to follow setModel(), which gives the view a new selection model; a connection made
    // earlier would not hear the later changes.
    connect(groupList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &DuplicatesDialog::showSelectedGroup);

    setTabOrder(groupList, recordTable);
    setTabOrder(recordTable, mergeButton);
    setTabOrder(mergeButton, notDuplicatesButton);
    setTabOrder(notDuplicatesButton, closeButton);

    setFixedSize(520, 351);
    placeWindow(this, {200, 150});
    // Also sets the buttons' state, so a dialog opened with no groups starts with both actions
    // disabled and an empty table.
    selectGroup(0);
    groupList->setFocus();
}

DuplicatesDialog::~DuplicatesDialog() = default;

int DuplicatesDialog::selectedGroup() const
{
    // The placeholder line is a row of the model too; checking the vector first keeps its row 0
    // from being taken for a group.
    if (m_groups.empty())
        return -1;
    const QModelIndex current = groupList->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void DuplicatesDialog::selectGroup(int g)
{
    const bool any = !m_groups.empty();
    mergeButton->setEnabled(any);
    notDuplicatesButton->setEnabled(any);
    if (!any) {
        groupList->setCurrentIndex({});
        m_recordModel->setRows({});
        return;
    }
    // After a removal the caller passes the old place, where the next group now stands. If the
    // last of three went, g is 2 with two groups left, and the clamp picks 1.
    g = std::clamp(g, 0, int(m_groups.size()) - 1);
    groupList->setCurrentIndex(m_groupModel->index(g));
    // Called directly because currentChanged stays silent when the index is already the current
    // one, while the group behind that index may be a different one.
    showSelectedGroup();
}

void DuplicatesDialog::showSelectedGroup()
{
    const int g = selectedGroup();
    m_recordModel->setRows(g < 0 ? std::vector<int>() : m_groups[std::size_t(g)].rows);
}

bool DuplicatesDialog::askDifferentNames()
{
    QMessageBox box(QMessageBox::Question, applicationTitle(), kAskDifferentNames,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(kYes);
    box.button(QMessageBox::No)->setText(kNo);
    // "Нет" is both the default and the escape answer, so a hasty Enter or Esc leaves the records
    // apart.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return runModal(box, this) == QMessageBox::Yes;
}

void DuplicatesDialog::mergeClick()
{
    const int g = selectedGroup();
    if (g < 0)
        return;
    // A copy, because removeGroup() erases the group that owns these rows and afterMerge() still
    // needs them.
    const std::vector<int> rows = m_groups[std::size_t(g)].rows;
    if (m_groups[std::size_t(g)].differentNames && !askDifferentNames())
        return;
    // Set only after mergeRecords() has returned. If it throws, the flag stays false and the group
    // remains in the list as it was.
    bool merged = false;
    guarded(this, [&] {
        m_state.mergeRecords(rows);
        merged = true;
    });
    if (!merged)
        return;
    removeGroup(g);
    // The merged group is erased first, so only the remaining ones are adjusted to the book's new
    // rows. removeGroup() has already filled the table from the old row numbers, which is why the
    // list is refreshed and the table filled again afterwards.
    duplicates::afterMerge(m_groups, rows);
    m_groupModel->refresh();
    showSelectedGroup();
}

void DuplicatesDialog::notDuplicatesClick()
{
    const int g = selectedGroup();
    if (g < 0)
        return;
    // Out of the list whatever happens to the memory of it: a failure to keep it is shown.
    const duplicates::Group group = m_groups[std::size_t(g)];
    removeGroup(g);
    // An empty std::function would throw when called, so a dialog made without a callback just
    // drops the group from the list.
    if (m_dismiss)
        guarded(this, [&] { m_dismiss(group); });
}

void DuplicatesDialog::removeGroup(int g)
{
    // The order is fixed: announce the removal, erase, close it, and only then select, as
    // selectGroup() works with the new size and the model's new rows.
    m_groupModel->removeGroupRow(g);
    m_groups.erase(m_groups.begin() + g);
    m_groupModel->endRemoval();
    selectGroup(g);
}

namespace {

/// What "Не повторы" remembers for books that have no file yet: for this run.
duplicates::Dismissed &dismissedWithoutFile()
{
    // One set shared by all searches of this run; it starts empty and is gone when the program
    // ends.
    static duplicates::Dismissed dismissed;
    return dismissed;
}

} // namespace

void findDuplicates(QWidget *window, MainState &state)
{
    // The book's own file: not after New, nor a name that names no file yet.
    const QString file = state.saveEnabled() && !state.BookFileName.isEmpty() &&
                                 QFileInfo::exists(state.BookFileName)
                             ? state.BookFileName
                             : QString();
    // A working copy in both cases. It is read by the search and then grows with each group the
    // user dismisses in the dialog below.
    duplicates::Dismissed dismissed =
        file.isEmpty() ? dismissedWithoutFile() : duplicates::loadDismissed(file);
    const phonenumber::Reader reader(phonenumber::regionOf(QLocale()));
    std::vector<duplicates::Group> groups;
    FileWork work;
    // The search fills groups, which is read only after runWork() has returned. An exception, a
    // cancel included, leaves the function here, so no window opens on a partial result.
    runWork(window,
            {kSearching, [&work] { return work.done(); }, [&work] { return work.total(); },
             [&work] { work.cancel(); }},
            [&] { groups = duplicates::find(state.book, reader, dismissed, &work); });
    // The callback captures locals by reference, which holds because the dialog is modal and is
    // destroyed before this function returns.
    DuplicatesDialog dialog(window, state, std::move(groups), [&](const duplicates::Group &group) {
        // The fingerprint is made from the book as it is now, together with the group's rows as
        // earlier merges in this dialog have adjusted them. The whole set is then stored at once,
        // so each dismissal is kept without waiting for the window to close.
        dismissed.insert(duplicates::fingerprint(state.book, group));
        if (file.isEmpty())
            dismissedWithoutFile() = dismissed;
        else
            duplicates::saveDismissed(file, dismissed);
    });
    runModal(dialog, window);
}

} // namespace forms
