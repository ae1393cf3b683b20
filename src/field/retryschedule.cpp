/*
 * Keeps the state of an outage and answers whether to load; it starts no load itself. A failure
 * arms m_nextRetryAt, and a retry that goes ahead clears it and sets m_retryUnderWay. That load's
 * end, told through loadFailed, loadAbandoned or loadSucceeded, then arms the next retry or closes
 * the outage. retryDue and worldCameBack both spend from m_extraAttempts, which budgetLeft prunes.
 */
#include "retryschedule.h"

#include "jitter.h"

qint64 RetrySchedule::delayBefore(int retry)
{
    // Retry 4 waits 10000 << 4 = 160000 ms; retry 5 would double to 320000, so the flat 300000
    // takes over and the shift stays small.
    return retry < 5 ? qint64(10000) << retry : 300000;
}

RetrySchedule::RetrySchedule(Jitter *jitter)
    : m_jitter(jitter)
{
}

void RetrySchedule::armAfter(qint64 now)
{
    Jitter *jitter = m_jitter ? m_jitter : Jitter::instance();
    m_nextRetryAt = now + jitter->spread(delayBefore(m_retries));
}

void RetrySchedule::loadFailed(qint64 now)
{
    if (!m_outage) {
        m_outage = true;
        m_retries = 0;
        armAfter(now);
    } else if (m_retryUnderWay) {
        ++m_retries;
        armAfter(now);
    } else if (!m_nextRetryAt) {
        armAfter(now);
    }
    m_retryUnderWay = false;
}

void RetrySchedule::loadAbandoned(qint64 now)
{
    // Outside an outage it says nothing; within one it must not leave the
    // outage without its next try.
    if (!m_outage)
        return;
    if (m_retryUnderWay || !m_nextRetryAt)
        loadFailed(now);
}

void RetrySchedule::loadSucceeded(qint64)
{
    m_outage = false;
    m_retries = 0;
    m_retryUnderWay = false;
    m_nextRetryAt.reset();
}

RetrySchedule::Verdict RetrySchedule::retryDue(qint64 now, bool loading)
{
    if (!m_outage)
        return Verdict::Wait;
    if (loading) {
        // Its end decides, as the retry's would have.
        m_retryUnderWay = true;
        m_nextRetryAt.reset();
        return Verdict::Absorb;
    }
    if (!budgetLeft(now)) {
        // The extra 1 is needed because budgetLeft still counts an attempt exactly one window old:
        // with the oldest at 0, 600000 is refused and 600001 passes.
        m_nextRetryAt = m_extraAttempts.first() + outageWindowMs + 1;
        return Verdict::Wait;
    }
    m_extraAttempts.append(now);
    m_retryUnderWay = true;
    m_nextRetryAt.reset();
    return Verdict::Start;
}

bool RetrySchedule::worldCameBack(qint64 now, bool loading, std::optional<qint64> pageAge)
{
    if (loading)
        return false;
    if (pageAge && *pageAge < freshEnoughMs)
        return false;
    if (!budgetLeft(now))
        return false;
    m_extraAttempts.append(now);
    return true;
}

bool RetrySchedule::budgetLeft(qint64 now)
{
    while (!m_extraAttempts.isEmpty() && m_extraAttempts.first() < now - outageWindowMs)
        m_extraAttempts.removeFirst();
    return m_extraAttempts.size() < maxExtraAttempts;
}
