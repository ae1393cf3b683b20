#pragma once

#include "app/app.h"
#include "localreservationservice.h"
#include "page/bookingpage.h"
#include "ui/window1.h"

#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>

class QWebEngineProfile;
class QWebEngineView;

namespace TestSupport {

// The window's page view as the engine's own, null while there is none.
QWebEngineView *engineView(const Window1 *window);
inline QWebEngineView *engineView(Window1 *window)
{
    return engineView(static_cast<const Window1 *>(window));
}
template <class Pointer>
QWebEngineView *engineView(const Pointer &window)
{
    return engineView(&*window);
}
// The page module's web profile, loading the module.
QWebEngineProfile *engineProfile();

// The tests that run on both pages: a global data column "plain" whose rows
// are the engine's page and the plain page, chosen before each test's
// windows are built. In initTestCase_data() and init().
void bothPages();
void chooseThisRowsPage();
bool isPlainPage(); // the row's page is the plain one; only where bothPages() made the column

// The text the window's page shows, whichever page it is.
QString pageText(const Window1 *window);
inline QString pageText(Window1 *window)
{
    return pageText(static_cast<const Window1 *>(window));
}
inline QString pageText(const std::unique_ptr<Window1> &window)
{
    return pageText(static_cast<const Window1 *>(window.get()));
}
// service's certificate accepted by the window's page, as by the app list.
void trustServiceIn(const Window1 *window, const LocalReservationService &service);

// The ends of the loads of the window's page (its first sound load, its
// failures), as the engine's loadFinished says them: ok when it was sound.
class PageLoads
{
public:
    explicit PageLoads(const Window1 *window);
    qsizetype size() const { return m_ends.size(); }
    bool isEmpty() const { return m_ends.isEmpty(); }
    void clear() { m_ends.clear(); }
    bool lastOk() const { return !m_ends.isEmpty() && m_ends.last(); }
    // As QSignalSpy::wait: true once one more load has ended.
    bool wait(int timeoutMs = 5000);
    QList<bool> ends() const { return m_ends; }

private:
    QObject m_context;
    QList<bool> m_ends;
    std::function<void()> m_ended;
};

// Before the App exists: test paths for QStandardPaths, as a second fence
// behind the test home that ctest sets.
void prepareProcess();

// A window against the local reservation service, with a preferences folder
// of its own.
class WindowFixture
{
public:
    explicit WindowFixture(LocalReservationService::Identity identity = LocalReservationService::Identity::Service);
    ~WindowFixture();

    LocalReservationService service;
    QTemporaryDir preferences;
    std::unique_ptr<Window1> window;

    QString preferenceFilePath() const;
    void writePreferenceFile(const QByteArray &content) const;
    QByteArray readPreferenceFile() const; // a null QByteArray when there is none

    // Built, trusting exactly the service's certificate, not shown.
    Window1 *build(const QString &preferencesFolder = {});
    // Built and shown; returns once the first page has been asked for.
    Window1 *open(const QString &preferencesFolder = {});

    // Waits until the service has seen count requests of method on its endpoint.
    bool waitForEndpointRequests(const QByteArray &method, qsizetype count, int timeoutMs = 20000);
    qsizetype endpointRequestCount(const QByteArray &method) const;
    QString lastPageQuery() const; // query of the last GET on the endpoint
};

} // namespace TestSupport

using TestSupport::WindowFixture;
using TestSupport::engineProfile;
using TestSupport::engineView;
using TestSupport::pageText;
using TestSupport::PageLoads;

#define VANTOREL_TEST_MAIN(TestObject)                        \
    int main(int argc, char *argv[])                          \
    {                                                         \
        TestSupport::prepareProcess();                        \
        App::prepare();                                       \
        App app(argc, argv);                                  \
        LocalReservationService::trustAuthorityForNetworkAccess(); \
        TestObject tc;                                        \
        QTEST_SET_MAIN_SOURCE_PATH                            \
        return QTest::qExec(&tc, argc, argv);                 \
    }
