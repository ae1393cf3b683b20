#pragma once

#include "page/pageloadoutcome.h"
#include "retryschedule.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>

#include <functional>

class Clock;
class ClockTimer;
class Jitter;
class WakeWatcher;

// Decides when the page is loaded again while the service or the network is
// not there: retries a failed load on the RetrySchedule, reloads when the
// network comes back or the computer wakes, gives up on a load with no answer,
// and says what the user should be told. It sees only the loads' starts and
// ends, so that it runs the same in the window and in a simulation of many.
class FreshnessKeeper : public QObject
{
    Q_OBJECT

public:
    // A load with no answer for this long is stopped and counts as failed.
    static constexpr qint64 loadTimeoutMs = 30000;

    enum class Wake { Watched, NotWatched };

    // The load under way, as this keeper counts it. Each change is said on
    // vantorel.freshness (debug).
    enum class State {
        Idle,            // none under way, or its end already decided (a time-out)
        Loading,         // its end decides: sound, failed or abandoned
        FailureExpected, // it will end as failed whatever it shows (a redirect refused)
        SignInMet,       // it met a sign-in: counted as the service's answer then
    };
    Q_ENUM(State)

    // jitter: nullptr for the process's own.
    explicit FreshnessKeeper(QObject *parent = nullptr, Wake wake = Wake::Watched,
                             Jitter *jitter = nullptr);
    ~FreshnessKeeper() override;

    // How long until the next five-minute tick, to tell the user the earlier try.
    void setNextTickSource(std::function<qint64()> msToNextTick);

    bool isOffline() const { return m_schedule.inOutage(); }
    bool isLoading() const { return m_state != State::Idle; }
    // A retry or a reload for the world coming back is waiting for its time.
    bool isTryPending() const;
    WakeWatcher *wakeWatcher() const { return m_wake; }

    // What the page does.
    void loadStarted();
    void loadEnded(PageLoadOutcome::Kind kind);
    // The load under way will end as failed whatever it shows (a redirect
    // refused on the way).
    void expectFailure();
    // The load under way met a sign-in question left to the user: the
    // service answered, however the load ends.
    void loadMetSignIn();
    // A page from an earlier run is on screen (its picture), taken at time:
    // while no load of this run has succeeded, the user is told its age.
    void pageShownFrom(const QDateTime &time);
    // The page on screen is no longer the one being kept current (another
    // app was chosen): until a load of the new one succeeds, none was shown.
    void pageReplaced();

public Q_SLOTS:
    // The network is back or the computer woke up.
    void worldCameBack();

Q_SIGNALS:
    void reloadRequested();
    // The load under way had no answer in time and already counts as failed:
    // stop it, and its end says nothing more.
    void stopRequested();
    // pageTime: when the page on screen was loaded; invalid when none ever
    // was. trying: a try is under way, nextTry is the one after it.
    void offline(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now, bool trying);
    void online();

private:
    void succeeded(bool newPage);
    void failed();
    void abandoned();
    void retryDue();
    void worldBackDue();
    void startAttempt();
    void armRetry();
    void loadTimedOut();
    void reportOffline();
    void setState(State state);

    Clock *m_clock;
    Jitter *m_jitter;
    RetrySchedule m_schedule;
    ClockTimer *m_retryTimer;
    ClockTimer *m_loadTimer;
    ClockTimer *m_worldBackTimer;
    WakeWatcher *m_wake = nullptr;
    std::function<qint64()> m_msToNextTick;

    State m_state = State::Idle;
    QDateTime m_soundTime;
    qint64 m_soundMonotonic = 0;
};
