#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QPoint>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

struct VantorelProcessOptions
{
    // Non-empty: in a mount namespace of its own, the child sees this
    // folder as /etc/ssl/certs, the system store Qt Network reads, which
    // the web engine does not (it reads NSS's).
    QString systemStore = {};
    // Non-empty: the child's home and XDG folders, its ~/.pki/nssdb included.
    QString home = {};
    // The window shows before the web engine starts, as the program's does.
    bool engineAfterFirstFrame = false;
    // Its standard error kept for standardError() rather than passed on
    // (always so in Report mode).
    bool keepStandardError = false;
    // Set: the child's whole environment, instead of the test's (home above
    // still applies).
    std::optional<QProcessEnvironment> environment = std::nullopt;
};

// Vantorel in a process of its own, started as main.cpp starts it (App, the
// session-end handling, Window1), against a service of the test, with the
// test's home and QStandardPaths test mode. It is the test program itself,
// run again with the child arguments; it prints "cookie <name>=<value>" for
// every cookie its web profile takes in and "removed <name>=<value>" for every
// one it lets go, and brings Configuer to the front when the test says so.
class VantorelProcess
{
public:
    enum class Ending {
        Signal,    // runs until the test signals it
        QuitItem,  // chooses "&Quitter" once the awaited cookies are in the profile
        CloseWindow, // closes the window then
        // Loads the page, then the app list, prints how each ended ("page
        // loaded" or "page failed: <the notice's first line>", "list rows=N" or
        // "list failed: <the failure line>") and quits. The page trusts as the
        // product does: the test accepts no certificate for it.
        Report,
    };

    using Options = VantorelProcessOptions;

    VantorelProcess(const QString &endpoint, const QString &preferencesFolder, Ending ending,
                    const QStringList &awaitedCookies = {}, const Options &options = {});
    ~VantorelProcess();

    // unshare's arguments that run program with store as the system store.
    static QStringList withOwnSystemStore(const QString &store, const QString &program,
                                          const QStringList &arguments);
    // Whether this user can give a child a system store of its own here.
    static bool canReplaceSystemStore(QString *why);
    // The Report lines, once the child has ended.
    QByteArray report(int timeoutMs = 60000);
    QByteArray standardError()
    {
        m_error += m_process.readAllStandardError();
        return m_error;
    }

    bool waitForCookie(const QByteArray &nameAndValue, int timeoutMs = 30000);
    bool waitForRemoval(const QByteArray &nameAndValue, int timeoutMs = 30000);
    // Brings the Configuer tab to the front (from the first tab if it is
    // already there), as a user's click would: the app list is asked for.
    void openConfiguer();
    // Double-clicks the list's row of app id, as a user would; the list must
    // have been filled (waitForLine("list rows=")).
    void chooseApp(qint64 id);
    // Asks the child what the page's place shows; its answer is the lines
    // "notice <compact|strip|none> <the notice's first line>", "signin <open|none>"
    // (whether a sign-in dialog shows) and "page <its text>".
    QByteArray tellPagePlace(int timeoutMs = 10000);
    bool waitForLine(const QByteArray &line, int timeoutMs);
    // A left click at point of the page's view, as a user's (once the page
    // has loaded: earlier it may be lost).
    void clickPage(const QPoint &point);
    void sendSignal(int signal);
    bool waitForExit(int timeoutMs = 30000);
    QProcess &process() { return m_process; }

    // In the test's main, before anything else: runs the child when the
    // arguments ask for one and returns its exit code; -1 otherwise.
    static int runChildIfAsked(int argc, char *argv[]);

private:

    QProcess m_process;
    QByteArray m_output;
    QByteArray m_error;
};

#define VANTOREL_TEST_MAIN_WITH_CHILD(TestObject)                          \
    int main(int argc, char *argv[])                                      \
    {                                                                     \
        if (const int child = VantorelProcess::runChildIfAsked(argc, argv); child >= 0) \
            return child;                                                 \
        TestSupport::prepareProcess();                                    \
        App::prepare();                                                   \
        App app(argc, argv);                                              \
        LocalReservationService::trustAuthorityForNetworkAccess();        \
        TestObject tc;                                                    \
        QTEST_SET_MAIN_SOURCE_PATH                                        \
        return QTest::qExec(&tc, argc, argv);                             \
    }
