#include "manualclock.h"
#include "testsupport.h"

#include "field/freshnesskeeper.h"
#include "field/sleepsignal.h"
#include "field/wakewatcher.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtTest/QSignalSpy>
#include <QtWebEngineWidgets/QWebEngineView>

namespace {

constexpr qint64 s = 1000;
const QString login1 = QStringLiteral("org.freedesktop.login1");

// A system bus of the test's own (dbus-daemon with an open policy), in place
// of the machine's for this process.
class PrivateSystemBus
{
public:
    ~PrivateSystemBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    bool start()
    {
        const QString config = m_folder.filePath(QStringLiteral("system.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
            "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
            "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
            "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>"
            "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>"
            "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/></policy>\n"
            "</busconfig>\n").arg(m_folder.filePath(QStringLiteral("bus"))).toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return false;
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(5000))
                return false;
        }
        address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !address.isEmpty();
    }

    QString address;

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
};

// logind as far as sleep goes: owns its name and says when the computer sleeps.
class FakeLogind
{
public:
    explicit FakeLogind(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("fake-logind")))
    {
    }
    ~FakeLogind() { QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind")); }

    bool start() { return m_bus.isConnected() && m_bus.registerService(login1); }

    void prepareForSleep(bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        m_bus.send(signal);
    }

    // The same signal from a program that is not logind.
    static void impersonate(const QString &address)
    {
        QDBusConnection other = QDBusConnection::connectToBus(address, QStringLiteral("impostor"));
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << false;
        other.send(signal);
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }

private:
    QDBusConnection m_bus;
};

} // namespace

// Resumes as the system tells them, and the clocks only where it cannot.
class tst_WakeWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void resumeFromLogind_data();
    void resumeFromLogind();
    void noSystemBusFallsBackToTheClocks();

private:
    PrivateSystemBus m_bus;
    std::unique_ptr<FakeLogind> m_logind;
};

void tst_WakeWatcher::initTestCase()
{
    // Before anything in this process reaches for the system bus.
    QVERIFY(m_bus.start());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address.toUtf8());
    m_logind = std::make_unique<FakeLogind>(m_bus.address);
    QVERIFY(m_logind->start());
}

void tst_WakeWatcher::resumeFromLogind_data()
{
    QTest::addColumn<qint64>("asleepMs");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("asleep two hours: the page is reloaded") << 2 * 3600 * s << true;
    QTest::newRow("asleep 30 s: the page is fresh enough") << 30 * s << false;
}

// The page is reloaded on logind's word that the computer resumed, under the
// one-minute guard; going to sleep, another program's word and the clocks
// alone do nothing.
void tst_WakeWatcher::resumeFromLogind()
{
    QFETCH(qint64, asleepMs);
    QFETCH(bool, reloads);
    ManualClock clock; // before the window, whose parts take the clock at birth
    WindowFixture f;
    Window1 *w = f.open();
    QSignalSpy finished(engineView(w), &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(20000));
    auto *keeper = w->findChild<FreshnessKeeper *>();
    QVERIFY(keeper && keeper->wakeWatcher()->hearsSleepSignal());
    const qsizetype gets = f.endpointRequestCount("GET");

    m_logind->prepareForSleep(true);
    clock.sleep(asleepMs);
    // No clock sampling stands in for the signal.
    clock.advance(WakeWatcher::sampleMs * 3);
    FakeLogind::impersonate(m_bus.address);
    QTest::qWait(1000);
    QCOMPARE(f.endpointRequestCount("GET"), gets);

    m_logind->prepareForSleep(false);
    if (reloads) {
        QVERIFY(f.waitForEndpointRequests("GET", gets + 1, 5000));
    } else {
        QTest::qWait(1000);
        QCOMPARE(f.endpointRequestCount("GET"), gets);
    }
}

void tst_WakeWatcher::noSystemBusFallsBackToTheClocks()
{
    ManualClock clock;
    {
        // logind on the bus: the clocks are not sampled.
        WakeWatcher watcher;
        QVERIFY(watcher.hearsSleepSignal());
        QSignalSpy resumed(&watcher, &WakeWatcher::resumed);
        clock.sleep(2 * 3600 * s);
        clock.advance(WakeWatcher::sampleMs);
        QCOMPARE(resumed.size(), 0);
    }
    // No bus at all: a jump of the wall clock over the monotonic one is a resume.
    QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/vantorel-test-bus"), QStringLiteral("none"));
    QVERIFY(!none.isConnected());
    WakeWatcher watcher(nullptr, new SleepSignal(none));
    QVERIFY(!watcher.hearsSleepSignal());
    QSignalSpy resumed(&watcher, &WakeWatcher::resumed);
    clock.advance(WakeWatcher::sampleMs);
    QCOMPARE(resumed.size(), 0);
    clock.sleep(2 * 3600 * s);
    clock.advance(WakeWatcher::sampleMs);
    QCOMPARE(resumed.size(), 1);
}

VANTOREL_TEST_MAIN(tst_WakeWatcher)
#include "tst_wakewatcher.moc"
