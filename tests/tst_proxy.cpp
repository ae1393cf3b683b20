// The page and the app-list request both follow the system's proxy
// configuration. Qt reads it once and the web engine when it starts, so each
// case runs in a child process of its own (this program again, in child
// mode) with the environment that is the configuration on Linux: the
// http_proxy/https_proxy variables. The child keeps the test home and XDG
// folders of this process.
//
// Qt never sends 127.0.0.1 or localhost through a proxy, and Chromium only
// when no_proxy says <-loopback>, which Qt ignores; so the service is
// addressed as service.vantorel.test, a name that only the local proxy
// resolves. Without a proxy the web engine reaches it through a
// test-only host-resolver rule, and Qt cannot resolve it at all, which shows
// that the list request went out by itself.
//
// A proxy that wants a sign-in is met the same way: only a page that goes
// through a proxy can be asked by it, and the page's question is the one the
// child answers through the credentials provider, as a user at the dialog
// would.

#include "localconnectproxy.h"
#include "testsupport.h"

#include "service/credentialsprovider.h"
#include "field/signin.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <cstdio>
#include <optional>

namespace {

constexpr char serviceName[] = "service.vantorel.test";
constexpr char childModeVariable[] = "VANTOREL_PROXY_TEST_CHILD";
constexpr char childEndpointVariable[] = "VANTOREL_PROXY_TEST_ENDPOINT";
constexpr int childWaitMs = 30000;

constexpr char proxyRealm[] = "Proxy du labo";
const QString proxyUser = QStringLiteral("proxy-user");
const QString proxyPassword = QStringLiteral("Proxy-pw-3b8e");
const QString wrongProxyPassword = QStringLiteral("not-the-proxy-password");

// Answers from a script, and writes each question into the child's outcome
// where it comes, between the page's and the list's ends.
class ScriptedProvider : public CredentialsProvider
{
public:
    ScriptedProvider(QList<SignInAnswer> answers, QByteArrayList *outcome)
        : m_answers(std::move(answers)), m_outcome(outcome)
    {
    }

    void ask(const SignInQuestion &question, Reply reply) override
    {
        m_outcome->append(QByteArray(question.reason.isEmpty() ? "asked " : "asked again ")
                          + (question.proxy ? "proxy " : "site ") + question.site.toUtf8()
                          + " realm=" + question.realm.toUtf8());
        if (m_answers.isEmpty())
            reply(std::nullopt);
        else
            reply(m_answers.takeFirst());
    }

private:
    QList<SignInAnswer> m_answers;
    QByteArrayList *m_outcome;
};

// Waits for the window's page to finish loading; says how it ended. untilLoaded:
// loads that end unsigned while a sign-in is asked do not count, the one
// that follows the answer does.
QByteArray pageOutcome(Window1 &window, bool untilLoaded = false)
{
    std::optional<bool> loaded;
    QObject::connect(engineView(&window), &QWebEngineView::loadFinished,
                     [&loaded, untilLoaded](bool ok) { loaded = untilLoaded ? ok : loaded.value_or(ok); });
    window.show(); // opening asks for the page
    (void)QTest::qWaitFor([&] { return loaded.has_value() && (*loaded || !untilLoaded); },
                          childWaitMs); // the outcome says which
    return !loaded ? "page never finished" : *loaded ? "page loaded" : "page failed";
}

// Brings the app list to the front and waits for its request; says how it ended.
QByteArray listOutcome(Window1 &window)
{
    std::optional<QNetworkReply::NetworkError> error;
    QObject::connect(window.http(), &QNetworkAccessManager::finished,
                     [&error](QNetworkReply *reply) { error = reply->error(); });
    window.TabPanel1()->setCurrentIndex(1);
    (void)QTest::qWaitFor([&] { return error.has_value(); }, childWaitMs); // the outcome says which
    return !error ? QByteArray("list never finished")
                  : "list " + QByteArray(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(*error))
                        + " rows=" + QByteArray::number(window.Listbox1()->topLevelItemCount());
}

// The child: one window, one request, one line on standard output that says
// how it ended.
int runChild(int argc, char *argv[])
{
    TestSupport::prepareProcess();
    App::prepare();
    App app(argc, argv);
    LocalReservationService::trustAuthorityForNetworkAccess();

    const QByteArray mode = qgetenv(childModeVariable);
    QTemporaryDir preferences;
    Window1 window(qEnvironmentVariable(childEndpointVariable), preferences.path());
    LocalReservationService(LocalReservationService::Identity::Service).trustIn(engineView(&window)->page());

    QByteArrayList outcome;
    if (mode == "page") {
        outcome.append(pageOutcome(window));
    } else if (mode == "list") {
        outcome.append(listOutcome(window)); // the tab is never shown: no page is asked for
    } else if (mode == "signin") {
        window.signIn()->credentials().setProvider(std::make_unique<ScriptedProvider>(
            QList<SignInAnswer>{{proxyUser, wrongProxyPassword}, {proxyUser, proxyPassword}}, &outcome));
        outcome.append(pageOutcome(window, true));
        outcome.append(listOutcome(window));
    } else {
        outcome.append("unknown mode " + mode);
    }
    std::printf("%s\n", outcome.join('\n').constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

class tst_Proxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void systemProxy_data();
    void systemProxy();
    void proxySignIn();

private:
    QString endpoint() const;
    // Runs this program in child mode with the proxy variables (or none);
    // the child's standard output goes to output.
    void runChild(const QByteArray &mode, bool proxyConfigured, QByteArray *output);
    void verifyTunnels(bool proxyConfigured);

    LocalReservationService m_service;
    LocalConnectProxy m_proxy;
};

void tst_Proxy::initTestCase()
{
    QVERIFY(m_service.start());
    QVERIFY(m_proxy.start());
    m_proxy.mapHost(QString::fromLatin1(serviceName), QStringLiteral("127.0.0.1"));
}

QString tst_Proxy::endpoint() const
{
    return QStringLiteral("https://%1:%2").arg(QLatin1String(serviceName)).arg(m_service.port())
        + QLatin1String(LocalReservationService::endpointPath);
}

void tst_Proxy::systemProxy_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("proxyConfigured");
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<QByteArray>("serviceMethod");
    QTest::addColumn<int>("serviceRequests");

    QTest::newRow("page through the configured proxy")
        << QByteArray("page") << true << QByteArray("page loaded") << QByteArray("GET") << 1;
    QTest::newRow("list through the configured proxy")
        << QByteArray("list") << true << QByteArray("list NoError rows=8") << QByteArray("POST") << 1;
    QTest::newRow("page straight to the service without a proxy")
        << QByteArray("page") << false << QByteArray("page loaded") << QByteArray("GET") << 1;
    // Only the proxy knows the name: failing to resolve it is the proof that
    // the request went out by itself.
    QTest::newRow("list resolves the name itself without a proxy")
        << QByteArray("list") << false << QByteArray("list HostNotFoundError rows=0") << QByteArray("POST") << 0;
}

void tst_Proxy::runChild(const QByteArray &mode, bool proxyConfigured, QByteArray *output)
{
    // ctest's environment, the test home and XDG folders included, with no
    // proxy of the machine's and no desktop whose own proxy settings the web
    // engine would read instead of the variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "XDG_CURRENT_DESKTOP",
                             "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID"})
        environment.remove(QString::fromLatin1(name));
    if (proxyConfigured) {
        environment.insert(QStringLiteral("http_proxy"), m_proxy.url());
        environment.insert(QStringLiteral("https_proxy"), m_proxy.url());
    } else {
        // Lets the engine reach the service by name when it goes straight to
        // it. Only here: with a proxy, a page that did not go through it
        // could not load.
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                           environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                               + QStringLiteral(" \"--host-resolver-rules=MAP %1 127.0.0.1\"")
                                     .arg(QLatin1String(serviceName)));
    }
    environment.insert(QString::fromLatin1(childModeVariable), QString::fromLatin1(mode));
    environment.insert(QString::fromLatin1(childEndpointVariable), endpoint());

    m_service.clearRequests();
    m_proxy.clearRequests();
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    // The service and the proxy run on this process's event loop.
    QVERIFY(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 3 * childWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    *output = child.readAllStandardOutput().trimmed();
}

void tst_Proxy::verifyTunnels(bool proxyConfigured)
{
    const QString target = QStringLiteral("%1:%2").arg(QLatin1String(serviceName)).arg(m_service.port());
    const QList<LocalConnectProxy::Request> tunnels = m_proxy.requests();
    if (proxyConfigured) {
        QVERIFY(!tunnels.isEmpty());
        for (const LocalConnectProxy::Request &tunnel : tunnels) {
            QCOMPARE(tunnel.method, QByteArray("CONNECT"));
            QCOMPARE(tunnel.target, target);
        }
    } else {
        QCOMPARE(tunnels.size(), 0);
    }
}

void tst_Proxy::systemProxy()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, proxyConfigured);
    QFETCH(QByteArray, outcome);
    QFETCH(QByteArray, serviceMethod);
    QFETCH(int, serviceRequests);

    QByteArray output;
    runChild(mode, proxyConfigured, &output);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(output, outcome);
    QCOMPARE(m_service.endpointRequests(serviceMethod).size(), serviceRequests);
    verifyTunnels(proxyConfigured);
}

// The page meets the proxy's sign-in first: a wrong answer is asked again,
// the right one lets the page through, and the list request then goes
// through the same proxy with that answer, unasked.
void tst_Proxy::proxySignIn()
{
    m_proxy.requireBasicSignIn(proxyRealm, proxyUser, proxyPassword);
    auto noSignIn = qScopeGuard([this] { m_proxy.requireNoSignIn(); });

    QByteArray output;
    runChild("signin", true, &output);
    if (QTest::currentTestFailed())
        return;
    const QByteArray question = QByteArray("proxy 127.0.0.1 realm=") + proxyRealm;
    QCOMPARE(output, QByteArrayList({"asked " + question, "asked again " + question, "page loaded",
                                     "list NoError rows=8"})
                         .join('\n'));
    QCOMPARE(m_service.endpointRequests("GET").size(), 1);
    QCOMPARE(m_service.endpointRequests("POST").size(), 1);
    verifyTunnels(true);

    // The wrong answer did reach the proxy, which refused it.
    QByteArrayList sent;
    for (const LocalConnectProxy::Request &tunnel : m_proxy.requests())
        sent.append(tunnel.proxyAuthorization);
    QVERIFY(sent.contains(LocalConnectProxy::basicAuthorization(proxyUser, wrongProxyPassword)));
    QVERIFY(sent.contains(LocalConnectProxy::basicAuthorization(proxyUser, proxyPassword)));
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(childModeVariable))
        return runChild(argc, argv);
    TestSupport::prepareProcess();
    App::prepare();
    App app(argc, argv);
    LocalReservationService::trustAuthorityForNetworkAccess();
    tst_Proxy tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_proxy.moc"
