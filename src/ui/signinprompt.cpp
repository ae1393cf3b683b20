#include "signinprompt.h"

#include "signindialog.h"

std::optional<SignInAnswer> SignInPrompt::ask(const SignInQuestion &question)
{
    SignInDialog dialog(question, m_window);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return SignInAnswer{dialog.user(), dialog.password()};
}
