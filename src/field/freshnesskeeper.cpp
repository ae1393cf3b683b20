#include "freshnesskeeper.h"

#include "clock.h"
#include "clocktimer.h"
#include "pageloadoutcome.h"
#include "wakewatcher.h"

#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineNavigationRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineSettings>

#include <algorithm>
#include <utility>

FreshnessKeeper::FreshnessKeeper(QWebEnginePage *page, QObject *parent)
    : QObject(parent)
    , m_page(page)
    , m_clock(Clock::instance())
    , m_retryTimer(m_clock->createTimer(this))
    , m_loadTimer(m_clock->createTimer(this))
    , m_wake(new WakeWatcher(this))
{
    setObjectName(QStringLiteral("FreshnessKeeper"));
    // A failed load leaves the last document in place instead of the engine's
    // error page, which at this size is an icon and a scroll bar.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(page, &QWebEnginePage::loadingChanged, this, &FreshnessKeeper::loadingChanged);
    connect(page, &QWebEnginePage::navigationRequested, this, &FreshnessKeeper::navigationRequested);
    connect(m_retryTimer, &ClockTimer::timeout, this, &FreshnessKeeper::retryDue);
    connect(m_loadTimer, &ClockTimer::timeout, this, &FreshnessKeeper::loadTimedOut);
    connect(m_wake, &WakeWatcher::networkBack, this, &FreshnessKeeper::worldCameBack);
    connect(m_wake, &WakeWatcher::resumed, this, &FreshnessKeeper::worldCameBack);
}

FreshnessKeeper::~FreshnessKeeper() = default;

void FreshnessKeeper::setNextTickSource(std::function<qint64()> msToNextTick)
{
    m_msToNextTick = std::move(msToNextTick);
}

void FreshnessKeeper::navigationRequested(QWebEngineNavigationRequest &request)
{
    // The window refuses a redirect away from https; the load then ends as
    // if cancelled, but it is the service's address that did not answer soundly.
    if (request.isMainFrame() && request.navigationType() == QWebEngineNavigationRequest::RedirectNavigation
        && request.url().scheme() != QLatin1String("https"))
        m_failureExpected = true;
}

void FreshnessKeeper::loadingChanged(const QWebEngineLoadingInfo &info)
{
    using Kind = PageLoadOutcome::Kind;
    const Kind kind = PageLoadOutcome::classify(info);
    if (kind == Kind::Started) {
        // setHtml loads a data: address; any other load replaces the putting back.
        m_restoring = m_restoring && info.url().scheme() == QLatin1String("data");
        m_loadTimer->start(loadTimeoutMs);
        return;
    }
    m_loadTimer->stop();
    if (m_restoring) {
        m_restoring = false;
        return;
    }
    const bool expected = std::exchange(m_failureExpected, false);
    if (kind == Kind::Sound)
        succeeded(info.url());
    else if (kind == Kind::Failed || expected)
        failed();
    if (kind == Kind::Failed && info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        // A gateway's body was put on screen in the service's name: take it away.
        m_restoring = true;
        if (m_soundHtml.isEmpty())
            m_page->setHtml(QString());
        else
            m_page->setHtml(m_soundHtml, m_soundUrl);
    }
}

void FreshnessKeeper::succeeded(const QUrl &url)
{
    m_schedule.loadSucceeded(m_clock->monotonicMs());
    m_retryTimer->stop();
    m_soundTime = m_clock->now();
    m_soundMonotonic = m_clock->monotonicMs();
    m_soundUrl = url;
    QPointer<FreshnessKeeper> self(this);
    m_page->toHtml([self, url](const QString &html) {
        if (self && self->m_soundUrl == url)
            self->m_soundHtml = html;
    });
    emit online();
}

void FreshnessKeeper::failed()
{
    m_schedule.loadFailed(m_clock->monotonicMs());
    armRetry();
    reportOffline();
}

void FreshnessKeeper::armRetry()
{
    if (const auto at = m_schedule.nextRetryAt())
        m_retryTimer->start(std::max<qint64>(0, *at - m_clock->monotonicMs()));
    else
        m_retryTimer->stop();
}

void FreshnessKeeper::retryDue()
{
    // Putting the last page back is no attempt: a retry may replace it.
    const bool loading = m_page && m_page->isLoading() && !m_restoring;
    switch (m_schedule.retryDue(m_clock->monotonicMs(), loading)) {
    case RetrySchedule::Verdict::Start:
        emit reloadRequested();
        break;
    case RetrySchedule::Verdict::Absorb:
        break;
    case RetrySchedule::Verdict::Wait:
        armRetry();
        reportOffline();
        break;
    }
}

void FreshnessKeeper::worldCameBack()
{
    std::optional<qint64> pageAge;
    if (m_soundTime.isValid()) {
        // The monotonic clock may have stood still while the computer slept.
        pageAge = std::max(m_clock->monotonicMs() - m_soundMonotonic,
                           m_soundTime.msecsTo(m_clock->now()));
    }
    if (m_schedule.worldCameBack(m_clock->monotonicMs(), m_page && m_page->isLoading(), pageAge))
        emit reloadRequested();
}

void FreshnessKeeper::loadTimedOut()
{
    if (!m_page || !m_page->isLoading())
        return;
    m_failureExpected = true;
    m_page->triggerAction(QWebEnginePage::Stop);
}

void FreshnessKeeper::reportOffline()
{
    if (!m_schedule.inOutage())
        return;
    const QDateTime now = m_clock->now();
    qint64 wait = -1;
    if (const auto at = m_schedule.nextRetryAt())
        wait = std::max<qint64>(0, *at - m_clock->monotonicMs());
    if (m_msToNextTick) {
        const qint64 tick = m_msToNextTick();
        if (tick >= 0 && (wait < 0 || tick < wait))
            wait = tick;
    }
    emit offline(m_soundTime, wait < 0 ? QDateTime() : now.addMSecs(wait), now);
}
