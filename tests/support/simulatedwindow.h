#pragma once

#include "field/freshnesskeeper.h"
#include "page/pageloadoutcome.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>

#include <functional>

class ClockTimer;
class Jitter;

// One window's field behaviour without a web engine, on the installed clock:
// its five-minute tick, and page loads that a callback answers after a delay.
// For properties that need thousands of loads, and for simulating a lab.
class SimulatedWindow : public QObject
{
    Q_OBJECT

public:
    struct Load
    {
        PageLoadOutcome::Kind kind = PageLoadOutcome::Kind::Sound;
        qint64 durationMs = 100; // -1: never ends by itself
        bool signIn = false;     // meets a sign-in question left to the user, then ends as kind
    };
    // Asked at each load's start: how it will go.
    using Serve = std::function<Load()>;

    static constexpr qint64 tickMs = 300000;

    // firstTickMs: when the five-minute tick first comes.
    SimulatedWindow(Serve serve, qint64 firstTickMs, Jitter *jitter = nullptr, QObject *parent = nullptr);

    FreshnessKeeper &keeper() { return *m_keeper; }

    // What the offline notice would show; noticeUp false once online.
    bool noticeUp() const { return m_noticeUp; }
    QDateTime noticeNextTry() const { return m_nextTry; }
    bool noticeTrying() const { return m_trying; }

    // Monotonic times at which each page request went out.
    const QList<qint64> &requests() const { return m_requests; }
    // When a sound page first came in at or after from; -1 if none did.
    qint64 firstSoundFrom(qint64 from) const;

    // A load the window starts by itself (a tick) or for the keeper.
    void load();

private:
    void loadEnds();
    void startTick(qint64 ms);

    Serve m_serve;
    FreshnessKeeper *m_keeper;
    ClockTimer *m_tick;
    qint64 m_tickAt = 0;
    ClockTimer *m_loadEnd;
    Load m_current;
    QList<qint64> m_requests;
    QList<qint64> m_soundAt;
    bool m_noticeUp = false;
    QDateTime m_nextTry;
    bool m_trying = false;
};
