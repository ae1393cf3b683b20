#pragma once

#include "service/credentialsprovider.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

// Asks the user through the sign-in dialog, modal over the window, and
// returns only once the user has answered: the engines want their answer
// before the question's signal returns.
class SignInPrompt : public CredentialsProvider
{
public:
    explicit SignInPrompt(QWidget *window) : m_window(window) {}

    std::optional<SignInAnswer> ask(const SignInQuestion &question) override;

private:
    QPointer<QWidget> m_window;
};
