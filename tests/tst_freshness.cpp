#include "testsupport.h"
#include "vantorelprocess.h"

#include "manualclock.h"
#include "field/freshnesskeeper.h"
#include "ui/offlinenotice.h"
#include "field/wakewatcher.h"

#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <csignal>
#include <memory>

namespace {

using Identity = LocalReservationService::Identity;
using Answer = LocalReservationService::Answer;

constexpr qint64 s = 1000;

// Shown only by the service's own page.
const QString servicePageMarker = QStringLiteral("Réservé par");

// A window on a fixed address, with app 7 stored, on a clock the test moves;
// the service at that address comes and goes.
struct Outage
{
    ManualClock clock; // before the window, whose parts take the clock at birth
    std::unique_ptr<LocalReservationService> service;
    QTemporaryDir preferences;
    quint16 port = 0;
    QSslCertificate trusted;
    std::unique_ptr<Window1> window;

    Outage()
    {
        LocalReservationService probe;
        if (!probe.start())
            qFatal("no port for the local reservation service");
        port = probe.port(); // free again once probe is gone
        trusted = probe.certificate();
        QFile file(QDir(preferences.path()).filePath(QStringLiteral("vantorel preferences")));
        if (!file.open(QIODevice::WriteOnly) || file.write("7") != 1)
            qFatal("cannot write the preference file");
    }

    bool up(Identity identity = Identity::Service)
    {
        service = std::make_unique<LocalReservationService>(identity);
        return service->start(port);
    }
    void down() { service.reset(); }

    Window1 *open()
    {
        const QString endpoint = QStringLiteral("https://127.0.0.1:%1").arg(port)
            + QLatin1String(LocalReservationService::endpointPath);
        window = std::make_unique<Window1>(endpoint, preferences.path());
        LocalReservationService trust;
        TestSupport::trustServiceIn(window.get(), trust);
        window->show();
        return window.get();
    }

    OfflineNotice *notice() const { return window->findChild<OfflineNotice *>(); }
    FreshnessKeeper *keeper() const { return window->findChild<FreshnessKeeper *>(); }
    QWidget *view() const { return window->HTMLViewer1(); }
    bool loading() const { return window->bookingPage()->isLoading(); }
    qsizetype pageRequests() const { return service ? service->endpointRequests("GET").size() : 0; }

    bool waitLoaded(PageLoads &finished, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return finished.lastOk() && !loading(); }, timeoutMs);
    }
    bool waitOffline(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return notice()->isVisible() && !loading(); }, timeoutMs);
    }
};

} // namespace

// What the window does by itself when the service goes away and comes back.
class tst_Freshness : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { TestSupport::bothPages(); }
    void init() { TestSupport::chooseThisRowsPage(); }
    void serviceDownAtStartComesBack();
    void lastPageStaysWithNoticeUntilServiceReturns();
    void resumeAndNetworkBackReloadStalePage();
    void badAnswerEndsInNoticeNeverInItsPage_data();
    void badAnswerEndsInNoticeNeverInItsPage();
    void certificateCauseFollowsEachRetry();
    void otherAppsPageNeverStandsForTheChosenOne_data();
    void otherAppsPageNeverStandsForTheChosenOne();
    void otherAppsPageNeverStandsForTheChosenOneInItsOwnProcess_data();
    void otherAppsPageNeverStandsForTheChosenOneInItsOwnProcess();
};

void tst_Freshness::serviceDownAtStartComesBack()
{
    Outage o;
    Window1 *w = o.open();
    QTimer *timer = w->Timer1();
    const int tickBefore = timer->remainingTime();
    QVERIFY(o.waitOffline());
    QVERIFY(o.notice()->isCompact());
    QVERIFY(o.notice()->text().contains(QStringLiteral("injoignable")));
    QVERIFY(o.notice()->text().contains(QStringLiteral("14 h 05"))); // the first retry, 10 s on
    // Over the whole view, as its sibling: a child of the web view is never read.
    QCOMPARE(o.notice()->parentWidget(), o.view()->parentWidget());
    QCOMPARE(o.notice()->geometry(), o.view()->geometry());
    QVERIFY(!pageText(o.window).contains(servicePageMarker));

    // The user looks at the list meanwhile: the retry must not take them off it.
    w->TabPanel1()->setCurrentIndex(1);
    QVERIFY(o.up());
    PageLoads finished(o.window.get());
    o.clock.advance(5 * s);
    QTest::qWait(300);
    QCOMPARE(o.pageRequests(), 0); // no retry before its time
    o.clock.advance(5 * s);
    QVERIFY(o.waitLoaded(finished));
    QCOMPARE(o.pageRequests(), 1);
    QCOMPARE(o.service->endpointRequests("GET").last().pathAndQuery.section(u'?', 1), QStringLiteral("vantorel=7"));
    QTRY_VERIFY(!o.notice()->isVisible());
    QVERIFY(pageText(o.window).contains(servicePageMarker));
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);

    // Timer1 as built: same interval, still running, its tick not moved.
    QCOMPARE(timer->interval(), 300000);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    QVERIFY(timer->remainingTime() <= tickBefore);
}

void tst_Freshness::lastPageStaysWithNoticeUntilServiceReturns()
{
    Outage o;
    QVERIFY(o.up());
    Window1 *w = o.open();
    PageLoads finished(o.window.get());
    QVERIFY(o.waitLoaded(finished));
    QVERIFY(!o.notice()->isVisible());

    o.clock.advance(2 * 60 * s); // the page is from 14 h 05; now 14 h 07
    o.down();
    finished.clear();
    QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    QVERIFY(o.waitOffline());
    QVERIFY(!o.notice()->isCompact());
    QCOMPARE(o.notice()->text(), QStringLiteral("Hors ligne · page de 14 h 05 · nouvel essai à 14 h 07"));
    QVERIFY(pageText(o.window).contains(servicePageMarker)); // the last page, not the engine's

    QVERIFY(o.up());
    finished.clear();
    o.clock.advance(10 * s);
    QVERIFY(o.waitLoaded(finished));
    QCOMPARE(o.pageRequests(), 1);
    QTRY_VERIFY(!o.notice()->isVisible());
    QVERIFY(pageText(o.window).contains(servicePageMarker));
    // Nothing more while the service answers: the retries are over.
    o.clock.advance(20 * 60 * s);
    QTest::qWait(500);
    QCOMPARE(o.pageRequests(), 1);
}

void tst_Freshness::resumeAndNetworkBackReloadStalePage()
{
    Outage o;
    QVERIFY(o.up());
    Window1 *w = o.open();
    PageLoads finished(o.window.get());
    QVERIFY(o.waitLoaded(finished));
    const qsizetype opened = o.pageRequests();
    QTimer *timer = w->Timer1();
    const int tickBefore = timer->remainingTime();
    auto loadsAfter = [&](auto step) {
        finished.clear();
        const qsizetype before = o.pageRequests();
        step();
        if (QTest::qWaitFor([&] { return o.pageRequests() > before; }, 1500))
            return o.waitLoaded(finished) ? 1 : -1;
        return 0;
    };

    // Awake and fresh: samples find nothing.
    QCOMPARE(loadsAfter([&] { o.clock.advance(20 * s); }), 0);
    // Two hours asleep: the monotonic clock stood still, the wall clock did not.
    QCOMPARE(loadsAfter([&] { o.clock.sleep(2 * 3600 * s); o.clock.advance(WakeWatcher::sampleMs); }), 1);
    // Asleep again at once: the page is seconds old, no reload.
    QCOMPARE(loadsAfter([&] { o.clock.sleep(45 * s); o.clock.advance(WakeWatcher::sampleMs); }), 0);

    WakeWatcher *wake = o.keeper()->wakeWatcher();
    using R = QNetworkInformation::Reachability;
    auto networkFlaps = [&] {
        wake->reachabilityChanged(R::Disconnected);
        wake->reachabilityChanged(R::Online);
    };
    QCOMPARE(loadsAfter(networkFlaps), 0); // under a minute since the last load
    o.clock.advance(61 * s);
    QCOMPARE(loadsAfter(networkFlaps), 1);
    QCOMPARE(loadsAfter([&] { wake->reachabilityChanged(R::Online); }), 0); // still online: nothing new
    QCOMPARE(o.pageRequests(), opened + 2);
    QCOMPARE(timer->interval(), 300000);
    QVERIFY(timer->remainingTime() <= tickBefore);
}

enum class BadAnswer { NotHttp, RedirectToHttp, OtherHost, NeverAnswers, Gateway503, Gateway502 };
Q_DECLARE_METATYPE(BadAnswer)

void tst_Freshness::badAnswerEndsInNoticeNeverInItsPage_data()
{
    QTest::addColumn<BadAnswer>("bad");
    QTest::addColumn<bool>("pageBefore"); // a sound page was shown before
    QTest::newRow("bytes that are not HTTP") << BadAnswer::NotHttp << false;
    QTest::newRow("redirect to http") << BadAnswer::RedirectToHttp << true;
    QTest::newRow("certificate for another host") << BadAnswer::OtherHost << false;
    QTest::newRow("accepts and never answers") << BadAnswer::NeverAnswers << true;
    QTest::newRow("gateway 503 with its own page, over the last page") << BadAnswer::Gateway503 << true;
    QTest::newRow("gateway 502 with its own page, no page yet") << BadAnswer::Gateway502 << false;
}

void tst_Freshness::badAnswerEndsInNoticeNeverInItsPage()
{
    QFETCH(BadAnswer, bad);
    QFETCH(bool, pageBefore);
    const QByteArray badPage = "<html><body>Passerelle en panne</body></html>";

    Outage o;
    QTcpServer plainHttp; // where the redirect points
    int plainConnections = 0;
    QObject::connect(&plainHttp, &QTcpServer::newConnection, [&] {
        ++plainConnections;
        while (QTcpSocket *socket = plainHttp.nextPendingConnection())
            socket->deleteLater();
    });
    QVERIFY(plainHttp.listen(QHostAddress::LocalHost));

    QVERIFY(o.up(bad == BadAnswer::OtherHost && !pageBefore ? Identity::OtherHost : Identity::Service));
    auto script = [&] {
        switch (bad) {
        case BadAnswer::NotHttp:
            // Chromium sends a request cut short once more, Qt Network three times.
            for (int i = 0; i < 4; ++i)
                o.service->answerNext(Answer{.method = "GET", .raw = "SSH-2.0-OpenSSH_9.2\r\n" + badPage});
            break;
        case BadAnswer::RedirectToHttp:
            o.service->answerNext(Answer{.method = "GET", .status = 302,
                                         .location = QStringLiteral("http://127.0.0.1:%1/").arg(plainHttp.serverPort()).toUtf8()});
            break;
        case BadAnswer::NeverAnswers:
            o.service->answerNext(Answer{.method = "GET", .delayMs = -1});
            break;
        case BadAnswer::Gateway503:
        case BadAnswer::Gateway502:
            o.service->answerNext(Answer{.method = "GET", .status = bad == BadAnswer::Gateway503 ? 503 : 502,
                                         .body = badPage, .contentType = "text/html; charset=utf-8"});
            break;
        case BadAnswer::OtherHost:
            break;
        }
    };
    if (!pageBefore)
        script();
    Window1 *w = o.open();
    PageLoads finished(o.window.get());
    if (pageBefore) {
        QVERIFY(o.waitLoaded(finished));
        script();
        QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    }
    if (bad == BadAnswer::NeverAnswers) {
        QVERIFY(QTest::qWaitFor([&] { return o.pageRequests() == 2; }, 10000));
        QTest::qWait(500);
        QVERIFY(!o.notice()->isVisible()); // still waiting
        o.clock.advance(FreshnessKeeper::loadTimeoutMs);
    }
    QVERIFY(o.waitOffline());
    QCOMPARE(o.notice()->isCompact(), !pageBefore);
    QTest::qWait(300); // a restored page has settled
    const QString shown = pageText(o.window);
    QVERIFY2(!shown.contains(QStringLiteral("Passerelle")) && !shown.contains(QStringLiteral("SSH")), qPrintable(shown));
    QCOMPARE(shown.contains(servicePageMarker), pageBefore);
    QCOMPARE(plainConnections, 0);

    // The next retry finds the service sound and shows its page by itself.
    o.service->clearScript();
    if (bad == BadAnswer::OtherHost) {
        o.down();
        QVERIFY(o.up());
    }
    const qsizetype before = o.pageRequests();
    finished.clear();
    o.clock.advance(10 * s);
    QVERIFY(o.waitLoaded(finished));
    QCOMPARE(o.pageRequests(), before + 1);
    QTRY_VERIFY(!o.notice()->isVisible());
    QVERIFY(pageText(o.window).contains(servicePageMarker));
}

// A refused certificate is said instead of « injoignable », and each retry's
// end says again what failed: the certificate, the network, another certificate.
void tst_Freshness::certificateCauseFollowsEachRetry()
{
    const QString refused = QStringLiteral("Le certificat du service n'est pas reconnu : ");
    Outage o;
    QVERIFY(o.up(Identity::Expired));
    o.open();
    QVERIFY(o.waitOffline());
    QVERIFY(o.notice()->isCompact());
    const QString expired = refused + QStringLiteral("il a expiré le 3 mars 2025.");
    QCOMPARE(o.notice()->text(), expired + QStringLiteral("\nNouvel essai à ")
                                    + OfflineNotice::clockText(o.clock.now().addSecs(10).time()) + u'.');
    QCOMPARE(o.pageRequests(), 0); // refused before any request

    // Retried 10 s on: the same certificate, the same words while it is tried and after.
    PageLoads finished(o.window.get());
    o.clock.advance(10 * s);
    QCOMPARE(o.notice()->text(), expired + QStringLiteral("\nNouvel essai en cours…"));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000));
    QTRY_COMPARE(o.notice()->text(), expired + QStringLiteral("\nNouvel essai à ")
                                        + OfflineNotice::clockText(o.clock.now().addSecs(20).time()) + u'.');

    // The service is gone by the next retry: now it is the network.
    o.down();
    finished.clear();
    o.clock.advance(20 * s);
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000));
    QTRY_VERIFY2(o.notice()->text().startsWith(QStringLiteral("Le service de réservation est injoignable.")),
                 qPrintable(o.notice()->text()));

    // Back with a certificate nobody vouches for.
    QVERIFY(o.up(Identity::Untrusted));
    finished.clear();
    o.clock.advance(40 * s);
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000));
    QTRY_VERIFY2(o.notice()->text().startsWith(refused + QStringLiteral("autorité inconnue.\n")),
                 qPrintable(o.notice()->text()));

    // Fixed: the next retry shows the page and the notice goes.
    o.down();
    QVERIFY(o.up());
    finished.clear();
    o.clock.advance(80 * s);
    QVERIFY(o.waitLoaded(finished));
    QTRY_VERIFY(!o.notice()->isVisible());
    QVERIFY(pageText(o.window).contains(servicePageMarker));
}

void tst_Freshness::otherAppsPageNeverStandsForTheChosenOne_data()
{
    QTest::addColumn<bool>("gateway"); // else the connection is cut
    QTest::newRow("503 for the newly chosen app") << true;
    QTest::newRow("connection cut for the newly chosen app") << false;
}

// App 7's page is on screen; the user chooses app 5 while the service fails:
// app 7's booking must not stand under app 5's name, neither put back nor left.
void tst_Freshness::otherAppsPageNeverStandsForTheChosenOne()
{
    QFETCH(bool, gateway);
    const QString app7 = QStringLiteral("Séquenceur Illumina MiSeq");
    const QString app5 = QStringLiteral("RMN 600 MHz");
    Outage o;
    QVERIFY(o.up());
    Window1 *w = o.open();
    PageLoads finished(o.window.get());
    QVERIFY(o.waitLoaded(finished));
    QTRY_VERIFY(pageText(o.window).contains(app7));
    o.clock.advance(60 * s);

    w->ConfigApp(QString::fromUtf8(LocalReservationService::appListReply(LocalReservationService::apps())));
    int row = 0;
    while (w->Listbox1()->topLevelItem(row)->text(1) != QLatin1String("5"))
        ++row;
    // Chromium tries a cut connection again once, Qt Network three times: all fail.
    for (int i = 0; i < 4; ++i) {
        if (gateway)
            o.service->answerNext(Answer{.method = "GET", .status = 503, .body = "<p>Passerelle en panne</p>",
                                         .contentType = "text/html; charset=utf-8"});
        else
            o.service->answerNext(Answer{.method = "GET", .reset = true});
    }
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_VERIFY(w->Listbox1()->isVisible());
    QTest::mouseDClick(w->Listbox1()->viewport(), Qt::LeftButton, {},
                       w->Listbox1()->visualItemRect(w->Listbox1()->topLevelItem(row)).center());
    QCOMPARE(w->id_app(), qint64(5));
    QVERIFY(o.waitOffline());
    QTest::qWait(300); // a put-back page has settled
    QVERIFY2(o.notice()->isCompact(), qPrintable(o.notice()->text())); // no page of app 5 to date
    QVERIFY2(o.notice()->text().startsWith(QStringLiteral("Le service de réservation est injoignable.")),
             qPrintable(o.notice()->text()));
    const QString shown = pageText(o.window);
    QVERIFY2(!shown.contains(app7) && !shown.contains(QStringLiteral("Passerelle")), qPrintable(shown));

    // Back: app 5's own page, and nothing of app 7 comes back with a later failure.
    o.service->clearScript();
    finished.clear();
    o.clock.advance(10 * s);
    QVERIFY(o.waitLoaded(finished));
    QTRY_VERIFY(pageText(o.window).contains(app5));
    QTRY_VERIFY(!o.notice()->isVisible());
}

void tst_Freshness::otherAppsPageNeverStandsForTheChosenOneInItsOwnProcess_data()
{
    otherAppsPageNeverStandsForTheChosenOne_data();
}

// The same, in Vantorel started as its main starts it, the list asked of the
// service and the row double-clicked.
void tst_Freshness::otherAppsPageNeverStandsForTheChosenOneInItsOwnProcess()
{
    if (TestSupport::isPlainPage())
        QSKIP("its child process runs the engine's page");
    QFETCH(bool, gateway);
    WindowFixture f;
    f.writePreferenceFile("7");
    VantorelProcess vantorel(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::Signal);
    QVERIFY(f.waitForEndpointRequests("GET", 1, 30000));
    QByteArray told;
    QVERIFY(QTest::qWaitFor([&] {
        told = vantorel.tellPagePlace();
        return told.contains("Séquenceur Illumina MiSeq");
    }, 20000));

    vantorel.openConfiguer();
    QVERIFY(vantorel.waitForLine("list rows=8\n", 20000));
    for (int i = 0; i < 3; ++i) {
        if (gateway)
            f.service.answerNext(Answer{.method = "GET", .status = 503, .body = "<p>Passerelle en panne</p>",
                                        .contentType = "text/html; charset=utf-8"});
        else
            f.service.answerNext(Answer{.method = "GET", .reset = true});
    }
    vantorel.chooseApp(5);
    QVERIFY(QTest::qWaitFor([&] {
        told = vantorel.tellPagePlace();
        return !told.contains("notice none");
    }, 20000));
    QTest::qWait(500); // a put-back page has settled
    told = vantorel.tellPagePlace();
    QVERIFY2(told.startsWith("notice compact Le service de réservation est injoignable."), told.constData());
    QVERIFY2(!told.contains("Séquenceur Illumina MiSeq") && !told.contains("Passerelle"), told.constData());
    QCOMPARE(f.readPreferenceFile(), QByteArray("5"));
    vantorel.sendSignal(SIGTERM);
    QVERIFY(vantorel.waitForExit());
}

VANTOREL_TEST_MAIN_WITH_CHILD(tst_Freshness)
#include "tst_freshness.moc"
