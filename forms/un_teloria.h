// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commands/keyrules.h"
#include "commands/mainstate.h"
#include "forms/filedialog.h"

#include <QMainWindow>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;

namespace forms {
class RecordListView;
class SyncCommands;
} // namespace forms

/// The main window: entry fields, buttons, the three record lists, the menu and the status
/// line. Every handler is a thin slot that runs its command on the window's state through
/// the handler guard.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    /// Shows a file dialog and returns the chosen file, or "" when the user cancels.
    using FileChooser = forms::FileChooser;

    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    MainState &state() { return m_state; }
    /// Replaces the way file dialogs are answered (tests answer them themselves).
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    /// Opens files handed over from outside (the command line, a drop), one after the other:
    /// a vCard file (*.vcf, *.vcard) as "Импорт из vCard…" imports it, any other as
    /// "Загрузить" loads it, each as if chosen in that command's dialog. A failure shows its
    /// box and the next file goes on.
    void openFiles(const QStringList &files);

    /// The two file dialogs: each use shows a new dialog that offers what the last one
    /// chose.
    forms::FileDialog SaveDialog1;
    forms::FileDialog OpenDialog1;
    /// The vCard dialogs: import (OpenDialog2) and export (SaveDialog2).
    forms::FileDialog OpenDialog2;
    forms::FileDialog SaveDialog2;

public Q_SLOTS:
    void FormCreate();
    void ListBox1Click();
    void ListBox2Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N8Click();
    void N9Click();
    void N11Click();
    void N13Click();
    void N14Click();
    void importVCardClick();
    void exportVCardClick();
    void undoClick();
    void redoClick();
    void sortByNameClick();
    void syncClick();
    void serverClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenu();
    void bindState();
    /// The key handlers: each sees a typed character before its control and may replace it
    /// (0 swallows it).
    void Edit2KeyPress(char16_t &key);
    void Edit3KeyPress(char16_t &key);
    void ListBox1KeyPress(char16_t &key);
    void ListBox2KeyPress(char16_t &key);
    /// Asks the question @p text with "Да" and "Нет"; true for "Да".
    bool ask(const QString &text, bool yesByDefault, const QString &more = {});
    /// Runs the command a key rule chose and returns the character the control receives.
    char16_t applyVerdict(const KeyVerdict &verdict);
    /// Shows @p dialog through the window's chooser; on a confirmed choice makes the file's
    /// folder the current one. The choice holds the file ("" on cancel) and its filter.
    forms::FileChoice chooseFile(forms::FileDialog &dialog);
    /// The commands of "Загрузить" and "Импорт из vCard…" once a file has been chosen. A
    /// book whose save was cut short is put right first, as the user chooses.
    void loadBookFile(const QString &file);
    void importVCardFile(const QString &file);

    /// The book has a file to keep its link by: "Сохранить как" first when it has none.
    bool ensureBookFile();

    MainState m_state;
    FileChooser m_chooseFile;
    forms::SyncCommands *m_sync = nullptr;

    QWidget *Splitter1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    forms::RecordListView *ListBox1 = nullptr;
    forms::RecordListView *ListBox2 = nullptr;
    forms::RecordListView *ListBox3 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *m_statusPanel = nullptr;
    QAction *N3 = nullptr;
    QAction *importAction = nullptr;
    QAction *exportAction = nullptr;
    QAction *undoAction = nullptr;
    QAction *redoAction = nullptr;
};
