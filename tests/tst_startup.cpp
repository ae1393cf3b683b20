#include "testsupport.h"

#include "app/startup.h"
#include "page/plain/plainbrowser.h"
#include "settings/preferencefile.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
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
    QWebEngineView *view = engineView(&window);
    if (!view)
        return; // the plain page: watchPageless watches it
    QWebEnginePage *page = view->page();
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

// Without the engine: the plain page's line, what it shows, then the list,
// and the first app chosen from it as a user would, and what the preference
// file keeps.
void watchPageless(Window1 &window)
{
    auto *poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll] {
        const auto *plain = qobject_cast<PlainBrowser *>(window.HTMLViewer1());
        if (!plain || !plain->toPlainText().contains(QStringLiteral("Réservé par")))
            return;
        poll->deleteLater();
        say(QStringLiteral("line: ") + plain->line()->toolTip());
        say(QStringLiteral("page: ") + plain->toPlainText().simplified());
        QObject::connect(window.http(), &QNetworkAccessManager::finished, &window, [&window] {
            QTreeWidget *list = window.Listbox1();
            if (list->topLevelItemCount() == 0)
                return;
            say(QStringLiteral("chose: ") + list->topLevelItem(0)->text(1));
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                               list->visualItemRect(list->topLevelItem(0)).center());
            QFile kept(QDir(PreferenceFile::defaultFolder()).filePath(QString::fromLatin1(PreferenceFile::fileName)));
            say(QStringLiteral("kept: ")
                + (kept.open(QIODevice::ReadOnly) ? QString::fromUtf8(kept.readAll()) : QStringLiteral("nothing")));
        });
        window.TabPanel1()->setCurrentIndex(1);
    });
    poll->start(50);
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
        watchPageless(window);
    });
}

// A Vantorel child with a runtime folder of its own (one Vantorel per
// user: it must not meet another test's) and the given system folders.
class Child
{
public:
    // more: variables set for this child alone.
    Child(const QStringList &arguments, const QString &systemFolder,
          const QList<std::pair<QString, QString>> &more = {})
    {
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), systemFolder);
        // Its own home: a child killed while its engine starts leaves its
        // marker there.
        env.insert(QStringLiteral("HOME"), m_home.path());
        for (const auto &[name, value] : more)
            env.insert(name, value);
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
    bool waitForEnd(int timeoutMs = 30000) { return m_process.waitForFinished(timeoutMs); }
    QProcess &process() { return m_process; }

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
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
    void startAfterAnEngineDeath();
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
    QTemporaryDir data; // the first is killed at the end
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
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

void tst_Startup::startAfterAnEngineDeath()
{
    // An engine that ends its process at start (its resources a file of
    // nothing else, as a half-written upgrade leaves them): the next start
    // runs without it, says why where the page would be, and the list and
    // the choice work.
    LocalReservationService service;
    QVERIFY(service.start());
    const SystemFolder system;
    QTemporaryDir home, resources; // one home for both starts
    QVERIFY(home.isValid() && resources.isValid());
    QFile pak(QDir(resources.path()).filePath(QStringLiteral("qtwebengine_resources.pak")));
    QVERIFY(pak.open(QIODevice::WriteOnly));
    pak.write("not a resource pack\n");
    pak.close();
    const QList<std::pair<QString, QString>> env{{QStringLiteral("HOME"), home.path()},
                                                 {QStringLiteral("QTWEBENGINE_RESOURCES_PATH"), resources.path()}};
    const QStringList arguments{QStringLiteral("--service"), service.endpoint()};
    {
        Child dying(arguments, system.path(), env);
        QVERIFY(dying.waitForEnd());
        // A crash, or the address sanitizer's report of one.
        QVERIFY(dying.process().exitStatus() == QProcess::CrashExit || dying.process().exitCode() != 0);
    }
    Child next(arguments, system.path(), env);
    // The booking, in the plain page, whose line says why.
    const QString line = next.waitForLine(QStringLiteral("line: "));
    QVERIFY2(line.startsWith(QStringLiteral("Page en version simple, sans scripts : le moteur web s'est arrêté "
                                            "au démarrage précédent")),
             qPrintable(line + next.standardError()));
    QVERIFY2(next.waitForLine(QStringLiteral("page: ")).contains(QStringLiteral("Réservé par")),
             qPrintable(next.standardError()));
    const QString chose = next.waitForLine(QStringLiteral("chose: "));
    QVERIFY2(!chose.isEmpty(), qPrintable(next.standardError()));
    QCOMPARE(next.waitForLine(QStringLiteral("kept: ")), chose);
    QCOMPARE(next.process().state(), QProcess::Running);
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
