#include "testsupport.h"
#include "vantorelprocess.h"

#include "app/commandline.h"
#include "app/instanceguard.h"
#include "page/pagemodule.h"
#include "settings/preferencefile.h"
#include "ui/placement.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QTreeWidget>

#include <csignal>
#include <unistd.h>

#include <algorithm>

// This test has no page module beside it: the window it makes runs without one.
class tst_PageModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void noEngineMapped_data();
    void noEngineMapped();
    void engineMappedOnceThePageIsUp();
    void realProgramWithoutItsModule_data();
    void realProgramWithoutItsModule();
    void windowWorksWithoutThePage();
    void lookedForBesideTheProgramFirst();
    void engineThatCannotStart_data();
    void engineThatCannotStart();
    void engineThatDiedIsLeftOut();
    void sessionEndWhileTheEngineStarts();
    void helperThatCannotRun_data();
    void helperThatCannotRun();
    void engineThatEndsTheProcessAsRoot();
    void rendererThatDiesAtEveryLoad();

private:
    QProcessEnvironment watched(const QString &folder) const;
    static QString engineLibraries(const QString &folder);

    // One start of the real program, with the module beside it, until done
    // says so or it ends; then ended by SIGTERM, as a session ends it.
    struct Start
    {
        bool died = false; // a crash, or any end but a clean one
        int exitCode = -1;
        QString said;   // its standard error
        QString engine; // the engine's libraries it mapped
    };
    // store: when not empty, the system store the program sees (see
    // VantorelProcess::withOwnSystemStore).
    Start startOnce(const QProcessEnvironment &base, const QStringList &arguments,
                    const std::function<bool(const QString &said)> &done, const QString &store = {},
                    int timeoutMs = 30000);
};

namespace {

const QString unavailable = QStringLiteral("Le moteur web n'est pas utilisé : le module de page");

// The second candidate is the installed place, after the one beside the program. With value(1) a
// shorter list gives an empty string instead of an assertion.
QString installedModule()
{
    return PageModule::candidates().value(1);
}

} // namespace

void tst_PageModule::initTestCase()
{
    // Checked first because the dynamic linker only warns about a preload it cannot find; the
    // tests would then fail later for want of a record.
    QVERIFY(QFileInfo::exists(QStringLiteral(VANTOREL_EXECUTABLE)));
    QVERIFY(QFileInfo::exists(QStringLiteral(VANTOREL_MAPS_AT_EXIT)));
}

// The real program with the libraries it maps written out at its end, and the
// dynamic linker's own account of every library it loaded on the way, even
// one unloaded again.
QProcessEnvironment tst_PageModule::watched(const QString &folder) const
{
    // Starts from the caller's environment, so the child keeps its display and library settings;
    // only the entries below are added or replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VANTOREL_MAPS_AT_EXIT));
    env.insert(QStringLiteral("VANTOREL_MAPS_FILE"), QDir(folder).filePath(QStringLiteral("maps")));
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    // The linker adds a dot and the process id to this name, which is why the readers look for
    // "loads*" and not for one file.
    env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), QDir(folder).filePath(QStringLiteral("loads")));
    // Under the address sanitizer: the preloaded library comes before its runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    return env;
}

// Each Qt WebEngine library the program mapped or loaded, once; "no record"
// when the program left none (the check would then prove nothing).
QString tst_PageModule::engineLibraries(const QString &folder)
{
    QFile maps(QDir(folder).filePath(QStringLiteral("maps")));
    if (!maps.open(QIODevice::ReadOnly))
        return QStringLiteral("no record of the maps");
    QByteArray seen = maps.readAll();
    // Looked for in the maps alone, before the linker's logs are added. Finding Qt there proves
    // that the preloaded library really wrote the program's mappings.
    const bool sawQtCore = seen.contains("libQt6Core");
    // A process started by the program has its own log, so every matching file is added to the
    // text searched.
    for (const QFileInfo &loads : QDir(folder).entryInfoList({QStringLiteral("loads*")}, QDir::Files)) {
        QFile file(loads.filePath());
        if (file.open(QIODevice::ReadOnly))
            seen += file.readAll();
    }
    if (!sawQtCore)
        return QStringLiteral("no Qt in the maps");
    QStringList found;
    for (const QByteArray &line : seen.split('\n')) {
        // A line ending in "/libQt6WebEngineCore.so.6" is cut here to "libQt6WebEngineCore.so.6",
        // then at ".so" to "libQt6WebEngineCore".
        const qsizetype at = line.indexOf("libQt6WebEngine");
        if (at < 0)
            continue;
        QByteArray name = line.mid(at);
        name = name.left(name.indexOf(".so"));
        // One library fills several lines of the maps and comes up again in the logs, hence the
        // check for duplicates.
        if (!found.contains(QString::fromLatin1(name)))
            found << QString::fromLatin1(name);
    }
    // Empty when no engine library was seen. The two early returns are not empty, so a missing
    // record can never pass for a clean result.
    return found.join(u' ');
}

void tst_PageModule::noEngineMapped_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("handsOver");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << false << 0;
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << false << 0;
    QTest::newRow("a refused option") << QStringList{QStringLiteral("--no-such-option")} << false
                                      << CommandLine::exitRefused;
    // No arguments at all: what makes this start end at once is the guard already held in the same
    // runtime folder.
    QTest::newRow("a second start hands over") << QStringList{} << true << 0;
}

void tst_PageModule::noEngineMapped()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, handsOver);
    QFETCH(int, exitCode);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A Vantorel already running for this user: this process, holding the guard.
    QTemporaryDir runtime;
    // The XDG rules ask that a runtime folder be open to its owner alone.
    QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner));
    std::unique_ptr<InstanceGuard> first;
    int asked = 0;
    if (handsOver) {
        // Claimed before the child starts and kept until the end of the test, since the child must
        // find the first instance alive.
        first = std::make_unique<InstanceGuard>(runtime.path());
        QCOMPARE(first->claim(), InstanceGuard::Role::First);
        connect(first.get(), &InstanceGuard::showRequested, this, [&asked] { ++asked; });
    }
    QProcess program;
    QProcessEnvironment env = watched(folder.path());
    // Leads the child to the folder whose guard this process holds, rather than to the user's real
    // one.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE), arguments);
    QVERIFY(program.waitForStarted());
    // Waits with the event loop running, so that the guard in this process can receive the
    // hand-over. A blocking waitForFinished would hold it up.
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    // The request may be delivered only after the child has ended, so the count is polled. It must
    // come to exactly one.
    if (handsOver)
        QTRY_COMPARE(asked, 1);
    QCOMPARE(engineLibraries(folder.path()), QString());
}

// The same record for a start that shows its page: the libraries are there.
void tst_PageModule::engineMappedOnceThePageIsUp()
{
    QTemporaryDir folder, runtime;
    QVERIFY(folder.isValid() && runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner));
    QProcess program;
    QProcessEnvironment env = watched(folder.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(env);
    // Passes the child's output on to the test's own, where it helps to explain a failure.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE),
                  {QStringLiteral("--service"), QStringLiteral("https://127.0.0.1:9/vantorel.php")});
    QVERIFY(program.waitForStarted());
    // Its first frame out, then its page module loaded.
    const auto moduleLoaded = [&] {
        // Reads the logs afresh at each call, because the child is still writing them. The
        // module's name appears once the linker has dealt with its file.
        for (const QFileInfo &loads : QDir(folder.path()).entryInfoList({QStringLiteral("loads*")}, QDir::Files)) {
            QFile file(loads.filePath());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("vantorel-page"))
                return true;
        }
        return false;
    };
    // The second condition ends the wait early if the program dies; the check of its state below
    // then fails.
    QTRY_VERIFY_WITH_TIMEOUT(moduleLoaded() || program.state() == QProcess::NotRunning, 30000);
    // Leaves a moment after the load for a crash to show before the state is checked.
    QTest::qWait(1000);
    QCOMPARE(program.state(), QProcess::Running);
    ::kill(pid_t(program.processId()), SIGTERM);
    // QProcess reports a process killed by a signal as a crash. A normal exit therefore means that
    // the program caught SIGTERM and ended by itself, which it must do for its maps to be written
    // at exit.
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString found = engineLibraries(folder.path());
    QVERIFY2(found.contains(QLatin1String("libQt6WebEngineCore")), qPrintable(found));
}

void tst_PageModule::realProgramWithoutItsModule_data()
{
    // Null means that no file is made; any other content is written under the module's name.
    QTest::addColumn<QByteArray>("besideIt");
    QTest::addColumn<QString>("named");
    QTest::newRow("no module beside the program") << QByteArray() << QStringLiteral("est introuvable, cherché à");
    QTest::newRow("a file that is no library") << QByteArray("not a library\n")
                                               << QStringLiteral("n'a pas pu être chargé");
}

// The real program copied alone into a folder: it says once why there is no
// module, and shows the booking in the plain page, asked with its session's
// cookie, until told to end.
void tst_PageModule::realProgramWithoutItsModule()
{
    QFETCH(QByteArray, besideIt);
    QFETCH(QString, named);
    if (QFileInfo::exists(installedModule()))
        QSKIP("a Vantorel page module is installed on this system");
    QString why;
    if (!VantorelProcess::canReplaceSystemStore(&why))
        QSKIP(qPrintable(why));
    QTemporaryDir folder, runtime, config, store;
    QVERIFY(folder.isValid() && runtime.isValid() && config.isValid() && store.isValid());
    // The system's store, as Qt Network reads it, trusts the test authority.
    QVERIFY(QFile::copy(LocalReservationService::certificateFile(QStringLiteral("ca.pem")),
                        QDir(store.path()).filePath(QStringLiteral("ca.pem"))));
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), store.path()}), 0);
    QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner));
    const QString program = QDir(folder.path()).filePath(QStringLiteral("vantorel"));
    QVERIFY(QFile::copy(QStringLiteral(VANTOREL_EXECUTABLE), program));
    const QString module = QDir(folder.path()).filePath(QFileInfo(PageModule::candidates().first()).fileName());
    if (!besideIt.isNull()) {
        QFile file(module);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(besideIt);
    }
    LocalReservationService service;
    QVERIFY(service.start());

    QProcess vantorel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vantorel.plainpage.info=true"));
    vantorel.setProcessEnvironment(env);
    vantorel.start(QStringLiteral("unshare"), VantorelProcess::withOwnSystemStore(
                                                  store.path(), program, {QStringLiteral("--service"), service.endpoint()}));
    QVERIFY(vantorel.waitForStarted());
    QByteArray errors;
    const QByteArray booking = "Réservé par Camille Martin";
    QTRY_VERIFY_WITH_TIMEOUT((errors += vantorel.readAllStandardError()).contains(booking)
                                 || vantorel.state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(service.endpointRequests("GET").size(), 1);
    QCOMPARE(service.endpointRequests("GET").first().pathAndQuery.section(u'?', 1), QStringLiteral("vantorel=0"));
    QTest::qWait(500); // no second try, no end
    QCOMPARE(vantorel.state(), QProcess::Running);
    ::kill(pid_t(vantorel.processId()), SIGTERM);
    QVERIFY(vantorel.waitForFinished(30000));
    errors += vantorel.readAllStandardError();
    QCOMPARE(vantorel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vantorel.exitCode(), 0);

    const QString said = QString::fromUtf8(errors);
    QCOMPARE(said.count(unavailable), 1);
    const QString line = said.mid(said.indexOf(unavailable)).section(u'\n', 0, 0);
    QVERIFY2(line.contains(named), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("« ") + module + QStringLiteral(" »")), qPrintable(line));
    QCOMPARE(said.count(QStringLiteral("la page est affichée en version simple")), 1);
    const QString shown = said.mid(said.indexOf(QStringLiteral("shown 200 "))).section(u'\n', 0, 0);
    QVERIFY2(shown.contains(service.endpoint() + QStringLiteral("?vantorel=0")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("App 0")), qPrintable(shown));
}

// In this process, which has no module beside it: the window sits in its
// corner, the plain page shows the booking with a line below it that says
// why, and the list, a choice and the chosen app's page work.
void tst_PageModule::windowWorksWithoutThePage()
{
    if (QFileInfo::exists(installedModule()))
        QSKIP("a Vantorel page module is installed on this system");
    WindowFixture f;
    Window1 *w = f.build();
    w->show();
    QTRY_VERIFY(w->HTMLViewer1());
    QVERIFY(!PageModule::isLoaded());
    auto *page = qobject_cast<QTextBrowser *>(w->HTMLViewer1());
    QVERIFY(page);
    QCOMPARE(page->geometry().size(), QSize(296, 95));
    QTRY_VERIFY(page->toPlainText().contains(QStringLiteral("Réservé par")));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=0"));
    auto *line = page->findChild<QLabel *>(QStringLiteral("PlainPageLine"));
    QVERIFY(line && line->isVisible());
    // Below the page's text, never over it.
    QVERIFY(line->geometry().top() >= page->viewport()->geometry().bottom());
    QVERIFY2(page->accessibleDescription().startsWith(QStringLiteral("Page en version simple, sans scripts : "
                                                                     "le module de page est introuvable")),
             qPrintable(page->accessibleDescription()));
    QVERIFY(page->accessibleDescription().contains(PageModule::candidates().first()));
    const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w->contentArea()->mapToGlobal(QPoint(0, 0)),
             Placement::bottomRightCorner(workArea, QSize(346, 181)));
    QCOMPARE(f.readPreferenceFile(), QByteArray(""));

    // The list, and a choice from it, whose page comes.
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_VERIFY(w->Listbox1()->topLevelItemCount() > 0);
    QTreeWidget *list = w->Listbox1();
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    const QByteArray chosen = list->topLevelItem(0)->text(1).toLatin1();
    QCOMPARE(QByteArray::number(w->id_app()), chosen);
    QCOMPARE(f.readPreferenceFile(), chosen);
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    QTRY_COMPARE(f.lastPageQuery(), QStringLiteral("vantorel=") + QString::fromLatin1(chosen));
    QTRY_VERIFY(page->toPlainText().contains(list->topLevelItem(0)->text(0)));
}

void tst_PageModule::lookedForBesideTheProgramFirst()
{
    const QStringList candidates = PageModule::candidates();
    // Checked before at(0) and at(1), which must not be called past the end of the list.
    QCOMPARE(candidates.size(), 2);
    QCOMPARE(QFileInfo(candidates.at(0)).absolutePath(), QCoreApplication::applicationDirPath());
    QCOMPARE(QFileInfo(candidates.at(1)).fileName(), QFileInfo(candidates.at(0)).fileName());
    // <prefix>/<lib>/vantorel for a program in <prefix>/bin, as installed.
    QCOMPARE(QFileInfo(candidates.at(1)).dir().dirName(), QStringLiteral("vantorel"));
    // For a program in /opt/v/bin this gives /opt/v, and the candidate must start with
    // "/opt/v/lib". The prefix alone is compared, so lib64 or a folder below lib passes too.
    const QDir prefix = QFileInfo(QCoreApplication::applicationDirPath()).dir();
    QVERIFY2(candidates.at(1).startsWith(prefix.absolutePath() + QStringLiteral("/lib")), qPrintable(candidates.at(1)));
}

namespace {

// A user of their own: home, XDG folders, runtime folder.
class OwnUser
{
public:
    OwnUser()
    {
        QFile::setPermissions(m_home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 | QFileDevice::ExeOwner);
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QDir home(m_home.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        return env;
    }
    // Beside the web profile.
    QString dataFile(const QString &name) const
    {
        return QDir(m_home.path()).filePath(QStringLiteral(".local/share/Vantorel/") + name);
    }

private:
    QTemporaryDir m_home;
};

// A system store, for Qt Network, that trusts the test authority only.
bool trustingStore(const QString &folder)
{
    return QFile::copy(LocalReservationService::certificateFile(QStringLiteral("ca.pem")),
                       QDir(folder).filePath(QStringLiteral("ca.pem")))
        && QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), folder}) == 0;
}

// The plain page's account of what it shows, on standard error.
constexpr char plainPageLogging[] = "vantorel.plainpage.info=true";
const QString bookingShown = QStringLiteral("Réservé par Camille Martin");
const QString plainPageLine = QStringLiteral("la page est affichée en version simple");

const QString engineRecord = QStringLiteral("web engine record");
const QString engineStarting = QStringLiteral("web engine starting");

const QStringList nowhere{QStringLiteral("--service"), QStringLiteral("https://127.0.0.1:9/vantorel.php")};

// The page renderers of the programs whose command line holds argument, by
// their ancestry, so that the renderers of other programs on the machine are
// left alone: a renderer is forked by its engine's zygote, whose command
// line it keeps, and the zygote is the program's child.
QList<qint64> renderersOf(const QString &argument)
{
    QHash<qint64, qint64> parents;
    QHash<qint64, QByteArray> commandLines;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z")
            continue;
        parents.insert(pid, fields.at(1).toLongLong());
        commandLines.insert(pid, commandLine.readAll());
    }
    QList<qint64> renderers;
    for (auto it = commandLines.cbegin(); it != commandLines.cend(); ++it) {
        const qint64 zygote = parents.value(it.key());
        if (!commandLines.value(zygote).contains("--type=zygote"))
            continue;
        for (qint64 up = parents.value(zygote); up > 1; up = parents.value(up)) {
            if (commandLines.value(up).contains(argument.toUtf8())
                && !commandLines.value(up).contains("QtWebEngineProcess")) {
                renderers << it.key();
                break;
            }
        }
    }
    return renderers;
}

} // namespace

tst_PageModule::Start tst_PageModule::startOnce(const QProcessEnvironment &base, const QStringList &arguments,
                                                const std::function<bool(const QString &said)> &done,
                                                const QString &store, int timeoutMs)
{
    Start start;
    QTemporaryDir folder;
    if (!folder.isValid())
        return start;
    QProcessEnvironment env = base;
    const QProcessEnvironment watching = watched(folder.path());
    for (const char *name : {"LD_PRELOAD", "VANTOREL_MAPS_FILE", "LD_DEBUG", "LD_DEBUG_OUTPUT", "ASAN_OPTIONS"})
        env.insert(QLatin1String(name), watching.value(QLatin1String(name)));
    QProcess program;
    program.setProcessEnvironment(env);
    if (store.isEmpty())
        program.start(QStringLiteral(VANTOREL_EXECUTABLE), arguments);
    else
        program.start(QStringLiteral("unshare"),
                      VantorelProcess::withOwnSystemStore(store, QStringLiteral(VANTOREL_EXECUTABLE), arguments));
    if (!program.waitForStarted())
        return start;
    QByteArray errors;
    (void)QTest::qWaitFor([&] {
        errors += program.readAllStandardError();
        return program.state() == QProcess::NotRunning || done(QString::fromUtf8(errors));
    }, timeoutMs);
    if (program.state() != QProcess::NotRunning) {
        QTest::qWait(300); // nothing more to come: no second line, no end
        ::kill(pid_t(program.processId()), SIGTERM);
        program.waitForFinished(30000);
    }
    errors += program.readAllStandardError();
    start.exitCode = program.exitCode();
    // The address sanitizer turns a crash into an exit status of its own.
    start.died = program.exitStatus() == QProcess::CrashExit || start.exitCode != 0;
    start.said = QString::fromUtf8(errors);
    start.engine = engineLibraries(folder.path());
    return start;
}

void tst_PageModule::engineThatCannotStart_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("file");     // in a folder of the test's, or none
    QTest::addColumn<QByteArray>("content"); // null: a folder
    QTest::addColumn<QString>("named");
    QTest::newRow("helper missing") << QStringLiteral("QTWEBENGINEPROCESS_PATH") << QStringLiteral("QtWebEngineProcess")
                                    << QByteArray() << QStringLiteral("programme QtWebEngineProcess introuvable, cherché à");
    QTest::newRow("helper not executable") << QStringLiteral("QTWEBENGINEPROCESS_PATH")
                                           << QStringLiteral("QtWebEngineProcess") << QByteArray("#!/bin/sh\n")
                                           << QStringLiteral("n'est pas un fichier exécutable");
    QTest::newRow("helper a folder") << QStringLiteral("QTWEBENGINEPROCESS_PATH") << QStringLiteral("QtWebEngineProcess/")
                                     << QByteArray() << QStringLiteral("n'est pas un fichier exécutable");
    QTest::newRow("resources missing") << QStringLiteral("QTWEBENGINE_RESOURCES_PATH") << QString() << QByteArray()
                                       << QStringLiteral("ressources « qtwebengine_resources.pak » introuvables, cherchées dans");
}

// Files the engine needs, missing where it looks: the program sees it before
// it loads the module (the engine would end the process), runs without the
// page, and says why once.
void tst_PageModule::engineThatCannotStart()
{
    QFETCH(QString, variable);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, named);
    OwnUser user;
    QTemporaryDir place;
    QVERIFY(place.isValid());
    QString path = place.path();
    if (!file.isEmpty()) {
        path = QDir(place.path()).filePath(file);
        if (file.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(path));
            path.chop(1);
        } else if (!content.isNull()) {
            QFile written(path);
            QVERIFY(written.open(QIODevice::WriteOnly));
            written.write(content);
            written.close();
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
    }
    QProcessEnvironment env = user.environment();
    env.insert(variable, path);
    const QString cannot = QStringLiteral("Le moteur web n'est pas utilisé : le moteur web ne peut pas démarrer, "
                                          "Qt WebEngine est incomplet et à réinstaller : ");
    const Start start = startOnce(env, nowhere, [&](const QString &said) { return said.contains(cannot); });
    QVERIFY2(!start.died, qPrintable(start.said));
    QCOMPARE(start.exitCode, 0);
    QCOMPARE(start.said.count(cannot), 1);
    const QString line = start.said.mid(start.said.indexOf(cannot)).section(u'\n', 0, 0);
    QVERIFY2(line.contains(named), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("« ") + path), qPrintable(line));
    QCOMPARE(start.engine, QString());
    // Nothing held against the engine: the files are what is missing.
    QVERIFY(!QFileInfo::exists(user.dataFile(engineRecord)));
}

// A death that no look at the files sees (resources that are no resources):
// the next start runs without the engine and says why; the one after tries
// it once more; after two deaths it stays off until the installation
// changes or the record goes.
void tst_PageModule::engineThatDiedIsLeftOut()
{
    OwnUser user;
    QTemporaryDir resources;
    QVERIFY(resources.isValid());
    QFile pak(QDir(resources.path()).filePath(QStringLiteral("qtwebengine_resources.pak")));
    QVERIFY(pak.open(QIODevice::WriteOnly));
    pak.write("not a resource pack\n");
    pak.close();
    QProcessEnvironment broken = user.environment();
    broken.insert(QStringLiteral("QTWEBENGINE_RESOURCES_PATH"), resources.path());

    const QString once = QStringLiteral("Le moteur web n'est pas utilisé : le moteur web s'est arrêté au démarrage "
                                        "précédent");
    const QString twice = QStringLiteral("Le moteur web n'est pas utilisé : le moteur web s'est arrêté à deux "
                                         "démarrages de suite");
    const auto saying = [](const QString &line) {
        return [line](const QString &said) { return said.contains(line); };
    };
    const auto never = [](const QString &) { return false; };

    Start start = startOnce(broken, nowhere, never);
    QVERIFY2(start.died, qPrintable(start.said));

    start = startOnce(broken, nowhere, saying(once));
    QVERIFY2(!start.died, qPrintable(start.said));
    QCOMPARE(start.exitCode, 0);
    QCOMPARE(start.said.count(once), 1);
    QVERIFY2(start.said.contains(QStringLiteral("le réessaiera au prochain démarrage")), qPrintable(start.said));
    QCOMPARE(start.engine, QString());

    start = startOnce(broken, nowhere, never);
    QVERIFY2(start.died, qPrintable(start.said)); // tried once more

    for (int i = 0; i < 2; ++i) {
        start = startOnce(broken, nowhere, saying(twice));
        QVERIFY2(!start.died, qPrintable(start.said));
        QCOMPARE(start.exitCode, 0);
        QCOMPARE(start.said.count(twice), 1);
        QVERIFY2(start.said.contains(QStringLiteral("« ") + user.dataFile(engineRecord) + QStringLiteral(" »")),
                 qPrintable(start.said));
        QCOMPARE(start.engine, QString());
    }

    // The record removed: tried again.
    QVERIFY(QFile::remove(user.dataFile(engineRecord)));
    start = startOnce(broken, nowhere, never);
    QVERIFY2(start.died, qPrintable(start.said));

    // Another installation (the engine's resources whole again): the engine
    // is back, though its last start died, and once it has shown a page the
    // deaths are forgotten.
    start = startOnce(user.environment(), nowhere,
                      [&](const QString &) { return !QFileInfo::exists(user.dataFile(engineRecord)); });
    QVERIFY2(!start.died, qPrintable(start.said));
    QCOMPARE(start.exitCode, 0);
    QVERIFY2(!start.said.contains(QStringLiteral("Le moteur web n'est pas utilisé")), qPrintable(start.said));
    QVERIFY2(start.engine.contains(QLatin1String("libQt6WebEngineCore")), qPrintable(start.engine));
    QVERIFY(!QFileInfo::exists(user.dataFile(engineRecord)));
    QVERIFY(!QFileInfo::exists(user.dataFile(engineStarting)));
}

// The session ends while the engine is still starting (its page not yet
// answered): no death of the engine, which the next start uses.
void tst_PageModule::sessionEndWhileTheEngineStarts()
{
    OwnUser user;
    QTcpServer silent; // takes the page's connection and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QStringList arguments{QStringLiteral("--service"),
                                QStringLiteral("https://127.0.0.1:%1/vantorel.php").arg(silent.serverPort())};
    const auto starting = [&](const QString &) { return QFileInfo::exists(user.dataFile(engineStarting)); };
    for (int i = 0; i < 2; ++i) {
        const Start start = startOnce(user.environment(), arguments, starting);
        QVERIFY2(!start.died, qPrintable(start.said));
        QCOMPARE(start.exitCode, 0);
        QVERIFY2(!start.said.contains(QStringLiteral("Le moteur web n'est pas utilisé")), qPrintable(start.said));
        QVERIFY2(start.engine.contains(QLatin1String("libQt6WebEngineCore")), qPrintable(start.engine));
        QVERIFY(!QFileInfo::exists(user.dataFile(engineStarting)));
    }
}

void tst_PageModule::helperThatCannotRun_data()
{
    QTest::addColumn<QByteArray>("script"); // the helper's text; null: /bin/true in its place
    QTest::newRow("/bin/true as the helper") << QByteArray();
    QTest::newRow("a helper that exits 127, as with a library missing")
        << QByteArray("#!/bin/sh\necho 'error while loading shared libraries' >&2\nexit 127\n");
}

// The engine's helper is there, so the program's look at the files passes,
// but it cannot run: the engine starts and none of its pages ever comes up.
// The page gives up, the plain page takes its place with the reason, and the
// booking shows there; the engine's start is no death.
void tst_PageModule::helperThatCannotRun()
{
    QFETCH(QByteArray, script);
    QString why;
    if (!VantorelProcess::canReplaceSystemStore(&why))
        QSKIP(qPrintable(why));
    OwnUser user;
    QTemporaryDir place, store;
    QVERIFY(place.isValid() && store.isValid());
    QVERIFY(trustingStore(store.path()));
    QString helper = QStringLiteral("/bin/true");
    if (!script.isNull()) {
        helper = QDir(place.path()).filePath(QStringLiteral("QtWebEngineProcess"));
        QFile file(helper);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    LocalReservationService service;
    QVERIFY(service.start());
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("QTWEBENGINEPROCESS_PATH"), helper);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QLatin1String(plainPageLogging));

    const Start start = startOnce(env, {QStringLiteral("--service"), service.endpoint()},
                                  [](const QString &said) { return said.contains(bookingShown); },
                                  store.path());
    QVERIFY2(!start.died, qPrintable(start.said));
    QCOMPARE(start.exitCode, 0);
    QVERIFY2(start.said.contains(bookingShown), qPrintable(start.said));
    // Said once, with the reason; the plain page's own line once.
    const QString notUsed = QStringLiteral("Le moteur web n'est pas utilisé : Qt WebEngine ne peut pas faire "
                                           "tourner son programme QtWebEngineProcess");
    QCOMPARE(start.said.count(notUsed), 1);
    const QString line = start.said.mid(start.said.indexOf(notUsed)).section(u'\n', 0, 0);
    QVERIFY2(line.contains(QStringLiteral("aucune page ne peut s'afficher")), qPrintable(line));
    QCOMPARE(start.said.count(plainPageLine), 1);
    // The engine was tried: its page asked first, then the plain page.
    QVERIFY2(start.engine.contains(QLatin1String("libQt6WebEngineCore")), qPrintable(start.engine));
    const QString shown = start.said.mid(start.said.indexOf(QStringLiteral("shown 200 "))).section(u'\n', 0, 0);
    QVERIFY2(shown.contains(service.endpoint() + QStringLiteral("?vantorel=0")), qPrintable(shown));
    // It gave up: no death to hold against the engine, tried again next time.
    QVERIFY(!QFileInfo::exists(user.dataFile(engineStarting)));
    QVERIFY(!QFileInfo::exists(user.dataFile(engineRecord)));
}

// As root, Chromium refuses to run in its sandbox and ends the process with
// exit(), which ends it cleanly as far as static objects go. The start says
// why and counts as a death of the engine: the next start runs without it
// and shows the booking in the plain page.
void tst_PageModule::engineThatEndsTheProcessAsRoot()
{
    if (::geteuid() != 0)
        QSKIP("Chromium refuses its sandbox as root only");
    QString why;
    if (!VantorelProcess::canReplaceSystemStore(&why))
        QSKIP(qPrintable(why));
    OwnUser user;
    QTemporaryDir store;
    QVERIFY(store.isValid());
    QVERIFY(trustingStore(store.path()));
    QProcessEnvironment env = user.environment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    QVERIFY(!env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).contains(QLatin1String("--no-sandbox")));
    const QString sandbox = QStringLiteral("Vantorel tourne en tant que root : le moteur web n'y démarre qu'avec "
                                           "son bac à sable désactivé, par la variable d'environnement "
                                           "QTWEBENGINE_DISABLE_SANDBOX=1.");

    Start start = startOnce(env, nowhere, [](const QString &) { return false; });
    QVERIFY2(start.died, qPrintable(start.said));
    QCOMPARE(start.exitCode, 1); // its own end, not the test's signal
    const QString ended = QStringLiteral("Le moteur web a mis fin à Vantorel pendant son démarrage, avant "
                                         "d'avoir montré une page : Vantorel démarrera sans lui la prochaine fois.");
    QCOMPARE(start.said.count(ended), 1);
    QVERIFY2(start.said.contains(ended + u' ' + sandbox), qPrintable(start.said));
    QVERIFY(QFileInfo::exists(user.dataFile(engineStarting)));

    LocalReservationService service;
    QVERIFY(service.start());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QLatin1String(plainPageLogging));
    start = startOnce(env, {QStringLiteral("--service"), service.endpoint()},
                      [](const QString &said) { return said.contains(bookingShown); }, store.path());
    QVERIFY2(!start.died, qPrintable(start.said));
    QCOMPARE(start.exitCode, 0);
    QVERIFY2(start.said.contains(bookingShown), qPrintable(start.said));
    const QString once = QStringLiteral("Le moteur web n'est pas utilisé : le moteur web s'est arrêté au "
                                        "démarrage précédent");
    QCOMPARE(start.said.count(once), 1);
    const QString line = start.said.mid(start.said.indexOf(once)).section(u'\n', 0, 0);
    QVERIFY2(line.endsWith(sandbox), qPrintable(line));
    QCOMPARE(start.said.count(plainPageLine), 1);
    QCOMPARE(start.engine, QString());
}

// The real program on a page whose renderer dies once it has shown the page,
// at every load (the test kills it as the page's script tells it is shown):
// the page is loaded again at once, then twice more on the retry schedule's
// delays, and at the fourth end the plain page takes its place, shows the
// booking and says why; no death of the engine is counted, and the next
// start has its engine's page again.
void tst_PageModule::rendererThatDiesAtEveryLoad()
{
    QString why;
    if (!VantorelProcess::canReplaceSystemStore(&why))
        QSKIP(qPrintable(why));
    OwnUser user;
    QTemporaryDir store;
    QVERIFY(store.isValid());
    QVERIFY(trustingStore(store.path()));
    LocalReservationService service;
    QVERIFY(service.start());
    // Each answer carries a number of its own, which its script sends back
    // once the page is shown: a put back of that page sends the same again,
    // and only a page the service sent brings its renderer down.
    const QString shown = QStringLiteral("/vantorel-test/shown");
    using Answer = LocalReservationService::Answer;
    const auto numbered = [&](int answer) {
        return Answer{.body = LocalReservationService::nextBookingPage(0).replace(
                          "</body>", "<script>addEventListener('load',function(){fetch('" + shown.toUtf8() + "?"
                                         + QByteArray::number(answer) + "',{cache:'no-store'})})</script></body>"),
                      .contentType = "text/html; charset=utf-8"};
    };
    service.answerPath(shown, Answer{.status = 204, .body = "", .contentType = "text/plain"});
    int answers = 0;
    QSet<QString> seen;
    int killed = 0;
    bool killing = true;
    connect(&service, &LocalReservationService::requestReceived, this,
            [&](const LocalReservationService::Request &request) {
                if (request.pathAndQuery.startsWith(QLatin1String(LocalReservationService::endpointPath))) {
                    // Asked before the service looks for its answer.
                    service.answerPath(QLatin1String(LocalReservationService::endpointPath), numbered(++answers));
                } else if (request.pathAndQuery.startsWith(shown) && killing) {
                    if (seen.contains(request.pathAndQuery))
                        return;
                    seen.insert(request.pathAndQuery);
                    for (const qint64 renderer : renderersOf(service.endpoint()))
                        killed += ::kill(pid_t(renderer), SIGKILL) == 0;
                }
            });
    QProcessEnvironment env = user.environment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QLatin1String(plainPageLogging));
    const QString notUsed = QStringLiteral("Le moteur web n'est pas utilisé : la page a perdu 4 fois en 10 minutes "
                                           "le programme qui la dessine ; la dernière fois, le programme "
                                           "QtWebEngineProcess qui dessine la page a été tué (signal 9)");
    const QStringList arguments{QStringLiteral("--service"), service.endpoint()};
    Start start = startOnce(env, arguments,
                            [&](const QString &said) {
                                return said.contains(notUsed) && said.contains(bookingShown);
                            },
                            store.path(), 120000);
    QVERIFY2(!start.died, qPrintable(start.said));
    QCOMPARE(start.exitCode, 0);
    QVERIFY2(start.said.count(notUsed) == 1, qPrintable(start.said));
    QVERIFY2(start.said.contains(QStringLiteral("le moteur web sera réessayé au prochain démarrage.")),
             qPrintable(start.said));
    // Each end said once on standard error: reloaded at once, then twice later.
    const QString lost = QStringLiteral("La page a perdu le programme qui la dessine : ");
    QCOMPARE(start.said.count(lost), 3);
    QCOMPARE(start.said.count(QStringLiteral(" ; elle est rechargée.")), 1);
    QCOMPARE(start.said.count(QStringLiteral(" ; elle sera rechargée dans ")), 2);
    QVERIFY2(start.said.contains(bookingShown), qPrintable(start.said));
    QCOMPARE(start.said.count(plainPageLine), 1);
    QVERIFY(killed >= 4);
    // No outage was said, and no loop: four loads of the engine's page, one of the plain page.
    QVERIFY2(!start.said.contains(QStringLiteral("Hors ligne")), qPrintable(start.said));
    QCOMPARE(service.endpointRequests("GET").size(), 5);
    // No death of the engine: the next start uses it again.
    QVERIFY(!QFileInfo::exists(user.dataFile(engineStarting)));
    QVERIFY(!QFileInfo::exists(user.dataFile(engineRecord)));
    const qsizetype pagesBefore = service.endpointRequests("GET").size();
    killing = false;
    bool engineShown = false;
    connect(&service, &LocalReservationService::requestReceived, this,
            [&](const LocalReservationService::Request &request) {
                engineShown = engineShown || request.pathAndQuery.startsWith(shown);
            });
    start = startOnce(env, arguments, [&](const QString &) { return engineShown; }, store.path());
    QVERIFY2(!start.died, qPrintable(start.said));
    QVERIFY2(engineShown, qPrintable(start.said)); // its script ran: the engine's page
    QVERIFY2(!start.said.contains(QStringLiteral("Le moteur web n'est pas utilisé")), qPrintable(start.said));
    QVERIFY2(start.engine.contains(QLatin1String("libQt6WebEngineCore")), qPrintable(start.engine));
    QCOMPARE(service.endpointRequests("GET").size(), pagesBefore + 1);
}

VANTOREL_TEST_MAIN(tst_PageModule)
#include "tst_pagemodule.moc"
