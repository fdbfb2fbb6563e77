// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

/// "О программе": a few lines about the program and a credit line whose middle part is a
/// link to the makers' web page.
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *owner);

    /// The makers' web page that the link opens.
    static QString makersPage();

    QPlainTextEdit *Memo1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;

public Q_SLOTS:
    void Label2Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
