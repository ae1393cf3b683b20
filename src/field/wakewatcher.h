#pragma once

#include <QtCore/QObject>
#include <QtNetwork/QNetworkInformation>

class Clock;
class ClockTimer;

// Tells when the world may have come back: the system reports the network
// reachable again (where Qt has a backend for it; without one this says
// nothing), or the computer resumed from sleep, seen as the wall clock
// running ahead of the monotonic clock (which stops during sleep on Linux and
// macOS), or as a sample that comes far later than asked.
class WakeWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 sampleMs = 4000;
    static constexpr qint64 jumpMs = 30000;

    explicit WakeWatcher(QObject *parent = nullptr);

    bool hasNetworkBackend() const { return m_hasBackend; }

public Q_SLOTS:
    void reachabilityChanged(QNetworkInformation::Reachability reachability);

Q_SIGNALS:
    void networkBack();
    void resumed();

private:
    void sample();

    Clock *m_clock;
    ClockTimer *m_timer;
    bool m_hasBackend = false;
    QNetworkInformation::Reachability m_reachability = QNetworkInformation::Reachability::Unknown;
    qint64 m_lastMonotonic = 0;
    qint64 m_lastWall = 0;
};
