#include "vantorelprocess.h"

#include "app/app.h"
#include "app/sessionend.h"
#include "localreservationservice.h"
#include "service/profilefolder.h"
#include "testsupport.h"
#include "ui/applistfailureline.h"
#include "ui/offlinenotice.h"
#include "ui/signindialog.h"
#include "ui/window1.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

constexpr char childArgument[] = "--vantorel-child";
constexpr char configuerCue[] = "configuer\n";
constexpr char tellCue[] = "tell\n";
// No newline here, unlike the two cues above: those are compared as whole lines, this one is a
// prefix and the row's id follows.
constexpr QByteArrayView chooseCue = "choose ";
constexpr char clickCue[] = "click"; // then the point's x and y
constexpr int reportWaitMs = 30000;

// The system store's place for Qt Network on Debian; /usr/lib/ssl/certs
// links to it.
constexpr char systemStorePath[] = "/etc/ssl/certs";

} // namespace

// unshare's own arguments, then a shell that puts the store in place and
// runs the rest of the command line.
QStringList VantorelProcess::withOwnSystemStore(const QString &store, const QString &program, const QStringList &arguments)
{
    QStringList wrapped{QStringLiteral("--mount")};
    if (::geteuid() != 0)
        wrapped << QStringLiteral("--map-root-user"); // a user namespace lets a user mount there
    wrapped << QStringLiteral("sh") << QStringLiteral("-c")
            << QStringLiteral("mount --bind \"$0\" %1 && exec \"$@\"").arg(QLatin1String(systemStorePath))
            << store << program << arguments;
    return wrapped;
}

namespace {

// The child in Report mode: how the page's first load ended, then the list's.
QByteArray reportOnPageAndList(Window1 &window)
{
    QByteArrayList lines;
    std::optional<bool> loaded;
    // value_or keeps the first result: a failed load followed by a good retry still counts as
    // false.
    QObject::connect(engineView(&window), &QWebEngineView::loadFinished,
                     [&loaded](bool ok) { loaded = loaded.value_or(ok); });
    window.show(); // opening asks for the page
    // A failure is reported by the notice's first line, so after a failed load the wait goes on
    // until the notice shows. If the time runs out, the state reached by then is reported.
    auto *notice = window.findChild<OfflineNotice *>();
    (void)QTest::qWaitFor([&] { return loaded && (*loaded || notice->isVisible()); }, reportWaitMs);
    if (!loaded)
        lines << "page never finished";
    else if (*loaded)
        lines << "page loaded";
    else
        lines << "page failed: " + notice->text().section(u'\n', 0, 0).toUtf8();

    std::optional<QNetworkReply::NetworkError> error;
    // Connected before the tab change below, which asks for the list. Here the latest reply
    // counts, not the first as for the page: each finished reply overwrites error.
    QObject::connect(window.http(), &QNetworkAccessManager::finished,
                     [&error](QNetworkReply *reply) { error = reply->error(); });
    window.TabPanel1()->setCurrentIndex(1);
    auto *line = window.findChild<AppListFailureLine *>();
    (void)QTest::qWaitFor([&] { return error && (*error == QNetworkReply::NoError || line->isVisible()); },
                          reportWaitMs);
    if (!error)
        lines << "list never finished";
    else if (*error == QNetworkReply::NoError)
        lines << "list rows=" + QByteArray::number(window.Listbox1()->topLevelItemCount());
    else
        lines << "list failed: " + line->lineText().toUtf8();
    return lines.join('\n');
}

} // namespace

VantorelProcess::VantorelProcess(const QString &endpoint, const QString &preferencesFolder,
                                 Ending ending, const QStringList &awaitedCookies, const Options &options)
{
    // These words are compared again in runChildIfAsked, except "close", which is what the child
    // does there when no other mode matches.
    const char *mode = ending == Ending::Signal ? "signal"
                     : ending == Ending::QuitItem ? "quit"
                     : ending == Ending::Report ? "report"
                                                  : "close";
    // What the report is judged on goes to standard error, kept for the test.
    m_process.setProcessChannelMode(ending == Ending::Report || options.keepStandardError
                                        ? QProcess::SeparateChannels
                                        : QProcess::ForwardedErrorChannel);
    // The test's environment as it is: its home, its XDG folders; or the
    // environment and the home it gives.
    if (options.environment)
        m_process.setProcessEnvironment(*options.environment);
    if (!options.home.isEmpty()) {
        // Starts from the given environment, or the test's when there is none, and replaces four
        // variables; for a home of /tmp/h, XDG_CONFIG_HOME becomes /tmp/h/.config. All the rest
        // passes through unchanged.
        QProcessEnvironment environment = options.environment.value_or(QProcessEnvironment::systemEnvironment());
        const QDir home(options.home);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        m_process.setProcessEnvironment(environment);
    }
    const QString program = QCoreApplication::applicationFilePath();
    QString modeArgument = QString::fromLatin1(mode);
    if (options.engineAfterFirstFrame)
        modeArgument += QStringLiteral("+engine-after-first-frame");
    // The child reads these by position, as argv[1] to argv[5]. With no awaited cookies the last
    // one is an empty string but is still passed, which keeps the child's argc at 6. Two names
    // travel as "sid,lang", so a name cannot hold a comma.
    const QStringList arguments{QString::fromLatin1(childArgument), endpoint, preferencesFolder, modeArgument,
                                awaitedCookies.join(u',')};
    if (options.systemStore.isEmpty())
        m_process.start(program, arguments);
    else
        m_process.start(QStringLiteral("unshare"), withOwnSystemStore(options.systemStore, program, arguments));
}

bool VantorelProcess::canReplaceSystemStore(QString *why)
{
    QTemporaryDir store;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // Tries the very command line the child would get, with an empty folder as the store and
    // "true" as the program, so a non-zero exit speaks of the namespace or the mount and not of
    // the program.
    probe.start(QStringLiteral("unshare"), withOwnSystemStore(store.path(), QStringLiteral("true"), {}));
    // why is written only when the answer is no. The tool's own words come from the merged
    // channels, followed by QProcess's error, which tells of a tool that could not be started at
    // all.
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        *why = QStringLiteral("unshare --mount cannot bind a folder over %1 here: %2")
                   .arg(QLatin1String(systemStorePath),
                        QString::fromLocal8Bit(probe.readAll()).trimmed() + probe.errorString());
        return false;
    }
    return true;
}

QByteArray VantorelProcess::report(int timeoutMs)
{
    // The service answers on this process's event loop.
    if (!QTest::qWaitFor([&] {
            m_error += m_process.readAllStandardError();
            return m_process.state() == QProcess::NotRunning;
        }, timeoutMs))
        return "child still running";
    // Reads once more after the end, for what came in since the last round. m_error is shared with
    // standardError(), so text taken here is still returned there. On a timeout the sentence above
    // stands in for the report, and a comparison in the test then shows it.
    m_error += m_process.readAllStandardError();
    m_output += m_process.readAllStandardOutput();
    return m_output.trimmed();
}

VantorelProcess::~VantorelProcess()
{
    // A child still running is killed and waited for, so that it has ended before m_process is
    // destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool VantorelProcess::waitForCookie(const QByteArray &nameAndValue, int timeoutMs)
{
    // The closing newline makes the value match whole: "sid=1" is not found in "cookie sid=12".
    // Output is kept between calls, so a cookie that came earlier is found at once, unless
    // tellPagePlace has cleared it since.
    return waitForLine("cookie " + nameAndValue + '\n', timeoutMs);
}

bool VantorelProcess::waitForRemoval(const QByteArray &nameAndValue, int timeoutMs)
{
    return waitForLine("removed " + nameAndValue + '\n', timeoutMs);
}

bool VantorelProcess::waitForLine(const QByteArray &line, int timeoutMs)
{
    // Stops early when the child ends, as no more lines can come; the last test then tells a found
    // line from a dead child. The match is on any part of the output, so a caller may wait for
    // just the start of a line, such as "list rows=".
    return QTest::qWaitFor([&] {
        m_output += m_process.readAllStandardOutput();
        return m_output.contains(line) || m_process.state() == QProcess::NotRunning;
    }, timeoutMs) && m_output.contains(line);
}

void VantorelProcess::openConfiguer()
{
    if (m_process.state() == QProcess::Starting)
        m_process.waitForStarted();
    // The child reads its cues from its event loop, so one written while it is still building its
    // window waits in the pipe.
    m_process.write(configuerCue);
}

void VantorelProcess::chooseApp(qint64 id)
{
    m_process.write(QByteArray(chooseCue.data(), chooseCue.size()) + QByteArray::number(id) + '\n');
}

QByteArray VantorelProcess::tellPagePlace(int timeoutMs)
{
    // Drops what was gathered before, so an earlier answer cannot be taken for this one. Cookie
    // and list lines gathered until now are lost to later waits too.
    m_output.clear();
    m_process.write(tellCue);
    // The newline in front ties the match to the start of a line, as the notice's text could
    // itself contain "page ". The second test accepts a page line that opens the output, with no
    // newline before it. Without either, the answer is empty.
    if (!waitForLine("\npage ", timeoutMs) && !m_output.startsWith("page "))
        return {};
    // The page's line ends the answer.
    (void)QTest::qWaitFor([&] {
        // The page's text can arrive in pieces, so reading goes on until the output ends with a
        // newline. Lines that the child printed meanwhile for cookies or replies are returned
        // along with the answer.
        m_output += m_process.readAllStandardOutput();
        return m_output.endsWith('\n');
    }, timeoutMs);
    return m_output;
}

void VantorelProcess::clickPage(const QPoint &point)
{
    if (m_process.state() == QProcess::Starting)
        m_process.waitForStarted();
    // The point (10, 20) is sent as "click 10 20", the three words the child looks for.
    m_process.write(QStringLiteral("%1 %2 %3\n").arg(QLatin1String(clickCue)).arg(point.x()).arg(point.y()).toLatin1());
}

void VantorelProcess::sendSignal(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
}

bool VantorelProcess::waitForExit(int timeoutMs)
{
    // The state is tested first because waitForFinished returns false for a process that has
    // already ended. That call blocks without running this process's event loop, unlike the waits
    // built on qWaitFor.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}

int VantorelProcess::runChildIfAsked(int argc, char *argv[])
{
    if (argc != 6 || qstrcmp(argv[1], childArgument) != 0)
        return -1;
    const QString endpoint = QString::fromLocal8Bit(argv[2]);
    const QString preferencesFolder = QString::fromLocal8Bit(argv[3]);
    QByteArray mode = argv[4];
    constexpr QByteArrayView afterFirstFrame = "+engine-after-first-frame";
    const bool engineAfterFirstFrame = mode.endsWith(afterFirstFrame);
    if (engineAfterFirstFrame)
        mode.chop(afterFirstFrame.size());
    QSet<QString> awaited;
    for (const QString &name : QString::fromLocal8Bit(argv[5]).split(u',', Qt::SkipEmptyParts))
        awaited.insert(name);

    // As main.cpp, with the test's paths and its trust in the local service.
    TestSupport::prepareProcess();
    App::prepare();
    int appArgc = 1;
    App app(appArgc, argv);
    SessionEnd sessionEnd;
    Window1 window(endpoint, preferencesFolder, {},
                   engineAfterFirstFrame ? Window1::EngineStart::AfterFirstFrame : Window1::EngineStart::WithWindow);
    if (mode == "report") {
        std::printf("%s\n", reportOnPageAndList(window).constData());
        std::fflush(stdout);
        return 0;
    }
    // The page trusts the test authority as the product trusts the system's
    // store, by Qt Network's default configuration, as in every test process.
    LocalReservationService::trustAuthorityForNetworkAccess();
    const LocalReservationService identity; // its certificate only; it does not listen
    auto watchEngine = [&] {
        identity.trustIn(engineView(&window)->page());

        QObject::connect(engineProfile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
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
        QObject::connect(engineProfile()->cookieStore(), &QWebEngineCookieStore::cookieRemoved,
                         &window, [](const QNetworkCookie &cookie) {
                             std::printf("removed %s=%s\n", cookie.name().constData(), cookie.value().constData());
                             std::fflush(stdout);
                         });
    };
    if (engineView(&window))
        watchEngine();
    else
        QObject::connect(&window, &Window1::webEngineStarted, &window, watchEngine);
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
            } else if (cue.startsWith(chooseCue)) {
                const QString id = QString::fromLatin1(cue.mid(chooseCue.size()).trimmed());
                QTreeWidget *list = window.Listbox1();
                for (int row = 0; row < list->topLevelItemCount(); ++row) {
                    if (list->topLevelItem(row)->text(1) == id)
                        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                                           list->visualItemRect(list->topLevelItem(row)).center());
                }
            } else if (cue == tellCue) {
                const auto *notice = window.findChild<OfflineNotice *>();
                const char *kind = !notice || !notice->isVisible() ? "none"
                                 : notice->isCompact()              ? "compact"
                                                                    : "strip";
                std::printf("notice %s %s\n", kind,
                            notice ? notice->text().section(u'\n', 0, 0).toUtf8().constData() : "");
                bool asking = false;
                for (const SignInDialog *dialog : window.findChildren<SignInDialog *>())
                    asking = asking || dialog->isVisible();
                std::printf("signin %s\n", asking ? "open" : "none");
                std::fflush(stdout);
                engineView(&window)->page()->toPlainText([](const QString &text) {
                    std::printf("page %s\n", text.simplified().toUtf8().constData());
                    std::fflush(stdout);
                });
            } else if (const QList<QByteArray> words = cue.simplified().split(' ');
                       words.size() == 3 && words[0] == clickCue && window.HTMLViewer1()) {
                QWidget *view = window.HTMLViewer1();
                QTest::mouseClick(view->focusProxy() ? view->focusProxy() : view, Qt::LeftButton, {},
                                  QPoint(words[1].toInt(), words[2].toInt()));
            }
        }
    });
    // After the window has filled its list from the reply.
    QObject::connect(window.http(), &QNetworkAccessManager::finished, &window, [&window] {
        std::printf("list rows=%d\n", window.Listbox1()->topLevelItemCount());
        std::fflush(stdout);
    });
    window.show();
    return app.exec();
}
