#include "pagekeeper.h"

#include "applistfailureline.h"
#include "field/freshnesskeeper.h"
#include "field/pageloadoutcome.h"
#include "newwindowlinks.h"
#include "offlinenotice.h"
#include "service/systemtrust.h"
#include "signinprompt.h"

#include <QtCore/QDebug>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineNavigationRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineWidgets/QWebEngineView>

#include <utility>

PageKeeper::PageKeeper(QWebEngineView *view, QWidget *list, QNetworkAccessManager *http, QWidget *window)
    : QObject(window)
    , m_page(view->page())
    , m_freshness(new FreshnessKeeper(this))
    , m_notice(new OfflineNotice(view))
    , m_listFailure(new AppListFailureLine(list))
    , m_signIn(new SignIn(std::make_unique<SignInPrompt>(window), this))
{
    setObjectName(QStringLiteral("PageKeeper"));
    QWebEnginePage *page = view->page();
    // A failed load leaves the last document in place instead of the engine's
    // error page, which at this size is an icon and a scroll bar.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(page, &QWebEnginePage::loadingChanged, this, &PageKeeper::loadingChanged);
    // As for the app list: no redirect takes the page from https down to an
    // address where anyone on the way could answer in the service's name.
    // The load then ends as if cancelled, but the service did not answer soundly.
    connect(page, &QWebEnginePage::navigationRequested, this, [this](QWebEngineNavigationRequest &request) {
        if (request.navigationType() == QWebEngineNavigationRequest::RedirectNavigation
            && request.url().scheme() != QLatin1String("https")) {
            request.reject();
            if (request.isMainFrame())
                m_freshness->expectFailure();
        }
    });
    connect(page, &QWebEnginePage::newWindowRequested, this, &NewWindowLinks::open);
    connect(page, &QWebEnginePage::certificateError, this, &PageKeeper::certificateError);

    connect(m_freshness, &FreshnessKeeper::offline, m_notice, &OfflineNotice::showOffline);
    connect(m_freshness, &FreshnessKeeper::online, m_notice, &OfflineNotice::clear);
    connect(m_freshness, &FreshnessKeeper::reloadRequested, this, &PageKeeper::reloadRequested);
    connect(m_freshness, &FreshnessKeeper::stopRequested, this, &PageKeeper::stopUnanswered);

    m_signIn->watch(page);
    m_signIn->watch(http);
    connect(m_signIn, &SignIn::requestLeftUnsigned, this, &PageKeeper::leftUnsigned);
    connect(m_signIn, &SignIn::answerReady, this, &PageKeeper::answerReady);
}

PageKeeper::~PageKeeper() = default;

void PageKeeper::userAskedForLoad()
{
    m_signIn->userAskedForLoad();
}

void PageKeeper::watchAppList(QNetworkReply *reply)
{
    m_listReply = reply;
    m_listFailure->watch(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply != m_listReply || !std::exchange(m_resendWhenDone, false))
            return;
        // After the window has read this reply: the next one replaces it.
        QTimer::singleShot(0, this, &PageKeeper::appListRequested);
    });
}

void PageKeeper::setNextTickSource(std::function<qint64()> msToNextTick)
{
    m_freshness->setNextTickSource(std::move(msToNextTick));
}

void PageKeeper::loadingChanged(const QWebEngineLoadingInfo &info)
{
    using Kind = PageLoadOutcome::Kind;
    const Kind kind = PageLoadOutcome::classify(info);
    if (kind == Kind::Started) {
        // setHtml loads a data: address; any other load replaces the putting back.
        m_restoring = m_restoring && info.url().scheme() == QLatin1String("data");
        if (m_restoring)
            return;
        m_stopping = false;
        m_signInMet = false;
        m_refusedCause.clear();
        m_refusedBrief.clear();
        m_freshness->loadStarted();
        return;
    }
    if (std::exchange(m_restoring, false))
        return;
    if (std::exchange(m_stopping, false))
        return; // already counted as failed when its time ran out
    // Replaced by a newer load, whose end decides.
    if (kind == Kind::Abandoned && m_page && m_page->isLoading())
        return;
    const bool signInMet = std::exchange(m_signInMet, false);
    // Said before the keeper tells the notice; any other end is no
    // certificate's doing, and the last word on it until the next one.
    if (kind == Kind::Failed && info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain
        && !m_refusedCause.isEmpty()) {
        m_notice->setCause(m_refusedCause, m_refusedBrief);
    } else if (kind != Kind::Abandoned) {
        m_notice->setCause(QString(), QString());
        m_lastReport.clear();
    }
    m_freshness->loadEnded(kind);
    if (kind == Kind::Sound && !signInMet) {
        m_soundUrl = info.url();
        QPointer<PageKeeper> self(this);
        const QUrl url = info.url();
        m_page->toHtml([self, url](const QString &html) {
            if (self && self->m_soundUrl == url)
                self->m_soundHtml = html;
        });
    }
    if (kind == Kind::Failed && info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        // A gateway's body was put on screen in the service's name: take it away.
        m_restoring = true;
        if (m_soundHtml.isEmpty())
            m_page->setHtml(QString());
        else
            m_page->setHtml(m_soundHtml, m_soundUrl);
    }
    if (std::exchange(m_reloadWhenDone, false))
        QTimer::singleShot(0, this, &PageKeeper::loadAgainSigned);
}

void PageKeeper::certificateError(QWebEngineCertificateError error)
{
    const SystemTrust::Verdict verdict =
        SystemTrust::judgePage(error.type(), error.certificateChain(), error.url().host());
    if (verdict.accepted && error.isOverridable()) {
        error.acceptCertificate();
        return;
    }
    error.rejectCertificate();
    m_refusedCause = SystemTrust::pageText(verdict);
    m_refusedBrief = SystemTrust::shortReason(verdict);
    const QString report = SystemTrust::report(verdict, QStringLiteral("la page"));
    if (report != std::exchange(m_lastReport, report))
        qWarning().noquote() << report;
}

void PageKeeper::stopUnanswered()
{
    // No answer in time is the network's doing, whatever failed before.
    m_notice->setCause(QString(), QString());
    m_lastReport.clear();
    if (!m_page || !m_page->isLoading())
        return;
    m_stopping = true;
    m_page->triggerAction(QWebEnginePage::Stop);
}

void PageKeeper::leftUnsigned(SignIn::Source source)
{
    if (source == SignIn::Source::Page) {
        // The service answered; the user may take their time.
        m_signInMet = true;
        m_freshness->loadMetSignIn();
    } else {
        m_listFailure->excuseCurrent();
    }
}

void PageKeeper::answerReady(SignIn::Source source)
{
    if (source == SignIn::Source::Page) {
        if (m_page && m_page->isLoading())
            m_reloadWhenDone = true;
        else
            loadAgainSigned();
    } else if (m_listReply && m_listReply->isRunning()) {
        m_resendWhenDone = true;
    } else {
        emit appListRequested();
    }
}

void PageKeeper::loadAgainSigned()
{
    if (!m_page)
        return;
    // The address that asked, which a followed link may have made another
    // than the app's page.
    const QUrl url = m_page->url();
    if (url.isValid() && url.scheme() != QLatin1String("data"))
        m_page->load(url);
    else
        emit reloadRequested();
}
