#include "manualclock.h"
#include "testsupport.h"

#include "field/freshnesskeeper.h"
#include "field/rendererrecovery.h"
#include "field/retryschedule.h"
#include "page/pagechoice.h"
#include "page/webengine/enginepage.h" // its probe's times
#include "scriptedpage.h"
#include "ui/offlinenotice.h"

#include <QtCore/QScopeGuard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include <csignal>
#include <memory>

namespace {

using Answer = LocalReservationService::Answer;

constexpr qint64 s = 1000;

// Two bookings the page can show, each on a colour of its own, so that the
// screen tells which is there, and an empty view from either.
struct Booking
{
    QString person;
    QColor colour;

    QByteArray page() const
    {
        return QStringLiteral("<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
                              "<title>Prochaine réservation</title></head>"
                              "<body style=\"margin:0;background:%1\"><h1>Microscope confocal</h1>"
                              "<p>Réservé par %2</p></body></html>")
            .arg(colour.name(), person)
            .toUtf8();
    }
};
const Booking earlier{QStringLiteral("Camille Martin"), QColor(0xc8, 0x90, 0x1e)};
const Booking fresh{QStringLiteral("Dominique Laurent"), QColor(0x1e, 0x90, 0xc8)};

bool rendering()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

// The share of the view's place on screen that shows colour.
double onScreen(QWidget *view, const QColor &colour)
{
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, at.x(), at.y(), view->width(), view->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (shown.isNull())
        return 0;
    qint64 count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            count += shown.pixel(x, y) == colour.rgb();
    return double(count) / (qint64(shown.width()) * shown.height());
}

bool processGone(qint64 pid)
{
    // Reaped by the engine's zygote: a zombie counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// A window on a fixed address, with app 7 stored, on a clock the test moves;
// the service at that address comes and goes, and answers the booking the
// test says.
struct Renderers
{
    ManualClock clock; // before the window, whose parts take the clock at birth
    std::unique_ptr<LocalReservationService> service;
    QTemporaryDir preferences;
    quint16 port = 0;
    Booking booking = earlier;
    std::unique_ptr<Window1> window;
    // What the user was told of an outage: each offline() of the keeper.
    int offlineSaid = 0;
    QList<qint64> stopped; // renderers this test stopped, let go at its end

    Renderers()
    {
        LocalReservationService probe;
        if (!probe.start())
            qFatal("no port for the local reservation service");
        port = probe.port(); // free again once probe is gone
        QFile file(QDir(preferences.path()).filePath(QStringLiteral("vantorel preferences")));
        if (!file.open(QIODevice::WriteOnly) || file.write("7") != 1)
            qFatal("cannot write the preference file");
    }

    ~Renderers()
    {
        for (const qint64 pid : std::as_const(stopped))
            ::kill(pid_t(pid), SIGKILL);
    }

    bool up()
    {
        service = std::make_unique<LocalReservationService>();
        if (!service->start(port))
            return false;
        answer(booking);
        return true;
    }
    void down() { service.reset(); }
    void answer(const Booking &next)
    {
        booking = next;
        if (service)
            service->answerPath(QLatin1String(LocalReservationService::endpointPath),
                                Answer{.body = next.page(), .contentType = "text/html; charset=utf-8"});
    }
    qsizetype pageRequests() const { return service ? service->endpointRequests("GET").size() : 0; }

    Window1 *open()
    {
        const QString endpoint = QStringLiteral("https://127.0.0.1:%1").arg(port)
            + QLatin1String(LocalReservationService::endpointPath);
        window = std::make_unique<Window1>(endpoint, preferences.path());
        LocalReservationService trust; // every service here presents the same certificate
        TestSupport::trustServiceIn(window.get(), trust);
        QObject::connect(keeper(), &FreshnessKeeper::offline, [this] { ++offlineSaid; });
        window->show();
        return window.get();
    }

    QWebEnginePage *page() const { return engineView(window)->page(); }
    qint64 renderer() const { return page()->renderProcessPid(); }
    OfflineNotice *notice() const { return window->findChild<OfflineNotice *>(); }
    FreshnessKeeper *keeper() const { return window->findChild<FreshnessKeeper *>(); }
    bool shows(const Booking &shown) const { return pageText(window).contains(QStringLiteral("Réservé par ") + shown.person); }
    bool showsOnScreen(const Booking &shown) const { return onScreen(window->HTMLViewer1(), shown.colour) > 0.5; }
    // The booking in the page, on screen too where the view draws.
    bool waitShown(const Booking &shown, int timeoutMs = 30000) const
    {
        return QTest::qWaitFor([&] {
            return !page()->isLoading() && shows(shown) && (!rendering() || showsOnScreen(shown));
        }, timeoutMs);
    }
    void stop(qint64 pid)
    {
        stopped.append(pid);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    }
};

} // namespace

// The program that draws the page (its renderer) dies or stops answering:
// the booking comes back, no outage is said when the service answered, and
// a page that loses its renderer at every load does not loop.
class tst_Renderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void afterTheRendererWent_data();
    void afterTheRendererWent();
    void rendererEnds_data();
    void rendererEnds();
    void slowServiceIsNoStuckRenderer();
    void rendererDiesAtEveryLoad();
};

void tst_Renderer::afterTheRendererWent_data()
{
    // What happens, in order: "gone" (the page says its renderer went),
    // "start", "sound", "abandoned" or "failed" (a load of the app's page),
    // "put back ends" (the last page's put back, started and ended),
    // "press" (Raffraichir, and its load sound), "wait <ms>" on the clock.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("putBacks");
    QTest::addColumn<int>("loads"); // of the app's page after the first

    QTest::newRow("idle: the last page put back, then the app's page loaded")
        << QStringList{"gone", "put back ends"} << 1 << 1;
    QTest::newRow("idle: not loaded before the put back has ended") << QStringList{"gone"} << 1 << 0;
    QTest::newRow("a load under way that ends sound in a new renderer: nothing more")
        << QStringList{"start", "gone", "sound"} << 0 << 0;
    QTest::newRow("a load under way cut short: put back once it ends, then loaded")
        << QStringList{"start", "gone", "abandoned", "put back ends"} << 1 << 1;
    QTest::newRow("a load under way that fails: put back once it ends, then loaded")
        << QStringList{"start", "gone", "failed", "put back ends"} << 1 << 1;
    QTest::newRow("a second end: put back at once, loaded after 10 s")
        << QStringList{"gone", "put back ends", "start", "sound", "gone", "put back ends", "wait 9999"} << 2 << 1;
    QTest::newRow("a second end: loaded once its 10 s are over")
        << QStringList{"gone", "put back ends", "start", "sound", "gone", "put back ends", "wait 10000"} << 2 << 2;
    QTest::newRow("the user's press during the wait stands for the reload")
        << QStringList{"gone", "put back ends", "start", "sound", "gone", "put back ends", "press", "wait 10000"}
        << 2 << 1;
}

// The keeper's part, on a page the test drives: the engine may tell a
// renderer's end before or after the end of the load it cut, or that load
// may carry on in a new renderer.
void tst_Renderer::afterTheRendererWent()
{
    QFETCH(QStringList, steps);
    QFETCH(int, putBacks);
    QFETCH(int, loads);

    ManualClock clock;
    ScriptedEngine engine;
    PageChoice::setModuleStandIn(&engine);
    const auto restore = qScopeGuard([] { PageChoice::setModuleStandIn(nullptr); });
    WindowFixture f;
    f.writePreferenceFile("7\n");
    Window1 *w = f.build();
    QSignalSpy replaced(w, &Window1::pageReplaced);
    w->show();
    QTRY_VERIFY(engine.page && !engine.page->asked.isEmpty());
    ScriptedPage *page = engine.page;
    const QUrl app = page->asked.last();
    using Kind = PageLoadOutcome::Kind;
    auto report = [&](Kind kind, bool putBack = false) {
        page->report({.kind = kind, .url = app, .served = kind == Kind::Sound && !putBack, .putBack = putBack});
    };
    report(Kind::Started);
    report(Kind::Sound);
    QTest::qWait(20);
    const qsizetype before = page->asked.size();
    auto *notice = w->findChild<OfflineNotice *>();

    for (const QString &step : steps) {
        if (step == QLatin1String("gone")) {
            page->loseRenderer(QStringLiteral("le programme qui dessine la page a planté"));
        } else if (step == QLatin1String("start")) {
            report(Kind::Started);
        } else if (step == QLatin1String("sound")) {
            report(Kind::Sound);
        } else if (step == QLatin1String("abandoned")) {
            report(Kind::Abandoned);
        } else if (step == QLatin1String("failed")) {
            report(Kind::Failed);
        } else if (step == QLatin1String("put back ends")) {
            report(Kind::Started, true);
            report(Kind::Sound, true);
        } else if (step == QLatin1String("press")) {
            QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
            report(Kind::Started);
            report(Kind::Sound);
        } else if (step.startsWith(QLatin1String("wait "))) {
            clock.advance(step.mid(5).toLongLong());
        } else {
            QFAIL(qPrintable(step));
        }
        QTest::qWait(20); // what the keeper queues
    }
    QCOMPARE(page->putBacks.size(), putBacks);
    QCOMPARE(page->asked.size() - before - steps.count(QStringLiteral("press")), loads);
    for (const QUrl &asked : page->asked.mid(before))
        QCOMPARE(asked, app);
    // None of this is an outage, unless a load failed.
    QCOMPARE(notice->isVisible(), steps.contains(QStringLiteral("failed")));
    QCOMPARE(replaced.size(), 0);
}

void tst_Renderer::rendererEnds_data()
{
    QTest::addColumn<bool>("stops"); // SIGSTOP, as a stuck script or a remote desktop's return; else SIGKILL
    QTest::addColumn<bool>("away");  // the service is away when it happens, and comes back later

    QTest::newRow("killed, service answering") << false << false;
    QTest::newRow("stopped, service answering") << true << false;
    QTest::newRow("killed, service away") << false << true;
    QTest::newRow("stopped, service away") << true << true;
}

void tst_Renderer::rendererEnds()
{
    QFETCH(bool, stops);
    QFETCH(bool, away);

    Renderers r;
    QVERIFY(r.up());
    Window1 *w = r.open();
    QSignalSpy replaced(w, &Window1::pageReplaced);
    QVERIFY(r.waitShown(earlier));
    QCOMPARE(r.offlineSaid, 0);
    const qint64 renderer = r.renderer();
    QVERIFY(renderer > 0);

    if (away)
        r.down();
    else
        r.answer(fresh);
    const qsizetype requests = r.pageRequests();
    QSignalSpy ended(r.page(), &QWebEnginePage::renderProcessTerminated);
    if (stops) {
        // Nothing shows it until a load needs the renderer: the press.
        r.stop(renderer);
        QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    } else {
        QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
    }

    if (away) {
        // The outage is real: said, over the last booking.
        QTRY_VERIFY_WITH_TIMEOUT(r.notice()->isVisible() && !r.page()->isLoading(), 30000);
        QVERIFY(r.offlineSaid > 0);
        QVERIFY(r.notice()->text().startsWith(QStringLiteral("Hors ligne · page de ")));
        if (!stops) {
            // Put back in place of the empty view the renderer left.
            QVERIFY(r.waitShown(earlier));
            QCOMPARE(ended.size(), 1);
        }
        // The service back, the next retry brings the fresh booking.
        QVERIFY(r.up());
        r.answer(fresh);
        r.clock.advance(RetrySchedule::delayBefore(0));
    } else {
        QVERIFY(r.offlineSaid == 0);
    }
    QVERIFY2(r.waitShown(fresh), qPrintable(pageText(w)));
    QVERIFY(!r.notice()->isVisible());
    QVERIFY(!r.keeper()->isOffline());
    if (!away) {
        QCOMPARE(r.offlineSaid, 0); // the service answered throughout: no outage said
        // The reload, and for the stuck renderer the press it held: no more.
        QCOMPARE(r.pageRequests(), requests + (stops ? 2 : 1));
    }
    QCOMPARE(ended.size(), 1);
    QTRY_VERIFY(processGone(renderer));
    QVERIFY(r.renderer() != renderer);
    QCOMPARE(replaced.size(), 0); // the engine's page all along
    QVERIFY(engineView(w));
}

// A service slower than the renderer's probe: the renderer answers all the
// while, and is left alone.
void tst_Renderer::slowServiceIsNoStuckRenderer()
{
    Renderers r;
    QVERIFY(r.up());
    Window1 *w = r.open();
    QVERIFY(r.waitShown(earlier));
    const qint64 renderer = r.renderer();
    const int slowMs = EnginePage::probeAfterMs + EnginePage::answerWithinMs + 3000;
    r.service->answerPath(QLatin1String(LocalReservationService::endpointPath),
                          Answer{.body = fresh.page(), .contentType = "text/html; charset=utf-8", .delayMs = slowMs});
    QSignalSpy ended(r.page(), &QWebEnginePage::renderProcessTerminated);
    QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    QVERIFY(r.waitShown(fresh, slowMs + 20000));
    QCOMPARE(ended.size(), 0);
    QCOMPARE(r.renderer(), renderer);
    QCOMPARE(r.offlineSaid, 0);
}

// Every load the page shows, its renderer dies (as under a script that
// brings it down): the page is loaded again at once, then after 10 s and
// 20 s on the clock, and at the fourth end the plain page stands in, with
// the reason, and shows the booking.
void tst_Renderer::rendererDiesAtEveryLoad()
{
    Renderers r;
    QVERIFY(r.up());
    Window1 *w = r.open();
    QSignalSpy replaced(w, &Window1::pageReplaced);
    QObject killer;
    int killed = 0;
    w->bookingPage()->listenLoads(&killer, [&](const BookingPage::LoadEvent &load) {
        if (load.kind != PageLoadOutcome::Kind::Sound || !load.served)
            return;
        const qint64 pid = r.renderer();
        if (pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0)
            ++killed;
    });
    // The first load, then the reload at once.
    QTRY_COMPARE_WITH_TIMEOUT(killed, 2, 30000);
    QCOMPARE(r.pageRequests(), 2);
    // The next ones on the retry schedule's delays, not before.
    for (const int retry : {0, 1}) {
        const qint64 wait = RetrySchedule::delayBefore(retry);
        QTest::qWait(1000);
        r.clock.advance(wait - 1);
        QTest::qWait(500);
        QCOMPARE(r.pageRequests(), 2 + retry);
        QCOMPARE(replaced.size(), 0);
        r.clock.advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(killed, 3 + retry, 30000);
        QCOMPARE(r.pageRequests(), 3 + retry);
    }
    // The fourth end: given up, the plain page in its place.
    QTRY_COMPARE_WITH_TIMEOUT(replaced.size(), 1, 10000);
    auto *plain = qobject_cast<QTextBrowser *>(w->HTMLViewer1());
    QVERIFY(plain);
    const QString line = QStringLiteral("Page en version simple, sans scripts : ")
        + RendererRecovery::givingUpText(QStringLiteral("le programme QtWebEngineProcess qui dessine la page a été "
                                                        "tué (signal 9), par le système à court de mémoire par "
                                                        "exemple"))
        + u'.';
    QCOMPARE(plain->accessibleDescription(), line);
    QTRY_VERIFY_WITH_TIMEOUT(plain->toPlainText().contains(QStringLiteral("Réservé par ") + earlier.person), 20000);
    QCOMPARE(r.pageRequests(), 5); // four on the engine's page, one on the plain page
    QCOMPARE(r.offlineSaid, 0);
    QTest::qWait(1000);
    r.clock.advance(RendererRecovery::windowMs);
    QTest::qWait(500);
    QCOMPARE(r.pageRequests(), 5); // nothing more of the engine's
}

VANTOREL_TEST_MAIN(tst_Renderer)
#include "tst_renderer.moc"
