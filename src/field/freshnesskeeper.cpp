#include "freshnesskeeper.h"

#include "core/clock.h"
#include "core/clocktimer.h"
#include "jitter.h"
#include "wakewatcher.h"

#include <QtCore/QDebug>
#include <QtCore/QLoggingCategory>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcFreshness, "vantorel.freshness", QtWarningMsg)

FreshnessKeeper::FreshnessKeeper(QObject *parent, Wake wake, Jitter *jitter)
    : QObject(parent)
    , m_clock(Clock::instance())
    , m_jitter(jitter ? jitter : Jitter::instance())
    , m_schedule(m_jitter)
    , m_retryTimer(m_clock->createTimer(this))
    , m_loadTimer(m_clock->createTimer(this))
    , m_worldBackTimer(m_clock->createTimer(this))
{
    setObjectName(QStringLiteral("FreshnessKeeper"));
    connect(m_retryTimer, &ClockTimer::timeout, this, &FreshnessKeeper::retryDue);
    connect(m_loadTimer, &ClockTimer::timeout, this, &FreshnessKeeper::loadTimedOut);
    connect(m_worldBackTimer, &ClockTimer::timeout, this, &FreshnessKeeper::worldBackDue);
    if (wake == Wake::Watched) {
        m_wake = new WakeWatcher(this);
        connect(m_wake, &WakeWatcher::networkBack, this, &FreshnessKeeper::worldCameBack);
        connect(m_wake, &WakeWatcher::resumed, this, &FreshnessKeeper::worldCameBack);
    }
}

FreshnessKeeper::~FreshnessKeeper() = default;

void FreshnessKeeper::setNextTickSource(std::function<qint64()> msToNextTick)
{
    m_msToNextTick = std::move(msToNextTick);
}

bool FreshnessKeeper::isTryPending() const
{
    return m_retryTimer->isActive() || m_worldBackTimer->isActive();
}

void FreshnessKeeper::setState(State state)
{
    if (state == m_state)
        return;
    qCDebug(lcFreshness) << "load:" << m_state << "->" << state;
    m_state = state;
}

void FreshnessKeeper::loadStarted()
{
    const bool wasLoading = isLoading();
    // A load that replaces one under way inherits neither its verdict nor its
    // sign-in; its own time-out starts now.
    setState(State::Loading);
    m_loadTimer->start(loadTimeoutMs);
    if (!wasLoading)
        reportOffline();
}

void FreshnessKeeper::loadEnded(PageLoadOutcome::Kind kind)
{
    using Kind = PageLoadOutcome::Kind;
    const State state = m_state;
    setState(State::Idle);
    m_loadTimer->stop();
    switch (state) {
    case State::Idle:
        return; // its end was already decided (a time-out)
    case State::SignInMet:
        return; // counted as the service's answer when the question came
    case State::FailureExpected:
        failed();
        return;
    case State::Loading:
        break;
    }
    switch (kind) {
    case Kind::Failed:
        failed();
        break;
    case Kind::Sound:
        succeeded(true);
        break;
    case Kind::Started:
    case Kind::Abandoned:
        abandoned();
        break;
    }
}

void FreshnessKeeper::expectFailure()
{
    if (m_state == State::Loading)
        setState(State::FailureExpected);
}

void FreshnessKeeper::loadMetSignIn()
{
    if (!isLoading())
        return;
    setState(State::SignInMet);
    // The service answered: whatever the outage was, it is over, and however
    // long the user takes to answer, this is none.
    m_loadTimer->stop();
    succeeded(false);
}

void FreshnessKeeper::succeeded(bool newPage)
{
    m_schedule.loadSucceeded(m_clock->monotonicMs());
    m_retryTimer->stop();
    if (newPage) {
        m_soundTime = m_clock->now();
        m_soundMonotonic = m_clock->monotonicMs();
    }
    emit online();
}

void FreshnessKeeper::failed()
{
    m_schedule.loadFailed(m_clock->monotonicMs());
    armRetry();
    reportOffline();
}

void FreshnessKeeper::abandoned()
{
    if (!m_schedule.inOutage())
        return;
    m_schedule.loadAbandoned(m_clock->monotonicMs());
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
    switch (m_schedule.retryDue(m_clock->monotonicMs(), isLoading())) {
    case RetrySchedule::Verdict::Start:
        startAttempt();
        break;
    case RetrySchedule::Verdict::Absorb:
        break;
    case RetrySchedule::Verdict::Wait:
        armRetry();
        reportOffline();
        break;
    }
}

void FreshnessKeeper::pageShownFrom(const QDateTime &time)
{
    if (m_soundTime.isValid() || !time.isValid())
        return; // a page of this run is newer
    m_soundTime = time;
    m_soundMonotonic = m_clock->monotonicMs() - std::max<qint64>(0, time.msecsTo(m_clock->now()));
}

void FreshnessKeeper::pageReplaced()
{
    m_soundTime = QDateTime();
    m_soundMonotonic = 0;
}

void FreshnessKeeper::worldCameBack()
{
    std::optional<qint64> pageAge;
    if (m_soundTime.isValid()) {
        // The monotonic clock may have stood still while the computer slept.
        pageAge = std::max(m_clock->monotonicMs() - m_soundMonotonic,
                           m_soundTime.msecsTo(m_clock->now()));
    }
    if (m_worldBackTimer->isActive())
        return; // one reload is already on its way
    if (!m_schedule.worldCameBack(m_clock->monotonicMs(), isLoading(), pageAge))
        return;
    // The whole lab sees the network come back at once: each window waits
    // its own moment.
    const qint64 wait = m_jitter->worldBackWaitMs();
    if (wait <= 0)
        worldBackDue();
    else
        m_worldBackTimer->start(wait);
}

void FreshnessKeeper::worldBackDue()
{
    if (!isLoading())
        startAttempt();
}

void FreshnessKeeper::startAttempt()
{
    // Under way from now, not from when the page reports its start: an
    // outage is never left with neither a try pending nor one under way.
    loadStarted();
    emit reloadRequested();
}

void FreshnessKeeper::loadTimedOut()
{
    if (!isLoading())
        return;
    setState(State::Idle);
    failed();
    emit stopRequested();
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
    emit offline(m_soundTime, wait < 0 ? QDateTime() : now.addMSecs(wait), now, isLoading());
}
