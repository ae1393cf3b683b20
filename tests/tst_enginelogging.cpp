/*
 * Checks that the web engine stays quiet unless the user asks for its logging, first in the text
 * of the flags, then in what the built program really writes to standard error. The second test
 * prepares a display, a home with a certificate database, a service address and a bare
 * environment, in that order, since the program needs all of them when it starts. It then waits
 * for a sign that the start got far enough, stops the program and compares its whole error output
 * with the expected text. It is skipped unless an environment variable asks for it and two
 * external tools are found.
 */
#include "app/app.h"
#include "app/enginelogging.h"
#include "localreservationservice.h"
#include "settings/preferencefile.h"
#include "settings/serviceaddress.h"
#include "testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

#include <csignal>

#include <unistd.h>

class tst_EngineLogging : public QObject
{
    Q_OBJECT

private slots:
    void chromiumFlags_data();
    void chromiumFlags();
    void startFromATerminal_data();
    void startFromATerminal();
};

void tst_EngineLogging::chromiumFlags_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("none set") << QByteArray() << QByteArray("--log-level=3");
    // Blank text counts as no flags: the result carries no leading space.
    QTest::newRow("only spaces") << QByteArray("  ") << QByteArray("--log-level=3");
    // Only the outer spaces are trimmed. The double space between the two flags stays, so the
    // user's own text is passed on as written.
    QTest::newRow("other flags are kept, the level added")
        << QByteArray(" --disable-gpu  --proxy-server=127.0.0.1:3128 ")
        << QByteArray("--disable-gpu  --proxy-server=127.0.0.1:3128 --log-level=3");
    QTest::newRow("the user's level wins") << QByteArray("--log-level=0") << QByteArray("--log-level=0");
    QTest::newRow("logging asked for among others")
        << QByteArray("--disable-gpu --enable-logging=stderr --v=1")
        << QByteArray("--disable-gpu --enable-logging=stderr --v=1");
    QTest::newRow("enable-logging without a value")
        << QByteArray("--enable-logging") << QByteArray("--enable-logging");
    QTest::newRow("verbose modules") << QByteArray("--vmodule=ssl*=2") << QByteArray("--vmodule=ssl*=2");
    // A matching beginning is not enough: "--log-levels-are-mine" is another switch, so the level
    // is still added.
    QTest::newRow("a switch that only starts like one")
        << QByteArray("--log-levels-are-mine") << QByteArray("--log-levels-are-mine --log-level=3");
    // A logging switch counts only as an argument of its own; here it is the value of
    // --user-agent, so the level is added.
    QTest::newRow("a logging switch as another's value")
        << QByteArray("--user-agent=--enable-logging")
        << QByteArray("--user-agent=--enable-logging --log-level=3");
}

void tst_EngineLogging::chromiumFlags()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, expected);
    QCOMPARE(EngineLogging::chromiumFlags(user), expected);
    // Holds for each row, whether the switch came from the user or was added. It also ties the two
    // functions together: what one produces, the other must recognise.
    QVERIFY(EngineLogging::hasLoggingSwitch(EngineLogging::chromiumFlags(user)));
}

void tst_EngineLogging::startFromATerminal_data()
{
    // The text selects the branches of the test below, which compares it literally, so a new
    // situation needs its own handling there.
    QTest::addColumn<QString>("situation");
    QTest::newRow("sound start against the service") << QStringLiteral("sound");
    QTest::newRow("the service hangs up every connection") << QStringLiteral("hangs up");
    QTest::newRow("a refused address says so in French") << QStringLiteral("refused");
}

// The real program started as a user starts it from a terminal: none of the
// test's logging or engine variables, a home of its own whose NSS database
// trusts the service's authority, as a user's would trust the lab's.
void tst_EngineLogging::startFromATerminal()
{
    QFETCH(QString, situation);
    if (!qEnvironmentVariableIsSet("VANTOREL_TERMINAL_START"))
        QSKIP("Run by the enginelogging_terminal test, which starts a display: system tests only");
    const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (certutil.isEmpty() || xvfb.isEmpty())
        QSKIP("certutil (libnss3-tools) and Xvfb are needed (scripts/install-deps installs them)");

    // A real X display, as a user's desktop has: the offscreen platform
    // warns about its own missing OpenGL, which no user sees.
    QProcess display;
    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output, so parallel runs do not compete for a fixed one.
    display.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x800x24")});
    // Output can arrive in pieces, so it is gathered until the newline that ends the number. The
    // wait also stops if the server exits, so that the next check can report its error text at
    // once.
    QByteArray displayNumber;
    QTRY_VERIFY_WITH_TIMEOUT((displayNumber += display.readAllStandardOutput()).contains('\n')
                                 || display.state() == QProcess::NotRunning, 30000);
    QVERIFY2(display.state() == QProcess::Running, display.readAllStandardError().constData());
    // Locals are destroyed in reverse order, so when a later check returns early, the program
    // declared below is ended before its display is taken away.
    auto endDisplay = qScopeGuard([&] {
        display.terminate();
        display.waitForFinished(10000);
    });

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QDir homeDir(home.path());
    QVERIFY(homeDir.mkpath(QStringLiteral(".pki/nssdb")));
    QVERIFY(homeDir.mkpath(QStringLiteral(".config")));
    QVERIFY(homeDir.mkpath(QStringLiteral("runtime")));
    // Qt warns on standard error when the runtime directory is open to others, and such a line
    // would break the exact comparison at the end.
    QFile::setPermissions(homeDir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString authorityFile = homeDir.filePath(QStringLiteral("authority.pem"));
    {
        // The inner block closes the file, so that the certificate is fully written before
        // certutil reads it.
        QFile file(authorityFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(LocalReservationService::authority().toPem());
    }
    const QString database = QStringLiteral("sql:") + homeDir.filePath(QStringLiteral(".pki/nssdb"));
    // The order matters: -N creates the database with an empty password, then -A adds the
    // authority to it. "C,," trusts it to issue certificates for TLS servers and for nothing else.
    for (const QStringList &arguments : {
             QStringList{QStringLiteral("-d"), database, QStringLiteral("-N"), QStringLiteral("--empty-password")},
             QStringList{QStringLiteral("-d"), database, QStringLiteral("-A"), QStringLiteral("-n"),
                         QStringLiteral("Vantorel test authority"), QStringLiteral("-t"), QStringLiteral("C,,"),
                         QStringLiteral("-i"), authorityFile}}) {
        QProcess tool;
        tool.start(certutil, arguments);
        QVERIFY(tool.waitForFinished(30000));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    }

    LocalReservationService service;
    QVERIFY(service.start());
    QTcpServer hangingUp;
    int hungUp = 0;
    QString address = service.endpoint();
    if (situation == QLatin1String("hangs up")) {
        QVERIFY(hangingUp.listen(QHostAddress::LocalHost));
        // Runs from the event loop, which the waits below keep turning. abort() drops the
        // connection at once, before any TLS handshake, and the counter tells the test that the
        // program really tried.
        connect(&hangingUp, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = hangingUp.nextPendingConnection()) {
                ++hungUp;
                socket->abort();
                socket->deleteLater();
            }
        });
        address = QStringLiteral("https://127.0.0.1:%1%2").arg(hangingUp.serverPort())
                      .arg(QLatin1String(LocalReservationService::endpointPath));
    } else if (situation == QLatin1String("refused")) {
        // The same host, port and path as in the sound case, so the scheme alone is the reason for
        // the refusal.
        address.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    }

    // Starts empty, so the program sees only what is inserted here; a logging variable set for the
    // test cannot reach it and change its output.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), homeDir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The server's answer ends in a newline, which must go: "99\n" becomes ":99".
    environment.insert(QStringLiteral("DISPLAY"), u':' + QString::fromLatin1(displayNumber.trimmed()));
    // Never the machine's system bus or /etc/xdg; the sanitizers' own options.
    for (const char *kept : {"XDG_CONFIG_DIRS", "DBUS_SYSTEM_BUS_ADDRESS", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "LSAN_OPTIONS"})
        if (qEnvironmentVariableIsSet(kept))
            environment.insert(QString::fromLatin1(kept), qEnvironmentVariable(kept));
    // Used twice: it switches the sandbox off for the program, and later adds the line that the
    // engine prints because of that.
    const bool unsandboxed = ::geteuid() == 0; // Chromium's sandbox refuses root
    if (unsandboxed)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE), {QStringLiteral("--service"), address});
    QVERIFY(program.waitForStarted());
    // XDG_CONFIG_HOME is not passed on, so the configuration falls back to .config under the
    // temporary home.
    const QString preferenceFile = homeDir.filePath(QStringLiteral(".config/")
                                                    + QString::fromLatin1(PreferenceFile::fileName));
    // Until the engine has done what it does on such a start, and its lines,
    // if any, have had time to come out.
    if (situation == QLatin1String("sound")) {
        QTRY_VERIFY_WITH_TIMEOUT(!service.endpointRequests("GET").isEmpty(), 60000);
    } else if (situation == QLatin1String("hangs up")) {
        QTRY_VERIFY_WITH_TIMEOUT(hungUp > 0, 60000);
    } else {
        // No request to the service can serve as the sign here, so the written preference file
        // shows that the start went on after the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(preferenceFile), 60000);
    }
    // The absence of a message cannot be waited for, so a fixed time is given in which a late line
    // would appear.
    QTest::qWait(5000);
    // Checked before the signal is sent: neither a refused address nor a dropped connection may
    // end the program by itself.
    QCOMPARE(program.state(), QProcess::Running);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(30000));

    // Read only after the program has ended, so lines written while it shuts down are included.
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    if (situation == QLatin1String("sound")) {
        // The page came, over a certificate the engine trusted.
        QCOMPARE(service.endpointRequests("GET").constFirst().pathAndQuery,
                 QStringLiteral("%1?vantorel=0").arg(QLatin1String(LocalReservationService::endpointPath)));
    }
    // Stays empty for the sound and the hanging-up service when the sandbox is on, so a single
    // line of output fails those cases.
    QString expected;
    if (situation == QLatin1String("refused")) {
        // The expected line comes from the same resolver that the code offers for this address, so
        // its full wording is not repeated here. The check that follows makes sure it really is a
        // refusal and not an empty or different text.
        expected = ServiceAddress::resolve(ServiceAddress::platformSources(address)).refusalLine() + u'\n';
        QVERIFY(expected.startsWith(QStringLiteral("Adresse du service refusée")));
    }
    // The engine's one notice that the user switched the sandbox off stays:
    // it is a choice of theirs, and a safety one. It comes once the engine
    // starts, after the program's own line.
    if (unsandboxed)
        expected += QStringLiteral("Sandboxing disabled by user.\n");
    // An exact comparison of the whole output, so an extra line, a missing one or a changed order
    // all fail.
    QCOMPARE(errors, expected);
}

VANTOREL_TEST_MAIN(tst_EngineLogging)
#include "tst_enginelogging.moc"
