#pragma once

#include "core/clock.h"
#include "field/jitter.h"

#include <QtCore/QList>
#include <QtCore/QPointer>

class ClockTimer;

// A clock that moves only when told, installed for the process while it
// lives. advance() fires the timers that fall due, in order; sleep() moves the
// wall clock alone, as a computer that was suspended sees it. While it lives
// delays are also exact (no jitter), so that tests count whole seconds; a
// test of the spread gives its parts a Jitter of their own.
class ManualClock : public Clock
{
public:
    ManualClock();
    ~ManualClock() override;

    qint64 monotonicMs() const override { return m_monotonic; }
    QDateTime now() const override { return m_wall; }
    ClockTimer *createTimer(QObject *parent) const override;

    void advance(qint64 ms);
    void sleep(qint64 ms) { m_wall = m_wall.addMSecs(ms); }

private:
    class Timer;
    friend class Timer;

    qint64 m_monotonic = 1000000;
    QDateTime m_wall;
    mutable QList<QPointer<Timer>> m_timers;
    NoJitter m_exact;
};
