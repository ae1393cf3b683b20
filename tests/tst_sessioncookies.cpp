#include "diskfaults.h"
#include "testsupport.h"
#include "vantorelprocess.h"

#include "page/sessioncookies.h"
#include "service/profilefolder.h"
#include "page/bookingpage.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWidgets/QPushButton>
#include <QtNetwork/QLocalServer>
#include <QtWidgets/QTabWidget>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A cookie line as the kept file holds it, for the service on 127.0.0.1.
QByteArray keptLine(const QByteArray &name)
{
    QNetworkCookie cookie(name, "1");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(3600));
    return cookie.toRawForm(QNetworkCookie::Full);
}

bool holds(const QNetworkCookieJar &jar, const QByteArray &name)
{
    const auto cookies = jar.cookiesForUrl(QUrl(QStringLiteral("https://127.0.0.1/")));
    return std::any_of(cookies.begin(), cookies.end(),
                       [&](const QNetworkCookie &c) { return c.name() == name; });
}

bool isPipe(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Should the jar open a pipe after all, this writer lets it go on (to read
// nothing) instead of hanging the test, and says so.
class PipeRescuer
{
public:
    explicit PipeRescuer(const QString &pipe)
        : m_thread([this, path = QFile::encodeName(pipe)] {
            while (!m_stop) {
                // Succeeds only while someone has the pipe open for reading
                // (or once a file has taken its place).
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    struct stat st;
                    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
                        m_readerWasBlocked = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        })
    {
    }
    ~PipeRescuer()
    {
        m_stop = true;
        m_thread.join();
    }
    bool readerWasBlocked() const { return m_readerWasBlocked; }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_readerWasBlocked = false;
    std::thread m_thread;
};

// What the kept file's place holds, made in folder; the pipe that a reader
// could block on, if any.
QString makeKeptPlace(const QString &kind, const QString &folder, const QByteArray &line, QLocalServer &socket)
{
    const QDir dir(folder);
    const QString kept = dir.filePath(QStringLiteral("app list cookies"));
    auto write = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("Cannot write %s", qPrintable(path));
    };
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const qint64 limit = SessionCookies::maxKeptBytes;
    auto check = [&](bool made) {
        if (!made)
            qFatal("Cannot make the kept file's place as %s", qPrintable(kind));
    };
    auto pipeAt = [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; };
    if (kind == u"pipe") {
        check(pipeAt(kept));
        return kept;
    }
    if (kind == u"link to a pipe") {
        check(pipeAt(elsewhere) && QFile::link(elsewhere, kept));
        return elsewhere;
    }
    if (kind == u"link to /dev/zero")
        check(QFile::link(QStringLiteral("/dev/zero"), kept));
    else if (kind == u"socket")
        check(socket.listen(kept));
    else if (kind == u"folder")
        check(dir.mkdir(QStringLiteral("app list cookies")));
    else if (kind == u"link to nothing")
        check(QFile::link(elsewhere, kept));
    else if (kind == u"past the limit")
        write(kept, line + QByteArray(limit + 1 - line.size(), '\n'));
    else if (kind == u"at the limit")
        write(kept, line + QByteArray(limit - line.size(), '\n'));
    else if (kind == u"link to a kept file") {
        write(elsewhere, line + '\n');
        check(QFile::link(elsewhere, kept));
    }
    return {};
}


// The file named name under folder, at any depth; empty when there is none.
QString fileUnder(const QString &folder, const QString &name)
{
    QDirIterator files(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

// Each cookie's SameSite as the web engine keeps it in the profile's store
// once the profile has closed: -1 unspecified, 0 None, 1 Lax, 2 Strict.
QHash<QByteArray, int> profileSameSites(const QString &home)
{
    const QString store = fileUnder(home, QStringLiteral("Cookies"));
    if (store.isEmpty())
        qFatal("no cookie store in the profile under %s", qPrintable(home));
    QProcess read;
    read.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sqlite3, sys\n"
                               "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                               "for name, sameSite in db.execute('select name, samesite from cookies'):\n"
                               "    print(name, sameSite)\n"),
                store});
    if (!read.waitForFinished(30000) || read.exitCode() != 0)
        qFatal("cannot read %s: %s", qPrintable(store), read.readAllStandardError().constData());
    QHash<QByteArray, int> sameSites;
    for (const QByteArray &line : read.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2)
            sameSites.insert(words[0], words[1].toInt());
    }
    return sameSites;
}

// The list's jar as it kept itself for the next run.
QHash<QByteArray, QNetworkCookie> keptCookies(const QString &home)
{
    QFile file(fileUnder(home, QStringLiteral("app list cookies")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no kept cookies under %s", qPrintable(home));
    QHash<QByteArray, QNetworkCookie> kept;
    for (const QByteArray &line : file.readAll().split('\n')) {
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(line))
            kept.insert(cookie.name(), cookie);
    }
    return kept;
}

// A profile's store that only records: what the jar gives it, and the
// announcements the test makes in its name.
class RecordingStore : public PageCookies
{
public:
    QList<QNetworkCookie> given;

    void setCookie(const QNetworkCookie &cookie, const QUrl &) override { given.append(cookie); }
    void deleteCookie(const QNetworkCookie &, const QUrl &) override {}
    void loadAll() override {}
    void listen(QObject *, std::function<void(const QNetworkCookie &)> added,
                std::function<void(const QNetworkCookie &)> removed) override
    {
        announceAdded = std::move(added);
        announceRemoved = std::move(removed);
    }
    std::function<void(const QNetworkCookie &)> announceAdded;
    std::function<void(const QNetworkCookie &)> announceRemoved;
};

// A kept line for the service on 127.0.0.1, as this version writes it.
QByteArray keptLine(const QByteArray &name, QNetworkCookie::SameSite sameSite, bool handBack)
{
    QNetworkCookie cookie(name, "1");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(true);
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(3600));
    cookie.setSameSitePolicy(sameSite);
    return cookie.toRawForm(QNetworkCookie::Full) + (handBack ? "; Vantorel-HandBack" : "");
}

// The cookie as the engine announces it: no SameSite, whatever it holds.
QNetworkCookie asAnnounced(QNetworkCookie cookie)
{
    cookie.setSameSitePolicy(QNetworkCookie::SameSite::Default);
    cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(cookie.expirationDate().toSecsSinceEpoch(), Qt::UTC));
    return cookie;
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
    void sameSiteStaysAcrossRuns();
    void onlyWhatTheProfileMayLackIsHandedBack_data();
    void onlyWhatTheProfileMayLackIsHandedBack();
    void profileEchoKeepsSameSite_data();
    void profileEchoKeepsSameSite();
    void keptPlaceNotAFile_data();
    void keptPlaceNotAFile();
    void nextSaveTakesThePlaceBack_data();
    void nextSaveTakesThePlaceBack();
    void pipeAtTheKeptFileStopsNoStart();
    void keptCopyStaysWholeWhenTheSaveDoesNotFit_data();
    void keptCopyStaysWholeWhenTheSaveDoesNotFit();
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

// The service's SameSite, Strict or None, holds run after run, whether the
// page or the list reply set the cookie: in the profile, whose own cookie is
// never replaced by a copy that says less, and in the list's jar for what
// its own reply set (the web engine tells no cookie's SameSite to the jar).
void tst_SessionCookies::sameSiteStaysAcrossRuns()
{
    WindowFixture f;
    QTemporaryDir home(QDir::home().filePath(QStringLiteral("runs-XXXXXX")));
    QVERIFY(home.isValid());
    const VantorelProcess::Options own{.home = home.path()};
    struct Set
    {
        QByteArray name;
        QNetworkCookie::SameSite sameSite;
        int inProfile; // as the engine's store writes it
        bool byList;
    };
    const QList<Set> cookies{
        {freshName("pageStrict"), QNetworkCookie::SameSite::Strict, 2, false},
        {freshName("pageNone"), QNetworkCookie::SameSite::None, 0, false},
        {freshName("listStrict"), QNetworkCookie::SameSite::Strict, 2, true},
        {freshName("listNone"), QNetworkCookie::SameSite::None, 0, true},
    };
    QList<QByteArray> pageSets, listSets;
    QStringList names;
    for (const Set &cookie : cookies) {
        const QByteArray line = cookie.name + "=1; Max-Age=600; Path=/; Secure; HttpOnly; SameSite="
            + (cookie.sameSite == QNetworkCookie::SameSite::Strict ? "Strict" : "None");
        (cookie.byList ? listSets : pageSets).append(line);
        names.append(QString::fromLatin1(cookie.name));
    }

    f.service.answerNext(pageAnswer(pageSets));
    f.service.answerNext(listAnswer(listSets));
    for (int run = 1; run <= 3; ++run) {
        f.service.clearRequests();
        VantorelProcess vantorel(f.service.endpoint(), f.preferences.path(),
                                 run == 1 ? VantorelProcess::Ending::QuitItem : VantorelProcess::Ending::Signal,
                                 run == 1 ? names : QStringList(), own);
        QVERIFY(f.waitForEndpointRequests("GET", 1, 30000));
        vantorel.openConfiguer();
        QVERIFY(f.waitForEndpointRequests("POST", 1, 30000));
        if (run > 1) {
            // Every kept cookie goes with the list, whoever set it.
            for (const Set &cookie : cookies)
                QVERIFY2(sends(f.service.endpointRequests("POST").first(), cookie.name),
                         f.service.endpointRequests("POST").first().cookie.constData());
            QTest::qWait(500);
            vantorel.sendSignal(SIGTERM);
        }
        if (run == 1) {
            for (const Set &cookie : cookies)
                QVERIFY2(vantorel.waitForCookie(cookie.name + "=1"), cookie.name.constData());
        }
        QVERIFY(vantorel.waitForExit());
        QCOMPARE(vantorel.process().exitCode(), 0);

        const QHash<QByteArray, int> profile = profileSameSites(home.path());
        const QHash<QByteArray, QNetworkCookie> kept = keptCookies(home.path());
        for (const Set &cookie : cookies) {
            const QByteArray where = "run " + QByteArray::number(run) + ", " + cookie.name;
            QVERIFY2(profile.contains(cookie.name), where.constData());
            QVERIFY2(profile.value(cookie.name) == cookie.inProfile,
                     (where + " in the profile: " + QByteArray::number(profile.value(cookie.name))).constData());
            QVERIFY2(kept.contains(cookie.name), where.constData());
            if (cookie.byList)
                QVERIFY2(kept.value(cookie.name).sameSitePolicy() == cookie.sameSite,
                         (where + " kept as " + kept.value(cookie.name).toRawForm()).constData());
        }
    }
}

void tst_SessionCookies::onlyWhatTheProfileMayLackIsHandedBack_data()
{
    QTest::addColumn<QNetworkCookie::SameSite>("sameSite");
    QTest::addColumn<bool>("handBack"); // the line's mark: the run before ended without closing the profile

    QTest::newRow("an earlier version's line") << QNetworkCookie::SameSite::Default << false;
    QTest::newRow("after a run that closed the profile") << QNetworkCookie::SameSite::Strict << false;
    QTest::newRow("after a killed run, Strict") << QNetworkCookie::SameSite::Strict << true;
    QTest::newRow("after a killed run, None") << QNetworkCookie::SameSite::None << true;
    QTest::newRow("after a killed run, no SameSite") << QNetworkCookie::SameSite::Default << true;
}

// Every kept line goes to the list; only those the profile may lack go back
// to it, with the SameSite they were kept with.
void tst_SessionCookies::onlyWhatTheProfileMayLackIsHandedBack()
{
    QFETCH(QNetworkCookie::SameSite, sameSite);
    QFETCH(bool, handBack);

    QTemporaryDir folder;
    const QString kept = QDir(folder.path()).filePath(QStringLiteral("app list cookies"));
    const QByteArray name = freshName("garde");
    {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(keptLine(freshName("autre"), QNetworkCookie::SameSite::Lax, false) + '\n'
                   + keptLine(name, sameSite, handBack) + '\n');
    }
    RecordingStore store;
    const SessionCookies jar(&store, kept);
    QVERIFY(holds(jar, name));
    QCOMPARE(store.given.size(), handBack ? 1 : 0);
    if (handBack) {
        QCOMPARE(store.given.first().name(), name);
        QCOMPARE(store.given.first().sameSitePolicy(), sameSite);
        QCOMPARE(store.given.first().domain(), QString()); // the host's alone
    }
}

void tst_SessionCookies::profileEchoKeepsSameSite_data()
{
    QTest::addColumn<bool>("profileHadIt"); // its own copy goes as it takes the jar's
    QTest::newRow("a cookie new to the profile") << false;
    QTest::newRow("a cookie the profile replaces") << true;
}

// The profile announces the cookie the list reply set without its SameSite:
// the jar keeps the one the reply gave, and a run that closes the profile
// marks nothing for handing back. A value the page changed since is the
// profile's own, SameSite unknown.
void tst_SessionCookies::profileEchoKeepsSameSite()
{
    QFETCH(bool, profileHadIt);

    QTemporaryDir folder;
    const QString kept = QDir(folder.path()).filePath(QStringLiteral("app list cookies"));
    const QByteArray name = freshName("garde");
    const QUrl service(QStringLiteral("https://127.0.0.1/squelettes/x.php"));
    RecordingStore store;
    auto jar = std::make_unique<SessionCookies>(&store, kept);
    jar->setCookiesFromUrl(QNetworkCookie::parseCookies(name + "=1; Max-Age=600; Path=/; Secure; SameSite=Strict"),
                           service);
    QCOMPARE(store.given.size(), 1);
    QNetworkCookie echo = asAnnounced(store.given.first());
    echo.setDomain(QStringLiteral("127.0.0.1"));
    if (profileHadIt)
        store.announceRemoved(echo);
    store.announceAdded(echo);
    QList<QNetworkCookie> inJar = jar->cookiesForUrl(service);
    QCOMPARE(inJar.size(), 1);
    QCOMPARE(inJar.first().sameSitePolicy(), QNetworkCookie::SameSite::Strict);

    jar.reset();
    QFile file(kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray line = file.readAll();
    QVERIFY2(line.contains("SameSite=Strict") && !line.contains("Vantorel-HandBack"), line.constData());

    // The page set another value: nothing tells its SameSite.
    RecordingStore next;
    SessionCookies again(&next, kept);
    QVERIFY(next.given.isEmpty());
    QNetworkCookie changed = echo;
    changed.setValue("2");
    next.announceRemoved(echo);
    next.announceAdded(changed);
    inJar = again.cookiesForUrl(service);
    QCOMPARE(inJar.size(), 1);
    QCOMPARE(inJar.first().value(), QByteArray("2"));
    QCOMPARE(inJar.first().sameSitePolicy(), QNetworkCookie::SameSite::Default);
}

void tst_SessionCookies::keptPlaceNotAFile_data()
{
    QTest::addColumn<QString>("kind");  // what stands at the kept file's place
    QTest::addColumn<QString>("said");  // in the one line about it; empty: nothing said
    QTest::addColumn<bool>("taken");    // the kept cookie is in the jar

    QTest::newRow("a named pipe") << "pipe" << "tube nommé" << false;
    QTest::newRow("a link to a named pipe") << "link to a pipe" << "tube nommé" << false;
    QTest::newRow("a link to /dev/zero") << "link to /dev/zero" << "périphérique" << false;
    QTest::newRow("a socket") << "socket" << "socket" << false;
    QTest::newRow("a folder") << "folder" << "dossier" << false;
    QTest::newRow("a file past the limit") << "past the limit" << "dépasse 1 Mio" << false;
    QTest::newRow("a file at the limit") << "at the limit" << QString() << true;
    QTest::newRow("a link to a kept file") << "link to a kept file" << QString() << true;
    QTest::newRow("a link to nothing") << "link to nothing" << QString() << false;
    QTest::newRow("nothing yet") << "nothing" << QString() << false;
}

// The jar starts from what is at the kept file's place only when it is a
// file of a size it could have written: a pipe or a device is never opened
// (the start would wait for a writer, or read without end), and what is
// ignored is said once.
void tst_SessionCookies::keptPlaceNotAFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QFETCH(bool, taken);

    QTemporaryDir folder;
    const QString kept = QDir(folder.path()).filePath(QStringLiteral("app list cookies"));
    const QByteArray name = freshName("garde");
    QLocalServer socket;
    const QString pipe = makeKeptPlace(kind, folder.path(), keptLine(name), socket);
    std::optional<PipeRescuer> rescuer;
    if (!pipe.isEmpty())
        rescuer.emplace(pipe);

    if (!said.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(
                                 QStringLiteral("Le fichier des cookies gardés « %1 » est ignoré : ").arg(kept))
                                                + QStringLiteral(".*") + said));
    }
    QTest::failOnWarning(QRegularExpression(QStringLiteral("cookies gardés")));
    const SessionCookies jar(nullptr, kept);
    if (rescuer)
        QVERIFY2(!rescuer->readerWasBlocked(), "the jar opened the pipe");
    QCOMPARE(holds(jar, name), taken);
    if (!pipe.isEmpty())
        QVERIFY(isPipe(pipe));
}

void tst_SessionCookies::nextSaveTakesThePlaceBack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("elsewhereIsPipe"); // what the link points to stays a pipe

    QTest::newRow("a named pipe") << "pipe" << false;
    QTest::newRow("a link to a named pipe elsewhere") << "link to a pipe" << true;
    QTest::newRow("a link to nothing") << "link to nothing" << false;
}

// The jar's next save puts a file of its own in the place of what it
// ignored, never in the place of what a link points to; the next start reads
// it back.
void tst_SessionCookies::nextSaveTakesThePlaceBack()
{
    QFETCH(QString, kind);
    QFETCH(bool, elsewhereIsPipe);

    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QString kept = dir.filePath(QStringLiteral("app list cookies"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QLocalServer socket;
    const QString pipe = makeKeptPlace(kind, folder.path(), {}, socket);
    std::optional<PipeRescuer> rescuer;
    if (!pipe.isEmpty())
        rescuer.emplace(pipe);

    const QByteArray name = freshName("garde");
    if (kind != u"link to nothing")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cookies gardés")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("cookies gardés")));
    {
        SessionCookies jar(nullptr, kept);
        QVERIFY(jar.setCookiesFromUrl(QNetworkCookie::parseCookies(name + "=1; Path=/; Max-Age=600"),
                                      QUrl(QStringLiteral("https://127.0.0.1/"))));
        QTRY_VERIFY(QFileInfo(kept).isFile() && !QFileInfo(kept).isSymLink());
    }
    QCOMPARE(isPipe(elsewhere), elsewhereIsPipe);
    if (!elsewhereIsPipe)
        QVERIFY(!QFileInfo::exists(elsewhere));
    rescuer.reset();

    const SessionCookies next(nullptr, kept);
    QVERIFY(holds(next, name));
}

// The real start with a pipe at the kept file: the window, its page and the
// list as always, one line on standard error; the pipe's place taken back, so
// the next start says nothing and sends the session.
void tst_SessionCookies::pipeAtTheKeptFileStopsNoStart()
{
    WindowFixture f;
    // This process has the test home's profile open: both runs get a home of their own.
    QTemporaryDir home(QDir::home().filePath(QStringLiteral("runs-XXXXXX")));
    QVERIFY(home.isValid());
    const QByteArray ownHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString kept = SessionCookies::defaultKeptFile();
    qputenv("HOME", ownHome);
    QVERIFY(QDir().mkpath(QFileInfo(kept).path()));
    QCOMPARE(::mkfifo(QFile::encodeName(kept).constData(), 0600), 0);
    PipeRescuer rescuer(kept);

    const QByteArray name = freshName("garde");
    const QByteArray cookie = name + "=1";
    f.service.answerNext(pageAnswer({cookie + "; Max-Age=600; Path=/; Secure; HttpOnly"}));
    const VantorelProcess::Options options{.home = home.path(), .keepStandardError = true};
    const QByteArray said = "Le fichier des cookies gardés";
    {
        VantorelProcess first(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::QuitItem,
                              {QString::fromLatin1(name)}, options);
        QVERIFY2(first.waitForCookie(cookie), "the first run never took the page's cookie in");
        QVERIFY(first.waitForExit());
        QCOMPARE(first.process().exitCode(), 0);
        QVERIFY(!rescuer.readerWasBlocked());
        const QByteArray errors = first.standardError();
        QCOMPARE(errors.count(said), 1);
        QVERIFY2(errors.contains(QFile::encodeName(kept) + " » est ignoré : c'est un tube nommé"), errors.constData());
    }
    QVERIFY(QFileInfo(kept).isFile());

    f.service.clearRequests();
    VantorelProcess second(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::Signal, {},
                           options);
    second.openConfiguer();
    QVERIFY(f.waitForEndpointRequests("POST", 1, 30000));
    const LocalReservationService::Request list = f.service.endpointRequests("POST").first();
    QVERIFY2(sends(list, name), list.cookie.constData());
    second.sendSignal(SIGTERM);
    QVERIFY(second.waitForExit());
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY2(!second.standardError().contains(said), second.standardError().constData());
}

void tst_SessionCookies::keptCopyStaysWholeWhenTheSaveDoesNotFit_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason"); // as standard error says it, in French
    QTest::newRow("a full disk (tmpfs of 64 KiB)") << "full disk" << "le disque est plein";
    QTest::newRow("past the file size limit") << "size limit" << "le fichier dépasserait la taille permise";
}

// A save of the kept copy that cannot be written whole leaves the copy of
// before in place, for the next start, and says why.
void tst_SessionCookies::keptCopyStaysWholeWhenTheSaveDoesNotFit()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QTemporaryDir temporary;
    std::optional<FullDisk> disk;
    QString folder = temporary.path();
    if (fault == u"full disk") {
        disk.emplace();
        if (!disk->isMounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs to fill: ") + disk->whyNot()));
        folder = disk->path();
    }
    const QString kept = QDir(folder).filePath(QStringLiteral("app list cookies"));
    const QByteArray earlier = freshName("avant");
    {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray line = keptLine(earlier) + '\n';
        QCOMPARE(file.write(line), line.size());
    }
    QFile file(kept);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    if (disk)
        QVERIFY(disk->fill());

    const QByteArray later = freshName("apres");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cookies gardés .* n'a pas pu être écrit : ") + reason));
    {
        auto jar = std::make_unique<SessionCookies>(nullptr, kept);
        QVERIFY(holds(*jar, earlier));
        QVERIFY(jar->setCookiesFromUrl(QNetworkCookie::parseCookies(later + "=1; Path=/; Max-Age=600"),
                                       QUrl(QStringLiteral("https://127.0.0.1/"))));
        // The save the change asked for is made as the jar goes, at once:
        // no event is handled while the limit holds.
        std::optional<FileSizeLimit> limit;
        if (!disk) {
            limit.emplace(0);
            QVERIFY(limit->isSet());
        }
        jar.reset();
    }

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("app list cookies")});
    const SessionCookies next(nullptr, kept);
    QVERIFY(holds(next, earlier));
    QVERIFY(!holds(next, later));
}

VANTOREL_TEST_MAIN_WITH_CHILD(tst_SessionCookies)

#include "tst_sessioncookies.moc"
