#include "testsupport.h"

#include "app/startup.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <cstdio>

namespace {

constexpr char childArgument[] = "--startup-child";

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Once the engine is up, before the page's first load.
void watchPage(Window1 &window)
{
    static const LocalReservationService identity; // its certificate only: it does not listen
    QWebEnginePage *page = engineView(&window)->page();
    identity.trustIn(page);
    QObject::connect(page, &QWebEnginePage::loadFinished, &window, [&window, page](bool ok) {
        if (!ok)
            return;
        page->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                            [&window](const QVariant &text) {
                                say(QStringLiteral("page: ") + text.toString().simplified());
                                if (window.TabPanel1()->currentIndex() == 1)
                                    return;
                                window.TabPanel1()->setCurrentIndex(1);
                                const auto *line = window.Listbox1()->findChild<QLabel *>(
                                    QStringLiteral("UnconfiguredServiceLine"));
                                say(QStringLiteral("list: ") + (line ? line->text() : QString()));
                            });
    });
}

// In the child: Vantorel started as main starts it, trusting the local
// service as a lab's computers trust theirs. Once the page has loaded it says
// what the page shows, brings Configuer to the front as a user would, and
// says what the list area shows.
int runChild(int argc, char *argv[])
{
    TestSupport::prepareProcess();
    std::vector<char *> arguments{argv[0]};
    for (int i = 2; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return Startup::run(int(arguments.size()) - 1, arguments.data(), [](Window1 &window) {
        LocalReservationService::trustAuthorityForNetworkAccess();
        if (engineView(&window))
            qFatal("the web engine started before the window's first frame");
        QObject::connect(&window, &Window1::webEngineStarted, &window, [&window] { watchPage(window); });
    });
}

// A Vantorel child with a runtime folder of its own (one Vantorel per
// user: it must not meet another test's) and the given system folders.
class Child
{
public:
    Child(const QStringList &arguments, const QString &systemFolder)
    {
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), systemFolder);
        m_process.setProcessEnvironment(env);
        m_process.start(QCoreApplication::applicationFilePath(),
                        QStringList{QString::fromLatin1(childArgument)} + arguments);
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // The line the child printed that begins with prefix, once it has.
    QString waitForLine(const QString &prefix, int timeoutMs = 30000)
    {
        QString found;
        // Ends with the line, with the child's end, or after timeoutMs: found tells.
        (void)QTest::qWaitFor([&] {
            m_output += QString::fromUtf8(m_process.readAllStandardOutput());
            for (const QString &line : m_output.split(u'\n')) {
                if (line.startsWith(prefix) && m_output.contains(line + u'\n'))
                    found = line.mid(prefix.size());
            }
            return !found.isNull() || m_process.state() == QProcess::NotRunning;
        }, timeoutMs);
        return found;
    }
    QString standardError() { return m_errors += QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
    QString m_output;
    QString m_errors;
};

// A system-wide settings folder holding a ServiceUrl.
class SystemFolder
{
public:
    explicit SystemFolder(const QString &serviceUrl = {})
    {
        if (serviceUrl.isNull())
            return;
        QDir().mkpath(m_folder.filePath(QStringLiteral("Vantorel")));
        QFile file(filePath());
        if (!file.open(QIODevice::WriteOnly))
            qFatal("Cannot write the test's system-wide settings");
        file.write("[General]\nServiceUrl=" + serviceUrl.toUtf8() + '\n');
    }
    QString path() const { return m_folder.path(); }
    QString filePath() const { return m_folder.filePath(QStringLiteral("Vantorel/Vantorel.conf")); }

private:
    QTemporaryDir m_folder;
};

bool waitForRequests(const LocalReservationService &service, int gets, int posts)
{
    return QTest::qWaitFor([&] {
        return service.endpointRequests("GET").size() >= gets && service.endpointRequests("POST").size() >= posts;
    }, 30000);
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serviceOnTheCommandLine();
    void systemWideSetting();
    void badValueAsksNothing_data();
    void badValueAsksNothing();
    void secondStartKeepsTheFirstAddress();
};

void tst_Startup::serviceOnTheCommandLine()
{
    // --service wins over the system-wide setting, which names another
    // service: only the first is asked, for its page and its list.
    LocalReservationService service;
    LocalReservationService other;
    QVERIFY(service.start());
    QVERIFY(other.start());
    const SystemFolder system(other.endpoint());
    Child child({QStringLiteral("--service"), service.endpoint()}, system.path());
    QVERIFY2(waitForRequests(service, 1, 1), qPrintable(child.standardError()));
    QCOMPARE(service.endpointRequests("GET").first().pathAndQuery,
             QString::fromLatin1(LocalReservationService::endpointPath) + QStringLiteral("?vantorel=0"));
    QCOMPARE(service.endpointRequests("POST").first().body, QByteArray("config=0"));
    QVERIFY(!child.waitForLine(QStringLiteral("page: ")).isEmpty());
    const QString list = child.waitForLine(QStringLiteral("list: "));
    QVERIFY2(!list.isNull() && list.isEmpty(), qPrintable(list)); // no line over the list
    QVERIFY(other.requests().isEmpty());
}

void tst_Startup::systemWideSetting()
{
    // Without --service, the file in the system folders gives the address.
    LocalReservationService service;
    QVERIFY(service.start());
    const SystemFolder system(service.endpoint());
    Child child({}, system.path());
    QVERIFY2(waitForRequests(service, 1, 1), qPrintable(child.standardError()));
    QCOMPARE(service.endpointRequests("POST").first().body, QByteArray("config=0"));
}

void tst_Startup::badValueAsksNothing_data()
{
    QTest::addColumn<QString>("from");    // what is made of the service's address
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("problem");

    QTest::newRow("plain http") << QStringLiteral("https://") << QStringLiteral("http://")
                                << QStringLiteral("elle doit commencer par https://");
    QTest::newRow("line feed before the path")
        << QString::fromLatin1(LocalReservationService::endpointPath)
        << u'\n' + QString::fromLatin1(LocalReservationService::endpointPath)
        << QStringLiteral("elle ne doit contenir aucun caractère de contrôle (saut de ligne, tabulation…)");
}

void tst_Startup::badValueAsksNothing()
{
    // A refused --service: the page and the list say which setting and why,
    // standard error too, and the good system-wide address below it is not
    // tried. No host is asked anything, the list included.
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, problem);
    LocalReservationService service;
    QVERIFY(service.start());
    const SystemFolder system(service.endpoint());
    QString bad = service.endpoint();
    bad.replace(from, to);
    Child child({QStringLiteral("--service"), bad}, system.path());
    const QString line = QStringLiteral("Adresse du service refusée (ligne de commande, --service) : ") + problem;
    QCOMPARE(child.waitForLine(QStringLiteral("page: ")), line);
    QCOMPARE(child.waitForLine(QStringLiteral("list: ")), line);
    QTest::qWait(1500); // a list request would have been sent with the tab
    QVERIFY(child.standardError().contains(line + u'\n'));
    QVERIFY(service.requests().isEmpty());
}

void tst_Startup::secondStartKeepsTheFirstAddress()
{
    // The real program, twice, as a user starts it: the second hands over to
    // the first and says that the first keeps its address.
    QTemporaryDir runtime;
    QTemporaryDir config;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(VANTOREL_EXECUTABLE), {});
    auto stop = qScopeGuard([&] {
        first.kill();
        first.waitForFinished();
    });
    // Its window has opened once it has made the preference file.
    QVERIFY(QTest::qWaitFor([&] { return !QDir(config.path()).isEmpty(); }, 30000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VANTOREL_EXECUTABLE),
                 {QStringLiteral("--service"), QStringLiteral("https://autre-labo.example/x.php")});
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(second.exitCode(), 0);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("Vantorel est déjà ouvert : il garde son adresse de service")),
             qPrintable(said));
    QCOMPARE(first.state(), QProcess::Running);
}

int main(int argc, char *argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], childArgument) == 0)
        return runChild(argc, argv);
    TestSupport::prepareProcess();
    App::prepare();
    App app(argc, argv);
    LocalReservationService::trustAuthorityForNetworkAccess();
    tst_Startup tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_startup.moc"
