#pragma once

#include "credentialsprovider.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <QtCore/QList>

#include <functional>
#include <memory>
#include <optional>

class QAuthenticator;
class QUrl;

// The sign-ins of this run, kept in memory only. One answer per site and
// realm serves the page and the app list alike; a refused one is dropped and
// asked again with a reason; after a cancel nothing is asked for that site
// and realm until the user asks for a load.
//
// The engines want the authenticator filled before their signal returns, and
// the user cannot be asked within that time without a nested event loop: a
// question with no answer in memory is declined at once (the request ends
// with its 401 or 407), the user is asked, and the caller sends the request
// again once the answer is in.
class Credentials
{
public:
    explicit Credentials(std::unique_ptr<CredentialsProvider> provider);
    ~Credentials();

    void setProvider(std::unique_ptr<CredentialsProvider> provider);

    // One request being signed in (a page load, an app-list request): a
    // second question within the same attempt means the last answer was refused.
    quint64 newAttempt() { return ++m_lastAttempt; }

    enum class Outcome {
        Filled,   // from memory: the request goes on signed in
        Declined, // the user cancelled this one: the request ends without
        Asking,   // declined for now, the user is being asked: answered runs when they are done
        Busy,     // declined for now, another question is open: answered runs when it is done
    };
    // given: the user answered (rather than cancelled).
    using Answered = std::function<void(bool given)>;

    // Fills authenticator, or leaves it as it came: how a request is told to
    // go on unsigned is each engine's own.
    Outcome answerSite(quint64 attempt, const QUrl &url, QAuthenticator *authenticator,
                       const Answered &answered = {});
    Outcome answerProxy(quint64 attempt, const QString &proxyHost, QAuthenticator *authenticator,
                        const Answered &answered = {});

    // The user asked for a load: a cancelled sign-in may be asked again.
    void userAskedForLoad();

    // A request to url was served without a question, as a browser's prompt
    // goes once its site answers without one: a question still open for
    // that site is withdrawn, and nothing is remembered of it.
    void servedUnasked(const QUrl &url);

private:
    struct Entry
    {
        std::optional<SignInAnswer> kept;
        bool declined = false;
        QSet<quint64> answeredAttempts;
    };

    Outcome answer(quint64 attempt, const QString &key, SignInQuestion question,
                   QAuthenticator *authenticator, const Answered &answered, const QString &site);

    std::unique_ptr<CredentialsProvider> m_provider;
    QHash<QString, Entry> m_entries;
    quint64 m_lastAttempt = 0;
    bool m_asking = false;
    quint64 m_question = 0;
    QString m_openSite; // the open question's, when it is a site's
    // Everyone waiting for the open question's end, the asker first.
    QList<Answered> m_waiting;
    // The provider's reply may come after this object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
