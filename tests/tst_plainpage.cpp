#include "testsupport.h"

#include "app/startup.h"
#include "page/pagechoice.h"
#include "scriptedpage.h"
#include "page/plain/plainmarkup.h"
#include "page/plain/plainpage.h"
#include "service/applistrequest.h"
#include "service/systemtrust.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QStringEncoder>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>
#include <QtGui/QTextTable>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpServer>
#include <QtCore/QProcess>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QTreeWidget>

#include <csignal>
#include <optional>

namespace {

using Answer = LocalReservationService::Answer;
using Identity = LocalReservationService::Identity;
using Kind = PageLoadOutcome::Kind;

const QString servicePageMarker = QStringLiteral("Réservé par");

constexpr char realProgramArgument[] = "--real-program";

// levels tables, one inside the other, around text.
QByteArray nestedTables(int levels, const QByteArray &text)
{
    return QByteArray("<table><tr><td>").repeated(levels) + text + QByteArray("</td></tr></table>").repeated(levels);
}

// Tables one inside the other in what Qt lays out, at most.
int tableDepth(const QTextFrame *frame)
{
    int deepest = 0;
    for (const QTextFrame *child : frame->childFrames())
        deepest = std::max(deepest, tableDepth(child) + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
    return deepest;
}

// The cells Qt's layout works, a cell inside n tables counting 2^(n-1).
qint64 cellWork(const QTextFrame *frame, int tables = 0)
{
    qint64 work = 0;
    for (const QTextFrame *child : frame->childFrames()) {
        if (const auto *table = qobject_cast<const QTextTable *>(child)) {
            work += qint64(table->rows()) * table->columns() << tables;
            work += cellWork(child, tables + 1);
        } else {
            work += cellWork(child, tables);
        }
    }
    return work;
}

// Lists one inside the other in what Qt lays out, at most.
int listDepth(const QTextDocument *document)
{
    int deepest = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.textList())
            deepest = std::max(deepest, block.textList()->format().indent());
    }
    return deepest;
}

// Vantorel as main starts it where no web engine can be had, in a child of
// the test, trusting the local service; what its plain page shows goes to
// its standard error.
int runRealProgram(int argc, char *argv[])
{
    TestSupport::prepareProcess();
    PageChoice::setModuleSetAside(true);
    std::vector<char *> arguments{argv[0]};
    for (int i = 2; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return Startup::run(int(arguments.size()) - 1, arguments.data(),
                        [](Window1 &) { LocalReservationService::trustAuthorityForNetworkAccess(); });
}

QByteArray png(const QColor &colour, int side = 8)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One plain page on its own network access manager, guarded as the window's
// is, against a local service; what it reports is kept.
struct Fixture
{
    explicit Fixture(Identity identity = Identity::Service)
        : service(identity)
    {
        if (!service.start())
            qFatal("no port for the local reservation service");
        SystemTrust::guard(&http);
        page = new PlainPage(&http, QStringLiteral("Le moteur web n'est pas utilisé : le module est absent."), &parent);
        page->view()->resize(296, 95);
        parent.resize(296, 95);
        page->listenLoads(&context, [this](const BookingPage::LoadEvent &event) { events.append(event); });
        page->listenRefusedRedirects(&context, [this] { ++refusedRedirects; });
        page->answerCertificate(&context, [this](const BookingPage::CertificateQuestion &question) {
            questions.append(question);
            return false;
        });
        page->answerNewWindow(&context, [this](const QUrl &url) { newWindows.append(url); });
        page->answerSignIn(&context, [this](const QUrl &, QAuthenticator *authenticator, const QString &) {
            ++signInQuestions;
            if (credentials) {
                authenticator->setUser(credentials->first);
                authenticator->setPassword(credentials->second);
            } else {
                *authenticator = QAuthenticator(); // declined, as SignIn does
            }
        });
    }

    QUrl appPage(qint64 id = 7) const { return QUrl(service.endpoint() + QStringLiteral("?vantorel=%1").arg(id)); }
    QUrl at(const QString &path) const { return QUrl(service.endpoint()).resolved(QUrl(path)); }
    QString shown() const { return browser()->toPlainText(); }
    QTextBrowser *browser() const { return qobject_cast<QTextBrowser *>(page->view()); }

    // The end of the load under way, once reported.
    std::optional<BookingPage::LoadEvent> waitEnd(int timeoutMs = 20000)
    {
        const qsizetype from = events.size();
        if (!QTest::qWaitFor([&] {
                for (qsizetype i = from; i < events.size(); ++i) {
                    if (events.at(i).kind != Kind::Started)
                        return true;
                }
                return false;
            }, timeoutMs))
            return std::nullopt;
        for (qsizetype i = from; i < events.size(); ++i) {
            if (events.at(i).kind != Kind::Started)
                return events.at(i);
        }
        return std::nullopt;
    }

    std::optional<BookingPage::LoadEvent> load(const QUrl &url)
    {
        page->load(url);
        return waitEnd();
    }

    LocalReservationService service;
    QNetworkAccessManager http;
    QWidget parent;
    QObject context;
    PlainPage *page = nullptr;
    QList<BookingPage::LoadEvent> events;
    QList<BookingPage::CertificateQuestion> questions;
    QList<QUrl> newWindows;
    int refusedRedirects = 0;
    int signInQuestions = 0;
    std::optional<std::pair<QString, QString>> credentials;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_PlainPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void answerEndsInItsOutcome_data();
    void answerEndsInItsOutcome();
    void encodingsReadAsABrowserReadsThem_data();
    void encodingsReadAsABrowserReadsThem();
    void redirectToHttpIsRefusedAndNothingReachesIt();
    void certificateRefusedNothingSent_data();
    void certificateRefusedNothingSent();
    void signInDeclinedThenAnswered_data();
    void signInDeclinedThenAnswered();
    void oneRequestPerTry_data();
    void oneRequestPerTry();
    void deepAndLargePagesAreBounded_data();
    void deepAndLargePagesAreBounded();
    void imagesFetchedBoundedAndNeverLocal();
    void imageThatNeverEndsLeavesThePageShown();
    void imagesHeldAreThoseOfThePageShown();
    void imagesDecodedNoLargerThanTheViewNeeds_data();
    void imagesDecodedNoLargerThanTheViewNeeds();
    void imagesNeverFromTheDisk_data();
    void imagesNeverFromTheDisk();
    void linkStaysOnTheSiteElseGoesToTheBrowser_data();
    void linkStaysOnTheSiteElseGoesToTheBrowser();
    void putBackAndHoldAreNotServed();
    void newerLoadReplacesTheOneUnderWay();
    void lineBelowThePageSaysWhy();
    void replacesAModulesPageThatGaveUp();
    void deepTablesLeaveTheRealProgramRunning();
};

void tst_PlainPage::init()
{
    AppListRequest::setTransferTimeoutMs(30000);
}

void tst_PlainPage::cleanup()
{
    AppListRequest::setTransferTimeoutMs(30000);
}

void tst_PlainPage::answerEndsInItsOutcome_data()
{
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("served");
    QTest::addColumn<bool>("httpStatusFailure");
    QTest::addColumn<QString>("shown");     // in the page's text; empty: nothing but what was there
    QTest::addColumn<int>("requests");      // that the service saw for the load
    QTest::addColumn<int>("timeoutMs");     // the transfer time-out, shortened for the rows that wait it out

    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray big(3 * 1024 * 1024, 'x');
    const QString tooLarge = QStringLiteral("dépasse 2 Mio");
    QTest::newRow("the booking") << QList<Answer>{} << Kind::Sound << true << false << servicePageMarker << 1 << 30000;
    QTest::newRow("the service's own error page")
        << QList<Answer>{{.status = 500, .body = "<p>Erreur interne du service</p>", .contentType = html}}
        << Kind::Sound << false << false << QStringLiteral("Erreur interne du service") << 1 << 30000;
    QTest::newRow("a page of many megabytes, its length said")
        << QList<Answer>{{.body = "<p>" + big, .contentType = html}} << Kind::Sound << false << false << tooLarge
        << 1 << 30000;
    QTest::newRow("a page of many megabytes, no length said")
        << QList<Answer>{{.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<p>" + big}}
        << Kind::Sound << false << false << tooLarge << 1 << 30000;
    QTest::newRow("a page that is not HTML: bytes")
        << QList<Answer>{{.body = QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), .contentType = "application/octet-stream"}}
        << Kind::Sound << true << false << QStringLiteral("autre chose qu'une page (« application/octet-stream »)")
        << 1 << 30000;
    QTest::newRow("a page that is not HTML: text")
        << QList<Answer>{{.body = "Prochaine réservation : <aucune>", .contentType = "text/plain; charset=utf-8"}}
        << Kind::Sound << true << false << QStringLiteral("Prochaine réservation : <aucune>") << 1 << 30000;
    QTest::newRow("a page in Latin-1, as its header says")
        << QList<Answer>{{.body = "<p>R\xe9serv\xe9 par L\xe9\x61</p>", .contentType = "text/html; charset=iso-8859-1"}}
        << Kind::Sound << true << false << QStringLiteral("Réservé par Léa") << 1 << 30000;
    QTest::newRow("a status with no body")
        << QList<Answer>{{.status = 204, .contentType = html}} << Kind::Sound << true << false << QString() << 1 << 30000;
    QTest::newRow("an error status with no body")
        << QList<Answer>{{.status = 404, .contentType = html}} << Kind::Sound << false << false << QString() << 1 << 30000;
    QTest::newRow("a gateway's 503, its page not shown")
        << QList<Answer>{{.status = 503, .body = "<p>Passerelle en panne</p>", .contentType = html}}
        << Kind::Failed << false << true << QString() << 1 << 30000;
    QTest::newRow("the connection dropped midway")
        << QList<Answer>{{.body = "<p>" + QByteArray(4000, 'y'), .contentType = html, .dropMidway = true}}
        << Kind::Failed << false << false << QString() << 1 << 30000;
    // Qt Network would send it three times more; one try is one request.
    const Answer notHttp{.raw = "SSH-2.0-OpenSSH_9.2\r\n"};
    QTest::newRow("bytes that are not HTTP")
        << QList<Answer>(10, notHttp) << Kind::Failed << false << false << QString() << 1 << 30000;
    QTest::newRow("never answered, until the time-out")
        << QList<Answer>{{.delayMs = -1}} << Kind::Failed << false << false << QString() << 1 << 1500;
    QTest::newRow("an answer that trickles past the time-out")
        << QList<Answer>{{.body = "<p>" + QByteArray(400, 'z'), .contentType = html, .trickleMs = 20}}
        << Kind::Failed << false << false << QString() << 1 << 1500;
    const QByteArray endpoint = LocalReservationService::endpointPath;
    // Answered on /loop, which redirects to itself (see the test).
    QTest::newRow("a redirect loop, cut after five")
        << QList<Answer>{{.status = 302, .contentType = html, .location = "/loop"}} << Kind::Failed << false << false
        << QString() << 1 + PlainPage::maxRedirects << 30000;
    QTest::newRow("a redirect within the service")
        << QList<Answer>{{.status = 302, .contentType = html, .location = endpoint + "?vantorel=7"}}
        << Kind::Sound << true << false << servicePageMarker << 2 << 30000;
}

// Every answer ends the load in one event, within the time-out, without a
// flood of requests; the page shows the service's answer, the last page, or
// says in French why not.
void tst_PlainPage::answerEndsInItsOutcome()
{
    QFETCH(QList<Answer>, answers);
    QFETCH(Kind, kind);
    QFETCH(bool, served);
    QFETCH(bool, httpStatusFailure);
    QFETCH(QString, shown);
    QFETCH(int, requests);
    QFETCH(int, timeoutMs);
    AppListRequest::setTransferTimeoutMs(timeoutMs);
    Fixture f;
    // A page on screen first: what a failure leaves in place is it.
    QVERIFY(f.load(f.appPage(1003)));
    QVERIFY(f.shown().contains(QStringLiteral("App 1003")));
    f.service.clearRequests();
    for (const Answer &answer : answers)
        f.service.answerNext(answer);
    f.service.answerPath(QStringLiteral("/loop"), {.status = 302, .contentType = "text/html", .location = "/loop"});
    const qsizetype before = f.events.size();
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, kind);
    QCOMPARE(end->served, served);
    QCOMPARE(end->httpStatusFailure, httpStatusFailure);
    QVERIFY(!end->certificateRefused);
    QVERIFY(!f.page->isLoading());
    // One start, one end.
    QCOMPARE(f.events.size(), before + 2);
    QCOMPARE(f.events.at(before).kind, Kind::Started);
    QCOMPARE(f.events.at(before).url, f.appPage());
    if (kind == Kind::Failed)
        QVERIFY2(f.shown().contains(QStringLiteral("App 1003")), qPrintable(f.shown()));
    else if (shown.isEmpty())
        QVERIFY2(f.shown().trimmed().isEmpty(), qPrintable(f.shown()));
    else
        QVERIFY2(f.shown().contains(shown), qPrintable(f.shown()));
    QTest::qWait(200);
    QCOMPARE(f.service.requests().size(), requests);
}

void tst_PlainPage::encodingsReadAsABrowserReadsThem_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");

    // « Réservé à Hélène – ‘salle’ € » in windows-1252, in ISO-8859-15 (no
    // dash or quotes there, but œ), in UTF-8.
    const QByteArray cp1252 = "R\xe9serv\xe9 \xe0 H\xe9l\xe8ne \x96 \x91salle\x92 \x80";
    const QString fromCp1252 = QStringLiteral("Réservé à Hélène – ‘salle’ €");
    const QByteArray latin9 = "R\xe9serv\xe9 \xe0 H\xe9l\xe8ne \xa4 \xbdil";
    const QString fromLatin9 = QStringLiteral("Réservé à Hélène € œil");
    const QByteArray utf8 = fromCp1252.toUtf8();
    auto page = [](const QByteArray &head, const QByteArray &text) {
        return "<html><head>" + head + "</head><body><p>" + text + "</p></body></html>";
    };
    const QByteArray html = "text/html";
    for (const char *label : {"windows-1252", "cp1252", "iso-8859-1", "latin1", "us-ascii", "ascii", "ISO_8859-1:1987",
                              "x-cp1252"}) {
        QTest::addRow("%s in the header, read as windows-1252", label)
            << html + "; charset=" + label << page({}, cp1252) << fromCp1252;
    }
    for (const char *label : {"ISO-8859-15", "iso8859-15", "l9", "csisolatin9"}) {
        QTest::addRow("%s in the header", label) << html + "; charset=\"" + label + '"' << page({}, latin9)
                                                 << fromLatin9;
    }
    QTest::newRow("windows-1252 in a meta charset")
        << html << page("<meta charset=\"windows-1252\">", cp1252) << fromCp1252;
    QTest::newRow("iso-8859-15 in a meta http-equiv")
        << html << page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-15\">", latin9)
        << fromLatin9;
    QTest::newRow("latin1 in a meta, unquoted, after a comment")
        << html << page("<!-- <meta charset=utf-8> --><META CONTENT='text/html;charset=latin1' HTTP-EQUIV=content-type>",
                        cp1252)
        << fromCp1252;
    QTest::newRow("the header's charset before the meta's")
        << html + "; charset=windows-1252" << page("<meta charset=\"utf-8\">", cp1252) << fromCp1252;
    QTest::newRow("a label no one knows in the header, then the meta's")
        << html + "; charset=x-nonsense" << page("<meta charset=\"windows-1252\">", cp1252) << fromCp1252;
    QTest::newRow("no label: UTF-8") << html << page({}, utf8) << fromCp1252;
    QTest::newRow("a byte order mark before the header's charset, as a browser")
        << html + "; charset=windows-1252" << "\xef\xbb\xbf" + page({}, utf8) << fromCp1252;
    const QString hello = QStringLiteral("Réservé € 日本");
    QStringEncoder toUtf16le(QStringConverter::Utf16LE);
    QTest::newRow("utf-16 in the header: little-endian")
        << html + "; charset=utf-16" << QByteArray(toUtf16le(QString::fromUtf8(page({}, hello.toUtf8())))) << hello;
    QTest::newRow("utf-16 in a meta is read as UTF-8, as a browser")
        << html << page("<meta charset=\"utf-16\">", hello.toUtf8()) << hello;
    QTest::newRow("macintosh in the header") << html + "; charset=macintosh" << page({}, "R\x8eserv\x8e \xdb")
                                             << QStringLiteral("Réservé €");
    QTest::newRow("shift_jis in the header") << html + "; charset=shift_jis" << page({}, "\x93\xfa\x96\x7b")
                                             << QStringLiteral("日本");
    QTest::newRow("text, not HTML, in windows-1252") << QByteArray("text/plain; charset=windows-1252") << cp1252
                                                     << fromCp1252;
    // A browser looks no further than the first 1024 bytes for the meta.
    QTest::newRow("a meta past the first 1024 bytes is not read")
        << html << "<!--" + QByteArray(1100, '-') + "-->" + page("<meta charset=\"windows-1252\">", cp1252)
        << QStringLiteral("R\ufffdserv\ufffd");
}

// Every label a browser reads for a French page, through Qt's converters: the
// header's charset first, then a meta in the first 1024 bytes, then UTF-8.
void tst_PlainPage::encodingsReadAsABrowserReadsThem()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    Fixture f;
    f.service.answerNext({.body = body, .contentType = contentType});
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Sound);
    QVERIFY2(f.shown().contains(shown), qPrintable(f.shown()));
}

void tst_PlainPage::redirectToHttpIsRefusedAndNothingReachesIt()
{
    Fixture f;
    QTcpServer plainHttp;
    int connections = 0;
    QObject::connect(&plainHttp, &QTcpServer::newConnection, [&] { ++connections; });
    QVERIFY(plainHttp.listen(QHostAddress::LocalHost));
    f.service.answerNext({.status = 302, .contentType = "text/html",
                          .location = QStringLiteral("http://127.0.0.1:%1/").arg(plainHttp.serverPort()).toUtf8()});
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    // As the engine ends it: cancelled, the refusal heard first.
    QCOMPARE(end->kind, Kind::Abandoned);
    QCOMPARE(f.refusedRedirects, 1);
    QTest::qWait(300);
    QCOMPARE(connections, 0);
}

void tst_PlainPage::certificateRefusedNothingSent_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::addColumn<QString>("reason");
    const QString refused = QStringLiteral("Le certificat du service n'est pas reconnu : ");
    QTest::newRow("an authority no one trusts") << Identity::Untrusted << refused + QStringLiteral("autorité inconnue.");
    QTest::newRow("expired") << Identity::Expired << refused + QStringLiteral("il a expiré le 3 mars 2025.");
    QTest::newRow("for another host") << Identity::OtherHost << QString();
    // Qt Network lets it through; the verdict does not, before anything is sent.
    QTest::newRow("for a client, not a server") << Identity::ClientOnly << QString();
    QTest::newRow("a key of 768 bits") << Identity::Rsa768 << refused + QStringLiteral("sa clé est trop courte.");
}

void tst_PlainPage::certificateRefusedNothingSent()
{
    QFETCH(Identity, identity);
    QFETCH(QString, reason);
    Fixture f(identity);
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Failed);
    QVERIFY(end->certificateRefused);
    QCOMPARE(f.questions.size(), 1);
    const BookingPage::CertificateQuestion question = f.questions.first();
    QCOMPARE(question.host, QStringLiteral("127.0.0.1"));
    QVERIFY(!question.chain.isEmpty());
    QCOMPARE(question.chain.first(), f.service.certificate());
    // What the window says of it, from the question the page asked.
    const SystemTrust::Verdict verdict = SystemTrust::judgePage(question.complaint, question.chain, question.host);
    QVERIFY(!verdict.accepted);
    const QString said = SystemTrust::pageText(verdict);
    if (!reason.isEmpty())
        QCOMPARE(said, reason);
    else
        QVERIFY2(said.startsWith(QStringLiteral("Le certificat du service n'est pas reconnu : ")), qPrintable(said));
    QTest::qWait(200);
    QVERIFY(f.service.requests().isEmpty());
}

void tst_PlainPage::signInDeclinedThenAnswered_data()
{
    QTest::addColumn<bool>("closeAfterRefusal");
    QTest::newRow("its connection kept") << false;
    // Qt sends the answer on a new connection: no send again of a failure.
    QTest::newRow("its connection closed after each 401") << true;
}

// Declined, the load ends with the service's 401 page, not served; answered,
// the next load sends the credentials and is served.
void tst_PlainPage::signInDeclinedThenAnswered()
{
    QFETCH(bool, closeAfterRefusal);
    Fixture f;
    f.service.requireBasicSignIn(QStringLiteral("Plateformes"), QStringLiteral("camille"), QStringLiteral("s3cret"),
                                 closeAfterRefusal);
    auto end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Sound);
    QVERIFY(!end->served);
    QCOMPARE(f.signInQuestions, 1);
    QVERIFY(!f.shown().contains(servicePageMarker));

    f.credentials = std::pair{QStringLiteral("camille"), QStringLiteral("s3cret")};
    end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Sound);
    QVERIFY(end->served);
    QCOMPARE(f.signInQuestions, 2);
    QVERIFY(f.shown().contains(servicePageMarker));
    QCOMPARE(f.service.endpointRequests("GET").last().authorization,
             QByteArray("Basic ") + QByteArray("camille:s3cret").toBase64());

    // On a new connection the manager meets the 401 again and answers it
    // from its own memory, asking no one.
    f.http.clearConnectionCache();
    const qsizetype before = f.service.endpointRequests("GET").size();
    end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Sound);
    QVERIFY(end->served);
    QCOMPARE(f.signInQuestions, 2);
    const QList<LocalReservationService::Request> sent = f.service.endpointRequests("GET").mid(before);
    QCOMPARE(sent.size(), 2);
    QVERIFY(sent.first().authorization.isEmpty());
    QVERIFY(!sent.last().authorization.isEmpty());
}

void tst_PlainPage::oneRequestPerTry_data()
{
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<bool>("image"); // the answers are an image's, on a sound page
    const Answer reset{.reset = true};
    QTest::newRow("the page's connection reset at once") << QList<Answer>(10, reset) << false;
    QTest::newRow("the page answered with bytes that are not HTTP")
        << QList<Answer>(10, Answer{.raw = "SSH-2.0-OpenSSH_9.2\r\n"}) << false;
    QTest::newRow("an image's connection reset at once") << QList<Answer>{reset} << true;
}

// Qt Network sends a request again, three times more, when its connection
// closes before the answer: one try must be one request, the retry schedule
// the only source of more. Three tries, one request each.
void tst_PlainPage::oneRequestPerTry()
{
    QFETCH(QList<Answer>, answers);
    QFETCH(bool, image);
    Fixture f;
    const QString imagePath = QStringLiteral("/img/reset.png");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        f.service.clearRequests();
        f.service.clearScript();
        if (image) {
            f.service.answerPath(imagePath, answers.first());
            f.service.answerNext({.body = "<p>Réservé par Léa</p><img src=\"" + imagePath.toUtf8() + "\">",
                                  .contentType = "text/html; charset=utf-8"});
        } else {
            for (const Answer &answer : answers)
                f.service.answerNext(answer);
        }
        f.parent.show();
        const auto end = f.load(f.appPage());
        QVERIFY(end);
        QCOMPARE(end->kind, image ? Kind::Sound : Kind::Failed);
        // Qt's sends again follow within milliseconds.
        QTest::qWait(500);
        qsizetype sent = 0;
        for (const auto &request : f.service.requests()) {
            const QString path = request.pathAndQuery.section(u'?', 0, 0);
            sent += image ? path == imagePath : path == QLatin1String(LocalReservationService::endpointPath);
        }
        QCOMPARE(sent, 1);
    }
}

void tst_PlainPage::deepAndLargePagesAreBounded_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("tables");      // one inside the other, in what Qt lays out
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("absent");
    QTest::addColumn<QString>("note");    // what the page says was left out; empty: nothing

    const QString lead = QStringLiteral("Page simplifiée");
    QTest::newRow("three tables one inside the other, as they came")
        << nestedTables(3, "Réservé par Inès") << 3 << QStringLiteral("Réservé par Inès") << lead << QString();
    QTest::newRow("twenty tables one inside the other")
        << nestedTables(20, "Réservé par Inès") << PlainMarkup::maxTableDepth << QStringLiteral("Réservé par Inès")
        << QString() << QStringLiteral("16 tableaux imbriqués au-delà de 4 niveaux sont affichés à plat");
    QTest::newRow("three thousand lists one inside the other")
        << QByteArray("<ul><li>").repeated(3000) + "Réservé par Inès" + QByteArray("</li></ul>").repeated(3000) << 0
        << QStringLiteral("Réservé par Inès") << QString() << QStringLiteral("imbriqués au-delà de 64 niveaux");
    QByteArray rows = "<table>";
    for (int row = 1; row <= 20000; ++row)
        rows += "<tr><td>Ligne " + QByteArray::number(row) + " :</td><td>Réservé par Camille Martin</td><td>lundi</td></tr>";
    rows += "</table><p>Fin de la page</p>";
    QTest::newRow("a table of twenty thousand rows")
        << rows << 1 << QStringLiteral("Ligne 1 :") << QStringLiteral("Ligne 20000 :")
        << QStringLiteral("lignes de tableau ne sont pas affichées");
    QByteArray sideBySide;
    for (int table = 1; table <= 600; ++table)
        sideBySide += "<table><tr><td>Tableau " + QByteArray::number(table) + " :</td><td>a</td><td>b</td><td>c</td></tr></table>";
    QTest::newRow("six hundred tables of four cells side by side")
        << sideBySide << 1 << QStringLiteral("Tableau 1 :") << QStringLiteral("Tableau 600 :")
        << QStringLiteral("lignes de tableau ne sont pas affichées");
    QByteArray longCells = "<table>";
    for (int row = 1; row <= 500; ++row)
        longCells += "<tr><td>Ligne " + QByteArray::number(row) + " :</td><td>" + QByteArray("réservé ").repeated(50) + "</td></tr>";
    longCells += "</table><p>Fin de la page</p>";
    QTest::newRow("a table of five hundred rows of long text")
        << longCells << 1 << QStringLiteral("Ligne 1 :") << QStringLiteral("Ligne 500 :")
        << QStringLiteral("lignes de tableau ne sont pas affichées");
    QByteArray paragraphs;
    for (int paragraph = 1; paragraph <= 20000; ++paragraph)
        paragraphs += "<p>Paragraphe " + QByteArray::number(paragraph) + " :</p>";
    QTest::newRow("twenty thousand paragraphs")
        << paragraphs << 0 << QStringLiteral("Paragraphe 1 :") << QStringLiteral("Paragraphe 20000 :")
        << QStringLiteral("la fin de la page n'est pas affichée (plus de 5 000 éléments)");
    QTest::newRow("one paragraph of two megabytes")
        << "<p>" + QByteArray("réservé ").repeated(200000) + "fin du paragraphe</p>" << 0 << QStringLiteral("réservé")
        << QStringLiteral("fin du paragraphe")
        << QStringLiteral("la fin de la page n'est pas affichée (plus de 256 000 caractères de texte)");
}

// However the page nests or however many cells it has, what Qt is given to
// lay out stays within the bounds, and the page says what it left out.
void tst_PlainPage::deepAndLargePagesAreBounded()
{
    QFETCH(QByteArray, body);
    QFETCH(int, tables);
    QFETCH(QString, shown);
    QFETCH(QString, absent);
    QFETCH(QString, note);
    QVERIFY(body.size() <= PlainPage::maxPageBytes);
    Fixture f;
    f.parent.show();
    f.service.answerNext({.body = "<html><body>" + body + "</body></html>", .contentType = "text/html; charset=utf-8"});
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Sound);
    QTextDocument *document = f.browser()->document();
    QCOMPARE(tableDepth(document->rootFrame()), tables);
    QVERIFY2(cellWork(document->rootFrame()) <= PlainMarkup::maxCellWork,
             qPrintable(QString::number(cellWork(document->rootFrame()))));
    QVERIFY2(listDepth(document) <= PlainMarkup::maxDepth, qPrintable(QString::number(listDepth(document))));
    const QString text = f.shown();
    QVERIFY2(text.contains(shown), qPrintable(text.left(300)));
    if (!absent.isEmpty())
        QVERIFY2(!text.contains(absent), qPrintable(text.right(300)));
    if (note.isEmpty()) {
        QVERIFY2(!text.contains(QStringLiteral("Page simplifiée")), qPrintable(text.left(300)));
    } else {
        // Above the page, where the small window shows it.
        const QString first = text.trimmed().section(u'\n', 0, 0);
        QVERIFY2(first.startsWith(QStringLiteral("Page simplifiée : ")) && first.contains(note), qPrintable(first));
    }
}

// The page's images come over the same network, each once, at most
// maxImages, each at most maxImageBytes; nothing local, nothing in the clear.
void tst_PlainPage::imagesFetchedBoundedAndNeverLocal()
{
    Fixture f;
    QByteArray body = "<html><body><p>Réservé par Inès</p>"
                      "<img src=\"/img/logo.png\">"
                      "<img src=\"/img/huge.png\">"
                      "<img src=\"file:///etc/hostname\">"
                      "<img src=\"http://127.0.0.1:9/clear.png\">";
    for (int i = 0; i < PlainPage::maxImages + 4; ++i)
        body += "<img src=\"/img/n" + QByteArray::number(i) + ".png\">";
    body += "</body></html>";
    f.service.answerPath(QStringLiteral("/img/logo.png"), {.body = png(Qt::red), .contentType = "image/png"});
    f.service.answerPath(QStringLiteral("/img/huge.png"),
                         {.body = png(Qt::blue) + QByteArray(PlainPage::maxImageBytes, '\0'), .contentType = "image/png"});
    for (int i = 0; i < PlainPage::maxImages + 4; ++i)
        f.service.answerPath(QStringLiteral("/img/n%1.png").arg(i), {.body = png(Qt::green), .contentType = "image/png"});
    f.service.answerNext({.body = body, .contentType = "text/html; charset=utf-8"});
    f.parent.show();
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Sound);
    QTextDocument *document = f.browser()->document();
    QTRY_VERIFY(document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/img/logo.png"))).isValid());
    QTest::qWait(500);
    QVERIFY(!document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/img/huge.png"))).isValid());
    QVERIFY(!document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname"))).isValid());
    QStringList asked;
    for (const auto &request : f.service.requests()) {
        if (request.pathAndQuery.startsWith(QLatin1String("/img/")))
            asked << request.pathAndQuery;
    }
    QCOMPARE(asked.size(), PlainPage::maxImages);
    QCOMPARE(asked.removeDuplicates(), 0);
    QVERIFY(asked.contains(QStringLiteral("/img/logo.png")));

    // The same page again: its images from memory, none asked twice.
    f.service.clearRequests();
    f.page->putBack(QString::fromUtf8(body), f.appPage());
    QTest::qWait(300);
    QVERIFY(document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/img/logo.png"))).isValid());
    for (const auto &request : f.service.requests())
        QVERIFY2(request.pathAndQuery != QLatin1String("/img/logo.png"), qPrintable(request.pathAndQuery));
}

void tst_PlainPage::imageThatNeverEndsLeavesThePageShown()
{
    AppListRequest::setTransferTimeoutMs(1500);
    Fixture f;
    f.service.answerPath(QStringLiteral("/img/never.png"), {.body = png(Qt::red), .contentType = "image/png", .delayMs = -1});
    f.service.answerPath(QStringLiteral("/img/trickle.png"),
                         {.body = png(Qt::red) + QByteArray(100000, '\0'), .contentType = "image/png", .trickleMs = 10});
    f.service.answerNext({.body = "<p>Réservé par Léa</p><img src=\"/img/never.png\"><img src=\"/img/trickle.png\">",
                          .contentType = "text/html; charset=utf-8"});
    f.parent.show();
    QList<std::pair<QString, QNetworkReply::NetworkError>> finished;
    QObject::connect(&f.http, &QNetworkAccessManager::finished, &f.context, [&finished](QNetworkReply *reply) {
        finished.append({reply->url().path(), reply->error()});
    });
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    // The page does not wait for its images.
    QCOMPARE(end->kind, Kind::Sound);
    QVERIFY(f.shown().contains(QStringLiteral("Réservé par Léa")));
    // Both given up at the time-out, once each.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 10000);
    for (const auto &[path, error] : std::as_const(finished)) {
        if (path.startsWith(QLatin1String("/img/")))
            QVERIFY2(error != QNetworkReply::NoError, qPrintable(path));
    }
    QCOMPARE(f.service.requests().size(), 3);
}

// Images whose addresses change at every load (a cache-busting query): the
// page holds those of the page on screen, not those of every load before.
void tst_PlainPage::imagesHeldAreThoseOfThePageShown()
{
    Fixture f;
    f.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.parent));
    for (int i = 0; i < PlainPage::maxImages; ++i)
        f.service.answerPath(QStringLiteral("/img/n%1.png").arg(i), {.body = png(Qt::green, 64), .contentType = "image/png"});
    QTextDocument *document = f.browser()->document();
    for (int version = 1; version <= 3; ++version) {
        QByteArray body = "<p>Réservé par Inès</p>";
        QList<QUrl> names;
        for (int i = 0; i < PlainPage::maxImages; ++i) {
            names << QUrl(QStringLiteral("/img/n%1.png?v=%2").arg(i).arg(version));
            body += "<img src=\"" + names.last().toEncoded() + "\">";
        }
        f.service.answerNext({.body = body, .contentType = "text/html; charset=utf-8"});
        const auto end = f.load(f.appPage());
        QVERIFY(end);
        QCOMPARE(end->kind, Kind::Sound);
        QTRY_VERIFY(std::all_of(names.cbegin(), names.cend(), [document](const QUrl &name) {
            return document->resource(QTextDocument::ImageResource, name).isValid();
        }));
        QCOMPARE(f.page->imagesHeld().size(), PlainPage::maxImages);
    }
    // And drawn.
    const QImage shown = f.browser()->viewport()->grab().toImage();
    bool green = false;
    for (int y = 0; y < shown.height() && !green; ++y) {
        for (int x = 0; x < shown.width() && !green; ++x)
            green = shown.pixelColor(x, y) == QColor(Qt::green);
    }
    QVERIFY(green);
}

void tst_PlainPage::imagesDecodedNoLargerThanTheViewNeeds_data()
{
    QTest::addColumn<QSize>("side");
    QTest::addColumn<int>("held");
    QTest::newRow("sixteen pictures of 4096 × 4096") << QSize(4096, 4096) << PlainPage::maxImages;
    // 200 × 4096 pixels each: five fit in the page's pixels.
    QTest::newRow("sixteen tall pictures, beyond the page's pixels")
        << QSize(200, 4096) << int(PlainPage::maxDecodedPixels / (200 * 4096));
}

// However large the images, the page holds them no wider than its view, in
// device pixels, and no more pixels than its bound.
void tst_PlainPage::imagesDecodedNoLargerThanTheViewNeeds()
{
    QFETCH(QSize, side);
    QFETCH(int, held);
    QImage picture(side, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
    QVERIFY(bytes.size() <= PlainPage::maxImageBytes);
    Fixture f;
    f.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.parent));
    QByteArray body = "<p>Réservé par Inès</p>";
    for (int i = 0; i < PlainPage::maxImages; ++i) {
        f.service.answerPath(QStringLiteral("/img/big%1.png").arg(i), {.body = bytes, .contentType = "image/png"});
        body += "<img src=\"/img/big" + QByteArray::number(i) + ".png\">";
    }
    f.service.answerNext({.body = body, .contentType = "text/html; charset=utf-8"});
    QVERIFY(f.load(f.appPage()));
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requests().size(), 1 + PlainPage::maxImages, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.page->imagesHeld().size(), held, 20000);
    QTest::qWait(300);
    const QList<QImage> images = f.page->imagesHeld();
    QCOMPARE(images.size(), held);
    const qreal widest = f.browser()->width() * f.browser()->devicePixelRatioF();
    qint64 pixels = 0;
    for (const QImage &image : images) {
        QVERIFY2(image.width() <= widest, qPrintable(QStringLiteral("%1 × %2").arg(image.width()).arg(image.height())));
        pixels += qint64(image.width()) * image.height();
    }
    QVERIFY2(pixels <= PlainPage::maxDecodedPixels, qPrintable(QString::number(pixels)));
}

void tst_PlainPage::imagesNeverFromTheDisk_data()
{
    QTest::addColumn<QString>("source"); // %1: the folder that holds picture.png
    QTest::addColumn<bool>("inWorkingFolder");
    QTest::newRow("an absolute path the service answers 404") << QStringLiteral("%1/picture.png") << false;
    QTest::newRow("a relative name whose fetch fails, in the working folder") << QStringLiteral("picture.png") << true;
    QTest::newRow("a file: address") << QStringLiteral("file://%1/picture.png") << false;
}

// Qt's own image loader reads the disk where the document has no image of
// that name: the page shows no file of the user's, whatever it names.
void tst_PlainPage::imagesNeverFromTheDisk()
{
    QFETCH(QString, source);
    QFETCH(bool, inWorkingFolder);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    QVERIFY(picture.save(folder.filePath(QStringLiteral("picture.png"))));
    const QString workingFolder = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
    if (inWorkingFolder)
        QVERIFY(QDir::setCurrent(folder.path()));
    const QString name = source.contains(u'%') ? source.arg(folder.path()) : source;
    Fixture f;
    f.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.parent));
    f.service.answerNext({.body = "<p>Réservé par Léa</p><img src=\"" + name.toUtf8() + "\">",
                          .contentType = "text/html; charset=utf-8"});
    const auto end = f.load(f.appPage());
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Sound);
    // The fetch's 404 and a repaint after it.
    QTest::qWait(500);
    const QImage shown = f.browser()->viewport()->grab().toImage();
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            QVERIFY2(shown.pixelColor(x, y) != QColor(Qt::magenta), qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
    }
    QVERIFY(!f.browser()->document()->resource(QTextDocument::ImageResource, QUrl(name)).isValid());
}

void tst_PlainPage::linkStaysOnTheSiteElseGoesToTheBrowser_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("inPage");
    QTest::newRow("the service's own page, relative") << QStringLiteral("?vantorel=5") << true;
    QTest::newRow("the service's site, another path") << QStringLiteral("/planning.php") << true;
    QTest::newRow("another host") << QStringLiteral("https://example.org/aide") << false;
    QTest::newRow("the service's host in the clear") << QStringLiteral("http://127.0.0.1/") << false;
}

void tst_PlainPage::linkStaysOnTheSiteElseGoesToTheBrowser()
{
    QFETCH(QString, href);
    QFETCH(bool, inPage);
    Fixture f;
    f.service.answerPath(QStringLiteral("/planning.php"), {.body = "<p>Planning</p>", .contentType = "text/html"});
    f.service.answerNext({.body = "<a href=\"" + href.toUtf8() + "\">lien</a>", .contentType = "text/html"});
    QVERIFY(f.load(f.appPage()));
    const QUrl target = f.appPage().resolved(QUrl(href));
    emit f.browser()->anchorClicked(QUrl(href));
    if (inPage) {
        const auto end = f.waitEnd();
        QVERIFY(end);
        QCOMPARE(end->kind, Kind::Sound);
        QCOMPARE(end->url, target);
        QCOMPARE(f.page->url(), target);
        QVERIFY(f.newWindows.isEmpty());
    } else {
        QCOMPARE(f.newWindows, QList<QUrl>{target});
        QTest::qWait(200);
        QCOMPARE(f.service.requests().size(), 1);
    }
}

// What the page puts back or holds came from no network: it is never served.
void tst_PlainPage::putBackAndHoldAreNotServed()
{
    Fixture f;
    QVERIFY(f.load(f.appPage()));
    QString html;
    f.page->takeHtml(&f.context, [&html](const QString &taken) { html = taken; });
    QTRY_VERIFY(html.contains(servicePageMarker));

    f.page->putBack(QStringLiteral("<p>Une autre page</p>"), f.appPage());
    const auto putBack = f.waitEnd();
    QVERIFY(putBack);
    QCOMPARE(putBack->kind, Kind::Sound);
    QVERIFY(!putBack->served);
    QCOMPARE(putBack->url.scheme(), QStringLiteral("data"));
    QCOMPARE(f.events.at(f.events.size() - 2).url.scheme(), QStringLiteral("data"));
    QVERIFY(f.shown().contains(QStringLiteral("Une autre page")));

    f.page->hold(QStringLiteral("<p>Aucun service configuré</p>"));
    const auto held = f.waitEnd();
    QVERIFY(held);
    QVERIFY(!held->served);
    f.service.clearRequests();
    f.page->load(f.appPage());
    QTest::qWait(300);
    QVERIFY(f.service.requests().isEmpty());
    QVERIFY(f.shown().contains(QStringLiteral("Aucun service configuré")));
}

// A load while another runs: the older one ends abandoned, after the newer
// one's start, so that only the newer one's end decides.
void tst_PlainPage::newerLoadReplacesTheOneUnderWay()
{
    Fixture f;
    f.service.answerNext({.delayMs = -1});
    f.page->load(f.appPage(1001));
    QVERIFY(QTest::qWaitFor([&] { return f.service.requests().size() == 1; }, 10000));
    QVERIFY(f.page->isLoading());
    const qsizetype before = f.events.size();
    f.page->load(f.appPage(1002));
    QTRY_VERIFY(f.events.size() >= before + 3);
    QCOMPARE(f.events.at(before).kind, Kind::Started);
    QCOMPARE(f.events.at(before).url, f.appPage(1002));
    QCOMPARE(f.events.at(before + 1).kind, Kind::Abandoned);
    QCOMPARE(f.events.at(before + 1).url, f.appPage(1001));
    QCOMPARE(f.events.at(before + 2).kind, Kind::Sound);
    QVERIFY(f.shown().contains(QStringLiteral("App 1002")));

    // Stopped: abandoned too.
    f.service.answerNext({.delayMs = -1});
    f.page->load(f.appPage(4));
    QVERIFY(QTest::qWaitFor([&] { return f.service.requests().size() == 3; }, 10000));
    f.page->stop();
    const auto end = f.waitEnd();
    QVERIFY(end);
    QCOMPARE(end->kind, Kind::Abandoned);
    QVERIFY(!f.page->isLoading());
}

void tst_PlainPage::lineBelowThePageSaysWhy()
{
    QCOMPARE(PlainPage::lineText(QStringLiteral("Le moteur web n'est pas utilisé : le module de page est "
                                                "introuvable (absent).")),
             QStringLiteral("Page en version simple, sans scripts : le module de page est introuvable (absent)."));
    Fixture f;
    f.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.parent));
    auto *line = f.browser()->findChild<QLabel *>(QStringLiteral("PlainPageLine"));
    QVERIFY(line && line->isVisible());
    QVERIFY(line->geometry().top() >= f.browser()->viewport()->geometry().bottom());
    QCOMPARE(line->geometry().bottom(), f.browser()->rect().bottom());
    QCOMPARE(f.browser()->accessibleDescription(),
             QStringLiteral("Page en version simple, sans scripts : le module est absent."));
}

void tst_PlainPage::replacesAModulesPageThatGaveUp()
{
    ScriptedEngine engine;
    PageChoice::setModuleStandIn(&engine);
    const auto restore = qScopeGuard([] { PageChoice::setModuleStandIn(nullptr); });
    WindowFixture f;
    f.writePreferenceFile("7\n");
    Window1 *window = f.build();
    QSignalSpy replaced(window, &Window1::pageReplaced);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(engine.page && !engine.page->asked.isEmpty());
    QCOMPARE(engine.page->asked.last().query(), QStringLiteral("vantorel=7"));

    // The list, on the Configuer tab, before the page gives up: its cookie
    // goes to the module's profile.
    f.service.answerNext({.method = "POST",
                          .body = LocalReservationService::appListReply(LocalReservationService::apps()),
                          .setCookies = {"before=1; Max-Age=3600; Secure; Path=/"}});
    window->TabPanel1()->setCurrentIndex(1);
    QTRY_VERIFY(window->Listbox1()->topLevelItemCount() > 0);
    QCOMPARE(engine.given.count("before"), 1);
    const qsizetype pagesBefore = f.endpointRequestCount("GET");

    engine.page->giveUp(QStringLiteral("Microsoft Edge WebView2 n'a pas pu démarrer (accès refusé)"));
    QTRY_COMPARE(replaced.size(), 1);
    QVERIFY(!engine.page); // deleted with its view

    // The plain page in its place, with the reason, asks for the app's page
    // with the list's cookie; the user stays on the tab they are on.
    auto *plain = qobject_cast<QTextBrowser *>(window->HTMLViewer1());
    QVERIFY(plain);
    QCOMPARE(plain->parentWidget(), window->TabPanel1()->widget(0));
    QCOMPARE(plain->accessibleDescription(),
             QStringLiteral("Page en version simple, sans scripts : Microsoft Edge WebView2 n'a pas pu démarrer "
                            "(accès refusé)."));
    QVERIFY(f.waitForEndpointRequests("GET", pagesBefore + 1));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=7"));
    QList<QByteArray> sent;
    for (const QByteArray &pair : f.service.endpointRequests("GET").last().cookie.split(';'))
        sent.append(pair.trimmed());
    QVERIFY2(sent.contains("before=1"), sent.join("; "));
    QCOMPARE(window->TabPanel1()->currentIndex(), 1);
    window->TabPanel1()->setCurrentIndex(0);
    QTRY_VERIFY(plain->toPlainText().contains(servicePageMarker));

    // Nothing more for the profile that has no browser behind it.
    f.service.answerNext({.method = "POST",
                          .body = LocalReservationService::appListReply(LocalReservationService::apps()),
                          .setCookies = {"after=1; Max-Age=3600; Secure; Path=/"}});
    const qsizetype listsBefore = f.endpointRequestCount("POST");
    window->TabPanel1()->setCurrentIndex(1);
    QVERIFY(f.waitForEndpointRequests("POST", listsBefore + 1));
    QTRY_COMPARE(window->Listbox1()->topLevelItemCount(), int(LocalReservationService::apps().size()));
    QVERIFY(!engine.given.contains("after"));
    QCOMPARE(replaced.size(), 1);
}

// Three thousand tables one inside the other overflowed the stack of Qt's
// layout, at every start, since the service served them at every start's
// first load: the real program, started twice on its own home with that
// page, shows it flattened and ends on SIGTERM.
void tst_PlainPage::deepTablesLeaveTheRealProgramRunning()
{
    LocalReservationService service;
    QVERIFY(service.start());
    QTemporaryDir home, runtime;
    QVERIFY(home.isValid() && runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner));
    for (int start = 1; start <= 2; ++start) {
        service.answerNext({.method = "GET", .body = nestedTables(3000, "Réservé par Inès"),
                            .contentType = "text/html; charset=utf-8"});
        QProcess vantorel;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vantorel.plainpage.info=true"));
        vantorel.setProcessEnvironment(env);
        vantorel.start(QCoreApplication::applicationFilePath(),
                       {QString::fromLatin1(realProgramArgument), QStringLiteral("--service"), service.endpoint()});
        QVERIFY(vantorel.waitForStarted());
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(vantorel.readAllStandardError())).contains(u"shown ")
                                     || vantorel.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(vantorel.state() == QProcess::Running,
                 qPrintable(QStringLiteral("start %1 ended (%2): %3").arg(start).arg(vantorel.exitCode())
                                .arg(said.right(2000))));
        const QString shown = said.mid(said.indexOf(u"shown ")).section(u'\n', 0, 0);
        QVERIFY2(shown.contains(QStringLiteral("Réservé par Inès")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("affichés à plat")), qPrintable(shown));
        ::kill(pid_t(vantorel.processId()), SIGTERM);
        QVERIFY(vantorel.waitForFinished(30000));
        QCOMPARE(vantorel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vantorel.exitCode(), 0);
    }
    QCOMPARE(service.endpointRequests("GET").size(), 2);
}

int main(int argc, char *argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], realProgramArgument) == 0)
        return runRealProgram(argc, argv);
    TestSupport::prepareProcess();
    App::prepare();
    App app(argc, argv);
    LocalReservationService::trustAuthorityForNetworkAccess();
    tst_PlainPage tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_plainpage.moc"
