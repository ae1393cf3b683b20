#include "field/jitter.h"
#include "field/retryschedule.h"

#include <QtTest/QTest>

namespace {

constexpr qint64 s = 1000;

// The nominal delays, for the cases that count seconds.
NoJitter exact;

// Every retry fails at once: the times at which they start, from a first failure at 0.
QList<qint64> retryStarts(qint64 until)
{
    RetrySchedule schedule(&exact);
    schedule.loadFailed(0);
    QList<qint64> starts;
    while (schedule.nextRetryAt() && *schedule.nextRetryAt() <= until) {
        const qint64 at = *schedule.nextRetryAt();
        if (schedule.retryDue(at, false) == RetrySchedule::Verdict::Start) {
            starts << at / s;
            schedule.loadFailed(at);
        }
    }
    return starts;
}

} // namespace

class tst_RetrySchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void retriesFollowDoublingThenFiveMinutes();
    void failureOfAnotherLoadKeepsSequence_data();
    void failureOfAnotherLoadKeepsSequence();
    void successEndsSequenceAndNextFailureStartsAfresh();
    void retryDuringLoadWaitsForItsEnd();
    void worldBackGuardedByFreshness_data();
    void worldBackGuardedByFreshness();
    void flappingNetworkStaysWithinTenAttempts_data();
    void flappingNetworkStaysWithinTenAttempts();
    void abandonedRetryArmsTheNext_data();
    void abandonedRetryArmsTheNext();
    void delaysAreSpreadWithinTwentyPercent();
};

void tst_RetrySchedule::retriesFollowDoublingThenFiveMinutes()
{
    QCOMPARE(retryStarts(1300 * s), (QList<qint64>{10, 30, 70, 150, 310, 610, 910, 1210}));
}

void tst_RetrySchedule::failureOfAnotherLoadKeepsSequence_data()
{
    QTest::addColumn<qint64>("otherFailureAt");
    QTest::newRow("a tick fails before the first retry") << 5 * s;
    QTest::newRow("a press fails between two retries") << 50 * s;
}

void tst_RetrySchedule::failureOfAnotherLoadKeepsSequence()
{
    QFETCH(qint64, otherFailureAt);
    RetrySchedule schedule(&exact);
    schedule.loadFailed(0);
    QCOMPARE(schedule.retryDue(10 * s, false), RetrySchedule::Verdict::Start);
    schedule.loadFailed(10 * s);
    const qint64 planned = *schedule.nextRetryAt();
    QCOMPARE(planned, 30 * s);
    if (otherFailureAt < planned) {
        schedule.loadFailed(otherFailureAt);
        QCOMPARE(*schedule.nextRetryAt(), planned);
    } else {
        QCOMPARE(schedule.retryDue(planned, false), RetrySchedule::Verdict::Start);
        schedule.loadFailed(planned);
        schedule.loadFailed(otherFailureAt);
        QCOMPARE(*schedule.nextRetryAt(), planned + 40 * s);
    }
    QVERIFY(schedule.inOutage());
}

void tst_RetrySchedule::successEndsSequenceAndNextFailureStartsAfresh()
{
    RetrySchedule schedule(&exact);
    schedule.loadFailed(0);
    for (qint64 at : {10 * s, 30 * s, 70 * s}) {
        QCOMPARE(schedule.retryDue(at, false), RetrySchedule::Verdict::Start);
        schedule.loadFailed(at);
    }
    QCOMPARE(*schedule.nextRetryAt(), 150 * s);
    schedule.loadSucceeded(100 * s); // a tick or a press got through
    QVERIFY(!schedule.inOutage());
    QVERIFY(!schedule.nextRetryAt());
    QCOMPARE(schedule.retryDue(150 * s, false), RetrySchedule::Verdict::Wait); // a stale timer
    schedule.loadFailed(400 * s);
    QCOMPARE(*schedule.nextRetryAt(), 410 * s);
}

void tst_RetrySchedule::retryDuringLoadWaitsForItsEnd()
{
    RetrySchedule schedule(&exact);
    schedule.loadFailed(0);
    // A press is loading when the retry falls due: no second load, and its
    // failure counts as the retry's.
    QCOMPARE(schedule.retryDue(10 * s, true), RetrySchedule::Verdict::Absorb);
    QVERIFY(!schedule.nextRetryAt());
    schedule.loadFailed(12 * s);
    QCOMPARE(*schedule.nextRetryAt(), 32 * s);
}

void tst_RetrySchedule::worldBackGuardedByFreshness_data()
{
    QTest::addColumn<bool>("everLoaded");
    QTest::addColumn<qint64>("sinceSuccess");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("no page yet") << false << qint64(0) << false << true;
    QTest::newRow("page 59 s old") << true << 59 * s << false << false;
    QTest::newRow("page 60 s old") << true << 60 * s << false << true;
    QTest::newRow("page hours old") << true << 5 * 3600 * s << false << true;
    QTest::newRow("a load under way") << true << 600 * s << true << false;
}

void tst_RetrySchedule::worldBackGuardedByFreshness()
{
    QFETCH(bool, everLoaded);
    QFETCH(qint64, sinceSuccess);
    QFETCH(bool, loading);
    QFETCH(bool, reloads);
    RetrySchedule schedule(&exact);
    const qint64 start = 7 * s;
    std::optional<qint64> pageAge;
    if (everLoaded) {
        schedule.loadSucceeded(start);
        pageAge = sinceSuccess;
    }
    QCOMPARE(schedule.worldCameBack(start + sinceSuccess, loading, pageAge), reloads);
}

void tst_RetrySchedule::flappingNetworkStaysWithinTenAttempts_data()
{
    QTest::addColumn<bool>("spread");
    QTest::newRow("nominal delays") << false;
    QTest::newRow("delays spread") << true;
}

void tst_RetrySchedule::flappingNetworkStaysWithinTenAttempts()
{
    // A 10-minute outage starting with a failed tick; the network reports
    // itself back every 3 s and the computer wakes twice. Every attempt fails
    // at once. The five-minute ticks come on top.
    QFETCH(bool, spread);
    Jitter seeded(7);
    RetrySchedule schedule(spread ? &seeded : &exact);
    QList<qint64> attempts{0}; // the tick that found the service gone
    schedule.loadFailed(0);
    for (qint64 now = 1 * s; now <= 1800 * s; now += 1 * s) {
        bool attempt = false;
        if (now % (300 * s) == 0) {
            attempt = true; // Timer1
        } else if (schedule.nextRetryAt() && now >= *schedule.nextRetryAt()) {
            attempt = schedule.retryDue(now, false) == RetrySchedule::Verdict::Start;
        } else if (now % (3 * s) == 0) {
            attempt = schedule.worldCameBack(now, false, now + 3600 * s);
        }
        if (attempt) {
            attempts << now;
            schedule.loadFailed(now);
        }
    }
    for (qint64 from = 0; from <= 1200 * s; from += 1 * s) {
        const auto inWindow = std::count_if(attempts.cbegin(), attempts.cend(), [from](qint64 at) {
            return at >= from && at <= from + RetrySchedule::outageWindowMs;
        });
        QVERIFY2(inWindow <= 10, qPrintable(QStringLiteral("%1 attempts from %2 s").arg(inWindow).arg(from / s)));
    }
    QVERIFY(schedule.inOutage());
    QVERIFY(schedule.nextRetryAt()); // still trying
}

void tst_RetrySchedule::abandonedRetryArmsTheNext_data()
{
    QTest::addColumn<bool>("absorbed"); // the retry fell due during a load, which stood for it
    QTest::newRow("a retry that ends abandoned") << false;
    QTest::newRow("a load that stood for a retry and ends abandoned") << true;
}

void tst_RetrySchedule::abandonedRetryArmsTheNext()
{
    QFETCH(bool, absorbed);
    RetrySchedule schedule(&exact);
    schedule.loadFailed(0);
    QCOMPARE(schedule.retryDue(10 * s, absorbed),
             absorbed ? RetrySchedule::Verdict::Absorb : RetrySchedule::Verdict::Start);
    QVERIFY(!schedule.nextRetryAt()); // under way
    schedule.loadAbandoned(11 * s);
    QVERIFY(schedule.inOutage());
    QVERIFY(schedule.nextRetryAt());
    QCOMPARE(*schedule.nextRetryAt(), 31 * s); // spent like a failed retry: 20 s on

    // A load of its own that ends abandoned leaves the armed retry as it is;
    // outside an outage nothing is armed at all.
    schedule.loadAbandoned(12 * s);
    QCOMPARE(*schedule.nextRetryAt(), 31 * s);
    schedule.loadSucceeded(13 * s);
    schedule.loadAbandoned(14 * s);
    QVERIFY(!schedule.inOutage());
    QVERIFY(!schedule.nextRetryAt());
}

void tst_RetrySchedule::delaysAreSpreadWithinTwentyPercent()
{
    // Many windows whose retries all fail at once: each delay falls within
    // 20 % of its nominal value, and no second holds most of the windows.
    Jitter seeded(20261213);
    constexpr int windows = 500;
    for (int retry = 0; retry < 7; ++retry) {
        const qint64 nominal = RetrySchedule::delayBefore(retry);
        QHash<qint64, int> perSecond;
        for (int window = 0; window < windows; ++window) {
            RetrySchedule schedule(&seeded);
            qint64 failedAt = 0;
            schedule.loadFailed(failedAt);
            for (int earlier = 0; earlier < retry; ++earlier) {
                failedAt = *schedule.nextRetryAt();
                QCOMPARE(schedule.retryDue(failedAt, false), RetrySchedule::Verdict::Start);
                schedule.loadFailed(failedAt);
            }
            const qint64 delay = *schedule.nextRetryAt() - failedAt;
            QVERIFY2(delay >= nominal * 8 / 10 && delay <= nominal * 12 / 10,
                     qPrintable(QStringLiteral("retry %1 after %2 ms").arg(retry).arg(delay)));
            ++perSecond[delay / s];
        }
        int busiest = 0;
        for (int count : std::as_const(perSecond))
            busiest = std::max(busiest, count);
        QVERIFY2(busiest <= windows * 4 / 10,
                 qPrintable(QStringLiteral("retry %1: %2 windows in one second").arg(retry).arg(busiest)));
    }
}

QTEST_GUILESS_MAIN(tst_RetrySchedule)
#include "tst_retryschedule.moc"
