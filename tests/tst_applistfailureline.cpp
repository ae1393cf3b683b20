/*
 * Drives a window through one list request with a chosen outcome and checks whether the failure
 * line comes up over the list. The Reply value decides which service runs, what it answers and
 * whether a second request overtakes the first. Where the line is expected, its text, accessible
 * name and placement are checked, and then a working service on the same port has to make it go
 * away. Where it is not, an event filter proves that it never appeared, not even for a moment.
 */
#include "testsupport.h"

#include "ui/applistfailureline.h"

#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

namespace {

using Answer = LocalReservationService::Answer;

// Names are enough here, since the earlier row and the replies that replace it differ in name.
QStringList rowsOf(const QTreeWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0);
    return rows;
}

// Counts every time the line comes into view, however briefly.
class ShowCounter : public QObject
{
public:
    int shown = 0;
    // Counting Show events catches a line that was shown and hidden again between two checks of
    // isVisible(). Returning false lets the event go on to the line.
    bool eventFilter(QObject *, QEvent *event) override
    {
        shown += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
};

enum class Reply { NothingListening, Status500WithApps, Replaced, UnknownAuthority };

} // namespace

Q_DECLARE_METATYPE(Reply)

class tst_AppListFailureLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineFollowsTheLastRequest_data();
    void lineFollowsTheLastRequest();
};

void tst_AppListFailureLine::lineFollowsTheLastRequest_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("lineShown");
    QTest::addColumn<QString>("text");
    // Compared letter for letter with what the line shows, so a change of wording in the interface
    // has to be repeated here.
    const QString unreachable = QStringLiteral("Liste non obtenue : service injoignable.");
    QTest::newRow("nothing listening: rows kept, line shown") << Reply::NothingListening << true << unreachable;
    QTest::newRow("certificate of an unknown authority: rows kept, the line says so")
        << Reply::UnknownAuthority << true
        << QStringLiteral("Liste non obtenue : certificat refusé (autorité inconnue).");
    QTest::newRow("status 500 with apps: as any reply, no line") << Reply::Status500WithApps << false << QString();
    QTest::newRow("request replaced by a newer one: no line") << Reply::Replaced << false << QString();
}

void tst_AppListFailureLine::lineFollowsTheLastRequest()
{
    QFETCH(Reply, reply);
    QFETCH(bool, lineShown);
    QFETCH(QString, text);

    // Held by pointer because the test destroys the service midway, to leave the port without a
    // listener or to put another service on it.
    auto service = std::make_unique<LocalReservationService>(
        reply == Reply::UnknownAuthority ? LocalReservationService::Identity::Untrusted
                                         : LocalReservationService::Identity::Service);
    QVERIFY(service->start());
    // Port and address are copied now, because the service may be gone before they are used.
    const quint16 port = service->port();
    const QString endpoint = service->endpoint();
    if (reply == Reply::NothingListening)
        service.reset(); // its port is free again
    // The window keeps the address it was built with, so the new service has to take the same
    // port, and the old one must release it first. Resetting an already empty pointer does no
    // harm. The result is null if the port could not be taken.
    const auto restartSound = [&] {
        service.reset();
        auto sound = std::make_unique<LocalReservationService>();
        return sound->start(port) ? std::move(sound) : nullptr;
    };
    QTemporaryDir preferences;
    auto window = std::make_unique<Window1>(endpoint, preferences.path());
    Window1 *w = window.get();
    w->show();
    auto *line = w->findChild<AppListFailureLine *>();
    QVERIFY(line);
    ShowCounter counter;
    // Installed after the window is shown and before a request is sent, so showings caused by the
    // request are the ones counted.
    line->installEventFilter(&counter);
    w->ConfigApp(QStringLiteral("<app><nom>Ancienne</nom><id>3</id></app>"));
    const QStringList before = rowsOf(w->Listbox1());

    if (reply == Reply::Status500WithApps)
        service->answerNext(Answer{.method = "POST", .status = 500,
                                    .body = "<app><nom>Nouvelle</nom><id>4</id></app>"});
    if (reply == Reply::Replaced)
        service->answerNext(Answer{.method = "POST", .delayMs = -1});
    w->TabPanel1()->setCurrentIndex(1);
    if (reply == Reply::Replaced) {
        // The queued answer has to be spent on the first request. Leaving the tab and coming back
        // then sends the second, which gets the usual list.
        QTRY_COMPARE(service->endpointRequests("POST").size(), 1);
        w->TabPanel1()->setCurrentIndex(0);
        w->TabPanel1()->setCurrentIndex(1);
    }

    if (lineShown) {
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->text(), text);
        // A screen reader has to be given the same words that are on show.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(line);
        QCOMPARE(accessible->text(QAccessible::Name), line->text());
        QCOMPARE(rowsOf(w->Listbox1()), before);
        // Over the list, as its sibling: a child of the list is never read.
        QCOMPARE(line->parentWidget(), w->Listbox1()->parentWidget());
        // Both rectangles are in the coordinates of the shared parent, which the check above
        // establishes; otherwise comparing them would mean nothing.
        QVERIFY(w->Listbox1()->geometry().contains(line->geometry()));
        QCOMPARE(line->focusPolicy(), Qt::NoFocus);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        // The service is back: coming to the tab again asks again and the line goes.
        const auto sound = restartSound();
        QVERIFY(sound);
        w->TabPanel1()->setCurrentIndex(0);
        w->TabPanel1()->setCurrentIndex(1);
        QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), int(LocalReservationService::apps().size()));
        QTRY_VERIFY(!line->isVisible());
    } else {
        // Any change of the rows marks the reply as handled: the single row Nouvelle after the
        // 500, the full list after the replaced request.
        QTRY_VERIFY(rowsOf(w->Listbox1()) != before);
        // Leaves time for a late failure of the older request to bring up the line before the
        // counter is read.
        QTest::qWait(200);
        QCOMPARE(counter.shown, 0);
        QVERIFY(!line->isVisible());
    }
}

VANTOREL_TEST_MAIN(tst_AppListFailureLine)
#include "tst_applistfailureline.moc"
