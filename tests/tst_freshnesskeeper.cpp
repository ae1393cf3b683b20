#include "manualclock.h"
#include "simulatedwindow.h"

#include "field/jitter.h"
#include "field/retryschedule.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtTest/QTest>

#include <memory>
#include <random>

namespace {

using Kind = PageLoadOutcome::Kind;
using Load = SimulatedWindow::Load;

constexpr qint64 s = 1000;

// How the page's loads end, by weight.
struct Mix
{
    int sound = 0;
    int failed = 0;   // below HTTP, or a gateway's 502/503/504
    int abandoned = 0; // stopped, a download, a 204: no word from the service
    int signIn = 0;   // a 401 left to the user
    int timeOut = 0;  // no answer at all
};

} // namespace

Q_DECLARE_METATYPE(Mix)

// The field behaviour on its own, without a page: what it decides, over
// thousands of loads on a clock the test moves.
class tst_FreshnessKeeper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outageAlwaysHasItsNextTry_data();
    void outageAlwaysHasItsNextTry();
    void signInIsNoOutage_data();
    void signInIsNoOutage();
    void worldBackSpreadOverFiveSeconds();
};

void tst_FreshnessKeeper::outageAlwaysHasItsNextTry_data()
{
    QTest::addColumn<Mix>("mix");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("mostly failures") << Mix{1, 6, 1, 0, 1} << 11u;
    QTest::newRow("mostly abandoned") << Mix{1, 2, 6, 0, 0} << 12u;
    QTest::newRow("time-outs and sign-ins") << Mix{1, 2, 1, 2, 3} << 13u;
    QTest::newRow("every outcome alike") << Mix{1, 1, 1, 1, 1} << 14u;
    QTest::newRow("service mostly sound") << Mix{6, 1, 1, 1, 1} << 15u;
}

// Whatever the loads' ends, while the notice is up a try is always under way
// or pending, the time it shows is never past, and the service never gets
// more than ten requests in ten minutes.
void tst_FreshnessKeeper::outageAlwaysHasItsNextTry()
{
    QFETCH(Mix, mix);
    QFETCH(quint32, seed);
    std::mt19937 random(seed);
    const int total = mix.sound + mix.failed + mix.abandoned + mix.signIn + mix.timeOut;

    for (int run = 0; run < 20; ++run) {
        ManualClock clock;
        Jitter jitter(seed * 100 + run);
        auto serve = [&] {
            int pick = std::uniform_int_distribution<int>(0, total - 1)(random);
            Load load;
            load.durationMs = std::uniform_int_distribution<qint64>(20, 8000)(random);
            if ((pick -= mix.sound) < 0)
                load.kind = Kind::Sound;
            else if ((pick -= mix.failed) < 0)
                load.kind = Kind::Failed;
            else if ((pick -= mix.abandoned) < 0)
                load.kind = Kind::Abandoned;
            else if ((pick -= mix.signIn) < 0)
                load.signIn = true;
            else
                load.durationMs = -1;
            return load;
        };
        const qint64 firstTick = std::uniform_int_distribution<qint64>(1, SimulatedWindow::tickMs)(random);
        SimulatedWindow window(serve, firstTick, &jitter);
        FreshnessKeeper &keeper = window.keeper();
        window.load(); // the window's opening

        for (qint64 elapsed = 0; elapsed < 45 * 60 * s; elapsed += 250) {
            clock.advance(250);
            // The network comes back or the computer wakes, now and then.
            if (std::uniform_int_distribution<int>(0, 599)(random) == 0)
                keeper.worldCameBack();
            if (!keeper.isOffline())
                continue;
            const QString at = QStringLiteral("run %1, %2 s").arg(run).arg(elapsed / s);
            QVERIFY2(window.noticeUp(), qPrintable(at));
            QVERIFY2(keeper.isLoading() || keeper.isTryPending(), qPrintable(at + ": nothing pending"));
            if (!window.noticeTrying() && window.noticeNextTry().isValid()) {
                QVERIFY2(window.noticeNextTry() >= clock.now().addMSecs(-1 * s),
                         qPrintable(at + ": the notice shows a try at " + window.noticeNextTry().toString()
                                    + ", now " + clock.now().toString()));
            }
        }

        const QList<qint64> &requests = window.requests();
        for (qsizetype first = 0; first < requests.size(); ++first) {
            const auto inWindow = std::count_if(requests.cbegin() + first, requests.cend(), [&](qint64 at) {
                return at <= requests.at(first) + RetrySchedule::outageWindowMs;
            });
            QVERIFY2(inWindow <= 10, qPrintable(QStringLiteral("run %1: %2 requests in ten minutes from %3 s")
                                                    .arg(run).arg(inWindow).arg(requests.at(first) / s)));
        }
    }
}

void tst_FreshnessKeeper::signInIsNoOutage_data()
{
    QTest::addColumn<bool>("inOutage"); // the service was already away
    QTest::addColumn<qint64>("durationMs"); // -1: the question stays open
    QTest::addColumn<int>("kind");
    QTest::newRow("the question stays open past the time-out")
        << false << qint64(-1) << int(Kind::Sound);
    QTest::newRow("a proxy's question ends the load as failed")
        << false << qint64(200) << int(Kind::Failed);
    QTest::newRow("during an outage, the question stays open")
        << true << qint64(-1) << int(Kind::Sound);
    QTest::newRow("during an outage, the 401 page comes")
        << true << qint64(200) << int(Kind::Sound);
}

// A load that meets a sign-in is the service's answer, however long the user
// takes: no notice, no retry, no time-out.
void tst_FreshnessKeeper::signInIsNoOutage()
{
    QFETCH(bool, inOutage);
    QFETCH(qint64, durationMs);
    QFETCH(int, kind);
    ManualClock clock;
    bool failing = inOutage;
    SimulatedWindow window([&] {
        if (failing)
            return Load{Kind::Failed, 100};
        return Load{Kind(kind), durationMs, true};
    }, SimulatedWindow::tickMs);
    window.load();
    clock.advance(1 * s);
    QCOMPARE(window.keeper().isOffline(), inOutage);
    failing = false;
    if (inOutage)
        clock.advance(10 * s); // the first retry meets the question
    const qsizetype requests = window.requests().size();

    clock.advance(FreshnessKeeper::loadTimeoutMs + 60 * s);
    QVERIFY(!window.keeper().isOffline());
    QVERIFY(!window.noticeUp());
    QVERIFY(!window.keeper().isTryPending());
    QCOMPARE(window.requests().size(), requests);
}

// A lab's windows that see the network come back at the same instant reload
// over five seconds, not in the same one.
void tst_FreshnessKeeper::worldBackSpreadOverFiveSeconds()
{
    ManualClock clock;
    Jitter jitter(5);
    std::vector<std::unique_ptr<SimulatedWindow>> windows;
    for (int i = 0; i < 200; ++i) {
        windows.push_back(std::make_unique<SimulatedWindow>([] { return Load{Kind::Sound, 100}; },
                                                            SimulatedWindow::tickMs, &jitter));
        windows.back()->load();
    }
    clock.advance(2 * 60 * s); // their pages are no longer fresh
    for (auto &window : windows)
        window->keeper().worldCameBack();
    const qint64 back = clock.monotonicMs();
    clock.advance(Jitter::worldBackMaxMs + 1);

    QHash<qint64, int> perSecond;
    for (auto &window : windows) {
        QCOMPARE(window->requests().size(), 2);
        const qint64 wait = window->requests().last() - back;
        QVERIFY2(wait >= 0 && wait <= Jitter::worldBackMaxMs, qPrintable(QString::number(wait)));
        ++perSecond[wait / s];
    }
    for (int count : std::as_const(perSecond))
        QVERIFY2(count <= 200 * 3 / 10, qPrintable(QStringLiteral("%1 windows in one second").arg(count)));
}

QTEST_GUILESS_MAIN(tst_FreshnessKeeper)
#include "tst_freshnesskeeper.moc"
