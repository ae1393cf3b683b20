#pragma once

#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include <optional>

class Jitter;

// When the page is tried again after a failed load, as plain arithmetic on a
// monotonic clock (milliseconds). Any failure starts an outage, whatever load
// failed; the retries then follow 10, 20, 40, 80, 160 s, then every 300 s,
// each counted from the end of the retry before it and spread by the Jitter
// so that a lab's windows do not retry in step. A failure of another load
// (a tick, a press) leaves the sequence as it is; a sound load ends it. A
// retry that ends with no word from the service (stopped, a download, a 204)
// is spent like a failed one: an outage always has its next try.
//
// Retries and the reloads for a network that came back or a computer that
// woke share one budget: at most maxExtraAttempts in any outageWindowMs. With
// the five-minute tick's three loads at most in such a window, a flapping
// network cannot push the service past ten attempts in ten minutes.
class RetrySchedule
{
public:
    static constexpr qint64 outageWindowMs = 10 * 60 * 1000;
    static constexpr int maxExtraAttempts = 7;
    // A reload for the world coming back is skipped while the page is fresher than this.
    static constexpr qint64 freshEnoughMs = 60 * 1000;

    enum class Verdict {
        Start,  // load now
        Absorb, // a load is under way: it stands for this retry
        Wait,   // the budget is spent: see nextRetryAt()
    };

    // The nominal delay before retry number n (0 for the first) of an outage.
    static qint64 delayBefore(int retry);

    // jitter: nullptr for the process's own.
    explicit RetrySchedule(Jitter *jitter = nullptr);

    void loadFailed(qint64 now);
    void loadSucceeded(qint64 now);
    void loadAbandoned(qint64 now);

    // The retry timer fired; loading: a load is under way.
    Verdict retryDue(qint64 now, bool loading);
    // The network came back or the computer woke: true when a reload is due.
    // pageAge: how old the page on screen is, sleep included; none when no
    // page was ever loaded.
    bool worldCameBack(qint64 now, bool loading, std::optional<qint64> pageAge);

    bool inOutage() const { return m_outage; }
    std::optional<qint64> nextRetryAt() const { return m_nextRetryAt; }

private:
    bool budgetLeft(qint64 now);
    void armAfter(qint64 now);

    Jitter *m_jitter;

    bool m_outage = false;
    int m_retries = 0;               // retries of this outage that have failed
    bool m_retryUnderWay = false;    // the load under way is (or stands for) a retry
    std::optional<qint64> m_nextRetryAt;
    QList<qint64> m_extraAttempts;   // retries and world-back reloads, oldest first
};
