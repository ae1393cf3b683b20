#include "enginepage.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QAuthenticator>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineNavigationRequest>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineWidgets/QWebEngineView>

#include <cstring>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

SystemTrust::EngineComplaint complaintOf(QWebEngineCertificateError::Type type)
{
    using Type = QWebEngineCertificateError::Type;
    using Complaint = SystemTrust::EngineComplaint;
    switch (type) {
    case Type::CertificateAuthorityInvalid:
        return Complaint::Authority;
    case Type::CertificateCommonNameInvalid:
        return Complaint::Name;
    case Type::CertificateDateInvalid:
        return Complaint::Date;
    case Type::CertificateRevoked:
        return Complaint::Revoked;
    case Type::CertificateWeakSignatureAlgorithm:
        return Complaint::Weak;
    case Type::CertificateWeakKey:
        return Complaint::WeakKey;
    default:
        return Complaint::Other;
    }
}

QString rendererGoneText(int status, int exitCode, bool unanswered)
{
    const QString program = QStringLiteral("le programme QtWebEngineProcess qui dessine la page");
    if (unanswered)
        return QStringLiteral("%1 ne répondait plus depuis %2 s et a été arrêté")
            .arg(program)
            .arg(EnginePage::answerWithinMs / 1000);
    switch (status) {
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("%1 a été tué (signal %2), par le système à court de mémoire par exemple")
            .arg(program)
            .arg(exitCode);
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("%1 a planté (signal %2)").arg(program).arg(exitCode);
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("%1 s'est arrêté avec le code %2").arg(program).arg(exitCode);
    default:
        break;
    }
    return QStringLiteral("%1 s'est arrêté").arg(program);
}

} // namespace

EnginePage::EnginePage(QWebEngineProfile *profile, QWidget *parent)
    : m_view(new QWebEngineView(parent))
    , m_probeTimer(new QTimer(this))
    , m_answerTimer(new QTimer(this))
{
    setParent(m_view);
    m_probeTimer->setSingleShot(true);
    m_answerTimer->setSingleShot(true);
    connect(m_probeTimer, &QTimer::timeout, this, &EnginePage::probeRenderer);
    connect(m_answerTimer, &QTimer::timeout, this, &EnginePage::probeUnanswered);
    // On the profile that keeps the session; the view owns the page, and the
    // profile outlives every window.
    m_view->setPage(new QWebEnginePage(profile, m_view));
    m_view->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // A failed load leaves the last document in place instead of the engine's
    // error page, which at this size is an icon and a scroll bar.
    m_view->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // setHtml's load starts from a data: address and ends with the base
    // address and a 200 of the engine's own: only its start tells it from the
    // service's answer. Connected first, so that every listener hears it.
    connect(m_view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            m_putBackLoad = info.url().scheme() == QLatin1String("data");
            m_loadCut = false;
            m_loadUnderWay = true;
            m_probe = 0;
            m_answerTimer->stop();
            m_probeTimer->start(probeAfterMs);
        } else if (!m_view->page()->isLoading()) {
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                m_loadedPid = m_view->page()->renderProcessPid();
            m_loadUnderWay = false;
            m_probeTimer->stop();
            m_answerTimer->stop();
            m_probe = 0;
        }
        noteRenderer();
    });
    // Whether the engine's renderers ever come up. The page has no word for
    // a renderer that is alive: its process id is read whenever the page
    // moves, and is already gone when the renderer's end is told.
    connect(m_view->page(), &QWebEnginePage::renderProcessPidChanged, this, &EnginePage::noteRenderer);
    connect(m_view->page(), &QWebEnginePage::loadProgress, this, &EnginePage::noteRenderer);
    connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](const QWebEnginePage::RenderProcessTerminationStatus &status, int exitCode) {
                // Read as a number: the engine tells statuses the enum does
                // not name (-1 for a helper that could not start), which is
                // undefined to read as the enum.
                static_assert(sizeof status == sizeof(int));
                int number = 0;
                std::memcpy(&number, &status, sizeof number);
                rendererEnded(number, exitCode);
            });
}

QString EnginePage::rendererNeverStartsText()
{
    return QStringLiteral("Qt WebEngine ne peut pas faire tourner son programme QtWebEngineProcess, qui "
                          "s'arrête dès qu'il est lancé : aucune page ne peut s'afficher ; Qt WebEngine est "
                          "à réparer ou à réinstaller");
}

void EnginePage::noteRenderer()
{
    if (m_view->page()->renderProcessPid() == 0)
        return;
    m_rendererSeen = true;
    m_rendererStartsFailed = 0;
}

void EnginePage::rendererEnded(int status, int exitCode)
{
    m_probeTimer->stop();
    m_answerTimer->stop();
    m_probe = 0;
    const bool unanswered = std::exchange(m_endedUnanswered, false);
    const bool lived = std::exchange(m_rendererSeen, false);
    if (!m_failure.isNull())
        return;
    if (lived) {
        // One that has lived is replaced by the next load, as a browser's
        // tab comes back; until then the view shows nothing. A load under
        // way may carry on in a new renderer, or end as failed with no word
        // from the network.
        m_loadCut = m_loadUnderWay;
        const QString why = rendererGoneText(status, exitCode, unanswered);
        // After the end of the load it cut, which the engine tells next.
        QMetaObject::invokeMethod(this, [this, why] { emit rendererGone(why); }, Qt::QueuedConnection);
        return;
    }
    // Only renderers that never come up, one after another, mean an engine
    // that cannot show pages (its helper there but unable to run: the engine
    // then tells two such ends for each load). No network does this,
    // however slow: it ends no renderer. One ended before the page moved at
    // all counts as never up; it takes two in a row.
    if (++m_rendererStartsFailed < rendererStartsBeforeGivingUp)
        return;
    m_failure = rendererNeverStartsText();
    m_view->page()->triggerAction(QWebEnginePage::Stop);
    // Not from inside the engine's signal: the listener deletes this page.
    QMetaObject::invokeMethod(this, [this] { emit gaveUp(m_failure); }, Qt::QueuedConnection);
}

// The renderer of a load that takes long is asked for an answer that costs
// it nothing, in a world of the program's own, out of the page's scripts'
// reach. The engine answers only once the renderer has run it.
void EnginePage::probeRenderer()
{
    QWebEnginePage *page = m_view->page();
    if (!m_failure.isNull() || !page->isLoading())
        return;
    const qint64 pid = page->renderProcessPid();
    if (pid == 0 || pid != m_loadedPid) {
        // None up yet, or one that has shown nothing: starting it, however
        // slowly on a loaded computer, is the engine's own business.
        m_probeTimer->start(probeAfterMs);
        return;
    }
    const quint64 probe = ++m_probesSent;
    m_probe = probe;
    m_probedPid = pid;
    QPointer<EnginePage> alive(this);
    page->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld, [alive, probe](const QVariant &) {
        if (!alive || alive->m_probe != probe)
            return;
        alive->m_probe = 0;
        alive->m_answerTimer->stop();
        if (alive->m_view->page()->isLoading())
            alive->m_probeTimer->start(probeAfterMs);
    });
    m_answerTimer->start(answerWithinMs);
}

void EnginePage::probeUnanswered()
{
    QWebEnginePage *page = m_view->page();
    if (m_probe == 0 || !m_failure.isNull())
        return;
    m_probe = 0;
    const qint64 pid = page->renderProcessPid();
    if (pid == 0 || pid != m_probedPid) {
        // Another renderer since the question: ask that one.
        if (page->isLoading())
            m_probeTimer->start(probeAfterMs);
        return;
    }
    // Stuck: only its end frees the page, which the next load then brings
    // back with a new one.
#ifdef Q_OS_UNIX
    m_endedUnanswered = true;
    if (::kill(pid_t(pid), SIGKILL) != 0)
        m_endedUnanswered = false;
#else
    // Untried elsewhere: the load's own time-out stands.
#endif
}

PageLoadOutcome::Ending EnginePage::endingOf(const QWebEngineLoadingInfo &info)
{
    using Info = QWebEngineLoadingInfo;
    using Way = PageLoadOutcome::Ending::Way;
    if (info.status() == Info::LoadStoppedStatus)
        return {.way = Way::Cancelled};
    const bool succeeded = info.status() == Info::LoadSucceededStatus;
    if (info.errorDomain() == Info::HttpStatusCodeDomain)
        return {.way = Way::Answered, .httpStatus = info.errorCode(), .succeeded = succeeded};
    if (succeeded)
        return {.way = Way::Answered};
    if (info.errorDomain() == Info::InternalErrorDomain && info.errorCode() == PageLoadOutcome::abortedCode)
        return {.way = Way::Cancelled};
    if (info.errorDomain() == Info::CertificateErrorDomain)
        return {.way = Way::CertificateRefused};
    return {.way = Way::NetworkFailed};
}

QWidget *EnginePage::view() const
{
    return m_view;
}

void EnginePage::load(const QUrl &url)
{
    if (!m_failure.isNull())
        return;
    m_view->load(url);
}

void EnginePage::stop()
{
    m_view->page()->triggerAction(QWebEnginePage::Stop);
}

bool EnginePage::isLoading() const
{
    return m_view->page()->isLoading();
}

QUrl EnginePage::url() const
{
    return m_view->page()->url();
}

void EnginePage::putBack(const QString &html, const QUrl &baseUrl)
{
    if (!m_failure.isNull())
        return;
    m_view->page()->setHtml(html, baseUrl);
}

void EnginePage::takeHtml(QObject *context, std::function<void(const QString &)> done)
{
    QPointer<QObject> alive(context);
    m_view->page()->toHtml([alive, done = std::move(done)](const QString &html) {
        if (alive)
            done(html);
    });
}

void EnginePage::takePicture(QObject *context, std::function<void(const QImage &)> done)
{
    // Drawn in the program's own widgets: taken now, given as promised, later.
    QMetaObject::invokeMethod(context, [done = std::move(done), image = m_view->grab().toImage()] { done(image); },
                              Qt::QueuedConnection);
}

void EnginePage::listenFailure(QObject *context, std::function<void(const QString &)> heard)
{
    // The profile is made with the page, in the same call: a page that is
    // made has its engine, but its renderers may still never come up.
    if (!m_failure.isNull()) {
        QMetaObject::invokeMethod(context, [heard, reason = m_failure] { heard(reason); }, Qt::QueuedConnection);
        return;
    }
    connect(this, &EnginePage::gaveUp, context, [heard = std::move(heard)](const QString &reason) { heard(reason); });
}

void EnginePage::listenRendererGone(QObject *context, std::function<void(const QString &)> heard)
{
    connect(this, &EnginePage::rendererGone, context, [heard = std::move(heard)](const QString &why) { heard(why); });
}

void EnginePage::hold(const QString &html)
{
    if (!m_failure.isNull())
        return;
    const bool first = m_heldHtml.isNull();
    m_heldHtml = html;
    if (first) {
        connect(m_view->page(), &QWebEnginePage::navigationRequested, this,
                [this](QWebEngineNavigationRequest &request) {
                    // setHtml's own load is the only one let through.
                    if (request.url().scheme() == QLatin1String("data"))
                        return;
                    request.reject();
                    // A refused load may have cut the notice's own short: put it back.
                    showHeld();
                });
    }
    // Shown at once, even if the window's first load never gets this far.
    showHeld();
}

void EnginePage::showHeld()
{
    if (m_heldQueued)
        return;
    m_heldQueued = true;
    // Not from inside the engine's navigation callback.
    QMetaObject::invokeMethod(this, [this] {
        m_heldQueued = false;
        if (m_failure.isNull())
            m_view->page()->setHtml(m_heldHtml);
    }, Qt::QueuedConnection);
}

void EnginePage::listenLoads(QObject *context, std::function<void(const LoadEvent &)> heard)
{
    connect(m_view->page(), &QWebEnginePage::loadingChanged, context,
            [this, heard = std::move(heard)](const QWebEngineLoadingInfo &info) {
                if (!m_failure.isNull())
                    return; // given up: its last load's end is no outage of the service
                LoadEvent event;
                event.url = info.url();
                event.putBack = m_putBackLoad;
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                    event.kind = PageLoadOutcome::Kind::Started;
                } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus
                           && info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain
                           && (m_loadCut || m_view->page()->renderProcessPid() == 0)) {
                    // Ended with its renderer (the engine may say so before
                    // or after the renderer's end), failed with no error of
                    // the network's: no word from the service, no outage.
                    event.kind = PageLoadOutcome::Kind::Abandoned;
                } else {
                    const PageLoadOutcome::Outcome outcome = PageLoadOutcome::judge(endingOf(info));
                    event.kind = outcome.kind;
                    event.certificateRefused = outcome.certificateRefused;
                    event.httpStatusFailure = outcome.httpStatusFailure;
                    event.served = !event.putBack && outcome.served;
                }
                heard(event);
            });
}

void EnginePage::listenRefusedRedirects(QObject *context, std::function<void()> heard)
{
    // As for the app list: no redirect takes the page from https down to an
    // address where anyone on the way could answer in the service's name.
    connect(m_view->page(), &QWebEnginePage::navigationRequested, context,
            [heard = std::move(heard)](QWebEngineNavigationRequest &request) {
                if (request.navigationType() == QWebEngineNavigationRequest::RedirectNavigation
                    && request.url().scheme() != QLatin1String("https")) {
                    request.reject();
                    if (request.isMainFrame())
                        heard();
                }
            });
}

void EnginePage::answerSignIn(QObject *context,
                              std::function<void(const QUrl &, QAuthenticator *, const QString &)> answer)
{
    QWebEnginePage *page = m_view->page();
    connect(page, &QWebEnginePage::authenticationRequired, context,
            [answer](const QUrl &url, QAuthenticator *authenticator) { answer(url, authenticator, QString()); });
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, context,
            [answer](const QUrl &url, QAuthenticator *authenticator, const QString &proxyHost) {
                answer(url, authenticator, proxyHost);
            });
}

void EnginePage::answerCertificate(QObject *context, std::function<bool(const CertificateQuestion &)> answer)
{
    connect(m_view->page(), &QWebEnginePage::certificateError, context,
            [answer = std::move(answer)](QWebEngineCertificateError error) {
                const CertificateQuestion question{complaintOf(error.type()), error.certificateChain(),
                                                   error.url().host()};
                if (answer(question) && error.isOverridable())
                    error.acceptCertificate();
                else
                    error.rejectCertificate();
            });
}

void EnginePage::answerNewWindow(QObject *context, std::function<void(const QUrl &)> answer)
{
    // The request is left unanswered: no new page is made, so the engine
    // drops it.
    connect(m_view->page(), &QWebEnginePage::newWindowRequested, context,
            [answer = std::move(answer)](QWebEngineNewWindowRequest &request) {
                answer(request.requestedUrl());
            });
}
