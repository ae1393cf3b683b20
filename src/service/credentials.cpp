/*
 * Answers sign-in questions from memory, keyed by site or proxy together with the realm, and turns
 * to the provider when nothing is kept. answerSite and answerProxy each build a key and a question
 * for answer, which fills the authenticator or returns at once; the provider's later reply stores
 * the result and wakes the waiters. One question is open at a time: m_asking, m_openSite and
 * m_waiting describe it and are reset together when it ends.
 */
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

// With its scheme, so that a site reached in the clear cannot pass for the
// service.
QString shownSite(const QUrl &url)
{
    QString site = url.scheme() + QStringLiteral("://") + url.host();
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

} // namespace

Credentials::Credentials(std::unique_ptr<CredentialsProvider> provider)
    : m_provider(std::move(provider))
{
}

Credentials::~Credentials() = default;

void Credentials::setProvider(std::unique_ptr<CredentialsProvider> provider)
{
    // A question still open with the old provider is dropped with it.
    m_provider = std::move(provider);
    // The waiters are dropped without being called; kept answers and cancels stay in m_entries.
    m_asking = false;
    m_openSite.clear();
    m_waiting.clear();
}

Credentials::Outcome Credentials::answerSite(quint64 attempt, const QUrl &url,
                                             QAuthenticator *authenticator, const Answered &answered)
{
    const QString realm = authenticator->realm();
    SignInQuestion question{shownSite(url), realm, false, {}};
    question.encrypted = url.scheme() != QLatin1String("http");
    return answer(attempt, QStringLiteral("site %1 %2").arg(siteOf(url), realm), question,
                  authenticator, answered, siteOf(url));
}

Credentials::Outcome Credentials::answerProxy(quint64 attempt, const QString &proxyHost,
                                              QAuthenticator *authenticator, const Answered &answered)
{
    const QString realm = authenticator->realm();
    return answer(attempt, QStringLiteral("proxy %1 %2").arg(proxyHost, realm),
                  SignInQuestion{proxyHost, realm, true, {}}, authenticator, answered, QString());
}

void Credentials::servedUnasked(const QUrl &url)
{
    // A proxy question leaves m_openSite empty, so a page served meanwhile does not withdraw it.
    if (!m_asking || m_openSite.isEmpty() || m_openSite != siteOf(url))
        return;
    m_asking = false;
    m_openSite.clear();
    m_waiting.clear();
    if (m_provider)
        m_provider->withdraw();
}

void Credentials::userAskedForLoad()
{
    for (Entry &entry : m_entries)
        entry.declined = false;
}

Credentials::Outcome Credentials::answer(quint64 attempt, const QString &key, SignInQuestion question,
                                         QAuthenticator *authenticator, const Answered &answered,
                                         const QString &site)
{
    {
        // The reference must not outlive this block: ask may reply at once, and a waiter may then
        // add an entry, which can move this one within the hash.
        Entry &entry = m_entries[key];
        // Attempt 5, once filled, is recorded; its next question under this key drops the kept
        // answer, while attempt 6 is filled from it. Attempts stay recorded, so a resend after a
        // refusal needs a new number, or the new answer would be dropped here too.
        const bool refused = entry.answeredAttempts.contains(attempt);
        if (refused) {
            entry.kept.reset();
            question.reason = QCoreApplication::translate(
                "Credentials", "L'identifiant ou le mot de passe a été refusé. Réessayez.");
        }
        if (entry.declined)
            return Outcome::Declined;
        if (entry.kept) {
            fill(authenticator, *entry.kept);
            entry.answeredAttempts.insert(attempt);
            return Outcome::Filled;
        }
    }
    if (!m_provider)
        return Outcome::Declined;
    // One question at a time: a request that comes while the user is being
    // asked (a timer's reload, the list) waits for that question's end.
    if (m_asking) {
        // The waiter hears how the open question ended, which may concern another site or realm
        // than its own.
        if (answered)
            m_waiting.append(answered);
        return Outcome::Busy;
    }
    // All state is set before ask, as the provider may reply from within it.
    m_asking = true;
    m_openSite = site;
    const quint64 serial = ++m_question;
    m_waiting.clear();
    if (answered)
        m_waiting.append(answered);
    std::weak_ptr<bool> alive = m_alive;
    m_provider->ask(question, [this, alive, key, serial](std::optional<SignInAnswer> given) {
        // A reply to a withdrawn or replaced question is ignored: the serial tells it from one
        // opened since.
        if (alive.expired() || !m_asking || serial != m_question)
            return;
        m_asking = false;
        m_openSite.clear();
        Entry &entry = m_entries[key];
        const bool wasGiven = given.has_value();
        if (wasGiven)
            entry.kept = std::move(given);
        else
            entry.declined = true;
        // Emptied before the calls, since a waiter may send its request again and open a new
        // question, which refills m_waiting.
        const QList<Answered> waiting = std::exchange(m_waiting, {});
        for (const Answered &waiter : waiting)
            waiter(wasGiven);
    });
    return Outcome::Asking;
}
