#include "testsupport.h"

#include "app/instanceguard.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

namespace {

const QString prefName = QStringLiteral("vantorel preferences");

// A runtime folder of this test's own under the test home, so that no other
// test's Vantorel, and never the user's, shares the socket and the lock.
class OwnRuntime
{
public:
    OwnRuntime()
        : m_folder(QDir::home().filePath(QStringLiteral("runtime/guard-XXXXXX")))
    {
        QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner);
        m_previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_folder.path().toLocal8Bit());
    }
    ~OwnRuntime() { qputenv("XDG_RUNTIME_DIR", m_previous); }

    QString path() const { return m_folder.path(); }
    bool isValid() const { return m_folder.isValid(); }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

// The real program, with this test's headless environment, the runtime
// folder of the moment and a configuration folder of its own.
void startVantorel(QProcess &program, const QString &configFolder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE), {});
}

// Waits, with the event loop running, until program ends.
bool waitForEnd(QProcess &program, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, timeoutMs);
}

void stop(QProcess &program)
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
}

} // namespace

class tst_InstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondStartShowsTheFirst();
    void killedFirstDoesNotBlock();
};

void tst_InstanceGuard::secondStartShowsTheFirst()
{
    OwnRuntime runtime;
    QVERIFY(runtime.isValid());

    // This test process is the first Vantorel, with the program's own guard
    // and window; the second is the real program.
    InstanceGuard guard;
    QVERIFY2(guard.serverName().startsWith(runtime.path()), qPrintable(guard.serverName()));
    QVERIFY(guard.lockFilePath().startsWith(runtime.path()));
    QCOMPARE(guard.claim(), InstanceGuard::Role::First);
    QSignalSpy asked(&guard, &InstanceGuard::showRequested);

    WindowFixture f;
    Window1 *w = f.open();
    guard.showOnRequest(w);
    w->showMinimized();
    QTRY_VERIFY(w->isMinimized());
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    const qsizetype requestsBefore = f.service.requests().size();

    QTemporaryDir secondConfig;
    QProcess second;
    startVantorel(second, secondConfig.path());
    QVERIFY(second.waitForStarted());
    QVERIFY2(waitForEnd(second), "the second start did not end");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QCOMPARE(asked.size(), 1);
    QTRY_VERIFY(!w->isMinimized());
    QVERIFY(w->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(w));
    // The second opened no window: it made no preference file of its own.
    QVERIFY(!QFileInfo::exists(QDir(secondConfig.path()).filePath(prefName)));
    QCOMPARE(f.service.requests().size(), requestsBefore);
}

void tst_InstanceGuard::killedFirstDoesNotBlock()
{
    OwnRuntime runtime;
    QVERIFY(runtime.isValid());
    QTemporaryDir config;
    const QString prefFile = QDir(config.path()).filePath(prefName);
    const QString socketPath = QDir(runtime.path()).filePath(QStringLiteral("vantorel.socket"));
    const QString lockPath = QDir(runtime.path()).filePath(QStringLiteral("vantorel.lock"));

    QProcess first;
    startVantorel(first, config.path());
    QVERIFY(first.waitForStarted());
    // Its window has opened: it made the preference file, after taking the lock.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(prefFile); }, 20000));
    QVERIFY(QFileInfo::exists(lockPath));
    first.kill(); // SIGKILL: nothing is cleaned up
    QVERIFY(first.waitForFinished());
    QVERIFY2(QFileInfo::exists(socketPath), "the killed instance left no socket behind");
    QVERIFY(QFileInfo::exists(lockPath));

    // The next start takes over: it opens its window, so the preference file
    // comes back, and it keeps running.
    QVERIFY(QFile::remove(prefFile));
    QProcess next;
    startVantorel(next, config.path());
    QVERIFY(next.waitForStarted());
    const bool opened = QTest::qWaitFor([&] { return QFileInfo::exists(prefFile); }, 20000);
    const bool running = next.state() == QProcess::Running;
    if (!opened || !running)
        stop(next);
    QVERIFY2(running, "the start after a killed instance ended");
    QVERIFY(opened);
    // It listens where the killed one did, and answers a hand-over.
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        const bool connected = probe.waitForConnected(5000);
        if (connected) {
            probe.write("show\n");
            probe.waitForBytesWritten(2000);
            const QDeadlineTimer deadline(5000);
            while (!probe.canReadLine() && !deadline.hasExpired()
                   && probe.waitForReadyRead(int(deadline.remainingTime()))) {
            }
        }
        const QByteArray answer = probe.readLine();
        if (!connected || answer != "ok\n")
            stop(next);
        QVERIFY2(connected, qPrintable(probe.errorString()));
        QCOMPARE(answer, QByteArray("ok\n"));
    }

    // And it is the one a further start hands over to.
    QVERIFY(QFile::remove(prefFile));
    QProcess further;
    startVantorel(further, config.path());
    QVERIFY(further.waitForStarted());
    const bool ended = waitForEnd(further);
    const bool nextRunning = next.state() == QProcess::Running;
    stop(further);
    stop(next);
    QVERIFY(ended);
    QCOMPARE(further.exitCode(), 0);
    QVERIFY(nextRunning);
    QVERIFY(!QFileInfo::exists(prefFile));
}

VANTOREL_TEST_MAIN(tst_InstanceGuard)
#include "tst_instanceguard.moc"
