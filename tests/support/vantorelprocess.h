#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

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
    };

    // home, when given, replaces the test's home for the child, and with it
    // the web profile: a test whose own process has the profile open gives
    // its children another.
    VantorelProcess(const QString &endpoint, const QString &preferencesFolder, Ending ending,
                    const QStringList &awaitedCookies = {}, const QString &home = {});
    ~VantorelProcess();

    bool waitForCookie(const QByteArray &nameAndValue, int timeoutMs = 30000);
    bool waitForRemoval(const QByteArray &nameAndValue, int timeoutMs = 30000);
    // Brings the Configuer tab to the front (from the first tab if it is
    // already there), as a user's click would: the app list is asked for.
    void openConfiguer();
    void sendSignal(int signal);
    bool waitForExit(int timeoutMs = 30000);
    QProcess &process() { return m_process; }

    // In the test's main, before anything else: runs the child when the
    // arguments ask for one and returns its exit code; -1 otherwise.
    static int runChildIfAsked(int argc, char *argv[]);

private:
    bool waitForLine(const QByteArray &line, int timeoutMs);

    QProcess m_process;
    QByteArray m_output;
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
