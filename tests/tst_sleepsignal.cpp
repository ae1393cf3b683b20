#include "field/sleepsignal.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <windows.h>

#include <memory>

// Windows' own word for a resume, as Windows gives it: WM_POWERBROADCAST sent
// to every top-level window. Only the automatic resume (sent after every wake,
// whether or not a user is there) is the wake; the others come with it or
// mean something else.
class tst_SleepSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void availableOnWindows();
    void powerBroadcast_data();
    void powerBroadcast();
    void anyTopLevelWindowHearsIt();
    void oneWakePerSignalAfterAnotherIsGone();
};

namespace {

int send(QWidget &window, UINT message, WPARAM wParam)
{
    return int(SendMessageW(reinterpret_cast<HWND>(window.winId()), message, wParam, 0));
}

} // namespace

void tst_SleepSignal::availableOnWindows()
{
    SleepSignal signal;
    QVERIFY(signal.isAvailable());
}

void tst_SleepSignal::powerBroadcast_data()
{
    QTest::addColumn<uint>("message");
    QTest::addColumn<uint>("event");
    QTest::addColumn<int>("wakes");

    QTest::newRow("automatic resume is the wake") << uint(WM_POWERBROADCAST) << uint(PBT_APMRESUMEAUTOMATIC) << 1;
    QTest::newRow("resume for a present user is not a second one")
        << uint(WM_POWERBROADCAST) << uint(PBT_APMRESUMESUSPEND) << 0;
    QTest::newRow("going to sleep is not") << uint(WM_POWERBROADCAST) << uint(PBT_APMSUSPEND) << 0;
    QTest::newRow("a change of power source is not")
        << uint(WM_POWERBROADCAST) << uint(PBT_APMPOWERSTATUSCHANGE) << 0;
    QTest::newRow("another message with the same value is not")
        << uint(WM_USER + 1) << uint(PBT_APMRESUMEAUTOMATIC) << 0;
}

void tst_SleepSignal::powerBroadcast()
{
    QFETCH(uint, message);
    QFETCH(uint, event);
    QFETCH(int, wakes);

    SleepSignal signal;
    QSignalSpy resumed(&signal, &SleepSignal::resumed);
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    send(window, message, event);
    QCoreApplication::processEvents();
    QCOMPARE(resumed.count(), wakes);
}

void tst_SleepSignal::anyTopLevelWindowHearsIt()
{
    // Windows tells every top-level window; one that is not shown hears it too.
    SleepSignal signal;
    QSignalSpy resumed(&signal, &SleepSignal::resumed);
    QWidget hidden;
    hidden.winId();
    send(hidden, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
    QCOMPARE(resumed.count(), 1);
}

void tst_SleepSignal::oneWakePerSignalAfterAnotherIsGone()
{
    // One that is gone leaves nothing behind among the application's filters:
    // the next resume reaches the one that lives, once.
    QWidget window;
    window.winId();
    auto gone = std::make_unique<SleepSignal>();
    gone.reset();
    SleepSignal signal;
    QSignalSpy resumed(&signal, &SleepSignal::resumed);
    send(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC);
    QCOMPARE(resumed.count(), 1);
}

QTEST_MAIN(tst_SleepSignal)
#include "tst_sleepsignal.moc"
