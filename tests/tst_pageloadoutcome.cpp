#include "testsupport.h"

#include "page/bookingpage.h"
#include "page/pagemodule.h"
#include "page/pageloadoutcome.h"
#include "page/plain/plainpage.h"
#include "service/systemtrust.h"

#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWebEngineWidgets/QWebEngineView>

#include <memory>

using namespace TestSupport;
using Kind = PageLoadOutcome::Kind;
using Way = PageLoadOutcome::Ending::Way;
using Answer = LocalReservationService::Answer;
using Identity = LocalReservationService::Identity;

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Way)

namespace {

// How a load ended, on every page: what the field logic acts on.
void outcomeColumns()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("certificateRefused");
    QTest::addColumn<bool>("httpStatusFailure");
    QTest::addColumn<bool>("served");
}

} // namespace

class tst_PageLoadOutcome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judged_data();
    void judged();
    void everyPageEndsAlike_data();
    void everyPageEndsAlike();
};

void tst_PageLoadOutcome::judged_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("succeeded");
    outcomeColumns();

    QTest::newRow("the booking") << Way::Answered << 200 << true << Kind::Sound << false << false << true;
    QTest::newRow("a page with no status said") << Way::Answered << 0 << true << Kind::Sound << false << false << true;
    QTest::newRow("a status with no body") << Way::Answered << 204 << true << Kind::Sound << false << false << true;
    QTest::newRow("the service's 404") << Way::Answered << 404 << true << Kind::Sound << false << false << false;
    QTest::newRow("the service's 500") << Way::Answered << 500 << false << Kind::Sound << false << false << false;
    QTest::newRow("a 200 the engine could not show")
        << Way::Answered << 200 << false << Kind::Sound << false << false << false;
    QTest::newRow("a gateway's 502") << Way::Answered << 502 << true << Kind::Failed << false << true << false;
    QTest::newRow("a gateway's 503") << Way::Answered << 503 << false << Kind::Failed << false << true << false;
    QTest::newRow("a gateway's 504") << Way::Answered << 504 << true << Kind::Failed << false << true << false;
    QTest::newRow("no answer and no status") << Way::Answered << 0 << false << Kind::Failed << false << false << false;
    QTest::newRow("the network failed") << Way::NetworkFailed << 0 << false << Kind::Failed << false << false << false;
    QTest::newRow("the certificate refused")
        << Way::CertificateRefused << 0 << false << Kind::Failed << true << false << false;
    QTest::newRow("cancelled") << Way::Cancelled << 0 << false << Kind::Abandoned << false << false << false;
    QTest::newRow("cancelled, a status already in") << Way::Cancelled << 200 << true << Kind::Abandoned << false
                                                   << false << false;
    QTest::newRow("the sign-in declined")
        << Way::AnsweredUnshown << 401 << false << Kind::Sound << false << false << false;
}

void tst_PageLoadOutcome::judged()
{
    QFETCH(Way, way);
    QFETCH(int, status);
    QFETCH(bool, succeeded);
    QFETCH(Kind, kind);
    QFETCH(bool, certificateRefused);
    QFETCH(bool, httpStatusFailure);
    QFETCH(bool, served);
    const PageLoadOutcome::Outcome outcome
        = PageLoadOutcome::judge({.way = way, .httpStatus = status, .succeeded = succeeded});
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.certificateRefused, certificateRefused);
    QCOMPARE(outcome.httpStatusFailure, httpStatusFailure);
    QCOMPARE(outcome.served, served);
}

void tst_PageLoadOutcome::everyPageEndsAlike_data()
{
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QString>("how");
    outcomeColumns();

    const QList<std::pair<const char *, bool>> pages{{"engine page", false}, {"plain page", true}};
    for (const auto &[name, plain] : pages) {
        auto row = [&](const char *how) -> QTestData & {
            return QTest::addRow("%s: %s", name, how) << plain << QString::fromLatin1(how);
        };
        row("the booking") << Kind::Sound << false << false << true;
        row("the service's 404") << Kind::Sound << false << false << false;
        row("a gateway's 503") << Kind::Failed << false << true << false;
        row("the connection dropped") << Kind::Failed << false << false << false;
        row("an untrusted certificate") << Kind::Failed << true << false << false;
        row("stopped") << Kind::Abandoned << false << false << false;
        row("the sign-in declined") << Kind::Sound << false << false << false;
    }
}

// The same answers, each page's own words for them, one outcome: the pages
// share the judgement, and each must say how its load ended as it did.
void tst_PageLoadOutcome::everyPageEndsAlike()
{
    QFETCH(bool, plain);
    QFETCH(QString, how);
    QFETCH(Kind, kind);
    QFETCH(bool, certificateRefused);
    QFETCH(bool, httpStatusFailure);
    QFETCH(bool, served);

    LocalReservationService service(how == u"an untrusted certificate" ? Identity::Untrusted : Identity::Service);
    QVERIFY(service.start());
    QNetworkAccessManager http;
    SystemTrust::guard(&http);
    QWidget parent;
    BookingPage *page = nullptr;
    if (plain) {
        page = new PlainPage(&http, QStringLiteral("Le moteur web n'est pas utilisé."), &parent);
    } else {
        PageEngine *engine = PageModule::engine();
        QVERIFY2(engine, qPrintable(PageModule::failure()));
        page = engine->makePage(&parent);
        if (how != u"an untrusted certificate")
            service.trustIn(qobject_cast<QWebEngineView *>(page->view())->page());
    }
    page->answerCertificate(&parent, [](const BookingPage::CertificateQuestion &) { return false; });
    page->answerSignIn(&parent, [](const QUrl &, QAuthenticator *authenticator, const QString &) {
        *authenticator = QAuthenticator(); // declined, as the sign-in does while it asks the user
    });
    QList<BookingPage::LoadEvent> events;
    page->listenLoads(&parent, [&events](const BookingPage::LoadEvent &load) { events.append(load); });

    const QByteArray html = "text/html; charset=utf-8";
    if (how == u"the service's 404")
        service.answerNext({.status = 404, .body = "<p>Introuvable</p>", .contentType = html});
    else if (how == u"a gateway's 503")
        service.answerNext({.status = 503, .body = "<p>Passerelle en panne</p>", .contentType = html});
    else if (how == u"the connection dropped")
        service.answerNext({.body = "<p>" + QByteArray(4000, 'y'), .contentType = html, .dropMidway = true});
    else if (how == u"stopped")
        service.answerNext({.delayMs = -1});
    else if (how == u"the sign-in declined")
        service.requireBasicSignIn(QStringLiteral("Réservations"), QStringLiteral("lea"), QStringLiteral("secret"));

    page->load(QUrl(service.endpoint() + QStringLiteral("?vantorel=7")));
    if (how == u"stopped") {
        QTRY_VERIFY_WITH_TIMEOUT(!service.requests().isEmpty(), 20000);
        page->stop();
    }
    auto ended = [&events] {
        for (const BookingPage::LoadEvent &event : events) {
            if (event.kind != Kind::Started)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
    QCOMPARE(events.first().kind, Kind::Started);
    const BookingPage::LoadEvent end = events.at(1);
    QCOMPARE(end.kind, kind);
    QCOMPARE(end.certificateRefused, certificateRefused);
    QCOMPARE(end.httpStatusFailure, httpStatusFailure);
    QCOMPARE(end.served, served);
    QVERIFY(!end.putBack);
}

VANTOREL_TEST_MAIN(tst_PageLoadOutcome)

#include "tst_pageloadoutcome.moc"
