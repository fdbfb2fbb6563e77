#pragma once

#include <QListView>

class RecordList;

namespace forms {

/// A list column over a record list: shows the list's rows, its ItemIndex as the selection
/// and scrolls when the list asks. Rows are drawn from the model as they come into view; the
/// view keeps nothing per row.
class RecordListView : public QListView
{
    Q_OBJECT
public:
    explicit RecordListView(QWidget *parent = nullptr);
    void setRecordList(RecordList *list);
    RecordList *recordList() const { return m_list; }

    /// The first row in view.
    int firstVisibleRow() const;

Q_SIGNALS:
    /// The user has selected a row, with the mouse or the keyboard (never when a command
    /// sets the selection).
    void userSelected();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyboardSearch(const QString &search) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override;

private:
    void showItemIndex(int row);
    void scrollRowToTop(int row);
    /// Takes the selection the user made into the record list; true when it changed.
    bool takeUserSelection();

    RecordList *m_list = nullptr;
    bool m_applying = false;
};

} // namespace forms
