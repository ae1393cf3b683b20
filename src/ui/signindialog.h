#pragma once

#include "service/credentialsprovider.h"

#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Asks for a user name and a password for the site or proxy that wants a
// sign-in, showing which one and its realm.
class SignInDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignInDialog(const SignInQuestion &question, QWidget *parent = nullptr);
    ~SignInDialog() override;

    QString user() const;
    QString password() const;

    QLabel *siteLabel() const { return m_site; }
    QLabel *reasonLabel() const { return m_reason; }
    // Shown only for a site reached without encryption.
    QLabel *unencryptedLabel() const { return m_unencrypted; }
    QLineEdit *userField() const { return m_user; }
    QLineEdit *passwordField() const { return m_password; }
    QDialogButtonBox *buttons() const { return m_buttons; }

private:
    QLabel *m_site = nullptr;
    QLabel *m_reason = nullptr;
    QLabel *m_unencrypted = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
