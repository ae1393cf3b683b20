#include "testsupport.h"

#include "manualclock.h"
#include "scriptedpage.h"
#include "vantorelprocess.h"

#include "page/pagechoice.h"
#include "field/lastpagepicture.h"
#include "service/profilefolder.h"
#include "ui/firstframe.h"
#include "ui/offlinenotice.h"
#include "ui/pagekeeper.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QTreeWidget>

#include <csignal>
#include <sys/stat.h>

namespace {

using Answer = LocalReservationService::Answer;

// Nothing the engine draws has this colour: seen in the view, it is the picture.
const QColor pictureColour(0x12, 0x34, 0x56);

// The in-process cases write, read and remove the picture through this one path. The child process
// has another HOME, so its case works out its own path.
QString picturePath()
{
    return LastPagePicture::path(ProfileFolder::keepingFolder());
}

// A picture of the given logical size, stored in device pixels: 296 by 95 at ratio 2 gives an
// image of 592 by 190 that still counts as 296 by 95.
QImage pageImage(const QSize &logical, qreal ratio)
{
    QImage image(QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)), QImage::Format_RGB32);
    image.fill(pictureColour);
    QPainter painter(&image);
    // Painted before the ratio is set, so in device pixels: x 4 to 33 and y 4 to 13 at any scale.
    // That is clear of the point middleOfPage() samples, (148, 31) in a 296 by 95 image.
    painter.fillRect(QRect(4, 4, 30, 10), Qt::white);
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
}

// Searches the whole tree under the window, so it finds the frame both before and after it is
// moved onto the view. Null when there is none.
FirstFrame *firstFrameOf(Window1 *window)
{
    return window->findChild<FirstFrame *>(QStringLiteral("FirstFrame"));
}

OfflineNotice *noticeOf(Window1 *window)
{
    return window->findChild<OfflineNotice *>(QStringLiteral("OfflineNotice"));
}

// What the page area shows in its middle, the overlays included.
QColor middleOfPage(Window1 *window)
{
    QWidget *view = window->HTMLViewer1();
    const QImage shown = view->grab().toImage();
    return shown.pixelColor(shown.width() / 2, shown.height() / 3);
}

} // namespace

class tst_FirstFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { TestSupport::bothPages(); }
    void init();
    void cleanup();
    void updatingLine_data();
    void updatingLine();
    void diskAgainstService_data();
    void diskAgainstService();
    void anotherAppChosenDropsIt();
    void notKeptOfAnUnconfiguredService();
    void windowBeforeTheEngine();
    void inputBeforeTheEngine_data();
    void inputBeforeTheEngine();
    void engineStartsUnpainted();
    void pictureComingLateIsOfThePageItWasAskedOf();
    // With a display that renders (Xvfb): the system tests.
    void pictureTakenOfTheRenderedPage();
    void realProcessShowsThePictureBeforeTheAnswer();
};

void tst_FirstFrame::init()
{
    TestSupport::chooseThisRowsPage();
    LastPagePicture::remove(picturePath());
}

// Runs after a failed case too. The windows local to a case are destroyed by then.
void tst_FirstFrame::cleanup()
{
    LastPagePicture::remove(picturePath());
}

void tst_FirstFrame::updatingLine_data()
{
    QTest::addColumn<QDateTime>("taken");
    QTest::addColumn<QString>("line");
    // The same moment is written out again in updatingLine(); change both together.
    const QDateTime now(QDate(2026, 3, 10), QTime(8, 1));
    QTest::newRow("taken today") << QDateTime(now.date(), QTime(7, 55)) << QStringLiteral("Page de 7 h 55 · mise à jour…");
    // The calendar day decides, not the time gone by: 17:05 to 8:01 is under fifteen hours, yet
    // the line gives the date 09/03 and drops the hour.
    QTest::newRow("taken yesterday evening gives the day")
        << QDateTime(now.date().addDays(-1), QTime(17, 5)) << QStringLiteral("Page du 09/03 · mise à jour…");
}

void tst_FirstFrame::updatingLine()
{
    QFETCH(QDateTime, taken);
    QFETCH(QString, line);
    QCOMPARE(FirstFrame::updatingText(taken, QDateTime(QDate(2026, 3, 10), QTime(8, 1))), line);
}

// Seven states of the disk times three of the service give 21 rows. The picture is expected first
// in the three "this app" rows, and after the load in just one of them, where the service is down.
void tst_FirstFrame::diskAgainstService_data()
{
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("shownFirst");   // the picture in the first frame
    QTest::addColumn<bool>("shownAfter");   // still there once the load has ended

    const QStringList disks{QStringLiteral("none"), QStringLiteral("this app"), QStringLiteral("another app"),
                            QStringLiteral("another service"), QStringLiteral("another scale"),
                            QStringLiteral("corrupt"), QStringLiteral("folder")};
    for (const QString &disk : disks) {
        const bool match = disk == QLatin1String("this app");
        for (const QString &service : {QStringLiteral("answers"), QStringLiteral("down"), QStringLiteral("signs in")}) {
            const bool kept = match && service == QLatin1String("down");
            QTest::addRow("%s, service %s", qPrintable(disk), qPrintable(service))
                << disk << service << match << kept;
        }
    }
}

void tst_FirstFrame::diskAgainstService()
{
    QFETCH(QString, disk);
    QFETCH(QString, service);
    QFETCH(bool, shownFirst);
    QFETCH(bool, shownAfter);

    WindowFixture fixture;
    fixture.writePreferenceFile("7");
    QString endpoint = fixture.service.endpoint();
    std::unique_ptr<LocalReservationService> gone;
    if (service == QLatin1String("down")) {
        // An address where nothing listens any more.
        gone = std::make_unique<LocalReservationService>();
        QVERIFY(gone->start());
        endpoint = gone->endpoint();
        gone.reset();
    } else if (service == QLatin1String("signs in")) {
        fixture.service.requireBasicSignIn(QStringLiteral("Vantorel"), QStringLiteral("u"), QStringLiteral("p"));
    } else {
        // Held long enough to see the first frame before any answer.
        fixture.service.answerNext(Answer{.method = "GET", .body = LocalReservationService::nextBookingPage(7),
                                          .contentType = "text/html; charset=utf-8", .delayMs = 1500});
    }

    const QSize area = QSize(296, 95);
    const QDateTime taken = QDateTime::currentDateTime().addSecs(-600);
    const QString path = picturePath();
    // The screen's own scale (QT_SCALE_FACTOR in the scaled runs): device pixels.
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    LastPagePicture::Picture picture{endpoint, 7, taken, pageImage(area, ratio)};
    if (disk == QLatin1String("another app"))
        picture.appId = 8;
    else if (disk == QLatin1String("another service"))
        picture.service = QStringLiteral("https://127.0.0.1:1") + QLatin1String(LocalReservationService::endpointPath);
    else if (disk == QLatin1String("another scale"))
        picture.image = pageImage(area, ratio == 2.0 ? 1.0 : 2.0);
    if (disk != QLatin1String("none") && disk != QLatin1String("folder"))
        QCOMPARE(LastPagePicture::write(path, picture), QString());
    if (disk == QLatin1String("corrupt")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
    } else if (disk == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    }

    auto window = std::make_unique<Window1>(endpoint, fixture.preferences.path());
    TestSupport::trustServiceIn(window.get(), fixture.service);
    PageLoads loads(window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();

    FirstFrame *frame = firstFrameOf(window.get());
    QVERIFY(frame);
    // The plain page may have heard the refused connection by now.
    if (!TestSupport::isPlainPage() || service != QLatin1String("down"))
        QCOMPARE(loads.size(), 0);
    QCOMPARE(frame->isShowingPicture(), shownFirst);
    QCOMPARE(middleOfPage(window.get()) == pictureColour, shownFirst);
    if (shownFirst && loads.isEmpty())
        QCOMPARE(frame->lineText(), FirstFrame::updatingText(taken, QDateTime::currentDateTime()));

    QVERIFY(!loads.isEmpty() || loads.wait(30000));
    OfflineNotice *notice = noticeOf(window.get());
    if (service == QLatin1String("down")) {
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        QCOMPARE(frame->isShowingPicture(), shownAfter);
        QCOMPARE(middleOfPage(window.get()) == pictureColour, shownAfter);
        // The old page is marked as such: its time, not « injoignable ».
        QCOMPARE(notice->isCompact(), !shownAfter);
        if (shownAfter) {
            const QString stamp = taken.date() == QDate::currentDate()
                ? QStringLiteral("page de ") + OfflineNotice::clockText(taken.time())
                : QStringLiteral("page du ") + taken.date().toString(QStringLiteral("dd/MM"));
            QVERIFY2(notice->text().startsWith(QStringLiteral("Hors ligne · ") + stamp), qPrintable(notice->text()));
            QCOMPARE(frame->lineText(), QString()); // the notice's line, not two
        }
    } else {
        // The live page, or the sign-in's, takes its place.
        QTRY_VERIFY_WITH_TIMEOUT(!frame->isVisible(), 5000);
        QVERIFY(middleOfPage(window.get()) != pictureColour);
    }
}

void tst_FirstFrame::anotherAppChosenDropsIt()
{
    WindowFixture fixture;
    fixture.writePreferenceFile("7");
    // The service never answers the first page: the picture stays until the choice.
    fixture.service.answerNext(Answer{.method = "GET", .body = LocalReservationService::nextBookingPage(7),
                                      .contentType = "text/html; charset=utf-8", .delayMs = -1});
    const QString path = picturePath();
    QCOMPARE(LastPagePicture::write(path, {fixture.service.endpoint(), 7, QDateTime::currentDateTime(),
                                           pageImage(QSize(296, 95), 1.0)}),
             QString());

    Window1 *window = fixture.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    FirstFrame *frame = firstFrameOf(window);
    QVERIFY(frame->isShowingPicture());
    // The script covers a single GET. Waiting until app 7's request has used it up lets app 5's
    // request get a normal answer.
    QVERIFY(fixture.waitForEndpointRequests("GET", 1));

    // Fills the list directly, without asking the service for it.
    window->ConfigApp(QString::fromUtf8(LocalReservationService::appListReply(LocalReservationService::apps())));
    QTreeWidget *list = window->Listbox1();
    // value(0) gives null when no row has this name, which the next check catches.
    QTreeWidgetItem *other = list->findItems(QStringLiteral("RMN 600 MHz"), Qt::MatchExactly).value(0);
    QVERIFY(other);
    list->setCurrentItem(other);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(window->id_app(), 5);

    // App 7's booking is no longer on screen, nor on disk.
    QTRY_VERIFY_WITH_TIMEOUT(!frame->isVisible(), 10000);
    QVERIFY(middleOfPage(window) != pictureColour);
    // The file is polled apart from the screen, as its removal need not come at the same moment as
    // the frame's.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 10000);
}

void tst_FirstFrame::notKeptOfAnUnconfiguredService()
{
    // The example address the build falls back on: its page says no service is set.
    WindowFixture fixture;
    const QString example = Window1::defaultServiceUrl();
    const QString path = picturePath();
    // The picture names the very address the window is given, so a mismatch of address cannot be
    // what keeps it off the screen.
    QCOMPARE(LastPagePicture::write(path, {example, 0, QDateTime::currentDateTime(), pageImage(QSize(296, 95), 1.0)}),
             QString());
    auto window = std::make_unique<Window1>(example, fixture.preferences.path());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
    // Having no frame at all is as good as having one that shows nothing; the first half also
    // guards the second against null.
    QVERIFY(!firstFrameOf(window.get()) || !firstFrameOf(window.get())->isShowingPicture());
    QVERIFY(middleOfPage(window.get()) != pictureColour);
}

namespace {

// The offscreen platform has no screen to read from, so the cases that compare rendered pixels
// skip themselves there.
bool rendering()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Both images are brought to RGB32 first, so a difference in format or alpha does not count.
// Different sizes count as every pixel of the first image differing: 28120 for 296 by 95. That
// fails a check for likeness but passes one for difference.
int differingPixels(const QImage &a, const QImage &b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    if (left.size() != right.size())
        return left.width() * left.height();
    int count = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x)
            count += left.pixel(x, y) != right.pixel(x, y);
    return count;
}

} // namespace

// As the program starts: the window with the picture first, then the engine,
// which moves the picture onto the view and opens the window.
void tst_FirstFrame::windowBeforeTheEngine()
{
    WindowFixture fixture;
    fixture.writePreferenceFile("7");
    const QString endpoint = fixture.service.endpoint();
    fixture.service.answerNext(Answer{.method = "GET", .body = LocalReservationService::nextBookingPage(7),
                                      .contentType = "text/html; charset=utf-8", .delayMs = 1500});
    const QDateTime taken = QDateTime::currentDateTime().addSecs(-600);
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    QCOMPARE(LastPagePicture::write(picturePath(), {endpoint, 7, taken, pageImage(QSize(296, 95), ratio)}), QString());

    Window1 window(endpoint, fixture.preferences.path(), {}, Window1::EngineStart::AfterFirstFrame);
    QVERIFY(!window.HTMLViewer1());
    FirstFrame *frame = firstFrameOf(&window);
    QVERIFY(frame);
    QStringList steps;
    WId shownIn = 0;
    connect(frame, &FirstFrame::pictureShown, this, [&] {
        steps << (window.HTMLViewer1() ? QStringLiteral("picture with the engine") : QStringLiteral("picture"));
        shownIn = window.winId();
    });
    connect(&window, &Window1::webEngineStarted, this, [&] {
        steps << QStringLiteral("engine");
        // The picture, now on the view, before anything was asked of the service.
        QCOMPARE(frame->parentWidget(), window.HTMLViewer1());
        QVERIFY(frame->isShowingPicture());
        QCOMPARE(middleOfPage(&window), pictureColour);
        QCOMPARE(fixture.endpointRequestCount("GET"), 0);
    });
    QSignalSpy loads(&window, &Window1::webEngineStarted);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(loads.wait(10000) || loads.count() == 1);
    QCOMPARE(steps, (QStringList{QStringLiteral("picture"), QStringLiteral("engine")}));
    // The same native window: one made again for the view would be a blank
    // on screen, and a new window to the desktop.
    QCOMPARE(window.winId(), shownIn);
    QCOMPARE(frame->lineText(), FirstFrame::updatingText(taken, QDateTime::currentDateTime()));

    // Then it opens: the stored app is read and its page asked for; the live
    // page takes the picture's place.
    QVERIFY(fixture.waitForEndpointRequests("GET", 1));
    QCOMPARE(window.id_app(), 7);
    QCOMPARE(fixture.lastPageQuery(), QStringLiteral("vantorel=7"));
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("PageStandIn")));
    QTRY_VERIFY_WITH_TIMEOUT(!frame->isVisible(), 15000);
    QVERIFY(middleOfPage(&window) != pictureColour);
    QCOMPARE(window.winId(), shownIn);
}

void tst_FirstFrame::inputBeforeTheEngine_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("tab");
    QTest::newRow("Raffraichir clicked") << QStringLiteral("click") << 0;
    QTest::newRow("F5") << QStringLiteral("F5") << 0;
    QTest::newRow("Configuer clicked") << QStringLiteral("Configuer") << 1;
    QTest::newRow("Ctrl+Tab") << QStringLiteral("Ctrl+Tab") << 1;
}

// A press or a key before the first frame has even been painted brings the
// engine up first: the handlers find their page and the session's cookies.
void tst_FirstFrame::inputBeforeTheEngine()
{
    QFETCH(QString, input);
    QFETCH(int, tab);
    WindowFixture fixture;
    fixture.writePreferenceFile("7");
    Window1 window(fixture.service.endpoint(), fixture.preferences.path(), {}, Window1::EngineStart::AfterFirstFrame);
    window.show();
    QVERIFY(!window.HTMLViewer1());
    if (input == QLatin1String("click")) {
        QTest::mouseClick(window.BevelButton1(), Qt::LeftButton);
    } else if (input == QLatin1String("F5")) {
        QTest::keyClick(&window, Qt::Key_F5);
    } else if (input == QLatin1String("Ctrl+Tab")) {
        // Where the keyboard is when the window comes up.
        QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.TabPanel1()->tabBar();
        QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
    } else {
        QTabBar *bar = window.TabPanel1()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    }
    QVERIFY(window.HTMLViewer1());
    QCOMPARE(window.TabPanel1()->currentIndex(), tab);
    QVERIFY(fixture.waitForEndpointRequests("GET", 1));
    QCOMPARE(fixture.lastPageQuery(), QStringLiteral("vantorel=7"));
    if (tab == 1) {
        QVERIFY(fixture.waitForEndpointRequests("POST", 1));
        QVERIFY(QTest::qWaitFor([&] { return window.Listbox1()->topLevelItemCount() > 0; }, 10000));
    }
}

// A window that is shown but never painted (another desktop, a covered
// screen) still brings its page up, a second later.
void tst_FirstFrame::engineStartsUnpainted()
{
    ManualClock clock;
    WindowFixture fixture;
    Window1 window(fixture.service.endpoint(), fixture.preferences.path(), {}, Window1::EngineStart::AfterFirstFrame);
    // The page's place on a tab that is not in front is never painted.
    {
        const QSignalBlocker quiet(window.TabPanel1());
        window.TabPanel1()->setCurrentIndex(1);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    QVERIFY(!window.HTMLViewer1());
    clock.advance(999);
    QVERIFY(!window.HTMLViewer1());
    clock.advance(1);
    QVERIFY(window.HTMLViewer1());
    QVERIFY(fixture.waitForEndpointRequests("GET", 1));
}

// An engine that draws out of the program's reach gives its picture later:
// by then the page may show something else, which the picture is not of.
void tst_FirstFrame::pictureComingLateIsOfThePageItWasAskedOf()
{
    if (TestSupport::isPlainPage())
        QSKIP("a module's page of the test's own: once is enough");
    ScriptedEngine engine;
    PageChoice::setModuleStandIn(&engine);
    const auto restore = qScopeGuard([] { PageChoice::setModuleStandIn(nullptr); });
    ManualClock clock;
    WindowFixture fixture;
    fixture.writePreferenceFile("7");
    Window1 *window = fixture.build();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(engine.page && !engine.page->asked.isEmpty());
    ScriptedPage *page = engine.page;
    const QUrl app = page->asked.last();
    const auto serve = [&](PageLoadOutcome::Kind kind) {
        BookingPage::LoadEvent event;
        event.url = app;
        page->report(event);
        event.kind = kind;
        event.served = true;
        page->report(event);
    };
    QWidget *view = window->HTMLViewer1();
    const QImage image = pageImage(view->size(), view->devicePixelRatioF());
    const QString path = picturePath();

    // Asked once the page is drawn; a new load starts before the answer.
    serve(PageLoadOutcome::Kind::Sound);
    QTRY_COMPARE(page->picturesAsked(), 1);
    BookingPage::LoadEvent next;
    next.url = app;
    page->report(next);
    QCOMPARE(page->givePictures(image), 1);
    QVERIFY(!QFileInfo::exists(path));

    // That load ends sound before the next answer: the answer is of the page
    // before it, and the page's own picture is asked anew.
    next.kind = PageLoadOutcome::Kind::Sound;
    next.served = true;
    page->report(next);
    QTRY_COMPARE(page->picturesAsked(), 1);
    serve(PageLoadOutcome::Kind::Sound);
    QCOMPARE(page->givePictures(image), 1);
    QVERIFY(!QFileInfo::exists(path));

    // Nothing moves before the answer: kept.
    QTRY_COMPARE(page->picturesAsked(), 1);
    QCOMPARE(page->givePictures(image), 1);
    const auto kept = LastPagePicture::read(path, fixture.service.endpoint(), 7, view->devicePixelRatioF(),
                                            view->size());
    QVERIFY(kept);
    QCOMPARE(kept->image.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
}

void tst_FirstFrame::pictureTakenOfTheRenderedPage()
{
    if (!rendering())
        QSKIP("the view draws nothing without a display: run under Xvfb");
    ManualClock clock; // moves the minute between two pictures
    WindowFixture fixture;
    fixture.writePreferenceFile("7");
    const QString path = picturePath();
    Window1 *window = fixture.open();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).isFile(), 30000);

    QWidget *view = window->HTMLViewer1();
    auto kept = LastPagePicture::read(path, fixture.service.endpoint(), 7, view->devicePixelRatioF(), view->size());
    QVERIFY(kept);
    QCOMPARE(kept->takenAt, clock.now());
    // The page as the view shows it, not an empty widget.
    const QImage live = view->grab().toImage();
    QVERIFY(differingPixels(kept->image, live) <= live.width() * live.height() / 100);
    QImage blank(live.size(), QImage::Format_RGB32);
    blank.fill(kept->image.pixel(0, 0));
    QVERIFY(differingPixels(kept->image, blank) > live.width() * live.height() / 50);

    // Within the minute, a new sound page leaves the picture as it is.
    clock.advance(30000);
    PageLoads loads(window);
    window->BevelButton1()->click();
    QVERIFY(loads.wait(30000));
    QTest::qWait(1500);
    QCOMPARE(LastPagePicture::read(path, fixture.service.endpoint(), 7, view->devicePixelRatioF(), view->size())->takenAt,
             kept->takenAt);
    // After it, the next one replaces it.
    clock.advance(30000);
    window->BevelButton1()->click();
    QVERIFY(loads.wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(LastPagePicture::read(path, fixture.service.endpoint(), 7, view->devicePixelRatioF(),
                                                   view->size())->takenAt == clock.now(),
                             10000);

    // An error page the service sends is shown, never kept.
    QVERIFY(LastPagePicture::remove(path));
    clock.advance(60000);
    fixture.service.answerNext(Answer{.method = "GET", .status = 500,
                                      .body = "<html><body><h1>Erreur interne</h1></body></html>",
                                      .contentType = "text/html; charset=utf-8"});
    window->BevelButton1()->click();
    QVERIFY(loads.wait(30000));
    QTest::qWait(2000);
    QVERIFY(!QFileInfo::exists(path));
}

void tst_FirstFrame::realProcessShowsThePictureBeforeTheAnswer()
{
    if (TestSupport::isPlainPage())
        QSKIP("its child process runs the engine's page");
    if (!rendering())
        QSKIP("reads the picture off the screen: run under Xvfb");
    QTemporaryDir home;
    QTemporaryDir preferences;
    QFile preference(QDir(preferences.path()).filePath(QStringLiteral("vantorel preferences")));
    QVERIFY(preference.open(QIODevice::WriteOnly));
    QCOMPARE(preference.write("7"), 1);
    preference.close();

    LocalReservationService service;
    QVERIFY(service.start());
    const int holdMs = 8000;
    service.answerNext(Answer{.method = "GET", .body = LocalReservationService::nextBookingPage(7),
                              .contentType = "text/html; charset=utf-8", .delayMs = holdMs});
    QElapsedTimer sinceRequest;
    connect(&service, &LocalReservationService::requestReceived, this, [&](const LocalReservationService::Request &r) {
        if (r.method == "GET" && !sinceRequest.isValid())
            sinceRequest.start();
    });

    // The child's web profile folder, in its own home.
    const QByteArray ownHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString folder = ProfileFolder::storageFolder();
    qputenv("HOME", ownHome);
    const QSize area(296, 95);
    QCOMPARE(LastPagePicture::write(LastPagePicture::path(folder),
                                    {service.endpoint(), 7, QDateTime::currentDateTime(), pageImage(area, 1.0)}),
             QString());

    VantorelProcess vantorel(service.endpoint(), preferences.path(), VantorelProcess::Ending::Signal, {},
                             VantorelProcess::Options{.home = home.path(), .engineAfterFirstFrame = true});
    QScreen *screen = QGuiApplication::primaryScreen();
    auto pictureOnScreen = [&](QRect *where) {
        const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        QRect box;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) == pictureColour.rgb()) {
                    ++count;
                    box |= QRect(x, y, 1, 1);
                }
        if (where)
            *where = box;
        return count;
    };
    QRect box;
    bool seenBeforeAnswer = false;
    QVERIFY(QTest::qWaitFor([&] {
        if (vantorel.process().state() == QProcess::NotRunning)
            return true;
        if (pictureOnScreen(&box) < area.width() * area.height() / 2)
            return false;
        // The page was not asked yet, or its answer is still held.
        seenBeforeAnswer = !sinceRequest.isValid() || sinceRequest.elapsed() < holdMs - 500;
        return true;
    }, 60000));
    QVERIFY2(seenBeforeAnswer, "the picture came only after the service's answer");
    QVERIFY(vantorel.process().state() != QProcess::NotRunning);

    // Then the live page, in its place.
    QVERIFY(QTest::qWaitFor([&] { return pictureOnScreen(nullptr) < area.width() * area.height() / 100; },
                            holdMs + 30000));
    QVERIFY(sinceRequest.isValid() && sinceRequest.elapsed() >= holdMs);
    const QImage page = screen->grabWindow(0).toImage().copy(box).convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            colours.insert(page.pixel(x, y));
    QVERIFY2(colours.size() > 2, "the page area is empty after the picture went");
    vantorel.sendSignal(SIGTERM);
    QVERIFY(vantorel.waitForExit());
}

VANTOREL_TEST_MAIN_WITH_CHILD(tst_FirstFrame)
#include "tst_firstframe.moc"
