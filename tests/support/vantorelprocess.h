#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Vantorel in a process of its own, started as main.cpp starts it (App, the
// session-end handling, Window1), against a service of the test, with the
// test's home and QStandardPaths test mode. It is the test program itself,
// run again with the child arguments; it prints "cookie <name>=<value>" for
// every cookie its web profile takes in.
class VantorelProcess
{
public:
    enum class Ending {
        Signal,    // runs until the test signals it
        QuitItem,  // chooses "&Quitter" once the awaited cookies are in the profile
        CloseWindow, // closes the window then
    };

    VantorelProcess(const QString &endpoint, const QString &preferencesFolder, Ending ending,
                    const QStringList &awaitedCookies = {});
    ~VantorelProcess();

    bool waitForCookie(const QByteArray &nameAndValue, int timeoutMs = 30000);
    void sendSignal(int signal);
    bool waitForExit(int timeoutMs = 30000);
    QProcess &process() { return m_process; }

    // In the test's main, before anything else: runs the child when the
    // arguments ask for one and returns its exit code; -1 otherwise.
    static int runChildIfAsked(int argc, char *argv[]);

private:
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
