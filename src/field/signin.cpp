#include "signin.h"

#include "ui/signinprompt.h"

#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtWebEngineCore/QWebEnginePage>

namespace {

constexpr char attemptProperty[] = "vantorelSignInAttempt";

} // namespace

SignIn::SignIn(QWidget *window)
    : QObject(window)
    , m_credentials(std::make_unique<SignInPrompt>(window))
{
    m_pageAttempt = m_credentials.newAttempt();
    m_listProxyAttempt = m_credentials.newAttempt();
}

SignIn::~SignIn() = default;

void SignIn::watch(QWebEnginePage *page)
{
    // Every question of one load belongs to one attempt: asked again within
    // it, the answer was refused.
    connect(page, &QWebEnginePage::loadStarted, this,
            [this] { m_pageAttempt = m_credentials.newAttempt(); });
    connect(page, &QWebEnginePage::authenticationRequired, this,
            [this](const QUrl &url, QAuthenticator *authenticator) {
                m_credentials.answerSite(m_pageAttempt, url, authenticator);
            });
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl &, QAuthenticator *authenticator, const QString &proxyHost) {
                m_credentials.answerProxy(m_pageAttempt, proxyHost, authenticator);
            });
}

void SignIn::watch(QNetworkAccessManager *http)
{
    connect(http, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply *reply, QAuthenticator *authenticator) {
                QVariant attempt = reply->property(attemptProperty);
                if (!attempt.isValid()) {
                    attempt = m_credentials.newAttempt();
                    reply->setProperty(attemptProperty, attempt);
                }
                m_credentials.answerSite(attempt.toULongLong(), reply->url(), authenticator);
            });
    // The proxy's question names no request: a request's end starts the next attempt.
    connect(http, &QNetworkAccessManager::finished, this,
            [this] { m_listProxyAttempt = m_credentials.newAttempt(); });
    connect(http, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [this](const QNetworkProxy &proxy, QAuthenticator *authenticator) {
                m_credentials.answerProxy(m_listProxyAttempt, proxy.hostName(), authenticator);
            });
}
