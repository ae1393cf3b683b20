#include "manualclock.h"
#include "unittest.h"

#include "field/jitter.h"
#include "field/rendererrecovery.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>

namespace {

constexpr qint64 s = 1000;

QString said(RendererRecovery::Step step, qint64 waitMs)
{
    switch (step) {
    case RendererRecovery::Step::ReloadNow:
        return QStringLiteral("now");
    case RendererRecovery::Step::ReloadLater:
        return QStringLiteral("after %1 s").arg(double(waitMs) / s);
    case RendererRecovery::Step::GiveUp:
        break;
    }
    return QStringLiteral("give up");
}

// Every delay 20 % over its nominal value, the jitter's widest.
class LongestJitter : public Jitter
{
public:
    qint64 spread(qint64 delayMs) override { return delayMs + delayMs / 5; }
};

} // namespace

// What follows a renderer's end, on a clock the test moves.
class tst_RendererRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decisions_data();
    void decisions();
    void waitsAreSpread();
    void givingUpSaysWhy();
};

void tst_RendererRecovery::decisions_data()
{
    QTest::addColumn<QList<qint64>>("ends");    // seconds at which the renderer goes
    QTest::addColumn<QList<qint64>>("shown");   // seconds at which the booking is on screen again
    QTest::addColumn<QStringList>("steps");     // what each end decides
    QTest::addColumn<QList<qint64>>("reloads"); // seconds at which a later reload falls due

    using L = QList<qint64>;
    QTest::newRow("one end reloads at once") << L{0} << L{} << QStringList{"now"} << L{};
    QTest::newRow("the second within ten minutes waits the first retry's 10 s")
        << L{0, 1} << L{} << QStringList{"now", "after 10 s"} << L{11};
    QTest::newRow("the third waits the second retry's 20 s")
        << L{0, 1, 12} << L{} << QStringList{"now", "after 10 s", "after 20 s"} << L{11, 32};
    QTest::newRow("a page that ends its renderer at every load gives up at the fourth")
        << L{0, 1, 12, 33} << L{} << QStringList{"now", "after 10 s", "after 20 s", "give up"} << L{11, 32};
    QTest::newRow("four ends just within ten minutes give up")
        << L{0, 200, 400, 599} << L{} << QStringList{"now", "after 10 s", "after 20 s", "give up"} << L{210, 420};
    QTest::newRow("ten minutes on, the first end is forgotten")
        << L{0, 1, 12, 600} << L{} << QStringList{"now", "after 10 s", "after 20 s", "after 20 s"}
        << L{11, 32, 620};
    QTest::newRow("one end every four minutes never gives up")
        << L{0, 240, 480, 720, 960, 1200} << L{}
        << QStringList{"now", "after 10 s", "after 20 s", "after 20 s", "after 20 s", "after 20 s"}
        << L{250, 500, 740, 980, 1220};
    QTest::newRow("the system ending it once a day: at once every time")
        << L{0, 86400, 172800, 259200} << L{} << QStringList{"now", "now", "now", "now"} << L{};
    QTest::newRow("the booking shown before the wait is over: no reload")
        << L{0, 1} << L{5} << QStringList{"now", "after 10 s"} << L{};
    QTest::newRow("a page shown between ends does not forget them")
        << L{0, 2, 13, 34} << L{1, 11, 32} << QStringList{"now", "after 10 s", "after 20 s", "give up"} << L{};
    QTest::newRow("an end while a reload waits starts the next wait")
        << L{0, 1, 5} << L{} << QStringList{"now", "after 10 s", "after 20 s"} << L{25};
}

void tst_RendererRecovery::decisions()
{
    QFETCH(QList<qint64>, ends);
    QFETCH(QList<qint64>, shown);
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, reloads);

    ManualClock clock; // exact delays while it lives
    RendererRecovery recovery;
    const qint64 start = clock.monotonicMs();
    QList<qint64> due;
    connect(&recovery, &RendererRecovery::reloadDue, this,
            [&] { due.append((clock.monotonicMs() - start) / s); });
    auto moveTo = [&](qint64 second) { clock.advance(start + second * s - clock.monotonicMs()); };

    QStringList decided;
    qsizetype nextShown = 0;
    for (const qint64 end : ends) {
        while (nextShown < shown.size() && shown.at(nextShown) <= end) {
            moveTo(shown.at(nextShown++));
            recovery.pageShown();
            QVERIFY(!recovery.isReloadPending());
        }
        moveTo(end);
        const RendererRecovery::Step step = recovery.rendererGone();
        decided << said(step, recovery.waitMs());
        QCOMPARE(recovery.isReloadPending(), step == RendererRecovery::Step::ReloadLater);
        if (step == RendererRecovery::Step::GiveUp)
            break;
    }
    while (nextShown < shown.size()) {
        moveTo(shown.at(nextShown++));
        recovery.pageShown();
    }
    clock.advance(RendererRecovery::windowMs);
    QCOMPARE(decided, steps);
    QCOMPARE(due, reloads);
}

// A lab's windows whose renderers the same update ended do not come back
// in step.
void tst_RendererRecovery::waitsAreSpread()
{
    {
        ManualClock clock;
        LongestJitter longest;
        RendererRecovery recovery(nullptr, &longest);
        QCOMPARE(recovery.rendererGone(), RendererRecovery::Step::ReloadNow);
        QCOMPARE(recovery.rendererGone(), RendererRecovery::Step::ReloadLater);
        QCOMPARE(recovery.waitMs(), 12 * s);
        QSignalSpy due(&recovery, &RendererRecovery::reloadDue);
        clock.advance(12 * s - 1);
        QCOMPARE(due.size(), 0);
        clock.advance(1);
        QCOMPARE(due.size(), 1);
        QCOMPARE(recovery.rendererGone(), RendererRecovery::Step::ReloadLater);
        QCOMPARE(recovery.waitMs(), 24 * s);
    }
    // The process's own jitter stays within its 20 %.
    for (int i = 0; i < 50; ++i) {
        ManualClock clock;
        Jitter::setInstance(nullptr); // the process's own, not the clock's exact one
        RendererRecovery drawn;
        drawn.rendererGone();
        QCOMPARE(drawn.rendererGone(), RendererRecovery::Step::ReloadLater);
        QVERIFY2(drawn.waitMs() >= 8 * s && drawn.waitMs() <= 12 * s, qPrintable(QString::number(drawn.waitMs())));
    }
}

void tst_RendererRecovery::givingUpSaysWhy()
{
    QCOMPARE(RendererRecovery::givingUpText(QStringLiteral("le programme a planté (signal 11)")),
             QStringLiteral("la page a perdu 4 fois en 10 minutes le programme qui la dessine ; la dernière fois, "
                            "le programme a planté (signal 11) ; le moteur web sera réessayé au prochain démarrage"));
}

VANTOREL_UNIT_TEST_MAIN(tst_RendererRecovery)
#include "tst_rendererrecovery.moc"
