#pragma once

#include <QtCore/QDateTime>

class ClockTimer;
class QObject;

// Time as the field behaviour sees it: a monotonic clock for delays, the wall
// clock for what the user is told and for noticing a sleep. The process has
// one, the system's unless a test installs its own.
class Clock
{
public:
    virtual ~Clock();

    // Milliseconds on a clock that never goes back; it stops while the
    // computer sleeps on some platforms, which is what tells a sleep apart.
    virtual qint64 monotonicMs() const;
    virtual QDateTime now() const;
    // A single-shot timer counted on this clock.
    virtual ClockTimer *createTimer(QObject *parent) const;

    static Clock *instance();
    // nullptr puts the system's clock back. The caller keeps ownership.
    static void setInstance(Clock *clock);
};
