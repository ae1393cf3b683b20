// The real window against the local reservation service, with a preferences
// folder of its own. With --screenshots DIR it captures each tab from the
// screen, then the page with the offline notice over it, then a window of its
// own for each state a user meets and would otherwise only read about, and
// exits.

#include "app/app.h"
#include "localreservationservice.h"
#include "testsupport.h"
#include "settings/preferencefile.h"
#include "settings/serviceaddress.h"
#include "ui/firstframe.h"
#include "ui/offlinenotice.h"
#include "ui/signindialog.h"
#include "ui/window1.h"
#include "vantorelconfig.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <cstdio>
#include <memory>

namespace {

// The app the demo starts with, as if chosen on an earlier run.
constexpr char demoStartApp[] = "2";

bool capture(QScreen *screen, const QRect &area, const QString &path)
{
    const QPixmap shot = screen->grabWindow(0, area.x() - screen->geometry().x(),
                                            area.y() - screen->geometry().y(),
                                            area.width(), area.height());
    if (shot.isNull() || !shot.save(path))
        return false;
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
    std::fflush(stdout);
    return true;
}

bool capture(const Window1 &window, const QString &path)
{
    // From the screen itself: a web view grabbed as a widget comes out blank.
    return capture(window.screen(), window.frameGeometry(), path);
}

QImage pageArea(const Window1 &window, const QString &path)
{
    const QImage shot(path);
    const QWidget *view = window.HTMLViewer1();
    const QPoint topLeft = view->mapToGlobal(QPoint(0, 0)) - window.frameGeometry().topLeft();
    return shot.copy(QRect(topLeft * shot.devicePixelRatio(), view->size() * shot.devicePixelRatio()))
        .convertToFormat(QImage::Format_RGB32);
}

// A second start with the first one's picture on disk and the page's answer
// held: the first frame, then the live page. The page area of the two, the
// picture's line aside, may differ in no more than 1 % of its pixels.
int firstFrameScreenshots(std::unique_ptr<Window1> &window, LocalReservationService &service,
                          const QString &preferences, const QString &folder)
{
    window.reset();
    service.answerNext({.method = "GET", .body = LocalReservationService::nextBookingPage(QByteArray(demoStartApp).toLongLong()),
                        .contentType = "text/html; charset=utf-8", .delayMs = 3000});
    // As the program starts: the window and its picture before the web engine.
    window = std::make_unique<Window1>(service.endpoint(), preferences, QString(),
                                       Window1::EngineStart::AfterFirstFrame);
    Window1 *shown = window.get();
    QObject::connect(shown, &Window1::webEngineStarted, shown,
                     [&service, shown] { service.trustIn(engineView(shown)->page()); });
    auto *frame = window->findChild<FirstFrame *>();
    window->show();
    if (!frame || !QTest::qWaitFor([&] { return frame->isShowingPicture(); }, 10000))
        return 11;
    QTest::qWait(300); // the frame on the screen
    const QString first = QDir(folder).filePath(QStringLiteral("vantorel-first-frame.png"));
    if (!capture(*window, first))
        return 12;
    if (!QTest::qWaitFor([&] { return !frame->isVisible(); }, 30000))
        return 13;
    QTest::qWait(1500);
    const QString after = QDir(folder).filePath(QStringLiteral("vantorel-after-render.png"));
    if (!capture(*window, after))
        return 14;
    const QImage a = pageArea(*window, first);
    const QImage b = pageArea(*window, after);
    const int line = (QFontMetrics(frame->font()).height() + 4) * a.devicePixelRatio();
    int differing = 0;
    const int rows = a.height() - line;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    const double share = 100.0 * differing / std::max(1, rows * a.width());
    std::printf("first frame against the rendered page: %d of %d pixels differ (%.2f %%), the line aside\n",
                differing, rows * a.width(), share);
    std::fflush(stdout);
    return share <= 1.0 ? 0 : 15;
}

// A window of its own, opened as the program opens one, on address.
Window1 *reopen(std::unique_ptr<Window1> &window, const QString &address, const QString &preferences,
                const QString &refusal = {})
{
    window.reset(); // one window on the web profile at a time
    window = std::make_unique<Window1>(address, preferences, refusal);
    window->show();
    return window.get();
}

// Once the page has stopped loading, and the engine has painted.
bool settled(Window1 &window)
{
    QTest::qWait(500);
    if (!QTest::qWaitFor([&] { return !engineView(&window)->page()->isLoading(); }, 30000))
        return false;
    QTest::qWait(1500);
    return true;
}

bool noticeSays(Window1 &window, const QString &words)
{
    auto *notice = window.findChild<OfflineNotice *>();
    return notice && QTest::qWaitFor([&] { return notice->isVisible() && notice->text().contains(words); },
                                     30000)
        && settled(window);
}

// The states a user meets and would otherwise only read about, each in a
// window of its own, as the window shows them by itself.
int stateScreenshots(std::unique_ptr<Window1> &window, const QString &preferences, const QString &folder)
{
    const QDir shots(folder);
    const auto endpointOn = [](quint16 port) {
        return QStringLiteral("https://127.0.0.1:%1").arg(port) + QLatin1String(LocalReservationService::endpointPath);
    };

    // The service down from the start: no page yet, the message over the view.
    quint16 freePort = 0;
    {
        LocalReservationService probe;
        if (!probe.start())
            return 21;
        freePort = probe.port(); // nothing listens there once probe is gone
    }
    if (!noticeSays(*reopen(window, endpointOn(freePort), preferences), QStringLiteral("injoignable")))
        return 22;
    if (!capture(*window, shots.filePath(QStringLiteral("vantorel-unreachable.png"))))
        return 23;

    // A service whose certificate has expired.
    LocalReservationService expired(LocalReservationService::Identity::Expired);
    if (!expired.start())
        return 24;
    if (!noticeSays(*reopen(window, expired.endpoint(), preferences), QStringLiteral("certificat")))
        return 25;
    if (!capture(*window, shots.filePath(QStringLiteral("vantorel-certificate.png"))))
        return 26;

    // A service that asks for a sign-in: the dialog, over the window.
    LocalReservationService guarded;
    if (!guarded.start())
        return 27;
    guarded.requireBasicSignIn(QStringLiteral("Plateforme d'imagerie"), QStringLiteral("demo"),
                               QStringLiteral("demo"));
    window.reset();
    window = std::make_unique<Window1>(guarded.endpoint(), preferences);
    guarded.trustIn(engineView(window)->page());
    window->show();
    SignInDialog *dialog = nullptr;
    if (!QTest::qWaitFor([&] {
            dialog = window->findChild<SignInDialog *>();
            return dialog && dialog->isVisible();
        }, 30000))
        return 28;
    settled(*window);
    const QRect both = window->frameGeometry().united(dialog->frameGeometry())
                           .intersected(window->screen()->geometry());
    if (!capture(window->screen(), both, shots.filePath(QStringLiteral("vantorel-signin.png"))))
        return 29;
    dialog->reject();

    // No address set anywhere: the build's example one, which is never asked.
    if (!settled(*reopen(window, QString::fromUtf8(VantorelConfig::exampleServiceUrl), preferences)))
        return 30;
    if (!capture(*window, shots.filePath(QStringLiteral("vantorel-unconfigured.png"))))
        return 31;

    // An address that breaks the rule, given on the command line.
    ServiceAddress::Sources sources;
    sources.commandLine = QStringLiteral("http://reservations.my-lab.example/squelettes/intranet/"
                                         "reservations-plateformes-vantorel.php");
    const ServiceAddress::Resolution refused = ServiceAddress::resolve(sources);
    if (!refused.isRefused()
        || !settled(*reopen(window, refused.address, preferences, refused.refusalLine())))
        return 32;
    if (!capture(*window, shots.filePath(QStringLiteral("vantorel-address-refused.png"))))
        return 33;
    return 0;
}

int takeScreenshots(std::unique_ptr<Window1> &owned, LocalReservationService &service,
                    const QString &preferences, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return 1;
    auto settle = [] { QTest::qWait(1500); }; // let the engine paint

    if (!QTest::qWaitFor([&] { return engineView(owned)->page()->isLoading() == false
                                      && !engineView(owned)->url().isEmpty(); }, 30000))
        return 2;
    settle();
    if (!capture(*owned, QDir(folder).filePath(QStringLiteral("vantorel-page.png"))))
        return 3;

    owned->TabPanel1()->setCurrentIndex(1);
    if (!QTest::qWaitFor([&] { return owned->Listbox1()->topLevelItemCount() > 0; }, 30000))
        return 4;
    settle();
    if (!capture(*owned, QDir(folder).filePath(QStringLiteral("vantorel-apps.png"))))
        return 5;

    if (const int status = firstFrameScreenshots(owned, service, preferences, folder); status != 0)
        return status;

    // A gateway answers 503 for the service: Raffraichir keeps the page, with
    // the notice over it, and the gateway's page never shows.
    for (int i = 0; i < 20; ++i)
        service.answerNext({.method = "GET", .status = 503,
                            .body = "<html><body><h1>503 Service Unavailable</h1>Passerelle</body></html>",
                            .contentType = "text/html"});
    QMetaObject::invokeMethod(owned->BevelButton1(), "click");
    auto *notice = owned->findChild<QWidget *>(QStringLiteral("OfflineNotice"));
    if (!notice || !QTest::qWaitFor([&] { return notice->isVisible(); }, 30000))
        return 6;
    settle();
    if (!capture(*owned, QDir(folder).filePath(QStringLiteral("vantorel-offline.png"))))
        return 7;
    return stateScreenshots(owned, preferences, folder);
}

} // namespace

int main(int argc, char *argv[])
{
    App::prepare();
    App app(argc, argv);
    // Its own web profile and caches, apart from the real program's.
    QCoreApplication::setApplicationName(QStringLiteral("vantorel-demo"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Vantorel against a local reservation service"));
    options.addHelpOption();
    const QCommandLineOption screenshots(QStringLiteral("screenshots"),
                                         QStringLiteral("Capture each tab into <folder>, then exit."),
                                         QStringLiteral("folder"));
    options.addOption(screenshots);
    options.process(app);

    LocalReservationService service;
    if (!service.start()) {
        std::fprintf(stderr, "vantorel-demo: the local reservation service could not start\n");
        return 1;
    }
    LocalReservationService::trustAuthorityForNetworkAccess();

    QTemporaryDir preferences;
    QFile pref(QDir(preferences.path()).filePath(QString::fromLatin1(PreferenceFile::fileName)));
    if (!preferences.isValid() || !pref.open(QIODevice::WriteOnly) || pref.write(demoStartApp) < 0) {
        std::fprintf(stderr, "vantorel-demo: cannot make a preferences folder\n");
        return 1;
    }
    pref.close();

    std::printf("Service: %s\nPreferences: %s\n", qPrintable(service.endpoint()),
                qPrintable(QDir::toNativeSeparators(preferences.path())));
    std::fflush(stdout);

    auto window = std::make_unique<Window1>(service.endpoint(), preferences.path());
    service.trustIn(engineView(window)->page());
    window->show();

    if (options.isSet(screenshots)) {
        const int status = takeScreenshots(window, service, preferences.path(), options.value(screenshots));
        if (status != 0)
            std::fprintf(stderr, "vantorel-demo: screenshots failed (step %d)\n", status);
        return status;
    }
    return app.exec();
}
