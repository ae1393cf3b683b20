#pragma once

#include <QtCore/QObject>
#include <QtNetwork/QNetworkInformation>

class Clock;
class ClockTimer;
class SleepSignal;

// Tells when the world may have come back: the system reports the network
// reachable again (where Qt has a backend for it; without one this says
// nothing), or the computer resumed from sleep. The system says so itself
// where it can (SleepSignal); elsewhere a resume is seen as the wall clock
// running ahead of the monotonic clock (which stops during sleep on Linux and
// macOS), or as a sample that comes far later than asked.
class WakeWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 sampleMs = 4000;
    static constexpr qint64 jumpMs = 30000;

    // sleep: where resumes come from, owned from here on; nullptr for the
    // system's own.
    explicit WakeWatcher(QObject *parent = nullptr, SleepSignal *sleep = nullptr);

    bool hasNetworkBackend() const { return m_hasBackend; }
    // The system tells of resumes; the clocks are not sampled then.
    bool hearsSleepSignal() const;

public Q_SLOTS:
    void reachabilityChanged(QNetworkInformation::Reachability reachability);

Q_SIGNALS:
    void networkBack();
    void resumed();

private:
    void sample();

    Clock *m_clock;
    SleepSignal *m_sleep;
    ClockTimer *m_timer;
    bool m_hasBackend = false;
    QNetworkInformation::Reachability m_reachability = QNetworkInformation::Reachability::Unknown;
    qint64 m_lastMonotonic = 0;
    qint64 m_lastWall = 0;
};
