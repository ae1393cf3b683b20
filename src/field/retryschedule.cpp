#include "retryschedule.h"

qint64 RetrySchedule::delayBefore(int retry)
{
    return retry < 5 ? qint64(10000) << retry : 300000;
}

void RetrySchedule::loadFailed(qint64 now)
{
    if (!m_outage) {
        m_outage = true;
        m_retries = 0;
        m_nextRetryAt = now + delayBefore(0);
    } else if (m_retryUnderWay) {
        ++m_retries;
        m_nextRetryAt = now + delayBefore(m_retries);
    }
    m_retryUnderWay = false;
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
