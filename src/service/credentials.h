#pragma once

#include "credentialsprovider.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <optional>

class QAuthenticator;
class QUrl;

// The sign-ins of this run, kept in memory only. One answer per site and
// realm serves the page and the app list alike; a refused one is dropped and
// asked again with a reason; after a cancel nothing is asked for that site
// and realm until the user asks for a load.
class Credentials
{
public:
    explicit Credentials(std::unique_ptr<CredentialsProvider> provider);
    ~Credentials();

    void setProvider(std::unique_ptr<CredentialsProvider> provider);

    // One request being signed in (a page load, an app-list request): a
    // second question within the same attempt means the last answer was refused.
    quint64 newAttempt() { return ++m_lastAttempt; }

    // Fills authenticator, or nulls it to cancel the request.
    void answerSite(quint64 attempt, const QUrl &url, QAuthenticator *authenticator);
    void answerProxy(quint64 attempt, const QString &proxyHost, QAuthenticator *authenticator);

    // The user asked for a load: a cancelled sign-in may be asked again.
    void userAskedForLoad();

private:
    struct Entry
    {
        std::optional<SignInAnswer> kept;
        bool declined = false;
        QSet<quint64> answeredAttempts;
    };

    void answer(quint64 attempt, const QString &key, SignInQuestion question, QAuthenticator *authenticator);

    std::unique_ptr<CredentialsProvider> m_provider;
    QHash<QString, Entry> m_entries;
    quint64 m_lastAttempt = 0;
    bool m_asking = false;
};
