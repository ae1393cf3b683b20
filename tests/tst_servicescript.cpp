/*
 * Runs the service script under bash as a child process and judges it from outside: by its output,
 * its exit code, the authority file and the requests it logs. Both cases start it through one
 * helper with a port and an authority path of the test's choosing, so the expected address is
 * known beforehand. The long case gathers standard output in one buffer, because each read drains
 * the process, and goes from the printed address to a Vantorel child using it, then to Ctrl-C. The
 * short case occupies the port first and expects a refusal.
 */
#include "app/app.h"
#include "localreservationservice.h"
#include "testsupport.h"
#include "vantorelprocess.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>

#include <csignal>

// scripts/service as an administrator runs it for a first try: Vantorel,
// given the address it prints, gets its page and its list from it.
class tst_ServiceScript : public QObject
{
    Q_OBJECT

private slots:
    void vantorelGetsPageAndList();
    void takenPortIsSaid();

private:
    static quint16 freePort();
    static void startScript(QProcess &script, quint16 port, const QString &authority);
};

quint16 tst_ServiceScript::freePort()
{
    QTcpServer probe;
    // The system picks the port, and the probe's destructor closes it on return so that the script
    // can bind it; 0 means that listening failed.
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

void tst_ServiceScript::startScript(QProcess &script, quint16 port, const QString &authority)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The service this build made: the script neither installs nor builds.
    environment.insert(QStringLiteral("VANTOREL_SERVICE_PROGRAM"), QStringLiteral(VANTOREL_SERVICE_PROGRAM));
    script.setProcessEnvironment(environment);
    // Returns without waiting for the script: each caller waits for the output or the exit it
    // expects.
    script.start(QStringLiteral("bash"), {QStringLiteral(VANTOREL_SERVICE_SCRIPT), QString::number(port), authority});
}

void tst_ServiceScript::vantorelGetsPageAndList()
{
    const quint16 port = freePort();
    QVERIFY(port != 0);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The try folder does not exist yet, so the run has to make it before the file can be written.
    const QString authority = folder.filePath(QStringLiteral("try/authority.pem"));

    QProcess script;
    startScript(script, port, authority);
    QByteArray output;
    // Stopping on NotRunning too lets a script that dies early fail at once, with its standard
    // error, instead of after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((output += script.readAllStandardOutput()).contains("Requests, one a line:\n")
                                 || script.state() == QProcess::NotRunning, 30000);
    QVERIFY2(script.state() == QProcess::Running, script.readAllStandardError().constData());

    const QRegularExpressionMatch printed =
        QRegularExpression(QStringLiteral("The address to give Vantorel:\\n  (\\S+)\\n"))
            .match(QString::fromLocal8Bit(output));
    QVERIFY2(printed.hasMatch(), output.constData());
    const QString address = printed.captured(1);
    QCOMPARE(address, QStringLiteral("https://127.0.0.1:%1%2")
                          .arg(port).arg(QLatin1String(LocalReservationService::endpointPath)));
    QVERIFY(output.contains("vantorel --service " + address.toUtf8() + '\n'));
    QVERIFY(output.contains(authority.toLocal8Bit()));
    // The authority it says to trust is the one that signed its certificate.
    QFile written(authority);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Compared across processes: authority() called here must give the same PEM bytes as the file
    // written by the script's run.
    QCOMPARE(written.readAll(), LocalReservationService::authority().toPem());

    QTemporaryDir preferences;
    QVERIFY(preferences.isValid());
    {
        // The block ends Vantorel before the script is interrupted, so the service outlives its
        // client.
        VantorelProcess vantorel(address, preferences.path(), VantorelProcess::Ending::Signal);
        const QByteArray page = "GET " + QByteArray(LocalReservationService::endpointPath) + "?vantorel=0\n";
        QTRY_VERIFY_WITH_TIMEOUT((output += script.readAllStandardOutput()).contains(page), 60000);
        vantorel.openConfiguer();
        const QByteArray list = "POST " + QByteArray(LocalReservationService::endpointPath) + " config=0\n";
        QTRY_VERIFY_WITH_TIMEOUT((output += script.readAllStandardOutput()).contains(list), 60000);
        vantorel.sendSignal(SIGTERM);
        QVERIFY(vantorel.waitForExit());
    }

    ::kill(pid_t(script.processId()), SIGINT); // Ctrl-C
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    QVERIFY(script.readAllStandardOutput().contains("Service ended.\n"));
    // It let its port go.
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, port));
}

void tst_ServiceScript::takenPortIsSaid()
{
    QTcpServer taken;
    // Held until the case returns, so the port stays taken for the script's whole run.
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess script;
    startScript(script, taken.serverPort(), folder.filePath(QStringLiteral("authority.pem")));
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitCode(), 1);
    QVERIFY(script.readAllStandardError().contains(
        QStringLiteral("cannot listen on 127.0.0.1:%1").arg(taken.serverPort()).toLatin1()));
    // A refused start must leave no authority file behind.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("authority.pem"))));
}

VANTOREL_TEST_MAIN_WITH_CHILD(tst_ServiceScript)
#include "tst_servicescript.moc"
