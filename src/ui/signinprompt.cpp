/*
 * Opens a dialog for each question, hands its outcome to reply, and can take the open question
 * back without a reply.
 */
#include "signinprompt.h"

#include "signindialog.h"

void SignInPrompt::ask(const SignInQuestion &question, Reply reply)
{
    auto *dialog = new SignInDialog(question, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, reply](int result) {
        // Deletion on close is deferred, so the fields can still be read here.
        if (result == QDialog::Accepted)
            reply(SignInAnswer{dialog->user(), dialog->password()});
        else
            reply(std::nullopt);
    });
    m_open = dialog;
    dialog->open();
}

void SignInPrompt::withdraw()
{
    // Null when nothing was asked or the closed dialog is already deleted.
    QDialog *dialog = m_open;
    if (!dialog)
        return;
    m_open.clear();
    // Not through finished: a withdrawn question has no answer, not even a cancel.
    QObject::disconnect(dialog, &QDialog::finished, nullptr, nullptr);
    dialog->hide();
    dialog->deleteLater();
}
