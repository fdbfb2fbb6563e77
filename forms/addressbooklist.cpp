// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/addressbooklist.h"

#include "forms/widgets.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

namespace forms {
namespace {
// Builds a fixed-size modal dialog on the stack for each call, where OK and an activated row both
// lead to accept and Cancel to reject, and turns the list's current row into the result.
const QString kCaption = QStringLiteral("Адресная книга");
const QString kOk = QStringLiteral("OK");
const QString kCancel = QStringLiteral("Отмена");
} // namespace

int chooseAddressBook(QWidget *parent, const QStringList &books)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("AddressBookList"));
    dialog.setWindowTitle(kCaption);
    dialog.setFont(windowFont());
    dialog.setFixedSize(280, 180);
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("ListBox1"));
    list->setAccessibleName(kCaption);
    list->setGeometry(8, 8, 264, 132);
    list->addItems(books);
    list->setCurrentRow(0);
    auto *ok = new QPushButton(kOk, &dialog);
    ok->setObjectName(QStringLiteral("BitBtn1"));
    ok->setGeometry(108, 148, 80, 23);
    ok->setDefault(true);
    auto *cancel = new QPushButton(kCancel, &dialog);
    cancel->setObjectName(QStringLiteral("BitBtn2"));
    cancel->setGeometry(192, 148, 80, 23);
    // With auto-default left on, a focused Cancel would become the default button and take Enter;
    // this way Enter there still goes to OK.
    cancel->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    list->setFocus();
    if (runModal(dialog, parent) != QDialog::Accepted)
        return -1;
    // An empty list has no current row, so accepting it yields -1 too, the same as a cancel.
    return list->currentRow();
}

} // namespace forms
