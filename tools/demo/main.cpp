// The real window against the local reservation service, with a preferences
// folder of its own. With --screenshots DIR it captures each tab from the
// screen, then the page with the offline notice over it, and exits.

#include "app/app.h"
#include "localreservationservice.h"
#include "settings/preferencefile.h"
#include "ui/window1.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <cstdio>

namespace {

// The app the demo starts with, as if chosen on an earlier run.
constexpr char demoStartApp[] = "2";

bool capture(const Window1 &window, const QString &path)
{
    // From the screen itself: a web view grabbed as a widget comes out blank.
    QScreen *screen = window.screen();
    const QRect frame = window.frameGeometry();
    const QPixmap shot = screen->grabWindow(0, frame.x() - screen->geometry().x(),
                                            frame.y() - screen->geometry().y(),
                                            frame.width(), frame.height());
    if (shot.isNull() || !shot.save(path))
        return false;
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
    std::fflush(stdout);
    return true;
}

int takeScreenshots(Window1 &window, LocalReservationService &service, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return 1;
    auto settle = [] { QTest::qWait(1500); }; // let the engine paint

    if (!QTest::qWaitFor([&] { return window.HTMLViewer1()->page()->isLoading() == false
                                      && !window.HTMLViewer1()->url().isEmpty(); }, 30000))
        return 2;
    settle();
    if (!capture(window, QDir(folder).filePath(QStringLiteral("vantorel-page.png"))))
        return 3;

    window.TabPanel1()->setCurrentIndex(1);
    if (!QTest::qWaitFor([&] { return window.Listbox1()->topLevelItemCount() > 0; }, 30000))
        return 4;
    settle();
    if (!capture(window, QDir(folder).filePath(QStringLiteral("vantorel-apps.png"))))
        return 5;

    // The service stops answering soundly: Raffraichir keeps the page, with the notice over it.
    for (int i = 0; i < 20; ++i)
        service.answerNext({.method = "GET", .raw = "not HTTP"});
    QMetaObject::invokeMethod(window.BevelButton1(), "click");
    auto *notice = window.findChild<QWidget *>(QStringLiteral("OfflineNotice"));
    if (!notice || !QTest::qWaitFor([&] { return notice->isVisible(); }, 30000))
        return 6;
    settle();
    if (!capture(window, QDir(folder).filePath(QStringLiteral("vantorel-offline.png"))))
        return 7;
    return 0;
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

    Window1 window(service.endpoint(), preferences.path());
    service.trustIn(window.HTMLViewer1()->page());
    window.show();

    if (options.isSet(screenshots)) {
        const int status = takeScreenshots(window, service, options.value(screenshots));
        if (status != 0)
            std::fprintf(stderr, "vantorel-demo: screenshots failed (step %d)\n", status);
        return status;
    }
    return app.exec();
}
