#include "manualclock.h"

#include "core/clocktimer.h"

#include <optional>

class ManualClock::Timer : public ClockTimer
{
public:
    Timer(const ManualClock *clock, QObject *parent) : ClockTimer(parent), m_clock(clock) {}

    void start(qint64 ms) override { m_due = m_clock->m_monotonic + ms; }
    void stop() override { m_due.reset(); }
    bool isActive() const override { return m_due.has_value(); }

    std::optional<qint64> m_due;

private:
    const ManualClock *m_clock;
};

ManualClock::ManualClock()
    : m_wall(QDate(2026, 3, 10), QTime(14, 5))
{
    Clock::setInstance(this);
    Jitter::setInstance(&m_exact);
}

ManualClock::~ManualClock()
{
    Clock::setInstance(nullptr);
    Jitter::setInstance(nullptr);
}

ClockTimer *ManualClock::createTimer(QObject *parent) const
{
    auto *timer = new Timer(this, parent);
    m_timers.append(timer);
    return timer;
}

void ManualClock::advance(qint64 ms)
{
    const qint64 end = m_monotonic + ms;
    for (;;) {
        Timer *next = nullptr;
        // Deleted timers read as null and are skipped. When two are due together, the one created
        // first wins.
        for (const QPointer<Timer> &timer : std::as_const(m_timers)) {
            if (timer && timer->m_due && *timer->m_due <= end && (!next || *timer->m_due < *next->m_due))
                next = timer;
        }
        if (!next)
            break;
        m_wall = m_wall.addMSecs(*next->m_due - m_monotonic);
        m_monotonic = *next->m_due;
        // Cleared before the signal, so a slot can start the timer again: one restarting at 400 ms
        // fires twice in advance(1000).
        next->m_due.reset();
        emit next->timeout();
    }
    m_wall = m_wall.addMSecs(end - m_monotonic);
    m_monotonic = end;
}
