/*
 * Builds the form for one SignInQuestion and holds what the user types. The constructor lays
 * everything out once from the question; the warning and the reason are created even when they do
 * not apply, and then hidden. Ok accepts whatever the fields contain, even nothing. user() and
 * password() read the fields directly, so the caller must ask while the dialog still exists.
 */
#include "signindialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

SignInDialog::SignInDialog(const SignInQuestion &question, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SignInDialog"));
    setWindowTitle(tr("Identification"));
    setModal(true);

    // The site's names are shown as text: a realm is the server's to choose.
    m_site = new QLabel(this);
    m_site->setObjectName(QStringLiteral("site"));
    m_site->setTextFormat(Qt::PlainText);
    m_site->setWordWrap(true);
    QString text = question.proxy
        ? tr("Le proxy %1 demande une identification.").arg(question.site)
        : tr("Le site %1 demande une identification.").arg(question.site);
    if (!question.realm.isEmpty())
        text += u'\n' + tr("Domaine : « %1 »").arg(question.realm);
    m_site->setText(text);

    // A link in the page can lead to a site reached in the clear whose
    // question looks like the service's: say what answering it would cost.
    m_unencrypted = new QLabel(this);
    m_unencrypted->setObjectName(QStringLiteral("unencrypted"));
    m_unencrypted->setTextFormat(Qt::PlainText);
    m_unencrypted->setWordWrap(true);
    m_unencrypted->setText(tr("Attention : ce site n'est pas chiffré. Le mot de passe "
                              "circulerait en clair sur le réseau."));
    // Hidden explicitly, so that showing the dialog does not bring it up; a hidden label takes no
    // room in the layout. The same holds for the reason below.
    m_unencrypted->setVisible(!question.encrypted);
    QPalette warning = m_unencrypted->palette();
    warning.setColor(QPalette::WindowText, QColor(0xa1, 0x1d, 0x1d));
    m_unencrypted->setPalette(warning);

    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("reason"));
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setWordWrap(true);
    m_reason->setText(question.reason);
    m_reason->setVisible(!question.reason.isEmpty());
    QFont bold = m_reason->font();
    bold.setBold(true);
    m_reason->setFont(bold);
    m_unencrypted->setFont(bold);

    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("user"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);

    // Only the texts are replaced: the buttons keep their roles, which decide whether accepted or
    // rejected is emitted.
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("Se connecter"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(tr("Annuler"));
    // Both ways end in finished, whose result tells a sign-in from a cancel. Escape and closing
    // the window reject too.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *fields = new QFormLayout;
    fields->addRow(tr("Nom d'utilisateur :"), m_user);
    fields->addRow(tr("Mot de passe :"), m_password);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_site);
    layout->addWidget(m_unencrypted);
    layout->addWidget(m_reason);
    layout->addLayout(fields);
    layout->addWidget(m_buttons);

    // The dialog is not on screen yet: the field gets the focus once it is shown.
    m_user->setFocus();
}

// The fields are child widgets, deleted by the base class after this body, so m_password is still
// valid here.
SignInDialog::~SignInDialog()
{
    // Not left in freed memory longer than needed.
    m_password->clear();
}

QString SignInDialog::user() const
{
    return m_user->text();
}

// The characters typed, not the dots on screen.
QString SignInDialog::password() const
{
    return m_password->text();
}
