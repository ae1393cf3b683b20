#include "simulatedwindow.h"

#include "core/clock.h"
#include "core/clocktimer.h"

#include <algorithm>

SimulatedWindow::SimulatedWindow(Serve serve, qint64 firstTickMs, Jitter *jitter, QObject *parent)
    : QObject(parent)
    , m_serve(std::move(serve))
    , m_keeper(new FreshnessKeeper(this, FreshnessKeeper::Wake::NotWatched, jitter))
    , m_tick(Clock::instance()->createTimer(this))
    , m_loadEnd(Clock::instance()->createTimer(this))
{
    connect(m_tick, &ClockTimer::timeout, this, [this] {
        // Set again first, so that m_tickAt already lies ahead when load() informs the keeper.
        startTick(tickMs);
        load();
    });
    startTick(firstTickMs);
    m_keeper->setNextTickSource([this] { return m_tickAt - Clock::instance()->monotonicMs(); });
    connect(m_loadEnd, &ClockTimer::timeout, this, &SimulatedWindow::loadEnds);
    connect(m_keeper, &FreshnessKeeper::reloadRequested, this, &SimulatedWindow::load);
    // Already counted as failed: the page is stopped and says nothing more.
    connect(m_keeper, &FreshnessKeeper::stopRequested, m_loadEnd, &ClockTimer::stop);
    connect(m_keeper, &FreshnessKeeper::offline, this,
            [this](const QDateTime &, const QDateTime &nextTry, const QDateTime &, bool trying) {
                m_noticeUp = true;
                m_nextTry = nextTry;
                m_trying = trying;
            });
    connect(m_keeper, &FreshnessKeeper::online, this, [this] { m_noticeUp = false; });
}

void SimulatedWindow::startTick(qint64 ms)
{
    m_tickAt = Clock::instance()->monotonicMs() + ms;
    m_tick->start(ms);
}

void SimulatedWindow::load()
{
    // A load that replaces one under way: the page reports only the new one's end.
    m_requests.append(Clock::instance()->monotonicMs());
    m_keeper->loadStarted();
    m_current = m_serve();
    if (m_current.signIn)
        m_keeper->loadMetSignIn();
    // A negative duration never ends; stopping also cancels the end of the load it replaces.
    if (m_current.durationMs < 0)
        m_loadEnd->stop();
    else
        m_loadEnd->start(m_current.durationMs);
}

void SimulatedWindow::loadEnds()
{
    // A sign-in page that loads well does not count as sound.
    if (m_current.kind == PageLoadOutcome::Kind::Sound && !m_current.signIn)
        m_soundAt.append(Clock::instance()->monotonicMs());
    m_keeper->loadEnded(m_current.kind);
}

qint64 SimulatedWindow::firstSoundFrom(qint64 from) const
{
    // The times are appended in clock order, as the search requires. With 1000 and 5000, from 1001
    // gives 5000 and from 5001 gives -1.
    const auto found = std::lower_bound(m_soundAt.cbegin(), m_soundAt.cend(), from);
    return found == m_soundAt.cend() ? -1 : *found;
}
