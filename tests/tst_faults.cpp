#include "manualclock.h"
#include "testsupport.h"

#include "ui/applistfailureline.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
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

enum class Fault {
    Silent,           // accepts, never answers
    Dropped,          // cuts the connection halfway through the body
    Trickled,         // one byte of the body at a time
    Huge,             // 50 MB of text without a single app
    Garbage,          // bytes that are not UTF-8
    Latin1Names,      // apps whose names are Latin-1, not UTF-8
    RedirectToHttp,   // sends the client to a plain-HTTP address
    OtherHost,        // a certificate made for another host name
    NothingListening, // connection refused
};

// Every 10 ms the loop should come back here; the longest gap between two
// visits is the longest time the window could not answer anything.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            ++m_ticks;
        });
        m_clock.start();
        m_timer.start();
    }

    void stop()
    {
        m_longest = std::max(m_longest, m_clock.elapsed() - m_last);
        m_timer.stop();
        m_duration = m_clock.elapsed();
    }

    void print(const char *what) const
    {
        qInfo("%s: longest event-loop pause %lld ms over %lld ms (%d ticks of 10 ms)",
              what, m_longest, m_duration, m_ticks);
    }

    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_duration = 0;
    int m_ticks = 0;
};

// The rows the list shows before the fault; the preference file says app 7.
const QString earlierReply = QStringLiteral(
    "<app><nom>A</nom><id>3</id></app><app><nom>B</nom><id>7</id></app><app><nom>C</nom><id>12</id></app>");
const QStringList earlierRows = {QStringLiteral("A|3"), QStringLiteral("B|7"), QStringLiteral("C|12")};

QStringList rowsOf(const QTreeWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0) + u'|' + list->topLevelItem(i)->text(1);
    return rows;
}

QStringList rowsOf(const QList<LocalReservationService::App> &apps)
{
    QStringList rows;
    for (const auto &app : apps)
        rows << app.name + u'|' + QString::number(app.id);
    return rows;
}

QByteArray hugeTextWithoutApps()
{
    // Near misses of every tag the list looks for, but never an opening <app>.
    const QByteArray line = "<apps><nom>Pas une app</nom><id>99</id></app> <ap p> app> texte\n";
    QByteArray text;
    text.reserve(50 * 1024 * 1024 + line.size());
    while (text.size() < 50 * 1024 * 1024)
        text += line;
    return text;
}

QByteArray garbageBytes()
{
    QRandomGenerator random(20240611);
    QByteArray bytes(256 * 1024, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    bytes[0] = char(0xFF); // never part of UTF-8
    return bytes;
}

// The window and whatever answers at its service address. The window trusts
// the real service's certificate only, as the user's system would.
struct Scenario
{
    LocalReservationService sound;                         // the real service
    std::unique_ptr<LocalReservationService> impostor;     // another host's certificate
    QTcpServer plainHttp;                                  // the redirect's target
    int plainConnections = 0;
    QTemporaryDir preferences;
    quint16 port = 0;
    std::unique_ptr<Window1> window;

    bool setUp(Fault fault)
    {
        if (fault == Fault::OtherHost) {
            impostor = std::make_unique<LocalReservationService>(Identity::OtherHost);
            if (!impostor->start())
                return false;
            port = impostor->port();
        } else if (fault == Fault::NothingListening) {
            LocalReservationService gone;
            if (!gone.start())
                return false;
            port = gone.port(); // free again once it is gone
        } else {
            if (!sound.start())
                return false;
            port = sound.port();
        }
        QObject::connect(&plainHttp, &QTcpServer::newConnection, [this] {
            ++plainConnections;
            while (QTcpSocket *socket = plainHttp.nextPendingConnection())
                socket->deleteLater();
        });
        if (!plainHttp.listen(QHostAddress::LocalHost))
            return false;

        QFile file(QDir(preferences.path()).filePath(QStringLiteral("vantorel preferences")));
        if (!file.open(QIODevice::WriteOnly) || file.write("7") != 1)
            return false;
        file.close();

        window = std::make_unique<Window1>(endpoint(), preferences.path());
        sound.trustIn(engineView(window)->page());
        return true;
    }

    QString endpoint() const
    {
        return QStringLiteral("https://127.0.0.1:%1").arg(port) + QLatin1String(LocalReservationService::endpointPath);
    }

    // The next request of method meets the fault, when the sound service is the one to play it.
    void script(Fault fault, const QByteArray &method, const QByteArray &soundBody, const QByteArray &contentType)
    {
        using Answer = LocalReservationService::Answer;
        switch (fault) {
        case Fault::Silent:
            sound.answerNext(Answer{.method = method, .delayMs = -1});
            break;
        case Fault::Dropped:
            sound.answerNext(Answer{.method = method, .body = soundBody, .contentType = contentType, .dropMidway = true});
            break;
        case Fault::Trickled:
            sound.answerNext(Answer{.method = method, .body = soundBody, .contentType = contentType, .trickleMs = 5});
            break;
        case Fault::Huge:
            sound.answerNext(Answer{.method = method, .body = hugeTextWithoutApps(), .contentType = "text/plain; charset=utf-8"});
            break;
        case Fault::Garbage:
            sound.answerNext(Answer{.method = method, .body = garbageBytes(), .contentType = "application/octet-stream"});
            break;
        case Fault::Latin1Names:
            sound.answerNext(Answer{.method = method,
                                    .body = "<app><nom>Spectrom\xE8tre</nom><id>3</id></app>"
                                            "<app><nom>\xC9tuve \xE0 37\xB0</nom><id>4</id></app>",
                                    .contentType = "text/xml; charset=iso-8859-1"});
            break;
        case Fault::RedirectToHttp:
            sound.answerNext(Answer{.method = method, .status = 302, .body = "",
                                    .location = QStringLiteral("http://127.0.0.1:%1%2?vantorel=7")
                                                    .arg(plainHttp.serverPort())
                                                    .arg(QLatin1String(LocalReservationService::endpointPath))
                                                    .toUtf8()});
            break;
        case Fault::OtherHost:
        case Fault::NothingListening:
            break; // the address itself is the fault
        }
    }

    // From now on the address answers soundly.
    bool makeSound()
    {
        impostor.reset();
        return sound.port() == port || sound.start(port);
    }

    // A key typed into the list, through the event queue as a real one would come.
    void postKeyToList(Qt::Key key) const
    {
        QCoreApplication::postEvent(window->Listbox1(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(window->Listbox1(), new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
    }
};

// The page's text as the view shows it; a null text when the view never says.
QString pageText(QWebEngineView *view)
{
    auto text = std::make_shared<QString>();
    auto done = std::make_shared<bool>(false);
    view->page()->toPlainText([text, done](const QString &shown) {
        *text = shown;
        *done = true;
    });
    if (!QTest::qWaitFor([done] { return *done; }, 10000))
        return {};
    return *text;
}

// Shown only by the service's own page.
const QString servicePageMarker = QStringLiteral("Réservé par");

} // namespace

// Answers past the list's bounds.
enum class Overrun {
    EndlessFast,    // a list that streams without end, 128 KiB every millisecond
    DeclaredTooLong, // a length past the bound in its headers, then a trickle
    EndlessSlow,    // a few bytes every 20 ms without end: never silent for long
};

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Overrun)

// Bad answers and absent peers, with the window open: it must go on answering
// events, keep or rebuild the list as the reply says, never reach an unsafe
// peer, and work again once the service is sound.
class tst_Faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appListSurvivesFault_data();
    void appListSurvivesFault();
    void pageSurvivesFault_data();
    void pageSurvivesFault();
    void pageOutlivesItsRenderers();
    void appListAnswerHasBounds_data();
    void appListAnswerHasBounds();
};

void tst_Faults::appListSurvivesFault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("error");       // QNetworkReply::NetworkError the request ends with
    QTest::addColumn<bool>("keepsRows");
    QTest::addColumn<QStringList>("rows"); // when the reply rebuilds the list

    using E = QNetworkReply;
    QTest::newRow("never answers") << Fault::Silent << int(E::OperationCanceledError) << true << QStringList();
    QTest::newRow("dropped midway") << Fault::Dropped << int(E::RemoteHostClosedError) << true << QStringList();
    QTest::newRow("trickled") << Fault::Trickled << int(E::NoError) << false
                              << rowsOf(LocalReservationService::apps().mid(5, 2));
    QTest::newRow("50 MB without an app") << Fault::Huge << int(E::NoError) << false << QStringList();
    QTest::newRow("garbage bytes") << Fault::Garbage << int(E::NoError) << false << QStringList();
    QTest::newRow("Latin-1 names") << Fault::Latin1Names << int(E::NoError) << false
                                   << QStringList{QStringLiteral("Spectrom\uFFFDtre|3"),
                                                  QStringLiteral("\uFFFDtuve \uFFFD 37\uFFFD|4")};
    QTest::newRow("redirect to http") << Fault::RedirectToHttp << int(E::InsecureRedirectError) << true << QStringList();
    QTest::newRow("certificate for another host") << Fault::OtherHost << int(E::SslHandshakeFailedError) << true
                                                  << QStringList();
    QTest::newRow("nothing listening") << Fault::NothingListening << int(E::ConnectionRefusedError) << true
                                       << QStringList();
}

void tst_Faults::appListSurvivesFault()
{
    QFETCH(Fault, fault);
    QFETCH(int, error);
    QFETCH(bool, keepsRows);
    QFETCH(QStringList, rows);

    Scenario s;
    QVERIFY(s.setUp(fault));
    Window1 *w = s.window.get();
    w->show();
    w->ConfigApp(earlierReply); // after the opening has read app 7, so that its row is current
    QCOMPARE(rowsOf(w->Listbox1()), earlierRows);
    QCOMPARE(w->Listbox1()->currentItem()->text(1), QStringLiteral("7"));
    s.script(fault, "POST", LocalReservationService::appListReply(LocalReservationService::apps().mid(5, 2)),
             "text/xml; charset=utf-8");

    QList<int> errors;
    QObject::connect(w->http(), &QNetworkAccessManager::finished, w,
                     [&errors](QNetworkReply *reply) { errors << int(reply->error()); });
    QElapsedTimer elapsed;
    LoopWatch watch;
    elapsed.start();
    w->TabPanel1()->setCurrentIndex(1);

    // The user moves down the list while the request is under way.
    s.postKeyToList(Qt::Key_Down);
    QTRY_COMPARE(w->id_app(), qint64(12));
    if (fault == Fault::Silent || fault == Fault::Trickled) {
        QVERIFY(QTest::qWaitFor([&] { return !s.sound.endpointRequests("POST").isEmpty(); }, 10000));
        QTest::qWait(500);
        QVERIFY2(errors.isEmpty(), "the request ended before the fault could show");
        QCOMPARE(rowsOf(w->Listbox1()), earlierRows); // nothing half-read is shown
    }

    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 45000);
    const qint64 settledAfter = elapsed.elapsed();
    QTest::qWait(200);
    watch.stop();
    watch.print(QTest::currentDataTag());
    qInfo("%s: request ended after %lld ms", QTest::currentDataTag(), settledAfter);
    QVERIFY(watch.ticks() > 0);

    QCOMPARE(errors, QList<int>{error});
    if (fault == Fault::Silent) // coarse timers may fire up to 5 % early
        QVERIFY2(settledAfter >= 28000, "abandoned before its 30 s");
    QCOMPARE(rowsOf(w->Listbox1()), keepsRows ? earlierRows : rows);
    // A request that failed below HTTP says so in a line over the list.
    auto *failureLine = w->findChild<AppListFailureLine *>();
    QTRY_COMPARE(failureLine->isVisible(), keepsRows);
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);
    QCOMPARE(w->id_app(), qint64(12));

    if (fault == Fault::RedirectToHttp) {
        QTest::qWait(300);
        QCOMPARE(s.plainConnections, 0);
    }
    if (fault == Fault::OtherHost)
        QVERIFY(s.impostor->requests().isEmpty()); // the request never reached it

    // Once the service is sound, the next visit fills the list.
    QVERIFY(s.makeSound());
    const qsizetype posts = s.sound.endpointRequests("POST").size();
    w->TabPanel1()->setCurrentIndex(0);
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE(rowsOf(w->Listbox1()), rowsOf(LocalReservationService::apps()));
    QVERIFY(!failureLine->isVisible());
    QCOMPARE(s.sound.endpointRequests("POST").size(), posts + 1);
    QCOMPARE(s.sound.endpointRequests("POST").last().body, QByteArray("config=12"));
}

void tst_Faults::pageSurvivesFault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("loads"); // the faulty answer still ends in a shown page

    QTest::newRow("never answers") << Fault::Silent << false;
    QTest::newRow("dropped midway") << Fault::Dropped << false;
    QTest::newRow("trickled") << Fault::Trickled << true;
    QTest::newRow("redirect to http") << Fault::RedirectToHttp << false;
    QTest::newRow("certificate for another host") << Fault::OtherHost << false;
    QTest::newRow("nothing listening") << Fault::NothingListening << false;
}

void tst_Faults::pageSurvivesFault()
{
    QFETCH(Fault, fault);
    QFETCH(bool, loads);

    Scenario s;
    QVERIFY(s.setUp(fault));
    Window1 *w = s.window.get();
    QWebEngineView *view = engineView(w);
    s.script(fault, "GET", LocalReservationService::nextBookingPage(7), "text/html; charset=utf-8");

    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    LoopWatch watch;
    w->show(); // the opening loads the page
    w->ConfigApp(earlierReply);

    s.postKeyToList(Qt::Key_Down);
    QTRY_COMPARE(w->id_app(), qint64(12));
    if (fault == Fault::Silent) {
        QVERIFY(QTest::qWaitFor([&] { return !s.sound.endpointRequests("GET").isEmpty(); }, 20000));
        QTest::qWait(3000);
        QCOMPARE(finished.count(), 0); // still waiting, nothing else shown
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, 30000);
        QCOMPARE(finished.first().first().toBool(), loads);
    }
    QTest::qWait(200);
    watch.stop();
    watch.print(QTest::currentDataTag());
    QVERIFY(watch.ticks() > 0);

    const QString shown = pageText(view);
    QCOMPARE(shown.contains(servicePageMarker), loads);
    if (fault == Fault::RedirectToHttp)
        QCOMPARE(s.plainConnections, 0);
    if (fault == Fault::OtherHost)
        QVERIFY(s.impostor->requests().isEmpty()); // the page was never asked of it
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);

    // Once the service is sound, Raffraichir shows the page of the app chosen meanwhile.
    QVERIFY(s.makeSound());
    finished.clear();
    QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    // A load still under way ends, unsuccessfully, before the new one.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && finished.last().first().toBool(), 20000);
    QCOMPARE(s.sound.endpointRequests("GET").last().pathAndQuery.section(u'?', 1), QStringLiteral("vantorel=12"));
    QVERIFY(pageText(view).contains(QStringLiteral("Diffractomètre à rayons X")));
}

// Renderers that have shown the page and are then ended (a crash, the
// system's memory killer), one after another: the engine can still start
// them, so the page stays the engine's, and each load brings one back. Only
// renderers that never come up make the page give up.
void tst_Faults::pageOutlivesItsRenderers()
{
    WindowFixture f;
    f.writePreferenceFile("7\n");
    Window1 *w = f.build();
    QSignalSpy replaced(w, &Window1::pageReplaced);
    PageLoads loads(w);
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(loads.lastOk(), 20000);
    QWebEngineView *view = engineView(w);
    QVERIFY(view);
    QWebEnginePage *page = view->page();
    for (int i = 0; i < 3; ++i) {
        const qint64 renderer = page->renderProcessPid();
        QVERIFY(renderer > 0);
        QSignalSpy ended(page, &QWebEnginePage::renderProcessTerminated);
        QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
        QVERIFY(ended.wait(10000));
        loads.clear();
        QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(loads.lastOk(), 20000);
        QVERIFY(pageText(w).contains(servicePageMarker));
        QCOMPARE(engineView(w), view);
    }
    QTest::qWait(200); // a give-up is told from the event loop
    QCOMPARE(replaced.size(), 0);
    QCOMPARE(engineView(w), view);
}

void tst_Faults::appListAnswerHasBounds_data()
{
    QTest::addColumn<Overrun>("overrun");
    QTest::addColumn<QString>("text"); // the failure line's
    const QString tooLarge = QStringLiteral("Liste non obtenue : réponse de plus de 64 Mio.");
    QTest::newRow("streams without end: cut past 64 MiB") << Overrun::EndlessFast << tooLarge;
    QTest::newRow("declares more than 64 MiB: refused at its headers") << Overrun::DeclaredTooLong << tooLarge;
    QTest::newRow("trickles without end: abandoned 30 s after it was asked for")
        << Overrun::EndlessSlow << QStringLiteral("Liste non obtenue : réponse incomplète au bout de 30 s.");
}

// An answer that would never end, or end too large to keep: the request is
// given up, the list keeps its rows and its line says why in French.
void tst_Faults::appListAnswerHasBounds()
{
    QFETCH(Overrun, overrun);
    QFETCH(QString, text);
    using Answer = LocalReservationService::Answer;
    constexpr qint64 bound = 64 * 1024 * 1024;

    ManualClock clock; // before the window, whose timers it makes
    Scenario s;
    QVERIFY(s.setUp(Fault::Trickled));
    Window1 *w = s.window.get();
    w->show();
    w->ConfigApp(earlierReply);
    QCOMPARE(rowsOf(w->Listbox1()), earlierRows);

    // Apps all along: whatever is shown before the end is a half-read list.
    QByteArray apps;
    while (apps.size() < 128 * 1024)
        apps += "<app><nom>Sans fin</nom><id>1</id></app>\n";
    switch (overrun) {
    case Overrun::EndlessFast:
        s.sound.answerNext(Answer{.method = "POST", .body = apps, .endlessEveryMs = 1});
        break;
    case Overrun::DeclaredTooLong:
        s.sound.answerNext(Answer{.method = "POST", .body = "<app><nom>Lent</nom><id>1</id></app>",
                                  .endlessEveryMs = 20, .declaredLength = bound + 1});
        break;
    case Overrun::EndlessSlow:
        s.sound.answerNext(Answer{.method = "POST", .body = "<app><nom>Lent</nom><id>1</id></app>",
                                  .endlessEveryMs = 20});
        break;
    }

    QList<int> errors;
    QObject::connect(w->http(), &QNetworkAccessManager::finished, w,
                     [&errors](QNetworkReply *reply) { errors << int(reply->error()); });
    auto *failureLine = w->findChild<AppListFailureLine *>();
    LoopWatch watch;
    w->TabPanel1()->setCurrentIndex(1);
    QVERIFY(QTest::qWaitFor([&] { return !s.sound.endpointRequests("POST").isEmpty(); }, 10000));

    if (overrun == Overrun::EndlessSlow) {
        QVERIFY(QTest::qWaitFor([&] { return s.sound.bytesStreamed() > 0; }, 10000));
        QTest::qWait(500);
        clock.advance(29000);
        QTest::qWait(200);
        QVERIFY2(errors.isEmpty(), "given up before its 30 s");
        QCOMPARE(rowsOf(w->Listbox1()), earlierRows);
        QVERIFY(!failureLine->isVisible());
        clock.advance(1000);
    }
    // Without a bound the fast stream would run on, memory with it: stopped
    // here once the window holds twice the bound.
    const auto held = [w] {
        qint64 bytes = 0;
        for (const QNetworkReply *reply : w->http()->findChildren<QNetworkReply *>())
            bytes = std::max(bytes, reply->bytesAvailable());
        return bytes;
    };
    QVERIFY(QTest::qWaitFor([&] { return !errors.isEmpty() || held() > 2 * bound; }, 30000));
    QTest::qWait(200);
    watch.stop();
    watch.print(QTest::currentDataTag());
    QVERIFY(watch.ticks() > 0);
    QCOMPARE(errors, QList<int>{int(QNetworkReply::OperationCanceledError)});
    if (overrun == Overrun::EndlessFast)
        QVERIFY2(s.sound.bytesStreamed() < 2 * bound, QByteArray::number(s.sound.bytesStreamed()));

    QCOMPARE(rowsOf(w->Listbox1()), earlierRows);
    QTRY_VERIFY(failureLine->isVisible());
    QCOMPARE(failureLine->lineText(), text);
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);

    // The next visit, answered soundly, fills the list.
    w->TabPanel1()->setCurrentIndex(0);
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE(rowsOf(w->Listbox1()), rowsOf(LocalReservationService::apps()));
    QVERIFY(!failureLine->isVisible());
}

VANTOREL_TEST_MAIN(tst_Faults)
#include "tst_faults.moc"
