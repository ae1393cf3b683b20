#include "vantorelprocess.h"

#include "app/app.h"
#include "app/sessionend.h"
#include "localreservationservice.h"
#include "service/webprofile.h"
#include "testsupport.h"
#include "ui/window1.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>
#include <QtCore/QSocketNotifier>
#include <QtNetwork/QNetworkCookie>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTabWidget>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {
constexpr char childArgument[] = "--vantorel-child";
constexpr char configuerCue[] = "configuer\n";
}

VantorelProcess::VantorelProcess(const QString &endpoint, const QString &preferencesFolder,
                                 Ending ending, const QStringList &awaitedCookies,
                                 const QString &home)
{
    const char *mode = ending == Ending::Signal ? "signal"
                     : ending == Ending::QuitItem ? "quit"
                                                  : "close";
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The test's environment as it is, its XDG folders and, unless another
    // is given, its home.
    if (!home.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        m_process.setProcessEnvironment(environment);
    }
    m_process.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(childArgument), endpoint, preferencesFolder,
                     QString::fromLatin1(mode), awaitedCookies.join(u',')});
}

VantorelProcess::~VantorelProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool VantorelProcess::waitForCookie(const QByteArray &nameAndValue, int timeoutMs)
{
    return waitForLine("cookie " + nameAndValue + '\n', timeoutMs);
}

bool VantorelProcess::waitForRemoval(const QByteArray &nameAndValue, int timeoutMs)
{
    return waitForLine("removed " + nameAndValue + '\n', timeoutMs);
}

bool VantorelProcess::waitForLine(const QByteArray &line, int timeoutMs)
{
    return QTest::qWaitFor([&] {
        m_output += m_process.readAllStandardOutput();
        return m_output.contains(line) || m_process.state() == QProcess::NotRunning;
    }, timeoutMs) && m_output.contains(line);
}

void VantorelProcess::openConfiguer()
{
    if (m_process.state() == QProcess::Starting)
        m_process.waitForStarted();
    m_process.write(configuerCue);
}

void VantorelProcess::sendSignal(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
}

bool VantorelProcess::waitForExit(int timeoutMs)
{
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

int VantorelProcess::runChildIfAsked(int argc, char *argv[])
{
    if (argc != 6 || qstrcmp(argv[1], childArgument) != 0)
        return -1;
    const QString endpoint = QString::fromLocal8Bit(argv[2]);
    const QString preferencesFolder = QString::fromLocal8Bit(argv[3]);
    const QByteArray mode = argv[4];
    QSet<QString> awaited;
    for (const QString &name : QString::fromLocal8Bit(argv[5]).split(u',', Qt::SkipEmptyParts))
        awaited.insert(name);

    // As main.cpp, with the test's paths and its trust in the local service.
    TestSupport::prepareProcess();
    App::prepare();
    int appArgc = 1;
    App app(appArgc, argv);
    LocalReservationService::trustAuthorityForNetworkAccess();
    SessionEnd sessionEnd;
    Window1 window(endpoint, preferencesFolder);
    const LocalReservationService identity; // its certificate only; it does not listen
    identity.trustIn(window.HTMLViewer1()->page());

    QObject::connect(WebProfile::shared()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
                     &window, [&](const QNetworkCookie &cookie) {
                         std::printf("cookie %s=%s\n", cookie.name().constData(), cookie.value().constData());
                         std::fflush(stdout);
                         awaited.remove(QString::fromLatin1(cookie.name()));
                         if (!awaited.isEmpty() || mode == "signal")
                             return;
                         awaited.insert(QStringLiteral("-")); // once
                         if (mode == "quit")
                             window.FileQuit()->trigger();
                         else
                             window.close();
                     });
    QObject::connect(WebProfile::shared()->cookieStore(), &QWebEngineCookieStore::cookieRemoved,
                     &window, [](const QNetworkCookie &cookie) {
                         std::printf("removed %s=%s\n", cookie.name().constData(), cookie.value().constData());
                         std::fflush(stdout);
                     });
    // The test's cues, one a line on standard input.
    QSocketNotifier cues(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pendingCues;
    QObject::connect(&cues, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            cues.setEnabled(false); // the test closed its end
            return;
        }
        pendingCues.append(buffer, got);
        while (pendingCues.contains('\n')) {
            const qsizetype end = pendingCues.indexOf('\n') + 1;
            const QByteArray cue = pendingCues.left(end);
            pendingCues.remove(0, end);
            if (cue == configuerCue) {
                window.TabPanel1()->setCurrentIndex(0);
                window.TabPanel1()->setCurrentIndex(1);
            }
        }
    });
    window.show();
    return app.exec();
}
