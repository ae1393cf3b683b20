#include "testsupport.h"
#include "vantorelprocess.h"

#include "app/sessionend.h"

#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUuid>

#include <csignal>

namespace {

// The cookie that the first page sets, kept ten minutes. Its value is new for
// every case, since the test home and its profile outlive a test run.
QByteArray newSessionCookie()
{
    return "session=" + QUuid::createUuid().toByteArray(QUuid::Id128);
}

LocalReservationService::Answer pageSettingCookie(const QByteArray &sessionCookie)
{
    return {.method = "GET", .body = LocalReservationService::nextBookingPage(0),
            .contentType = "text/html; charset=utf-8",
            .setCookies = {sessionCookie + "; Max-Age=600; Path=/; Secure; HttpOnly"}};
}

} // namespace

class tst_SessionEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalQuitsThroughEventLoop_data();
    void signalQuitsThroughEventLoop();
    void endingKeepsTheSession_data();
    void endingKeepsTheSession();
    void sessionCookieEndsWithTheRun();
    void keptCookieOutlivesTheEnginesLateWrite();
};

void tst_SessionEnd::signalQuitsThroughEventLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// The signal makes the event loop return, with 0, instead of ending the
// process where it stands.
void tst_SessionEnd::signalQuitsThroughEventLoop()
{
    QFETCH(int, signal);
    SessionEnd sessionEnd;
    bool loopWasRunning = false;
    QTimer::singleShot(0, qApp, [&] {
        loopWasRunning = true;
        ::raise(signal);
    });
    QTimer guard; // gone with the case, so it cannot end a later one's loop
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(loopWasRunning);
}

void tst_SessionEnd::endingKeepsTheSession_data()
{
    QTest::addColumn<VantorelProcess::Ending>("ending");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterMs");

    QTest::newRow("SIGTERM a second after the cookie")
        << VantorelProcess::Ending::Signal << int(SIGTERM) << 1000;
    QTest::newRow("SIGHUP right after the cookie")
        << VantorelProcess::Ending::Signal << int(SIGHUP) << 0;
    QTest::newRow("Quitter right after the cookie")
        << VantorelProcess::Ending::QuitItem << 0 << 0;
    QTest::newRow("window closed right after the cookie")
        << VantorelProcess::Ending::CloseWindow << 0 << 0;
}

// However Vantorel ends, it ends with 0 and the cookie that the service set
// goes with the first page of the next start.
void tst_SessionEnd::endingKeepsTheSession()
{
    QFETCH(VantorelProcess::Ending, ending);
    QFETCH(int, signal);
    QFETCH(int, afterMs);

    WindowFixture f;
    // A profile of the case's own: what the second start sends is this case's doing.
    QTemporaryDir home;
    const VantorelProcess::Options own{.home = home.path()};
    const QByteArray sessionCookie = newSessionCookie();
    f.service.answerNext(pageSettingCookie(sessionCookie));
    {
        VantorelProcess first(f.service.endpoint(), f.preferences.path(), ending, {"session"}, own);
        QVERIFY2(first.waitForCookie(sessionCookie), "the first run never took the cookie in");
        if (signal) {
            QTest::qWait(afterMs);
            first.sendSignal(signal);
        }
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process().exitCode(), 0);
    }

    f.service.clearRequests();
    VantorelProcess second(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::Signal, {}, own);
    QVERIFY(f.waitForEndpointRequests("GET", 1, 30000));
    QVERIFY2(f.service.endpointRequests("GET").first().cookie.contains(sessionCookie),
             f.service.endpointRequests("GET").first().cookie.constData());
    second.sendSignal(SIGTERM);
    QVERIFY(second.waitForExit());
    QCOMPARE(second.process().exitCode(), 0);
}

// The service decides: a cookie with an expiry is kept to the next start, a
// session cookie ends with the run, as in a browser.
void tst_SessionEnd::sessionCookieEndsWithTheRun()
{
    WindowFixture f;
    QTemporaryDir home;
    const VantorelProcess::Options own{.home = home.path()};
    const QByteArray kept = newSessionCookie().replace("session=", "garde=");
    const QByteArray dropped = newSessionCookie().replace("session=", "passe=");
    f.service.answerNext({.method = "GET", .body = LocalReservationService::nextBookingPage(0),
                          .contentType = "text/html; charset=utf-8",
                          .setCookies = {kept + "; Max-Age=600; Path=/", dropped + "; Path=/"}});
    {
        VantorelProcess first(f.service.endpoint(), f.preferences.path(),
                              VantorelProcess::Ending::QuitItem, {"garde", "passe"}, own);
        QVERIFY(first.waitForCookie(kept));
        QVERIFY(first.waitForCookie(dropped));
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process().exitCode(), 0);
    }

    f.service.clearRequests();
    VantorelProcess second(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::Signal, {}, own);
    QVERIFY(f.waitForEndpointRequests("GET", 1, 30000));
    const QByteArray sent = f.service.endpointRequests("GET").first().cookie;
    QVERIFY2(sent.contains(kept), sent.constData());
    QVERIFY2(!sent.contains(dropped), sent.constData());
    second.sendSignal(SIGTERM);
    QVERIFY(second.waitForExit());
}

// The engine writes its cookies out some time after they change, and at the
// latest as the profile closes: a run killed before that may leave a cookie
// out of its store. The next start still carries the session, from the copy
// Vantorel keeps itself, with the page's first load, before the list is ever
// asked for.
void tst_SessionEnd::keptCookieOutlivesTheEnginesLateWrite()
{
    WindowFixture f;
    QTemporaryDir home;
    const VantorelProcess::Options own{.home = home.path()};
    const QByteArray kept = newSessionCookie().replace("session=", "garde=");
    f.service.answerNext({.method = "GET", .body = LocalReservationService::nextBookingPage(0),
                          .contentType = "text/html; charset=utf-8",
                          .setCookies = {kept + "; Max-Age=600; Path=/; Secure; HttpOnly"}});
    {
        VantorelProcess first(f.service.endpoint(), f.preferences.path(),
                              VantorelProcess::Ending::Signal, {"garde"}, own);
        QVERIFY(first.waitForCookie(kept));
        // Killed once Vantorel has kept it: the profile never closes.
        QVERIFY(QTest::qWaitFor([&] {
            QDirIterator files(home.path(), {QStringLiteral("app list cookies")}, QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories);
            if (!files.hasNext())
                return false;
            QFile file(files.next());
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(kept);
        }, 10000));
        // And once its engine has started: a start killed before that is a
        // start that died in the engine, which the next one would run without.
        QVERIFY(QTest::qWaitFor([&] {
            QDirIterator markers(home.path(), {QStringLiteral("web engine starting")}, QDir::Files | QDir::Hidden,
                                 QDirIterator::Subdirectories);
            return !markers.hasNext();
        }, 10000));
        first.sendSignal(SIGKILL);
        QVERIFY(first.waitForExit());
    }
    // What a late write leaves: the engine's store without the cookie.
    int removed = 0;
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (files.fileName() == QLatin1String("Cookies") || files.fileName() == QLatin1String("Cookies-journal"))
            removed += QFile::remove(file) ? 1 : 0;
    }
    QVERIFY2(removed > 0, "the engine kept no cookie store in the profile");

    f.service.clearRequests();
    VantorelProcess second(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::Signal, {}, own);
    QVERIFY(f.waitForEndpointRequests("GET", 1, 30000));
    const QByteArray sent = f.service.endpointRequests("GET").first().cookie;
    QVERIFY2(sent.contains(kept), sent.constData());
    QCOMPARE(f.endpointRequestCount("POST"), 0); // the page's own load, not the list's
    second.sendSignal(SIGTERM);
    QVERIFY(second.waitForExit());
}

VANTOREL_TEST_MAIN_WITH_CHILD(tst_SessionEnd)

#include "tst_sessionend.moc"
