#include "clocktimer.h"

#include <algorithm>
#include <limits>

ClockTimer::ClockTimer(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    // Seconds matter here, not milliseconds: let the system group wake-ups.
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ClockTimer::timeout);
}

void ClockTimer::start(qint64 ms)
{
    m_timer.start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
}

void ClockTimer::stop()
{
    m_timer.stop();
}

bool ClockTimer::isActive() const
{
    return m_timer.isActive();
}
