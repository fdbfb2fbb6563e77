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

// Lays the dialog out at fixed places. The rows stand 26 pixels apart (8, 34, 60, 86), and the
// fields and the right button end at 352, which leaves 8 pixels to the edge of the 360 pixel wide
// dialog.
ServerDialog::ServerDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerDialog"));
    setWindowTitle(kCaption);
    setFont(windowFont());
    setFixedSize(360, 138);

    auto field = [this](const char *name, const char *labelName, const QString &label, int top) {
        // The label starts 4 pixels below the field's top, which centres its 13 pixels in the
        // field's 21.
        QLabel *l = makeLabel(this, labelName, label, {8, top + 4, 88, 13});
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(100, top, 252, 21);
        e->setAccessibleName(label);
        l->setBuddy(e);
        return e;
    };
    Edit1 = field("Edit1", "Label1", kAddress, 8);
    Edit1->setToolTip(kAddressAbout);
    Edit1->setPlaceholderText(kAddressExample);
    Edit2 = field("Edit2", "Label2", kUser, 34);
    Edit3 = field("Edit3", "Label3", kPassword, 60);
    Edit3->setEchoMode(QLineEdit::Password);
    CheckBox1 = new QCheckBox(kRemember, this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(100, 86, 252, 17);

    auto button = [this](const char *name, const QString &text, int left) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(left, 108, 80, 23);
        // Enter means OK wherever the keyboard is, a focused "Отмена" too.
        b->setAutoDefault(false);
        return b;
    };
    BitBtn1 = button("BitBtn1", kOk, 188);
    BitBtn2 = button("BitBtn2", kCancel, 272);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &ServerDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &ServerDialog::reject);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, CheckBox1);
    setTabOrder(CheckBox1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    Edit1->setFocus();
}

void ServerDialog::setAddress(const QString &address)
{
    Edit1->setText(address);
}

void ServerDialog::setUser(const QString &user)
{
    Edit2->setText(user);
}

void ServerDialog::setPassword(const QString &password)
{
    Edit3->setText(password);
}

void ServerDialog::setRemember(bool remember)
{
    CheckBox1->setChecked(remember);
}

// Call it after setRemember: a missing store clears the tick, and a later setRemember would show
// it again in the disabled box.
void ServerDialog::setStoreAvailable(bool available, const QString &why)
{
    CheckBox1->setEnabled(available);
    CheckBox1->setToolTip(available ? QString() : why);
    if (!available)
        CheckBox1->setChecked(false);
}

void ServerDialog::selectPassword()
{
    Edit3->setFocus();
    Edit3->selectAll();
}

// Trims the text, puts https in front when no scheme is typed, then checks the result. An empty
// text becomes a scheme without a host and comes back as an invalid URL.
QUrl ServerDialog::addressOf(const QString &typed)
{
    QString text = typed.trimmed();
    // Looks for the whole separator and not for a colon alone, so host:8080 gets the prefix and
    // keeps 8080 as its port.
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    // In strict mode QUrl reports a malformed address as invalid, where its tolerant mode would
    // try to correct it.
    QUrl url(text, QUrl::StrictMode);
    // User info inside the address is turned down too: user@host gets the prefix, parses with a
    // user part and yields an invalid URL.
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        !url.userInfo().isEmpty())
        return {};
    // A host typed with or without its closing slash gives the same URL.
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}

QUrl ServerDialog::address() const
{
    return addressOf(Edit1->text());
}

QString ServerDialog::user() const
{
    return Edit2->text();
}

QString ServerDialog::password() const
{
    return Edit3->text();
}

// A disabled box counts as not ticked, whatever order the setters were called in.
bool ServerDialog::remember() const
{
    return CheckBox1->isEnabled() && CheckBox1->isChecked();
}

// Closes the dialog only when the address is valid, so a caller that sees Accepted can use
// address() without checking it again. Otherwise the dialog stays open with the address selected
// for retyping. The OK button and Enter both end here.
void ServerDialog::accept()
{
    if (!address().isValid()) {
        QMessageBox box(QMessageBox::Warning, applicationTitle(), kBadAddress, QMessageBox::Ok,
                        this);
        runModal(box, this);
        Edit1->setFocus();
        Edit1->selectAll();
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
    // Other keys keep QDialog's handling, Esc among them, which rejects the dialog.
    QDialog::keyPressEvent(event);
}

} // namespace forms
