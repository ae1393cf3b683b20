#include "vantorelprocess.h"

#include "app/app.h"
#include "app/sessionend.h"
#include "localreservationservice.h"
#include "service/webprofile.h"
#include "testsupport.h"
#include "ui/window1.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSet>
#include <QtNetwork/QNetworkCookie>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QMenu>

#include <csignal>
#include <cstdio>

namespace {
constexpr char childArgument[] = "--vantorel-child";
}

VantorelProcess::VantorelProcess(const QString &endpoint, const QString &preferencesFolder,
                                 Ending ending, const QStringList &awaitedCookies)
{
    const char *mode = ending == Ending::Signal ? "signal"
                     : ending == Ending::QuitItem ? "quit"
                                                  : "close";
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The test's environment as it is: its home, its XDG folders.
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
    const QByteArray line = "cookie " + nameAndValue + '\n';
    return QTest::qWaitFor([&] {
        m_output += m_process.readAllStandardOutput();
        return m_output.contains(line) || m_process.state() == QProcess::NotRunning;
    }, timeoutMs) && m_output.contains(line);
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
    window.show();
    return app.exec();
}
