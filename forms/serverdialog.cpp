// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/serverdialog.h"

#include "forms/handlerguard.h"
#include "forms/widgets.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace forms {
namespace {

// The dialog's own texts.
const QString kCaption = QStringLiteral("Сервер адресной книги");
const QString kAddress = QStringLiteral("Адрес");
const QString kUser = QStringLiteral("Пользователь");
const QString kPassword = QStringLiteral("Пароль");
const QString kRemember = QStringLiteral("Запомнить пароль");
const QString kOk = QStringLiteral("OK");
const QString kCancel = QStringLiteral("Отмена");
const QString kAddressAbout =
    QStringLiteral("Адрес сервера CardDAV или адресной книги на нём, например "
                   "https://example.org/ или https://example.org/dav/anna/contacts/");
// An address without a scheme is taken for https (addressOf).
const QString kAddressExample = QStringLiteral("https://сервер/…");
const QString kBadAddress =
    QStringLiteral("Адрес сервера должен начинаться с https:// или http:// и называть сервер.");

} // namespace

ServerDialog::ServerDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerDialog"));
    setWindowTitle(kCaption);
    setFont(windowFont());
    setFixedSize(360, 138);

    auto field = [this](const char *name, const char *labelName, const QString &label, int top) {
        QLabel *l = makeLabel(this, labelName, label, {8, top + 4, 88, 13});
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(100, top, 252, 21);
        e->setAccessibleName(label);
        l->setBuddy(e);
        return e;
    };
    addressField = field("addressField", "addressLabel", kAddress, 8);
    addressField->setToolTip(kAddressAbout);
    addressField->setPlaceholderText(kAddressExample);
    userField = field("userField", "userLabel", kUser, 34);
    passwordField = field("passwordField", "passwordLabel", kPassword, 60);
    passwordField->setEchoMode(QLineEdit::Password);
    rememberBox = new QCheckBox(kRemember, this);
    rememberBox->setObjectName(QStringLiteral("rememberBox"));
    rememberBox->setGeometry(100, 86, 252, 17);

    auto button = [this](const char *name, const QString &text, int left) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(left, 108, 80, 23);
        // Enter means OK wherever the keyboard is, a focused "Отмена" too.
        b->setAutoDefault(false);
        return b;
    };
    okButton = button("okButton", kOk, 188);
    cancelButton = button("cancelButton", kCancel, 272);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &ServerDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &ServerDialog::reject);

    setTabOrder(addressField, userField);
    setTabOrder(userField, passwordField);
    setTabOrder(passwordField, rememberBox);
    setTabOrder(rememberBox, okButton);
    setTabOrder(okButton, cancelButton);
    addressField->setFocus();
}

void ServerDialog::setAddress(const QString &address)
{
    addressField->setText(address);
}

void ServerDialog::setUser(const QString &user)
{
    userField->setText(user);
}

void ServerDialog::setPassword(const QString &password)
{
    passwordField->setText(password);
}

void ServerDialog::setRemember(bool remember)
{
    rememberBox->setChecked(remember);
}

void ServerDialog::setStoreAvailable(bool available, const QString &why)
{
    rememberBox->setEnabled(available);
    rememberBox->setToolTip(available ? QString() : why);
    if (!available)
        rememberBox->setChecked(false);
}

void ServerDialog::selectPassword()
{
    passwordField->setFocus();
    passwordField->selectAll();
}

QUrl ServerDialog::addressOf(const QString &typed)
{
    QString text = typed.trimmed();
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        !url.userInfo().isEmpty())
        return {};
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}

QUrl ServerDialog::address() const
{
    return addressOf(addressField->text());
}

QString ServerDialog::user() const
{
    return userField->text();
}

QString ServerDialog::password() const
{
    return passwordField->text();
}

bool ServerDialog::remember() const
{
    return rememberBox->isEnabled() && rememberBox->isChecked();
}

void ServerDialog::accept()
{
    if (!address().isValid()) {
        QMessageBox box(QMessageBox::Warning, applicationTitle(), kBadAddress, QMessageBox::Ok,
                        this);
        runModal(box, this);
        addressField->setFocus();
        addressField->selectAll();
        return;
    }
    QDialog::accept();
}

void ServerDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter on the check box or a button is OK too (QDialog leaves a focused button's own).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace forms
