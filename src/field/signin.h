#pragma once

#include "service/credentials.h"

#include <QtCore/QObject>

#include <memory>

class BookingPage;
class QAuthenticator;
class QNetworkAccessManager;

// Answers the sign-in questions of the page and of the app-list requests
// from the credentials of this run. A question with no answer in memory lets
// its request end unsigned while the user is asked; once they answer, the
// request is wanted again.
class SignIn : public QObject
{
    Q_OBJECT

public:
    enum class Source { Page, List };
    Q_ENUM(Source)

    explicit SignIn(std::unique_ptr<CredentialsProvider> provider, QObject *parent = nullptr);
    ~SignIn() override;

    // The page's questions: call again for any page that replaces it.
    void watch(BookingPage *page);
    void watch(QNetworkAccessManager *http);

    // A load the user asked for (Raffraichir, F5, a chosen app, the app list).
    void userAskedForLoad() { m_credentials.userAskedForLoad(); }

    Credentials &credentials() { return m_credentials; }

Q_SIGNALS:
    // A request met a question and goes on without sign-in: for now, while
    // the user is asked, or for good after a cancel.
    void requestLeftUnsigned(SignIn::Source source);
    // The user answered the question that source's request met: send it again.
    void answerReady(SignIn::Source source);

private:
    void settle(Source source, Credentials::Outcome outcome, QAuthenticator *authenticator);
    Credentials::Answered waiter(Source source);

    Credentials m_credentials;
    quint64 m_pageAttempt = 0;
    quint64 m_listProxyAttempt = 0;
    bool m_readyQueued[2] = {false, false};
};
