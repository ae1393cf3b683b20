/*
 * Checks what becomes of links that ask for a new window: http and https addresses go to the
 * user's browser, other schemes go nowhere, and the view stays on its page. The rule is tested
 * alone first, then by clicks in a web view of this process, with URL handlers catching what would
 * be opened. The last test runs the program as a child process with a script named xdg-open first
 * on PATH, and compares the environment that script saw with the one the child was given. Both
 * click tests use the page from pageWithLinks(), and centreOf() must agree with its layout.
 */
#include "testsupport.h"
#include "vantorelprocess.h"

#include "ui/newwindowlinks.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>

#include <csignal>

// Stands in for the user's default browser: records what it is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

    static QStringList schemes()
    {
        // More than http and https, so that a file, javascript, ftp or data address let through by
        // mistake is recorded here and fails the test instead of reaching the desktop.
        return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                QStringLiteral("javascript"), QStringLiteral("ftp"), QStringLiteral("data")};
    }

public:
    // The handler is found by its name, "open", through the meta-object, so that method must stay
    // a slot taking a QUrl.
    UrlRecorder()
    {
        for (const QString &scheme : schemes())
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The registration is process-wide; giving it back returns these schemes to Qt's own handling
    // for whatever runs next.
    ~UrlRecorder() override
    {
        for (const QString &scheme : schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // In the order of the calls. The tests check its size as well, so an address opened twice is
    // noticed.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// Links laid out side by side at the page's top left, each 60 x 30.
QByteArray pageWithLinks(const QString &target98, const QString &target99)
{
    // Ends in "left:" so that each element adds its own offset. Boxes 60 wide at steps of 62 leave
    // a gap of 2 pixels between neighbours.
    const QString box = QStringLiteral("position:absolute;top:0;width:60px;height:30px;display:block;left:");
    // The three texts go in with one arg() call, which replaces the markers in a single pass: a
    // percent sequence inside an address is not taken for a marker.
    return QStringLiteral(
               "<!DOCTYPE html><html><body style='margin:0'>"
               "<a id='blank' target='_blank' href='%1' style='%3 0'>a</a>"
               "<button id='open' onclick=\"window.open('%2')\" style='%3 62px'>b</button>"
               "<a id='script' target='_blank' href='javascript:void(0)' style='%3 124px'>c</a>"
               "<a id='file' target='_blank' href='file:///etc/hostname' style='%3 186px'>d</a>"
               "<a id='ftp' target='_blank' href='ftp://127.0.0.1/x' style='%3 248px'>e</a>"
               "</body></html>")
        .arg(target98, target99, box)
        .toUtf8();
}

// The offsets repeat those in pageWithLinks() and must change with them. Half of the 60 x 30 box
// is added: "open" starts at 62, so its centre is (92, 15). An unknown id gives offset 0, the
// centre of "blank".
QPoint centreOf(const QString &id)
{
    static const QHash<QString, int> left{{QStringLiteral("blank"), 0}, {QStringLiteral("open"), 62},
                                          {QStringLiteral("script"), 124}, {QStringLiteral("file"), 186},
                                          {QStringLiteral("ftp"), 248}};
    return QPoint(left.value(id) + 30, 15);
}

void click(QWebEngineView *view, const QString &id)
{
    // The engine takes its input in a child widget, which the view names as its focus proxy; a
    // click sent to the view itself may not reach the page.
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, {}, centreOf(id));
}

// What Vantorel or Qt could set for themselves, and what says which desktop
// this is.
const QStringList watched{
    QStringLiteral("QT_QPA_PLATFORM"),      QStringLiteral("QT_QUICK_BACKEND"),
    QStringLiteral("QMLSCENE_DEVICE"),      QStringLiteral("QSG_RHI_BACKEND"),
    QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"),
    QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("WAYLAND_DISPLAY"),
    QStringLiteral("XDG_SESSION_TYPE"),      QStringLiteral("DISPLAY"),
};

// A stand-in for the desktop's opener, first on PATH: it writes the address
// it was given and the environment it was started with.
class StandInOpener
{
public:
    // The script writes the address first, then the environment under a temporary name, and
    // renames that last. Once the file "environment" exists, both files are therefore complete.
    // With env -0 the entries end in a NUL, so a value with a line break stays in one piece.
    StandInOpener()
    {
        const QString script = m_folder.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        // A constructor cannot hand a failed check back to the test, so the whole run stops here.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("Cannot write the stand-in xdg-open");
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "cd '%1' || exit 1\n"
                                  "printf '%s' \"$1\" > address\n"
                                  "env -0 > environment.part && mv environment.part environment\n")
                       .arg(m_folder.path())
                       .toUtf8());
        file.close();
        // Without the execute bit a search along PATH would pass over the script.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString folder() const { return m_folder.path(); }
    // True once the script has done its rename, so address() and environment() can be read from
    // then on.
    bool started() const { return QFile::exists(m_folder.filePath(QStringLiteral("environment"))); }
    QByteArray address() const { return read(QStringLiteral("address")); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment;
        // The NUL after the last entry leaves an empty piece at the end, where indexOf() gives -1
        // and nothing is inserted.
        for (const QByteArray &pair : read(QStringLiteral("environment")).split('\0')) {
            // Split at the first equals sign alone: a value that has one itself, as in
            // NAME=--flag=1, comes back as --flag=1.
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0)
                environment.insert(QString::fromLocal8Bit(pair.left(equals)),
                                   QString::fromLocal8Bit(pair.mid(equals + 1)));
        }
        return environment;
    }

private:
    // A file not written yet reads as empty bytes, the same as an empty one; ask started() first
    // to tell them apart.
    QByteArray read(const QString &name) const
    {
        QFile file(m_folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Holds the script and what it writes, and is deleted with this object, so the opener has to
    // outlive the process that may start the script.
    QTemporaryDir m_folder;
};

} // namespace

class tst_NewWindowLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensInBrowser_data();
    void opensInBrowser();
    void clickedLinkGoesToBrowser_data();
    void clickedLinkGoesToBrowser();
    void browserGetsTheUsersEnvironment_data();
    void browserGetsTheUsersEnvironment();
};

void tst_NewWindowLinks::opensInBrowser_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("opens");

    QTest::newRow("https") << QUrl(QStringLiteral("https://intranet.example/a?b=1")) << true;
    QTest::newRow("http") << QUrl(QStringLiteral("http://intranet.example/")) << true;
    // QUrl turns the scheme into lower case when parsing, so this must be accepted like the first
    // row.
    QTest::newRow("scheme in capitals") << QUrl(QStringLiteral("HTTPS://intranet.example/")) << true;
    QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd")) << false;
    QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)")) << false;
    QTest::newRow("data") << QUrl(QStringLiteral("data:text/html,<b>x</b>")) << false;
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://intranet.example/x")) << false;
    QTest::newRow("another program's scheme") << QUrl(QStringLiteral("ms-settings:privacy")) << false;
    QTest::newRow("empty") << QUrl() << false;
    // The scheme alone would pass; the empty host is what makes this one refused.
    QTest::newRow("https without a host") << QUrl(QStringLiteral("https:/path")) << false;
}

void tst_NewWindowLinks::opensInBrowser()
{
    QFETCH(QUrl, url);
    QFETCH(bool, opens);
    QCOMPARE(NewWindowLinks::opensInBrowser(url), opens);
}

void tst_NewWindowLinks::clickedLinkGoesToBrowser_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("expected"); // the query reaching the browser; empty: nothing

    QTest::newRow("target=_blank link") << QStringLiteral("blank") << QStringLiteral("vantorel=98");
    QTest::newRow("window.open on a click") << QStringLiteral("open") << QStringLiteral("vantorel=99");
    QTest::newRow("javascript: in a new window") << QStringLiteral("script") << QString();
    QTest::newRow("file: in a new window") << QStringLiteral("file") << QString();
    QTest::newRow("ftp: in a new window") << QStringLiteral("ftp") << QString();
}

// The page is served locally and clicked with real mouse events, so the path from the click
// through the engine to QDesktopServices is covered. For the links that must open nothing, a
// second click on "blank" proves that input was working.
void tst_NewWindowLinks::clickedLinkGoesToBrowser()
{
    QFETCH(QString, element);
    QFETCH(QString, expected);

    // Declared before the fixture, so the handlers are still registered while the window is taken
    // down.
    UrlRecorder browser;
    WindowFixture f;
    const QString endpoint = f.service.endpoint();
    // Queued before the window is built, so that its first GET is answered with the page of links.
    f.service.answerNext({.method = "GET",
                          .body = pageWithLinks(endpoint + QStringLiteral("?vantorel=98"),
                                                endpoint + QStringLiteral("?vantorel=99")),
                          .contentType = "text/html; charset=utf-8"});
    Window1 *w = f.build();
    // Connected before wait() turns the event loop, so the end of the load is caught there.
    QSignalSpy loaded(engineView(w), &QWebEngineView::loadFinished);
    w->show();
    QVERIFY(loaded.wait(20000));
    QVERIFY(loaded.first().first().toBool());
    QWebEngineView *view = engineView(w);
    // Kept to compare by address at the end: a new window must not swap the view's page for
    // another.
    QWebEnginePage *page = view->page();
    // The child widget that takes the input may come later than the load signal, and click() needs
    // it.
    QTRY_VERIFY(view->focusProxy());
    QTest::qWait(300); // laid out and ready for input

    click(view, element);
    if (expected.isEmpty()) {
        // Nothing for this one; then a link that does open, clicked the same
        // way, shows that the click itself went through.
        QTest::qWait(1000);
        QVERIFY2(browser.opened.isEmpty(), qPrintable(browser.opened.value(0).toString()));
        // The list was empty until now, so exactly one entry must follow; a late opening from the
        // first click would make it two.
        click(view, QStringLiteral("blank"));
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().query(), QStringLiteral("vantorel=98"));
    } else {
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().toString(), endpoint + u'?' + expected);
    }

    // The view keeps its page, and the browser's address was not fetched here.
    QTest::qWait(300);
    // The links carry 98 and 99 in their query, so a view that had followed one would no longer
    // show 0. The single GET is the load of the page itself.
    QCOMPARE(view->page(), page);
    QCOMPARE(view->url().query(), QStringLiteral("vantorel=0"));
    QCOMPARE(f.endpointRequestCount("GET"), 1);
    QCOMPARE(browser.opened.size(), 1);
}

// Rows on the offscreen platform run without a display; those marked onX are skipped when DISPLAY
// is empty. A row lists just what the user set, as the test first takes the watched names out of
// the inherited environment.
void tst_NewWindowLinks::browserGetsTheUsersEnvironment_data()
{
    QTest::addColumn<QStringList>("user"); // NAME=value, as the user started Vantorel
    QTest::addColumn<bool>("onX");         // needs an X display

    const QString x = QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY");
    const QString waylandSession = QStringLiteral("XDG_SESSION_TYPE=wayland");
    // A Wayland display no compositor serves: Vantorel then runs on Xwayland.
    const QString waylandDisplay = QStringLiteral("WAYLAND_DISPLAY=vantorel-test-none");

    QTest::newRow("user chose only the platform")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")} << false;
    QTest::newRow("user's own Chromium flags, without their Vantorel part")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                       QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-component-update")}
        << false;
    QTest::newRow("user turned the page's accessibility off")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                       QStringLiteral("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY=0")} << false;
    QTest::newRow("user's GL integration, Vantorel's drawing")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("QT_XCB_GL_INTEGRATION=xcb_egl")}
        << false;
    QTest::newRow("user's list of platforms, Wayland first")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland;offscreen")} << false;

    QTest::newRow("X session, user set none of them") << QStringList{x} << true;
    QTest::newRow("Wayland session, user set none of them: Vantorel on xcb")
        << QStringList{x, waylandSession, waylandDisplay} << true;
    // Set but empty is not the same as unset: the opener must see the variable with an empty
    // value, which contains() tells from a missing one.
    QTest::newRow("Wayland session, user's empty platform: Vantorel on xcb")
        << QStringList{x, waylandSession, waylandDisplay, QStringLiteral("QT_QPA_PLATFORM=")} << true;
    QTest::newRow("Wayland session, user's wayland then xcb")
        << QStringList{x, waylandSession, waylandDisplay, QStringLiteral("QT_QPA_PLATFORM=wayland;xcb")} << true;
    // The one row where the expected environment differs from the one given to the child: the
    // token must be gone.
    QTest::newRow("X session, Vantorel's start-up token not passed on")
        << QStringList{x, QStringLiteral("DESKTOP_STARTUP_ID=vantorel-start_TIME1234")} << true;
}

// A browser started for a link gets the environment the user started
// Vantorel with: what the user set, with their values; nothing of what
// Vantorel set for itself.
void tst_NewWindowLinks::browserGetsTheUsersEnvironment()
{
    QFETCH(QStringList, user);
    QFETCH(bool, onX);
    if (onX && qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display: run under xvfb-run");

    StandInOpener opener;
    QProcessEnvironment started = QProcessEnvironment::systemEnvironment();
    // What the test run itself has set, such as its own platform, would otherwise mix with the
    // row's choices.
    for (const QString &name : watched)
        started.remove(name);
    for (const QString &variable : user)
        started.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
    started.insert(QStringLiteral("PATH"), opener.folder() + u':' + started.value(QStringLiteral("PATH")));
    // A variable of no meaning to Qt or the engine, to show that the user's environment is passed
    // on beyond the names watched.
    started.insert(QStringLiteral("VANTOREL_TEST_MARK"), QStringLiteral("the user's own"));
    // This process has the test home's web profile open: the child gets a home of its own.
    QTemporaryDir home(QDir::home().filePath(QStringLiteral("links-XXXXXX")));
    QVERIFY(home.isValid());
    const QDir homeDir(home.path());
    started.insert(QStringLiteral("HOME"), home.path());
    // Set along with HOME, because an inherited XDG folder takes precedence over the default below
    // HOME and would lead back to the shared profile.
    started.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir.filePath(QStringLiteral(".config")));
    started.insert(QStringLiteral("XDG_DATA_HOME"), homeDir.filePath(QStringLiteral(".local/share")));
    started.insert(QStringLiteral("XDG_CACHE_HOME"), homeDir.filePath(QStringLiteral(".cache")));

    LocalReservationService service;
    QVERIFY(service.start());
    const QString link = service.endpoint() + QStringLiteral("?vantorel=98");
    // Both places get the same address, since this test clicks "blank" alone.
    service.answerNext({.method = "GET", .body = pageWithLinks(link, link),
                        .contentType = "text/html; charset=utf-8"});
    QTemporaryDir preferences;
    VantorelProcess vantorel(service.endpoint(), preferences.path(), VantorelProcess::Ending::Signal, {},
                             VantorelProcess::Options{.environment = started});
    // The request shows that the page was asked for, not that it is on screen, hence the repeated
    // clicks below.
    QVERIFY(QTest::qWaitFor([&] { return !service.endpointRequests("GET").isEmpty(); }, 30000));
    // Clicked until the opener starts: a click before the page is laid out is lost.
    QVERIFY2(QTest::qWaitFor([&] {
        // A child that has exited ends the wait at once; the check of started() after it then
        // fails the test without using up the 30 seconds.
        if (vantorel.process().state() == QProcess::NotRunning)
            return true;
        vantorel.clickPage(centreOf(QStringLiteral("blank")));
        // Gives the script up to a second before the next click. Should two clicks start it twice,
        // both runs write the same address.
        return QTest::qWaitFor([&] { return opener.started(); }, 1000);
    }, 30000) && opener.started(), "no opener was started for the link");
    QCOMPARE(opener.address(), link.toUtf8());

    // A start-up notification's token is used once, by the start it was given to.
    QProcessEnvironment expected = started;
    // Removing a name that is not there does nothing, so the rows without a token need no case of
    // their own.
    expected.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    const QProcessEnvironment got = opener.environment();
    for (const QString &name : watched) {
        // Presence and value are compared apart, as value() gives an empty string both for an
        // empty variable and for a missing one.
        QCOMPARE(got.contains(name), expected.contains(name));
        QCOMPARE(got.value(name), expected.value(name));
    }
    QCOMPARE(got.value(QStringLiteral("VANTOREL_TEST_MARK")), QStringLiteral("the user's own"));
    // Nothing else of Vantorel's, Qt's or the engine's either; the stand-in's
    // shell sets its folders.
    const QStringList shells{QStringLiteral("PWD"), QStringLiteral("OLDPWD")};
    // Stands for a missing name in the comparison below, so that a variable dropped on the way
    // differs from one that is empty.
    const QString unset = QStringLiteral("\1unset");
    QStringList differ;
    // The keys of both sides are walked: names added on the way are found in the first list, names
    // lost in the second.
    for (const QString &name : got.keys() + expected.keys()) {
        if (!shells.contains(name) && got.value(name, unset) != expected.value(name, unset))
            differ << name;
    }
    // A name on both sides with different values was met twice.
    differ.removeDuplicates();
    QVERIFY2(differ.isEmpty(), qPrintable(differ.join(u' ')));

    // The child ends while its home, the opener's folder and the service still exist, since these
    // are destroyed when the test returns.
    vantorel.sendSignal(SIGTERM);
    QVERIFY(vantorel.waitForExit());
}

VANTOREL_TEST_MAIN_WITH_CHILD(tst_NewWindowLinks)
#include "tst_newwindowlinks.moc"
