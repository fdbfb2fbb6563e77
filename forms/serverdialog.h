// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QUrl>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace forms {

/// "Сервер адресной книги": the address of a server or of an address book, the user and
/// the password, and whether the desktop's password store keeps the password. Enter in any
/// control means OK, Esc cancels.
class ServerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ServerDialog(QWidget *parent = nullptr);

    void setAddress(const QString &address);
    void setUser(const QString &user);
    void setPassword(const QString &password);
    void setRemember(bool remember);
    /// Without a password store the check box is disabled, its tooltip saying @p why.
    void setStoreAvailable(bool available, const QString &why = {});
    /// The password selected and given the keyboard, for another try after a refusal.
    void selectPassword();

    /// The address as typed, https:// put before one typed without a scheme.
    QUrl address() const;
    QString user() const;
    QString password() const;
    bool remember() const;

    /// The address as address() reads it, or an invalid URL for one that is no http(s)
    /// address of a host.
    static QUrl addressOf(const QString &typed);

public Q_SLOTS:
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLineEdit *addressField = nullptr;  // address
    QLineEdit *userField = nullptr;     // user
    QLineEdit *passwordField = nullptr; // password
    QCheckBox *rememberBox = nullptr;
    QPushButton *okButton = nullptr;     // OK
    QPushButton *cancelButton = nullptr; // Отмена
};

} // namespace forms
