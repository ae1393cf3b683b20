#include "testsupport.h"
#include "vantorelprocess.h"

#include "service/sessioncookies.h"
#include "service/profilefolder.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <csignal>

namespace {

using Answer = LocalReservationService::Answer;

QWebEngineCookieStore *store()
{
    return engineProfile()->cookieStore();
}

// A name that no earlier case, and no earlier run on this test home, has used.
QByteArray freshName(const char *stem)
{
    return stem + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
}

Answer pageAnswer(const QList<QByteArray> &setCookies)
{
    return {.method = "GET", .body = LocalReservationService::nextBookingPage(0),
            .contentType = "text/html; charset=utf-8", .setCookies = setCookies};
}

Answer listAnswer(const QList<QByteArray> &setCookies)
{
    return {.method = "POST", .body = LocalReservationService::appListReply(LocalReservationService::apps()),
            .setCookies = setCookies};
}

bool jarHas(Window1 *w, const QByteArray &name)
{
    const auto cookies = w->http()->cookieJar()->cookiesForUrl(QUrl(w->MainURL()));
    return std::any_of(cookies.begin(), cookies.end(),
                       [&](const QNetworkCookie &c) { return c.name() == name; });
}

// Names that the profile's store currently holds, as its signals told.
class StoreWatch
{
public:
    StoreWatch()
    {
        QObject::connect(store(), &QWebEngineCookieStore::cookieAdded, &m_context,
                         [this](const QNetworkCookie &c) { m_names.insert(c.name()); });
        QObject::connect(store(), &QWebEngineCookieStore::cookieRemoved, &m_context,
                         [this](const QNetworkCookie &c) { m_names.remove(c.name()); });
    }
    bool has(const QByteArray &name) const { return m_names.contains(name); }

private:
    QObject m_context;
    QSet<QByteArray> m_names;
};

bool sends(const LocalReservationService::Request &request, const QByteArray &name)
{
    const QList<QByteArray> pairs = request.cookie.split(';');
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const QByteArray &pair) { return pair.trimmed().startsWith(name + '='); });
}

// The page again with the refresh button, then the list; the requests both sent.
std::pair<LocalReservationService::Request, LocalReservationService::Request>
nextPageAndList(WindowFixture &f)
{
    const qsizetype gets = f.endpointRequestCount("GET");
    const qsizetype posts = f.endpointRequestCount("POST");
    f.window->BevelButton1()->click();
    if (!f.waitForEndpointRequests("GET", gets + 1))
        qFatal("no page request");
    f.window->TabPanel1()->setCurrentIndex(1);
    if (!f.waitForEndpointRequests("POST", posts + 1))
        qFatal("no list request");
    f.window->TabPanel1()->setCurrentIndex(0);
    return {f.service.endpointRequests("GET").last(), f.service.endpointRequests("POST").last()};
}

} // namespace

class tst_SessionCookies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase();
    void sharedBothWays_data();
    void sharedBothWays();
    void deletionReachesTheOtherSide_data();
    void deletionReachesTheOtherSide();
    void keptSessionReachesTheList_data();
    void keptSessionReachesTheList();
};

// The test home's profile outlives the run: leave no cookie in it.
void tst_SessionCookies::cleanupTestCase()
{
    QSignalSpy removed(store(), &QWebEngineCookieStore::cookieRemoved);
    store()->deleteAllCookies();
    QTRY_VERIFY(!removed.isEmpty());
}

void tst_SessionCookies::sharedBothWays_data()
{
    QTest::addColumn<QByteArray>("setBy");      // page, list or profile (another site's page)
    QTest::addColumn<QByteArray>("attributes"); // after name=value
    QTest::addColumn<int>("waitMs");            // before the next page and list
    QTest::addColumn<bool>("sent");

    QTest::newRow("page's cookie goes with the next page and the list")
        << QByteArray("page") << QByteArray("Path=/; Secure; HttpOnly") << 0 << true;
    QTest::newRow("list reply's cookie reaches the page")
        << QByteArray("list") << QByteArray("Path=/; Max-Age=600") << 0 << true;
    QTest::newRow("profile's cookie of another host is sent nowhere")
        << QByteArray("profile") << QByteArray() << 0 << false;
    QTest::newRow("page's cookie is no longer sent once expired")
        << QByteArray("page") << QByteArray("Path=/; Max-Age=1") << 2500 << false;
    QTest::newRow("list reply's cookie is no longer sent once expired")
        << QByteArray("list") << QByteArray("Path=/; Max-Age=1") << 2500 << false;
}

// A control cookie, set the same way for the service's own host, is always
// sent: it shows that the requests were made once the bridge had settled.
void tst_SessionCookies::sharedBothWays()
{
    QFETCH(QByteArray, setBy);
    QFETCH(QByteArray, attributes);
    QFETCH(int, waitMs);
    QFETCH(bool, sent);

    const QByteArray name = freshName("essai");
    const QByteArray control = name + "_temoin";
    const QList<QByteArray> setCookies = {name + "=1; " + attributes, control + "=1; Path=/; Max-Age=600"};
    StoreWatch watch;
    WindowFixture f;
    if (setBy == "page")
        f.service.answerNext(pageAnswer(setCookies));
    Window1 *w = f.open();
    if (setBy == "list") {
        f.service.answerNext(listAnswer(setCookies));
        w->TabPanel1()->setCurrentIndex(1);
        QVERIFY(f.waitForEndpointRequests("POST", 1));
        w->TabPanel1()->setCurrentIndex(0);
    } else if (setBy == "profile") {
        // As a page of another site on the same profile would leave it:
        // localhost is another host than the service's 127.0.0.1.
        const QUrl elsewhere(QStringLiteral("https://localhost:%1/").arg(f.service.port()));
        store()->setCookie(QNetworkCookie(name, "1"), elsewhere);
        QNetworkCookie here(control, "1");
        here.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(600));
        store()->setCookie(here, QUrl(w->MainURL()));
        QTRY_VERIFY(watch.has(name)); // the profile holds it, and so does the jar now
    }
    QTRY_VERIFY(watch.has(control));
    QTRY_VERIFY(jarHas(w, control));
    QTest::qWait(waitMs);

    const auto [page, list] = nextPageAndList(f);
    QVERIFY2(sends(page, control), page.cookie.constData());
    QVERIFY2(sends(list, control), list.cookie.constData());
    QCOMPARE(sends(page, name), sent);
    QCOMPARE(sends(list, name), sent);
}

void tst_SessionCookies::deletionReachesTheOtherSide_data()
{
    QTest::addColumn<QByteArray>("setBy");
    QTest::addColumn<QByteArray>("deletedBy");

    QTest::newRow("set by the page, deleted by the list reply") << QByteArray("page") << QByteArray("list");
    QTest::newRow("set by the list reply, deleted by the page") << QByteArray("list") << QByteArray("page");
}

void tst_SessionCookies::deletionReachesTheOtherSide()
{
    QFETCH(QByteArray, setBy);
    QFETCH(QByteArray, deletedBy);

    const QByteArray name = freshName("session");
    const QByteArray control = name + "_temoin";
    const QList<QByteArray> set = {name + "=1; Path=/; Max-Age=600", control + "=1; Path=/; Max-Age=600"};
    const QList<QByteArray> deletion = {name + "=; Path=/; Max-Age=0"};
    const auto answerFor = [](const QByteArray &side, const QList<QByteArray> &cookies) {
        return side == "page" ? pageAnswer(cookies) : listAnswer(cookies);
    };

    StoreWatch watch;
    WindowFixture f;
    f.service.answerNext(answerFor(setBy, set));
    Window1 *w = f.open();
    // Both sides hold it after the page and the list.
    nextPageAndList(f);
    QTRY_VERIFY(watch.has(name));
    QTRY_VERIFY(jarHas(w, name));

    f.service.answerNext(answerFor(deletedBy, deletion));
    nextPageAndList(f);
    QTRY_VERIFY(!watch.has(name));
    QTRY_VERIFY(!jarHas(w, name));

    const auto [page, list] = nextPageAndList(f);
    QVERIFY2(sends(page, control), page.cookie.constData());
    QVERIFY2(sends(list, control), list.cookie.constData());
    QVERIFY2(!sends(page, name), page.cookie.constData());
    QVERIFY2(!sends(list, name), list.cookie.constData());
}

void tst_SessionCookies::keptSessionReachesTheList_data()
{
    QTest::addColumn<QByteArray>("attributes"); // of the cookie the first run's page sets
    QTest::addColumn<bool>("deletedInRun");     // by the first run's list reply
    QTest::addColumn<int>("afterMs");           // from the second start to Configuer
    QTest::addColumn<bool>("sent");             // with the second run's page and list

    const QByteArray kept = "Max-Age=600; Path=/; Secure; HttpOnly";
    QTest::newRow("kept cookie, Configuer at once after the start") << kept << false << 0 << true;
    QTest::newRow("kept cookie, Configuer 5 s after the start") << kept << false << 5000 << true;
    QTest::newRow("session cookie ends with the run") << QByteArray("Path=/; Secure") << false << 0 << false;
    QTest::newRow("kept cookie the list reply deleted") << kept << true << 0 << false;
}

// A cookie that the service set in one run is sent with the list of the next
// run, as with its page, however soon the list is asked for; one that ended
// in the first run, or with it, is sent with neither.
void tst_SessionCookies::keptSessionReachesTheList()
{
    QFETCH(QByteArray, attributes);
    QFETCH(bool, deletedInRun);
    QFETCH(int, afterMs);
    QFETCH(bool, sent);

    WindowFixture f;
    // This process has the test home's profile open: both runs get a home of their own.
    QTemporaryDir home(QDir::home().filePath(QStringLiteral("runs-XXXXXX")));
    QVERIFY(home.isValid());
    const QByteArray name = freshName("garde");
    const QByteArray cookie = name + "=1";
    f.service.answerNext(pageAnswer({cookie + "; " + attributes}));
    {
        VantorelProcess first(f.service.endpoint(), f.preferences.path(),
                              deletedInRun ? VantorelProcess::Ending::Signal : VantorelProcess::Ending::QuitItem,
                              {QString::fromLatin1(name)}, VantorelProcess::Options{.home = home.path()});
        QVERIFY2(first.waitForCookie(cookie), "the first run never took the cookie in");
        if (deletedInRun) {
            f.service.answerNext(listAnswer({name + "=; Path=/; Max-Age=0"}));
            first.openConfiguer();
            QVERIFY2(first.waitForRemoval(cookie), "the deletion never reached the profile");
            first.sendSignal(SIGTERM);
        }
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process().exitCode(), 0);
    }

    f.service.clearRequests();
    QElapsedTimer sinceStart;
    sinceStart.start();
    VantorelProcess second(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::Signal,
                           {}, VantorelProcess::Options{.home = home.path()});
    if (afterMs > 0)
        QTest::qWait(int(afterMs - sinceStart.elapsed()));
    second.openConfiguer();
    QVERIFY(f.waitForEndpointRequests("POST", 1, 30000));
    QVERIFY(f.waitForEndpointRequests("GET", 1, 30000));
    const LocalReservationService::Request page = f.service.endpointRequests("GET").first();
    const LocalReservationService::Request list = f.service.endpointRequests("POST").first();
    QVERIFY2(sends(page, name) == sent, page.cookie.constData()); // what the profile kept
    QVERIFY2(sends(list, name) == sent, list.cookie.constData());
    second.sendSignal(SIGTERM);
    QVERIFY(second.waitForExit());
    QCOMPARE(second.process().exitCode(), 0);
}

VANTOREL_TEST_MAIN_WITH_CHILD(tst_SessionCookies)

#include "tst_sessioncookies.moc"
