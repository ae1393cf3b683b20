#include "clock.h"

#include "clocktimer.h"

#include <QtCore/QElapsedTimer>

namespace {

Clock *installed = nullptr;

} // namespace

Clock::~Clock() = default;

qint64 Clock::monotonicMs() const
{
    static const QElapsedTimer origin = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return origin.elapsed();
}

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

ClockTimer *Clock::createTimer(QObject *parent) const
{
    return new ClockTimer(parent);
}

Clock *Clock::instance()
{
    static Clock system;
    return installed ? installed : &system;
}

void Clock::setInstance(Clock *clock)
{
    installed = clock;
}
