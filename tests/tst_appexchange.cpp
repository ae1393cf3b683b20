/*
 * Changing the tab index of a window makes it POST its current id to a local service, and these
 * tests compare what arrived there with what the list then shows. A test that needs a special
 * reply queues it with answerNext before the tab changes, because that change is what sends the
 * request. Replies come in through the event loop, so a filled list is polled for, while an
 * expected lack of change is checked after a fixed wait. Request counts are compared as exact
 * numbers, so a surplus request fails a test just as a missing one does.
 */
#include "testsupport.h"

#include "service/appid.h"
#include "ui/applistfailureline.h"

#include <QtTest/QSignalSpy>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

namespace {

// Joins name and id text with a bar, so one comparison of two snapshots catches a change of count,
// order or either text. A row named A with id 3 becomes A|3.
QStringList rowsOf(const QTreeWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0) + u'|' + list->topLevelItem(i)->text(1);
    return rows;
}

// Gives -1 when nothing is selected, the value the data rows use for that. With several rows
// selected only the first is reported, so this does not prove that the selection is single.
int selectedRow(const QTreeWidget *list)
{
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
}

const QByteArray formType = "application/x-www-form-urlencoded";

} // namespace

// The app-list request and its reply, through the local service over TLS.
class tst_AppExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondTabPostsTheCurrentId_data();
    void secondTabPostsTheCurrentId();
    void everyVisitSendsOneRequest();
    void errorStatusWithAppsFillsTheList();
    void otherCharsetIsReadAsUtf8();
    void failedRequestLeavesTheList_data();
    void failedRequestLeavesTheList();
    void newerRequestSupersedesOlder();
    void redirectStaysWithTheService_data();
    void redirectStaysWithTheService();
};

void tst_AppExchange::secondTabPostsTheCurrentId_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("selected");

    // Id 12 has to sit at row 6 of the service's own list. Reordering that list means changing
    // this number.
    QTest::newRow("app 12") << QByteArray("12") << QByteArray("config=12") << 6;
    // With no app chosen the request still carries a number, and no row may be selected.
    QTest::newRow("no app chosen yet") << QByteArray("") << QByteArray("config=0") << -1;
    QTest::newRow("negative id") << QByteArray("-3") << QByteArray("config=-3") << -1;
}

void tst_AppExchange::secondTabPostsTheCurrentId()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, body);
    QFETCH(int, selected);

    WindowFixture f;
    // Written before the window opens, so that id_app() already reflects it when it is read below.
    f.writePreferenceFile(stored);
    Window1 *w = f.open();
    const qint64 id = w->id_app();
    // Opening the window on its first tab must not ask for the list; the later count of 1 relies
    // on this start at 0.
    QCOMPARE(f.endpointRequestCount("POST"), 0);

    w->TabPanel1()->setCurrentIndex(1);
    QVERIFY(f.waitForEndpointRequests("POST", 1));
    const auto post = f.service.endpointRequests("POST").first();
    QCOMPARE(post.body, body);
    QCOMPARE(post.contentType, formType);
    QCOMPARE(post.pathAndQuery, QLatin1String(LocalReservationService::endpointPath)); // no query

    // The service having counted the request does not mean the window has handled the reply, so
    // the row count is polled before single rows are read.
    QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), int(LocalReservationService::apps().size()));
    // The accented name makes a wrong decoding visible, which the row count alone would not.
    QCOMPARE(w->Listbox1()->topLevelItem(1)->text(0), QStringLiteral("Cytomètre en flux Fortessa"));
    QCOMPARE(selectedRow(w->Listbox1()), selected);
    QCOMPARE(w->id_app(), id);

    // Back to the first tab: no request.
    w->TabPanel1()->setCurrentIndex(0);
    // Gives a stray request time to reach the service; without the wait the count would be read
    // too early to prove anything.
    QTest::qWait(500);
    QCOMPARE(f.endpointRequestCount("POST"), 1);
    // The bytes are the ones written at the start, so a visit to the list neither saves nor
    // reformats the id.
    QCOMPARE(f.readPreferenceFile(), stored);
}

void tst_AppExchange::everyVisitSendsOneRequest()
{
    WindowFixture f;
    Window1 *w = f.open();
    // The slices hold 3, 2 and 1 entries, so the row count tells which reply is on show. A list
    // that appended instead of rebuilding would reach 3, 5 and 6 rows.
    const QList<QList<LocalReservationService::App>> replies = {
        LocalReservationService::apps().mid(0, 3),
        LocalReservationService::apps().mid(3, 2),
        LocalReservationService::apps().mid(5, 1),
    };
    for (int visit = 0; visit < replies.size(); ++visit) {
        f.service.answerNext({.method = "POST", .body = LocalReservationService::appListReply(replies.at(visit))});
        w->TabPanel1()->setCurrentIndex(1);
        // The count runs over the whole test, so the first pass waits for 1 and the last for 3.
        QVERIFY(f.waitForEndpointRequests("POST", visit + 1));
        // Each reply rebuilds the whole list.
        QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), int(replies.at(visit).size()));
        QCOMPARE(w->Listbox1()->topLevelItem(0)->text(0), replies.at(visit).first().name);
        // The tab widget signals only a change of index, so without going back the next pass would
        // send nothing.
        w->TabPanel1()->setCurrentIndex(0);
    }
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("POST"), 3);
}

// The status code does not decide whether a reply is used: a 500 whose body holds entries fills
// the list like any other. Two rows are fewer than the service's own list has, so the count shows
// that the queued body was the one read.
void tst_AppExchange::errorStatusWithAppsFillsTheList()
{
    WindowFixture f;
    Window1 *w = f.open();
    f.service.answerNext({.method = "POST", .status = 500,
                          .body = LocalReservationService::appListReply(LocalReservationService::apps().mid(0, 2))});
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), 2);
}

// The header names iso-8859-1 while the bytes are UTF-8. An è takes two bytes in UTF-8, so obeying
// the header would put two wrong characters in its place and the name would no longer match.
void tst_AppExchange::otherCharsetIsReadAsUtf8()
{
    WindowFixture f;
    Window1 *w = f.open();
    f.service.answerNext({.method = "POST",
                          .body = QStringLiteral("<app><nom>Spectromètre à façon</nom><id>3</id></app>").toUtf8(),
                          .contentType = "text/xml; charset=iso-8859-1"});
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), 1);
    QCOMPARE(w->Listbox1()->topLevelItem(0)->text(0), QStringLiteral("Spectromètre à façon"));
}

void tst_AppExchange::failedRequestLeavesTheList_data()
{
    // The text is a key which the test compares to choose certificate, address or queued answer. A
    // key that matches none of them would run a normal exchange, and the list would be replaced.
    QTest::addColumn<QString>("failure");
    QTest::newRow("dropped connection") << "drop";
    QTest::newRow("redirect to http") << "redirect";
    QTest::newRow("untrusted certificate") << "untrusted";
    QTest::newRow("certificate for another host") << "other host";
    QTest::newRow("nothing listening") << "refused";
}

void tst_AppExchange::failedRequestLeavesTheList()
{
    QFETCH(QString, failure);
    using Identity = LocalReservationService::Identity;
    // Two of the failures lie in the certificate, which has to be settled when the fixture is
    // constructed. The others use the service's proper identity and fail for a different reason.
    const Identity identity = failure == u"untrusted" ? Identity::Untrusted
                            : failure == u"other host" ? Identity::OtherHost
                                                       : Identity::Service;
    WindowFixture f(identity);
    f.writePreferenceFile("7");
    QString endpoint = f.service.endpoint();
    if (failure == u"refused") {
        // Started only to obtain a port number. It is destroyed at the end of this block, before
        // the window is built, so a connection to that address finds no listener.
        LocalReservationService closed;
        QVERIFY(closed.start());
        endpoint = closed.endpoint(); // its port is free again once it is gone
    }
    // Built directly because the endpoint may differ from the fixture's own. Being declared after
    // f, the window is destroyed before the service and the preference directory it uses.
    auto w = std::make_unique<Window1>(endpoint, f.preferences.path());
    f.service.trustIn(engineView(w)->page());
    w->show();

    // The stored id is 7, so B at row 1 starts out selected. A failure that cleared the list, or
    // refilled it without the selection, would show against this state.
    const QString earlier = QStringLiteral("<app><nom>A</nom><id>3</id></app><app><nom>B</nom><id>7</id></app>");
    w->ConfigApp(earlier);
    const QStringList rows = rowsOf(w->Listbox1());
    QCOMPARE(selectedRow(w->Listbox1()), 1);

    if (failure == u"drop") {
        // The body is the full list, so a broken-off reply that was parsed after all would alter
        // the two rows.
        f.service.answerNext({.method = "POST", .body = LocalReservationService::appListReply(LocalReservationService::apps()),
                              .dropMidway = true});
    } else if (failure == u"redirect") {
        // Only the scheme differs from the service's own address, which makes the step down from
        // https the sole reason to refuse.
        QString insecure = f.service.endpoint();
        insecure.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        f.service.answerNext({.method = "POST", .status = 302, .body = "",
                              .location = insecure.toUtf8()});
    }
    w->TabPanel1()->setCurrentIndex(1);
    // Waiting makes sense only where the request can reach the service. With a refused port or a
    // rejected certificate it would just time out.
    if (identity == Identity::Service && failure != u"refused")
        QVERIFY(f.waitForEndpointRequests("POST", 1));
    // The expected result is that nothing changes, so there is no state to poll for and a fixed
    // wait has to do.
    QTest::qWait(1500);

    QCOMPARE(rowsOf(w->Listbox1()), rows);
    QCOMPARE(selectedRow(w->Listbox1()), 1);
    QCOMPARE(w->id_app(), qint64(7));
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);
    if (failure == u"redirect")
        QCOMPARE(f.endpointRequestCount("POST"), 1); // the http address was never asked
    if (identity != Identity::Service)
        QCOMPARE(f.endpointRequestCount("POST"), 0); // the peer never got the request

    if (failure == u"drop") {
        // Once the service is sound again, the next visit fills the list.
        w->TabPanel1()->setCurrentIndex(0);
        // The drop was queued for one request, so this second visit gets the service's usual
        // reply.
        w->TabPanel1()->setCurrentIndex(1);
        QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), int(LocalReservationService::apps().size()));
    }
}

void tst_AppExchange::newerRequestSupersedesOlder()
{
    WindowFixture f;
    Window1 *w = f.open();
    // The older reply has one entry and comes 1500 ms late, while the second request gets the
    // usual list at once. If the late one still counted, the list would shrink to the single row
    // Ancienne.
    f.service.answerNext({.method = "POST", .body = "<app><nom>Ancienne</nom><id>1</id></app>", .delayMs = 1500});
    w->TabPanel1()->setCurrentIndex(1);
    // The first request must have reached the service before the second is sent, otherwise the
    // newer one could be given the delayed answer.
    QVERIFY(f.waitForEndpointRequests("POST", 1));
    w->TabPanel1()->setCurrentIndex(0);
    w->TabPanel1()->setCurrentIndex(1);
    QVERIFY(f.waitForEndpointRequests("POST", 2));
    QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), int(LocalReservationService::apps().size()));
    QTest::qWait(2500); // past the older answer's delay
    QCOMPARE(w->Listbox1()->topLevelItemCount(), int(LocalReservationService::apps().size()));
    QCOMPARE(w->Listbox1()->topLevelItem(0)->text(0), LocalReservationService::apps().first().name);
}

void tst_AppExchange::redirectStaysWithTheService_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("target"); // where the redirect points
    QTest::addColumn<bool>("followed");

    // 127.0.0.1 and localhost reach the same socket but are different hosts;
    // the same host on another port is another service.
    QTest::newRow("307 to another port") << 307 << "other port" << false;
    QTest::newRow("302 to another port") << 302 << "other port" << false;
    QTest::newRow("303 to another port") << 303 << "other port" << false;
    QTest::newRow("307 to another host name") << 307 << "other host" << false;
    QTest::newRow("303 to another host name") << 303 << "other host" << false;
    QTest::newRow("307 to another host name and port") << 307 << "other host and port" << false;
    // A 307 repeats the POST and a 303 turns it into a GET, so following is checked with both
    // methods.
    QTest::newRow("307 within the service") << 307 << "same origin" << true;
    QTest::newRow("303 within the service") << 303 << "same origin" << true;
}

// The list is asked of the service's address only: a redirect that leaves
// its scheme, host and port ends the request as a failure before anything is
// sent there; one that stays is followed.
void tst_AppExchange::redirectStaysWithTheService()
{
    QFETCH(int, status);
    QFETCH(QString, target);
    QFETCH(bool, followed);

    WindowFixture f;
    LocalReservationService other; // same certificate, another port
    // It has to be running: a redirect followed to a dead port would also end in a failure, and
    // the test could not tell the two apart.
    QVERIFY(other.start());
    f.writePreferenceFile("7");
    Window1 *w = f.open();
    w->ConfigApp(QStringLiteral("<app><nom>A</nom><id>3</id></app><app><nom>B</nom><id>7</id></app>"));
    const QStringList rows = rowsOf(w->Listbox1());
    auto *line = w->findChild<AppListFailureLine *>();
    QVERIFY(line);

    const QByteArray path = LocalReservationService::endpointPath;
    // The three foreign targets keep https and the endpoint path, leaving host and port as the
    // only reasons to refuse them.
    const QByteArray location
        = target == u"other port" ? "https://127.0.0.1:" + QByteArray::number(other.port()) + path
        : target == u"other host" ? "https://localhost:" + QByteArray::number(f.service.port()) + path
        : target == u"other host and port" ? "https://localhost:" + QByteArray::number(other.port()) + path
                                           : f.service.endpoint().toUtf8();
    f.service.answerNext({.method = "POST", .status = status, .body = "", .location = location});
    // A 303 is followed with a GET; the service answers it with the list.
    if (followed && status == 303)
        f.service.answerNext({.method = "GET", .body = LocalReservationService::appListReply(LocalReservationService::apps())});
    // Both methods count, because the request that follows a 303 is a GET and would be missed
    // among the POSTs.
    const auto endpointRequests = [&f] {
        return f.endpointRequestCount("POST") + f.endpointRequestCount("GET");
    };
    // Taken just before the visit, so that pages already fetched from the endpoint by GET do not
    // enter the result.
    const qsizetype before = endpointRequests();
    w->TabPanel1()->setCurrentIndex(1);
    QVERIFY(f.waitForEndpointRequests("POST", 1));

    if (followed) {
        QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), int(LocalReservationService::apps().size()));
        // The redirected POST and the request it led to make two.
        QCOMPARE(endpointRequests(), before + 2);
        QVERIFY(!line->isVisible());
    } else {
        // The line appears only once the window has handled the redirect, which is later than the
        // service counting the request.
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->text(), AppListFailureLine::failureText());
        QCOMPARE(rowsOf(w->Listbox1()), rows);
        QTest::qWait(500); // time enough for a redirect that was followed after all
        QCOMPARE(endpointRequests(), before + 1); // localhost never asked
    }
    // Holds for both outcomes, and for requests to whatever path, not just the endpoint.
    QCOMPARE(other.requests().size(), 0);
}

VANTOREL_TEST_MAIN(tst_AppExchange)
#include "tst_appexchange.moc"
