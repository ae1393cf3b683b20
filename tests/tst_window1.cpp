#include "testsupport.h"

#include "ui/menubar1.h"
#include "ui/placement.h"
#include "vantorelconfig.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtGui/QAccessible>
#include <QtGui/QScreen>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QHeaderView>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <memory>
#include <optional>

namespace {

// Maps the member's top left corner up through its parents, so a widget nested in a tab page can
// be compared in the same coordinates as one placed straight on the content area. The content area
// must be an ancestor of member, as mapTo() requires.
QRect rectInContent(const Window1 *w, const QWidget *member)
{
    return QRect(member->mapTo(w->contentArea(), QPoint(0, 0)), member->size());
}

// Raises the timer's tick now, through its own signal.
void tick(QTimer *timer)
{
    // Emits the signal without touching the timer's countdown, which spares the test a five minute
    // wait. Slots connected directly have run by the time this returns. A failure here leaves only
    // tick(); the calling test goes on, though it is marked as failed.
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
}

} // namespace

// Takes what would go to the user's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Handlers are registered per scheme for the whole process, and Qt calls the receiver's method
    // by name, which is why open() has to be a slot with exactly this name and a QUrl parameter.
    UrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // Gives both schemes back to Qt's default handling, so that a later test does not inherit this
    // recorder.
    ~UrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

class tst_Window1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { TestSupport::bothPages(); }
    void init() { TestSupport::chooseThisRowsPage(); }
    void windowSettings();
    void members_data();
    void members();
    void memberSettings();
    void buildingSendsNothing();
    void openingLoadsPageOfAppZero();
    void openingPlacesContentInCorner();
    void refreshButtonAndTimerLoadSamePage();
    void buttonDoesNotMoveNextTick();
    void f5RefreshesFromAnywhere_data();
    void f5RefreshesFromAnywhere();
    void tickOnSecondTabBringsFirstTabBack();
    void closingQuitsWithZero();
    void untrustedCertificateIsRefused();
    void pageOpensNoWindows();
    void exampleAddressIsNeverAsked();
    void screenReaderNamesAreFrench();
};

void tst_Window1::windowSettings()
{
    WindowFixture f;
    Window1 *w = f.build();
    w->show();

    QCOMPARE(w->windowTitle(), QStringLiteral("Vantorel"));
    QCOMPARE(w->contentArea()->size(), QSize(346, 181));
    // The content area lies right below the menu bar and fills the window's width.
    QCOMPARE(w->contentArea()->geometry().bottomRight(), w->rect().bottomRight());
    // QRect::bottom() is the last row inside the rectangle, y + height - 1. A bar at y 0 that is
    // 22 high has bottom 21, so the content has to start at 22.
    QCOMPARE(w->contentArea()->y(), w->menuBar()->geometry().bottom() + 1);
    // Fixed size.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QCOMPARE(w->size(), w->minimumSize());

    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags.testFlag(Qt::Window));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint)); // nothing beyond the hints given
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));

    // QCOMPARE wants the same type on both sides, hence the cast to the base class pointer.
    QCOMPARE(w->menuBar(), static_cast<QMenuBar *>(MenuBar1::instance()));
    QVERIFY(w->FileMenu());
    QCOMPARE(w->FileMenu()->title(), QStringLiteral("&Fichier"));
    QVERIFY(w->FileQuit());
    QCOMPARE(w->FileQuit()->text(), QStringLiteral("&Quitter"));
}

void tst_Window1::members_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<int>("tab"); // 0: on the window, 1 and 2: on that tab
    // Position and size relative to the content area's top left corner, as rectInContent() gives
    // them. The button and the tab panel end at the same right edge: 248 + 78 and 9 + 317 are both
    // 326.
    QTest::addColumn<QRect>("contentRect");

    QTest::newRow("BevelButton1") << "BevelButton1" << QByteArray("QPushButton") << 0 << QRect(248, 152, 78, 20);
    QTest::newRow("TabPanel1") << "TabPanel1" << QByteArray("QTabWidget") << 0 << QRect(9, 8, 317, 132);
    QTest::newRow("HTMLViewer1") << "HTMLViewer1" << QByteArray("QWebEngineView") << 1 << QRect(19, 37, 296, 95);
    QTest::newRow("Listbox1") << "Listbox1" << QByteArray("QTreeWidget") << 2 << QRect(20, 33, 297, 100);
}

void tst_Window1::members()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(int, tab);
    QFETCH(QRect, contentRect);

    WindowFixture f;
    Window1 *w = f.build();
    w->show();
    // Both tabs in turn: the page not in front keeps its geometry too.
    w->TabPanel1()->setCurrentIndex(tab == 2 ? 1 : 0);

    if (className == "QWebEngineView" && TestSupport::isPlainPage())
        className = "QTextBrowser";
    auto *member = w->findChild<QWidget *>(name);
    QVERIFY(member);
    QVERIFY(member->inherits(className.constData()));
    QCOMPARE(rectInContent(w, member), contentRect);
    if (tab == 0)
        QCOMPARE(member->parentWidget(), w->contentArea());
    else
        QVERIFY(w->TabPanel1()->widget(tab - 1)->isAncestorOf(member));
}

void tst_Window1::memberSettings()
{
    WindowFixture f;
    Window1 *w = f.build();

    QCOMPARE(w->BevelButton1()->text(), QStringLiteral("Raffraichir"));
    QCOMPARE(w->BevelButton1()->focusPolicy(), Qt::NoFocus);

    QCOMPARE(w->TabPanel1()->count(), 2);
    QCOMPARE(w->TabPanel1()->tabText(0), QStringLiteral("Vantorel"));
    QCOMPARE(w->TabPanel1()->tabText(1), QStringLiteral("Configuer"));
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);

    QTreeWidget *list = w->Listbox1();
    QCOMPARE(list->columnCount(), 3);
    QVERIFY(!list->isHeaderHidden());
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Nom"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("id"));
    QVERIFY(!list->isColumnHidden(0));
    QVERIFY(list->isColumnHidden(1));
    QVERIFY(list->isColumnHidden(2));
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QCOMPARE(w->http()->objectName(), QStringLiteral("http"));
    QCOMPARE(w->http()->parent(), w);

    QTimer *timer = w->Timer1();
    QCOMPARE(timer->interval(), 300000);
    QVERIFY(!timer->isSingleShot());
    QVERIFY(timer->isActive()); // runs from construction on

    QCOMPARE(w->id_app(), qint64(0));
    QCOMPARE(w->MainURL(), f.service.endpoint());
    QVERIFY(w->PrefFolderItem().isEmpty()); // bound when the window opens
    if (QWebEngineView *view = engineView(w))
        QVERIFY(!view->settings()->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
}

void tst_Window1::buildingSendsNothing()
{
    WindowFixture f;
    Window1 *w = f.build();
    QTest::qWait(1500);
    QVERIFY(f.service.requests().isEmpty());
    QVERIFY(w->bookingPage()->url().isEmpty());
    QVERIFY(!QFileInfo::exists(f.preferenceFilePath()));
}

void tst_Window1::openingLoadsPageOfAppZero()
{
    WindowFixture f;
    Window1 *w = f.build();
    PageLoads loaded(w);
    w->TabPanel1()->setCurrentIndex(1); // the open sequence must bring the first tab back
    f.service.clearRequests();
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    QCOMPARE(loaded.ends().first(), true);
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("GET"), 1);
    QCOMPARE(f.service.endpointRequests("GET").first().pathAndQuery,
             QLatin1String(LocalReservationService::endpointPath) + QStringLiteral("?vantorel=0"));
    QCOMPARE(w->bookingPage()->url().toString(), f.service.endpoint() + QStringLiteral("?vantorel=0"));
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    QCOMPARE(w->id_app(), qint64(0));

    // The service's page is what the viewer shows.
    QTRY_VERIFY(pageText(w).contains(QStringLiteral("Réservé par Camille Martin")));
    if (QWebEngineView *view = engineView(w)) {
        QString title;
        view->page()->runJavaScript(QStringLiteral("document.getElementById('instrument').dataset.app"),
                                    [&](const QVariant &v) { title = v.toString(); });
        QTRY_COMPARE(title, QStringLiteral("0"));
    }
}

void tst_Window1::openingPlacesContentInCorner()
{
    WindowFixture f;
    Window1 *w = f.build();
    w->move(3, 5); // shown elsewhere first
    w->show();
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint contentOnScreen = w->contentArea()->mapToGlobal(QPoint(0, 0));
    QCOMPARE(contentOnScreen, Placement::bottomRightCorner(workArea, QSize(346, 181)));
    // The offset is the content size less one, because bottomRight() is the last pixel inside.
    // With a work area of 1920 x 1040 at the origin, the content starts at (1574, 859), and adding
    // (345, 180) gives (1919, 1039), the area's last pixel.
    QCOMPARE(contentOnScreen + QPoint(345, 180), workArea.bottomRight());
}

void tst_Window1::refreshButtonAndTimerLoadSamePage()
{
    WindowFixture f;
    Window1 *w = f.open();
    const QString first = f.lastPageQuery();

    QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    // Counts are totals, with the opening's own page as the first GET: the click makes it 2 and
    // the tick below 3.
    QVERIFY(f.waitForEndpointRequests("GET", 2));
    QCOMPARE(f.lastPageQuery(), first);
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    QVERIFY(!w->BevelButton1()->hasFocus());

    tick(w->Timer1());
    QVERIFY(f.waitForEndpointRequests("GET", 3));
    QCOMPARE(f.lastPageQuery(), first);
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("GET"), 3);
    QCOMPARE(f.endpointRequestCount("POST"), 0);
}

void tst_Window1::buttonDoesNotMoveNextTick()
{
    WindowFixture f;
    Window1 *w = f.open();
    QTimer *timer = w->Timer1();
    // Qt keeps a five-minute timer to the whole second (Qt::VeryCoarseTimer):
    // its remaining time is only told apart from a restart's after a few seconds.
    QTest::qWait(2500);
    const int before = timer->remainingTime();
    QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    QVERIFY(f.waitForEndpointRequests("GET", 2));
    const int after = timer->remainingTime();
    QVERIFY(timer->isActive());
    QVERIFY2(after <= before, qPrintable(QStringLiteral("%1 ms before, %2 ms after").arg(before).arg(after)));
    QVERIFY2(after < 300000 - 1000, qPrintable(QStringLiteral("%1 ms after").arg(after)));
}

void tst_Window1::f5RefreshesFromAnywhere_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("the page has the focus") << "page";
    QTest::newRow("the list has the focus") << "list";
    QTest::newRow("the tabs have the focus") << "tabs";
}

void tst_Window1::f5RefreshesFromAnywhere()
{
    // The refresh button never takes the focus: F5 is the keyboard's way to it.
    QFETCH(QString, focus);
    WindowFixture f;
    Window1 *w = f.open();
    QVERIFY(QTest::qWaitFor([&] { return !w->bookingPage()->isLoading(); }, 20000));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));

    QWidget *target = nullptr;
    if (focus == u"page") {
        target = w->HTMLViewer1()->focusProxy() ? w->HTMLViewer1()->focusProxy() : w->HTMLViewer1();
    } else if (focus == u"list") {
        w->TabPanel1()->setCurrentIndex(1);
        QVERIFY(f.waitForEndpointRequests("POST", 1));
        target = w->Listbox1();
    } else {
        target = w->TabPanel1()->tabBar();
    }
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    const qsizetype pages = f.endpointRequestCount("GET");
    QTimer *timer = w->Timer1();
    const int before = timer->remainingTime();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QVERIFY(f.waitForEndpointRequests("GET", pages + 1));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=0"));
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    // The timer runs on, as after the button.
    QVERIFY(timer->isActive());
    const int after = timer->remainingTime();
    QVERIFY2(after <= before, qPrintable(QStringLiteral("%1 ms before, %2 ms after").arg(before).arg(after)));
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("GET"), pages + 1);

    auto *button = QAccessible::queryAccessibleInterface(w->BevelButton1());
    QVERIFY(button);
    QVERIFY2(button->text(QAccessible::Description).contains(QStringLiteral("F5")),
             qPrintable(button->text(QAccessible::Description)));
}

void tst_Window1::tickOnSecondTabBringsFirstTabBack()
{
    WindowFixture f;
    Window1 *w = f.open();
    w->TabPanel1()->setCurrentIndex(1);
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);
    tick(w->Timer1());
    // Checked with no wait in between: the tab has to change within the tick itself, while the
    // page request that follows may take its time.
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    QVERIFY(f.waitForEndpointRequests("GET", 2));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=0"));
}

void tst_Window1::closingQuitsWithZero()
{
    WindowFixture f;
    Window1 *w = f.open();
    // Prove that the window's own close handler quits, not Qt's last-window rule.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Queued, so the close happens once exec() is running. An exit requested before the loop
    // starts would have no effect.
    QTimer::singleShot(0, w, &QWidget::close);
    // Ends the loop if closing does not, so that a hang becomes a failed comparison, 99 against 0.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

void tst_Window1::untrustedCertificateIsRefused()
{
    // A certificate no store of the system vouches for, and the product
    // window as it is: nothing of the test's accepts it. The engine remembers
    // an acceptance per host for the whole process, and other tests accepted
    // theirs for 127.0.0.1, so this one goes by the name localhost.
    WindowFixture f(LocalReservationService::Identity::Untrusted);
    QString endpoint = f.service.endpoint();
    endpoint.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    Window1 w(endpoint, f.preferences.path());
    PageLoads loaded(&w);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    QCOMPARE(loaded.ends().first(), false);
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("GET"), 0);
}

void tst_Window1::pageOpensNoWindows()
{
    // Without a click of the user's, the page's script opens nothing: not in
    // the program, not in the browser.
    UrlRecorder browser;
    WindowFixture f;
    f.service.answerNext({.method = "GET",
                          .body = "<html><body><a id=a href='?vantorel=98' target='_blank'>x</a><script>"
                                  "window.open('?vantorel=99');"
                                  "document.getElementById('a').click();"
                                  "</script></body></html>",
                          .contentType = "text/html"});
    Window1 *w = f.build();
    PageLoads loaded(w);
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    QTest::qWait(1000);
    for (const auto &request : f.service.requests())
        QVERIFY2(!request.pathAndQuery.contains(u"vantorel=9"), qPrintable(request.pathAndQuery));
    QCOMPARE(w->bookingPage()->url().query(), QStringLiteral("vantorel=0"));
    int windows = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        windows += top->isVisible() && top->isWindow() && qobject_cast<QMainWindow *>(top) ? 1 : 0;
    QCOMPARE(windows, 1);
    QVERIFY2(browser.opened.isEmpty(), qPrintable(browser.opened.value(0).toString()));
}

void tst_Window1::exampleAddressIsNeverAsked()
{
    // Built without a service address: the page says so, and the example host
    // is asked nothing, at the open, on Raffraichir or at a tick.
    const QString example = QString::fromUtf8(VantorelConfig::exampleServiceUrl);
    const QString exampleHost = QUrl(example).host();
    QVERIFY(!exampleHost.isEmpty());
    struct Recorder : QWebEngineUrlRequestInterceptor
    {
        QString host;
        QList<QUrl> urls;
        void interceptRequest(QWebEngineUrlRequestInfo &info) override
        {
            if (info.requestUrl().host() != host)
                return;
            urls << info.requestUrl();
            info.block(true); // a broken build would otherwise go out to the network
        }
    } recorder;
    recorder.host = exampleHost;

    QTemporaryDir preferences;
    Window1 w(example, preferences.path());
    // The engine's requests, and the plain page's through the list's manager.
    QWebEngineProfile *profile = engineView(&w) ? engineView(&w)->page()->profile() : nullptr;
    if (profile)
        profile->setUrlRequestInterceptor(&recorder);
    auto restore = qScopeGuard([&] {
        if (profile)
            profile->setUrlRequestInterceptor(nullptr);
    });
    QObject::connect(w.http(), &QNetworkAccessManager::finished, &w, [&recorder](QNetworkReply *reply) {
        if (reply->url().host() == recorder.host)
            recorder.urls << reply->url();
    });
    auto pageText = [&] { return TestSupport::pageText(&w); };
    const QString notice = QStringLiteral("Aucun service de réservation n'a été configuré");

    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(pageText().contains(notice), 20000);
    QTest::mouseClick(w.BevelButton1(), Qt::LeftButton);
    QTest::qWait(500);
    tick(w.Timer1());
    QTest::qWait(1500);

    for (const QUrl &url : std::as_const(recorder.urls))
        QFAIL(qPrintable(QStringLiteral("asked for ") + url.toString()));
    QCOMPARE(pageText().count(notice), 1);
    QCOMPARE(w.TabPanel1()->currentIndex(), 0);
}

void tst_Window1::screenReaderNamesAreFrench()
{
    WindowFixture f;
    Window1 *w = f.build();
    w->show();
    auto name = [](QObject *object) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(object);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    QCOMPARE(name(w->BevelButton1()), QStringLiteral("Raffraichir"));
    QCOMPARE(name(w->Listbox1()), QStringLiteral("Liste des apps"));
    QVERIFY(!QAccessible::queryAccessibleInterface(w->Listbox1())->text(QAccessible::Description).isEmpty());
    QCOMPARE(name(w->HTMLViewer1()), QStringLiteral("Prochaine réservation"));
    if (TestSupport::isPlainPage()) {
        // The line below the plain page is heard with it.
        QVERIFY2(QAccessible::queryAccessibleInterface(w->HTMLViewer1())->text(QAccessible::Description)
                     .startsWith(QStringLiteral("Page en version simple, sans scripts")),
                 qPrintable(QAccessible::queryAccessibleInterface(w->HTMLViewer1())->text(QAccessible::Description)));
    }

    QAccessibleInterface *tabs = QAccessible::queryAccessibleInterface(w->TabPanel1()->tabBar());
    QVERIFY(tabs);
    QStringList captions;
    for (int i = 0; i < tabs->childCount(); ++i) {
        if (tabs->child(i)->role() == QAccessible::PageTab)
            captions << tabs->child(i)->text(QAccessible::Name);
    }
    QCOMPARE(captions, (QStringList{QStringLiteral("Vantorel"), QStringLiteral("Configuer")}));
}

// Classes with Q_OBJECT defined in a .cpp file need moc's output included in that same file, after
// their definitions.
VANTOREL_TEST_MAIN(tst_Window1)
#include "tst_window1.moc"
