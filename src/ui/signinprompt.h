#pragma once

#include "service/credentialsprovider.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

// Asks the user through the sign-in dialog, modal over the window but
// without an event loop of its own: the answer comes when the dialog closes,
// while the window's timers, replies and loads go on.
class SignInPrompt : public CredentialsProvider
{
public:
    explicit SignInPrompt(QWidget *window) : m_window(window) {}

    void ask(const SignInQuestion &question, Reply reply) override;
    void withdraw() override;

private:
    QPointer<QWidget> m_window;
    QPointer<QDialog> m_open;
};
