#include "wakewatcher.h"

#include "core/clock.h"
#include "core/clocktimer.h"
#include "sleepsignal.h"

WakeWatcher::WakeWatcher(QObject *parent, SleepSignal *sleep)
    : QObject(parent)
    , m_clock(Clock::instance())
    , m_sleep(sleep ? sleep : new SleepSignal)
    , m_timer(m_clock->createTimer(this))
{
    m_sleep->setParent(this);
    setObjectName(QStringLiteral("WakeWatcher"));
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (QNetworkInformation *info = QNetworkInformation::instance()) {
            m_hasBackend = true;
            // Without this start value, a computer started offline would seem to go from Unknown
            // to Online, and networkBack would not be emitted.
            m_reachability = info->reachability();
            connect(info, &QNetworkInformation::reachabilityChanged, this,
                    &WakeWatcher::reachabilityChanged);
        }
    }
    if (m_sleep->isAvailable()) {
        // Nothing to do between two sleeps: no timer wakes the process.
        connect(m_sleep, &SleepSignal::resumed, this, &WakeWatcher::resumed);
        return;
    }
    m_lastMonotonic = m_clock->monotonicMs();
    m_lastWall = m_clock->now().toMSecsSinceEpoch();
    connect(m_timer, &ClockTimer::timeout, this, &WakeWatcher::sample);
    m_timer->start(sampleMs);
}

bool WakeWatcher::hearsSleepSignal() const
{
    return m_sleep->isAvailable();
}

void WakeWatcher::reachabilityChanged(QNetworkInformation::Reachability reachability)
{
    using R = QNetworkInformation::Reachability;
    const R before = m_reachability;
    m_reachability = reachability;
    // From a state known to be cut off; Unknown to Online is a backend starting.
    if (reachability == R::Online && (before == R::Disconnected || before == R::Local || before == R::Site))
        emit networkBack();
}

void WakeWatcher::sample()
{
    const qint64 monotonic = m_clock->monotonicMs();
    const qint64 wall = m_clock->now().toMSecsSinceEpoch();
    const qint64 monotonicStep = monotonic - m_lastMonotonic;
    const qint64 wallStep = wall - m_lastWall;
    m_lastMonotonic = monotonic;
    m_lastWall = wall;
    m_timer->start(sampleMs);
    // After 60 s asleep, a monotonic clock that stops gives steps of about 64000 (wall) and 4000
    // ms, and the first test sees 60000. If it keeps running, both steps are 64000: the first test
    // sees 0, the second 60000.
    if (wallStep - monotonicStep > jumpMs || monotonicStep - sampleMs > jumpMs)
        emit resumed();
}
