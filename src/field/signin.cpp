#include "signin.h"

#include <QtCore/QPointer>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include "service/pagerequest.h"
#include "page/bookingpage.h"

namespace {

constexpr char attemptProperty[] = "vantorelSignInAttempt";

} // namespace

SignIn::SignIn(std::unique_ptr<CredentialsProvider> provider, QObject *parent)
    : QObject(parent)
    , m_credentials(std::move(provider))
{
    setObjectName(QStringLiteral("SignIn"));
    m_pageAttempt = m_credentials.newAttempt();
    m_listProxyAttempt = m_credentials.newAttempt();
}

SignIn::~SignIn() = default;

Credentials::Answered SignIn::waiter(Source source)
{
    // The answer may come inside the engine's own question (a provider that
    // answers at once): the request is sent again from the event loop.
    // Several requests of one source may have waited for the same answer
    // (a tick's reload during the question): it is sent again once.
    QPointer<SignIn> self(this);
    return [self, source](bool given) {
        if (!given || !self || self->m_readyQueued[int(source)])
            return;
        self->m_readyQueued[int(source)] = true;
        QMetaObject::invokeMethod(self, [self, source] {
            if (!self)
                return;
            self->m_readyQueued[int(source)] = false;
            emit self->answerReady(source);
        }, Qt::QueuedConnection);
    };
}

void SignIn::settle(Source source, Credentials::Outcome outcome, QAuthenticator *authenticator)
{
    if (outcome == Credentials::Outcome::Filled)
        return;
    // The web engine cancels on a null authenticator. The network access
    // manager gives up on one left as it came, and must not have it replaced
    // under it.
    if (source == Source::Page)
        *authenticator = QAuthenticator();
    emit requestLeftUnsigned(source);
}

void SignIn::watch(BookingPage *page)
{
    // Every question of one load belongs to one attempt: asked again within
    // it, the answer was refused.
    page->listenLoads(this, [this](const BookingPage::LoadEvent &load) {
        if (load.kind == PageLoadOutcome::Kind::Started) {
            m_pageAttempt = m_credentials.newAttempt();
            m_pageAsked = false;
        } else if (load.kind == PageLoadOutcome::Kind::Sound && load.served && !m_pageAsked) {
            // The service's own answer: never the last page put back in its place.
            m_credentials.servedUnasked(load.url);
        }
    });
    page->answerSignIn(this, [this](const QUrl &url, QAuthenticator *authenticator, const QString &proxyHost) {
        if (proxyHost.isEmpty())
            m_pageAsked = true;
        const Credentials::Outcome outcome = proxyHost.isEmpty()
            ? m_credentials.answerSite(m_pageAttempt, url, authenticator, waiter(Source::Page))
            : m_credentials.answerProxy(m_pageAttempt, proxyHost, authenticator, waiter(Source::Page));
        settle(Source::Page, outcome, authenticator);
    });
}

void SignIn::watch(QNetworkAccessManager *http)
{
    connect(http, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply *reply, QAuthenticator *authenticator) {
                // The plain page asks through this manager too: its questions are its own.
                if (PageRequest::isPage(*reply))
                    return;
                QVariant attempt = reply->property(attemptProperty);
                if (!attempt.isValid()) {
                    attempt = m_credentials.newAttempt();
                    reply->setProperty(attemptProperty, attempt);
                }
                settle(Source::List, m_credentials.answerSite(attempt.toULongLong(), reply->url(),
                                                              authenticator, waiter(Source::List)),
                       authenticator);
            });
    connect(http, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        // The proxy's question names no request: a request's end starts the next attempt.
        m_listProxyAttempt = m_credentials.newAttempt();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300
            && !reply->property(attemptProperty).isValid() && !PageRequest::isPage(*reply))
            m_credentials.servedUnasked(reply->url());
    });
    connect(http, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [this](const QNetworkProxy &proxy, QAuthenticator *authenticator) {
                settle(Source::List, m_credentials.answerProxy(m_listProxyAttempt, proxy.hostName(),
                                                               authenticator, waiter(Source::List)),
                       authenticator);
            });
}
