#include "credentials.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>
#include <QtNetwork/QAuthenticator>

namespace {

QString siteOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                        | QUrl::RemoveUserInfo)
        .toString();
}

QString shownSite(const QUrl &url)
{
    QString site = url.host();
    if (url.port() != -1)
        site += u':' + QString::number(url.port());
    return site;
}

void fill(QAuthenticator *authenticator, const SignInAnswer &answer)
{
    // Emptied first so that the network access manager tries again even with
    // the very credentials it holds: an unchanged authenticator tells it to
    // give up without another question.
    authenticator->setUser(QString());
    authenticator->setPassword(QString());
    authenticator->setUser(answer.user);
    authenticator->setPassword(answer.password);
}

// A null authenticator is how both the web engine and the network access
// manager are told that the user declined.
void cancel(QAuthenticator *authenticator)
{
    *authenticator = QAuthenticator();
}

} // namespace

Credentials::Credentials(std::unique_ptr<CredentialsProvider> provider)
    : m_provider(std::move(provider))
{
}

Credentials::~Credentials() = default;

void Credentials::setProvider(std::unique_ptr<CredentialsProvider> provider)
{
    m_provider = std::move(provider);
}

void Credentials::answerSite(quint64 attempt, const QUrl &url, QAuthenticator *authenticator)
{
    const QString realm = authenticator->realm();
    answer(attempt, QStringLiteral("site %1 %2").arg(siteOf(url), realm),
           SignInQuestion{shownSite(url), realm, false, {}}, authenticator);
}

void Credentials::answerProxy(quint64 attempt, const QString &proxyHost, QAuthenticator *authenticator)
{
    const QString realm = authenticator->realm();
    answer(attempt, QStringLiteral("proxy %1 %2").arg(proxyHost, realm),
           SignInQuestion{proxyHost, realm, true, {}}, authenticator);
}

void Credentials::userAskedForLoad()
{
    for (Entry &entry : m_entries)
        entry.declined = false;
}

void Credentials::answer(quint64 attempt, const QString &key, SignInQuestion question,
                         QAuthenticator *authenticator)
{
    {
        Entry &entry = m_entries[key];
        const bool refused = entry.answeredAttempts.contains(attempt);
        if (refused) {
            entry.kept.reset();
            question.reason = QCoreApplication::translate(
                "Credentials", "L'identifiant ou le mot de passe a été refusé. Réessayez.");
        }
        if (entry.declined) {
            cancel(authenticator);
            return;
        }
        if (entry.kept) {
            fill(authenticator, *entry.kept);
            entry.answeredAttempts.insert(attempt);
            return;
        }
    }
    // One question at a time: a request that comes while the user is being
    // asked (a timer's reload) goes without.
    if (m_asking || !m_provider) {
        cancel(authenticator);
        return;
    }
    m_asking = true;
    std::optional<SignInAnswer> given = m_provider->ask(question);
    m_asking = false;

    Entry &entry = m_entries[key]; // the question may have let other entries in
    if (!given) {
        entry.declined = true;
        cancel(authenticator);
        return;
    }
    entry.kept = std::move(given);
    entry.answeredAttempts.insert(attempt);
    fill(authenticator, *entry.kept);
}
