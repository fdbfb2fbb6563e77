// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book/duplicates.h"
#include "commands/mainstate.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QTableView;

namespace forms {

class DuplicateGroupsModel;
class GroupRecordsModel;

/// The window "Повторы": the groups of records that hold one number, the records of the
/// selected one, and what to do with it. "Объединить" (Enter) merges the group into one
/// record, "Не повторы" takes it out of the list for good, "Закрыть" (Esc) closes.
class DuplicatesDialog : public QDialog
{
    Q_OBJECT
public:
    /// Called with each group the user takes out with "Не повторы", to remember it.
    using Dismiss = std::function<void(const duplicates::Group &)>;

    DuplicatesDialog(QWidget *owner, MainState &state, std::vector<duplicates::Group> groups,
                     Dismiss dismiss);
    ~DuplicatesDialog() override;

    /// The groups still in the list.
    const std::vector<duplicates::Group> &groups() const { return m_groups; }
    /// The selected group's place in the list, -1 for none.
    int selectedGroup() const;

    QLabel *groupsLabel = nullptr;
    QListView *groupList = nullptr;
    QLabel *recordsLabel = nullptr;
    QTableView *recordTable = nullptr;
    QPushButton *mergeButton = nullptr;
    QPushButton *notDuplicatesButton = nullptr;
    QPushButton *closeButton = nullptr;

private:
    void mergeClick();
    void notDuplicatesClick();
    /// Takes group @p g out of the list and selects the one that comes next.
    void removeGroup(int g);
    void selectGroup(int g);
    void showSelectedGroup();
    bool askDifferentNames();

    MainState &m_state;
    std::vector<duplicates::Group> m_groups;
    Dismiss m_dismiss;
    DuplicateGroupsModel *m_groupModel = nullptr;
    GroupRecordsModel *m_recordModel = nullptr;
};

/// "Сервис" ▸ "Найти повторы…": searches @p state's book as long work does (off the
/// window's thread, progress after half a second, "Отмена"), numbers read in the region of
/// the locale, and shows the window "Повторы" over @p window. The groups the user takes out
/// are remembered for the book's file, or, for a book without one, for this run. Throws
/// what the search throws (WorkCancelled when cancelled).
void findDuplicates(QWidget *window, MainState &state);

} // namespace forms
