#include "testsupport.h"

#include "app/instanceguard.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString prefName = QStringLiteral("vantorel preferences");

// A runtime folder of this test's own under the test home, so that no other
// test's Vantorel, and never the user's, shares the socket and the lock.
class OwnRuntime
{
public:
    OwnRuntime()
        : m_folder(QDir::home().filePath(QStringLiteral("runtime/guard-XXXXXX")))
    {
        QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner);
        m_previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_folder.path().toLocal8Bit());
    }
    ~OwnRuntime() { qputenv("XDG_RUNTIME_DIR", m_previous); }

    QString path() const { return m_folder.path(); }
    bool isValid() const { return m_folder.isValid(); }

private:
    QTemporaryDir m_folder;
    QByteArray m_previous;
};

// The real program, with this test's headless environment, the runtime
// folder of the moment and a configuration folder of its own.
// The test's environment, with a data folder of this test's: its programs are
// killed while their engine may be starting, and what such starts leave
// behind stays out of the other tests' way.
QProcessEnvironment environment()
{
    static const QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    return env;
}

void startVantorel(QProcess &program, const QString &configFolder)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE), {});
}

// The uid that owns nobody's files, standing for another user of the machine.
constexpr uid_t otherUser = 65534;

QString userName()
{
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// The permission bits of path itself, a link not followed; -1 when missing.
int modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// What stands where a folder is looked for.
enum class Place {
    Nothing,        // no runtime folder given at all
    Missing,        // given, but nothing there
    Sound,          // a folder of the user's, 0700
    GroupWritable,  // the user's, 0770
    OtherWritable,  // the user's, 0707
    SharedLikeTmp,  // the user's, 1777
    OtherUsers,     // 0700, another user's
    File,           // a file
    Link,           // a link to a sound folder of the user's
    MissingParent,  // nothing there, nor at its parent
    Relative,       // a relative path
};

// Puts place at path; returns the path to give (empty for Nothing).
QString make(Place place, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    switch (place) {
    case Place::Nothing: return {};
    case Place::Missing: return path;
    case Place::MissingParent: return QDir(path).filePath(QStringLiteral("absent/folder"));
    case Place::Relative: return QStringLiteral("relative/runtime");
    case Place::File: {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot make %s", native.constData());
        return path;
    }
    case Place::Link:
        if (!QDir().mkdir(path + QStringLiteral(".target")) || ::chmod((native + ".target").constData(), 0700) != 0
            || !QFile::link(path + QStringLiteral(".target"), path))
            qFatal("cannot make %s", native.constData());
        return path;
    default:
        break;
    }
    if (!QDir().mkdir(path))
        qFatal("cannot make %s", native.constData());
    const mode_t mode = place == Place::GroupWritable ? 0770
                      : place == Place::OtherWritable ? 0707
                      : place == Place::SharedLikeTmp ? 01777
                                                      : 0700;
    if (::chmod(native.constData(), mode) != 0
        || (place == Place::OtherUsers && ::chown(native.constData(), otherUser, otherUser) != 0))
        qFatal("cannot set up %s", native.constData());
    return path;
}

// Waits, with the event loop running, until program ends.
bool waitForEnd(QProcess &program, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, timeoutMs);
}

void stop(QProcess &program)
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished();
    }
}


// An X display of its own, as a second seat or a remote session has.
class XDisplay
{
public:
    XDisplay()
    {
        // -displayfd 1: the number it took, on standard output, once it listens.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!m_server.waitForStarted())
            return;
        QByteArray number;
        const QDeadlineTimer deadline(20000);
        while (!number.endsWith('\n') && !deadline.hasExpired()
               && m_server.waitForReadyRead(int(deadline.remainingTime())))
            number += m_server.readAllStandardOutput();
        if (number.endsWith('\n'))
            m_name = u':' + QString::fromLatin1(number.trimmed());
    }
    ~XDisplay() { stop(m_server); }

    QString name() const { return m_name; }

    // The titles of the windows shown on it, as the X server has them.
    QStringList windowTitles() const
    {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QStringLiteral("."),
                                                  QStringLiteral("getwindowname"), QStringLiteral("%@")});
        if (!xdotool.waitForFinished(10000))
            return {QStringLiteral("(xdotool did not answer)")};
        QStringList titles = QString::fromUtf8(xdotool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        titles.sort();
        return titles;
    }

private:
    QProcess m_server;
    QString m_name;
};

} // namespace

class tst_InstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondStartShowsTheFirst();
    void killedFirstDoesNotBlock();
    void sharedFolderIsNeverUsed();
    void folderOfTheUsersOwn_data();
    void folderOfTheUsersOwn();
    void noFolderOfOneselfRunsAlone();
    void sessionName_data();
    void sessionName();
    void secondSessionGetsItsOwnWindow();
};

void tst_InstanceGuard::secondStartShowsTheFirst()
{
    OwnRuntime runtime;
    QVERIFY(runtime.isValid());

    // This test process is the first Vantorel, with the program's own guard
    // and window; the second is the real program.
    InstanceGuard guard;
    QVERIFY2(guard.serverName().startsWith(runtime.path()), qPrintable(guard.serverName()));
    QVERIFY(guard.lockFilePath().startsWith(runtime.path()));
    QCOMPARE(guard.claim(), InstanceGuard::Role::First);
    QSignalSpy asked(&guard, &InstanceGuard::showRequested);

    WindowFixture f;
    Window1 *w = f.open();
    guard.showOnRequest(w);
    w->showMinimized();
    QTRY_VERIFY(w->isMinimized());
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    const qsizetype requestsBefore = f.service.requests().size();

    QTemporaryDir secondConfig;
    QProcess second;
    startVantorel(second, secondConfig.path());
    QVERIFY(second.waitForStarted());
    QVERIFY2(waitForEnd(second), "the second start did not end");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QCOMPARE(asked.size(), 1);
    QTRY_VERIFY(!w->isMinimized());
    QVERIFY(w->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(w));
    // The second opened no window: it made no preference file of its own.
    QVERIFY(!QFileInfo::exists(QDir(secondConfig.path()).filePath(prefName)));
    QCOMPARE(f.service.requests().size(), requestsBefore);
}

void tst_InstanceGuard::killedFirstDoesNotBlock()
{
    OwnRuntime runtime;
    QVERIFY(runtime.isValid());
    QTemporaryDir config;
    const QString prefFile = QDir(config.path()).filePath(prefName);
    // Named as the program names them, for this session.
    const InstanceGuard names(runtime.path());
    const QString socketPath = names.serverName();
    const QString lockPath = names.lockFilePath();

    QProcess first;
    startVantorel(first, config.path());
    QVERIFY(first.waitForStarted());
    // Its window has opened: it made the preference file, after taking the lock.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(prefFile); }, 20000));
    QVERIFY(QFileInfo::exists(lockPath));
    first.kill(); // SIGKILL: nothing is cleaned up
    QVERIFY(first.waitForFinished());
    QVERIFY2(QFileInfo::exists(socketPath), "the killed instance left no socket behind");
    QVERIFY(QFileInfo::exists(lockPath));

    // The next start takes over: it opens its window, so the preference file
    // comes back, and it keeps running.
    QVERIFY(QFile::remove(prefFile));
    QProcess next;
    startVantorel(next, config.path());
    QVERIFY(next.waitForStarted());
    const bool opened = QTest::qWaitFor([&] { return QFileInfo::exists(prefFile); }, 20000);
    const bool running = next.state() == QProcess::Running;
    if (!opened || !running)
        stop(next);
    QVERIFY2(running, "the start after a killed instance ended");
    QVERIFY(opened);
    // It listens where the killed one did, and answers a hand-over.
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        const bool connected = probe.waitForConnected(5000);
        if (connected) {
            probe.write("show\n");
            probe.waitForBytesWritten(2000);
            const QDeadlineTimer deadline(5000);
            while (!probe.canReadLine() && !deadline.hasExpired()
                   && probe.waitForReadyRead(int(deadline.remainingTime()))) {
            }
        }
        const QByteArray answer = probe.readLine();
        if (!connected || answer != "ok\n")
            stop(next);
        QVERIFY2(connected, qPrintable(probe.errorString()));
        QCOMPARE(answer, QByteArray("ok\n"));
    }

    // And it is the one a further start hands over to.
    QVERIFY(QFile::remove(prefFile));
    QProcess further;
    startVantorel(further, config.path());
    QVERIFY(further.waitForStarted());
    const bool ended = waitForEnd(further);
    const bool nextRunning = next.state() == QProcess::Running;
    stop(further);
    stop(next);
    QVERIFY(ended);
    QCOMPARE(further.exitCode(), 0);
    QVERIFY(nextRunning);
    QVERIFY(!QFileInfo::exists(prefFile));
}

// With no runtime folder of the user's own, the lock and the socket do not go
// to the temporary folder that every user shares: another user's lock there
// would make every start of this user end without a window.
void tst_InstanceGuard::sharedFolderIsNeverUsed()
{
    if (::geteuid() != 0)
        QSKIP("making a folder of another user needs root");
    QTemporaryDir base(QDir::home().filePath(QStringLiteral("shared-XXXXXX")));
    QVERIFY(base.isValid());
    const QDir sharedDir(make(Place::SharedLikeTmp, QDir(base.path()).filePath(QStringLiteral("tmp"))));
    // The runtime folder given is another user's, and so is the one Qt would
    // make in the temporary folder instead.
    const QString othersRuntime = make(Place::OtherUsers, sharedDir.filePath(QStringLiteral("runtime-other")));
    make(Place::OtherUsers, sharedDir.filePath(QStringLiteral("runtime-") + userName()));
    // The other user's Vantorel holds the lock in the shared folder and answers.
    InstanceGuard othersVantorel(sharedDir.path());
    QCOMPARE(othersVantorel.claim(), InstanceGuard::Role::First);
    QSignalSpy asked(&othersVantorel, &InstanceGuard::showRequested);

    QTemporaryDir config;
    const QString prefFile = QDir(config.path()).filePath(prefName);
    QProcess program;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), othersRuntime);
    env.insert(QStringLiteral("TMPDIR"), sharedDir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE), {});
    QVERIFY(program.waitForStarted());
    const bool opened = QTest::qWaitFor([&] {
        return QFileInfo::exists(prefFile) || program.state() == QProcess::NotRunning;
    }, 20000) && QFileInfo::exists(prefFile);
    const bool running = program.state() == QProcess::Running;
    stop(program);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(running, "the start ended: it took another user's lock for its own");
    QVERIFY(opened);
    QCOMPARE(asked.size(), 0);
    // Its own folder, under the temporary folder, for its user alone.
    const QFileInfo own(sharedDir.filePath(QStringLiteral("vantorel-%1").arg(::geteuid())));
    QVERIFY2(own.isDir(), qPrintable(errors));
    QCOMPARE(own.ownerId(), ::geteuid());
    QCOMPARE(modeOf(own.filePath()), 0700);
    QVERIFY(QFileInfo::exists(QDir(own.filePath()).filePath(QStringLiteral("vantorel.lock"))));
    // The runtime folder it turned down is named, in French.
    QVERIFY2(errors.contains(othersRuntime) && errors.contains(QStringLiteral("autre utilisateur")),
             qPrintable(errors));
}

enum class Chosen { Runtime, Own, None };

void tst_InstanceGuard::folderOfTheUsersOwn_data()
{
    QTest::addColumn<Place>("runtime");
    QTest::addColumn<Place>("own");
    QTest::addColumn<Chosen>("chosen");
    QTest::addColumn<int>("refused"); // folders reported

    QTest::newRow("runtime folder sound") << Place::Sound << Place::Missing << Chosen::Runtime << 0;
    QTest::newRow("no runtime folder given") << Place::Nothing << Place::Missing << Chosen::Own << 0;
    QTest::newRow("runtime folder missing") << Place::Missing << Place::Missing << Chosen::Own << 1;
    QTest::newRow("runtime folder writable by its group") << Place::GroupWritable << Place::Missing << Chosen::Own << 1;
    QTest::newRow("runtime folder writable by others") << Place::OtherWritable << Place::Missing << Chosen::Own << 1;
    QTest::newRow("runtime folder shared as /tmp is") << Place::SharedLikeTmp << Place::Missing << Chosen::Own << 1;
    QTest::newRow("runtime folder of another user") << Place::OtherUsers << Place::Missing << Chosen::Own << 1;
    QTest::newRow("a file where the runtime folder should be") << Place::File << Place::Missing << Chosen::Own << 1;
    QTest::newRow("runtime folder is a link") << Place::Link << Place::Missing << Chosen::Own << 1;
    QTest::newRow("runtime folder given as a relative path") << Place::Relative << Place::Missing << Chosen::Own << 1;
    QTest::newRow("own folder made by an earlier start") << Place::Nothing << Place::Sound << Chosen::Own << 0;
    QTest::newRow("own folder of another user") << Place::Missing << Place::OtherUsers << Chosen::None << 2;
    QTest::newRow("a file where the own folder should be") << Place::Nothing << Place::File << Chosen::None << 1;
    QTest::newRow("own folder's parent missing") << Place::Nothing << Place::MissingParent << Chosen::None << 1;
    QTest::newRow("own folder writable by its group, not narrowed") << Place::Nothing << Place::GroupWritable << Chosen::None << 1;
    QTest::newRow("own folder is a link") << Place::GroupWritable << Place::Link << Chosen::None << 2;
}

// The lock and the socket go to a folder of the user's own or nowhere; each
// folder turned down is named with its reason, in French.
void tst_InstanceGuard::folderOfTheUsersOwn()
{
    QFETCH(Place, runtime);
    QFETCH(Place, own);
    QFETCH(Chosen, chosen);
    QFETCH(int, refused);
    if ((runtime == Place::OtherUsers || own == Place::OtherUsers) && ::geteuid() != 0)
        QSKIP("making a folder of another user needs root");

    QTemporaryDir base(QDir::home().filePath(QStringLiteral("folders-XXXXXX")));
    QVERIFY(base.isValid());
    const QString runtimePath = make(runtime, QDir(base.path()).filePath(QStringLiteral("runtime")));
    const QString ownPath = make(own, QDir(base.path()).filePath(QStringLiteral("vantorel-own")));

    const InstanceGuard::FolderChoice choice = InstanceGuard::chooseFolder(runtimePath, ownPath);

    const QString expected = chosen == Chosen::Runtime ? runtimePath : chosen == Chosen::Own ? ownPath : QString();
    QCOMPARE(choice.folder, expected);
    QVERIFY2(choice.refusals.size() == refused, qPrintable(choice.refusals.join(u'\n')));
    if (refused > 0) {
        const QString first = runtime == Place::Nothing || runtime == Place::Sound ? ownPath : runtimePath;
        QVERIFY2(choice.refusals.first().contains(QStringLiteral("« %1 »").arg(QDir::toNativeSeparators(first))),
                 qPrintable(choice.refusals.first()));
    }
    for (const QString &line : choice.refusals)
        QVERIFY2(line.startsWith(QStringLiteral("Vantorel n'utilise pas le dossier")), qPrintable(line));
    if (chosen == Chosen::Own) {
        QCOMPARE(modeOf(ownPath), 0700);
        QCOMPARE(QFileInfo(ownPath).ownerId(), ::geteuid());
    }
    if (chosen == Chosen::Runtime)
        QCOMPARE(modeOf(ownPath), -1); // nothing made that is not needed
    if (own == Place::GroupWritable)
        QCOMPARE(modeOf(ownPath), 0770);
}

// With no folder of the user's own anywhere, Vantorel runs alone rather than
// not at all, and says so once: each start opens its window.
void tst_InstanceGuard::noFolderOfOneselfRunsAlone()
{
    QTemporaryDir base(QDir::home().filePath(QStringLiteral("alone-XXXXXX")));
    QVERIFY(base.isValid());
    const QDir dir(base.path());
    const QString runtime = make(Place::File, dir.filePath(QStringLiteral("runtime")));
    const QString temporary = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(temporary));
    make(Place::File, QDir(temporary).filePath(QStringLiteral("vantorel-%1").arg(::geteuid())));

    QTemporaryDir firstConfig, secondConfig;
    QProcess first, second;
    for (auto [program, config] : {std::pair{&first, &firstConfig}, std::pair{&second, &secondConfig}}) {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config->path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), temporary);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program->setProcessEnvironment(env);
        program->start(QStringLiteral(VANTOREL_EXECUTABLE), {});
        QVERIFY(program->waitForStarted());
        const QString prefFile = QDir(config->path()).filePath(prefName);
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo::exists(prefFile); }, 20000),
                 "a start opened no window");
    }
    const bool bothRunning = first.state() == QProcess::Running && second.state() == QProcess::Running;
    stop(first);
    stop(second);
    QVERIFY(bothRunning);
    for (QProcess *program : {&first, &second}) {
        const QString errors = QString::fromLocal8Bit(program->readAllStandardError());
        QCOMPARE(errors.count(QStringLiteral("sans garde d'instance unique")), 1);
        QCOMPARE(errors.count(QStringLiteral("Vantorel n'utilise pas le dossier")), 2);
    }
    // Nothing of the guard in the shared temporary folder either.
    QVERIFY(!QFileInfo::exists(QDir(temporary).filePath(QStringLiteral("vantorel.lock"))));
    QVERIFY(!QFileInfo::exists(QDir(temporary).filePath(QStringLiteral("vantorel.socket"))));
}

void tst_InstanceGuard::sessionName_data()
{
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QString>("session");

    QTest::newRow("no display, no session: one guard for all") << "" << "" << "" << "";
    QTest::newRow("an X display") << "" << ":0" << "3" << "x0";
    QTest::newRow("its screens are the same session") << "" << ":0.1" << "" << "x0";
    QTest::newRow("unix: is the same server as none") << "" << "unix:0" << "" << "x0";
    QTest::newRow("a forwarded display") << "" << "localhost:10.0" << "" << "xlocalhost-10";
    QTest::newRow("Wayland's compositor over its Xwayland") << "wayland-1" << ":1" << "" << "wayland-wayland-1";
    QTest::newRow("no display: the session's id") << "" << "" << "c2" << "session-c2";
    QTest::newRow("a path's separators are not kept")
        << "/run/user/0/../wayland-0" << "" << "" << "wayland-_run_user_0_.._wayland-0";
    QTest::newRow("a long path is cut, and told apart by a hash")
        << "/run/user/1000/compositor/sessions/wayland-display-0" << "" << "" << "wayland-_run_user_1000_c-";
}

// The session's part of the lock's and the socket's names: one per display
// server, whichever way a program of that session reaches it.
void tst_InstanceGuard::sessionName()
{
    QFETCH(QString, wayland);
    QFETCH(QString, x);
    QFETCH(QString, sessionId);
    QFETCH(QString, session);
    QProcessEnvironment env;
    for (auto [name, value] : {std::pair{"WAYLAND_DISPLAY", wayland}, std::pair{"DISPLAY", x},
                               std::pair{"XDG_SESSION_ID", sessionId}}) {
        if (!value.isEmpty())
            env.insert(QString::fromLatin1(name), value);
    }
    const QString name = InstanceGuard::sessionOf(env);
    if (session.endsWith(u'-')) {
        QVERIFY2(name.startsWith(session) && name.size() == session.size() + 16, qPrintable(name));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland + u'1');
        QVERIFY(InstanceGuard::sessionOf(env) != name);
    } else {
        QCOMPARE(name, session);
    }
    const InstanceGuard guard(QDir::tempPath(), name);
    const QString suffix = name.isEmpty() ? QString() : u'-' + name;
    QCOMPARE(QFileInfo(guard.serverName()).fileName(), QStringLiteral("vantorel%1.socket").arg(suffix));
    QCOMPARE(QFileInfo(guard.lockFilePath()).fileName(), QStringLiteral("vantorel%1.lock").arg(suffix));
}

// The same user on a second display (a second seat, a remote session): its
// start belongs to that display, not to the first one's window. The web
// profile is the first's while it runs: the second runs without it, and
// says so there, in French.
void tst_InstanceGuard::secondSessionGetsItsOwnWindow()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("needs Xvfb and xdotool");
    OwnRuntime runtime; // one per user, as the session manager gives it to all of them
    QVERIFY(runtime.isValid());
    QTemporaryDir home(QDir::home().filePath(QStringLiteral("sessions-XXXXXX")));
    QVERIFY(home.isValid());
    XDisplay firstDisplay, secondDisplay;
    QVERIFY(!firstDisplay.name().isEmpty() && !secondDisplay.name().isEmpty());

    const QDir homeDir(home.path());
    const QString prefFile = homeDir.filePath(QStringLiteral(".config/") + prefName);
    auto startOn = [&](QProcess &program, const XDisplay &display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"WAYLAND_DISPLAY", "XDG_SESSION_ID", "XAUTHORITY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), homeDir.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), homeDir.filePath(QStringLiteral(".cache")));
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VANTOREL_EXECUTABLE), {});
        return program.waitForStarted();
    };
    const QString secondsNote = QStringLiteral("Déjà ouvert dans une autre session - Vantorel");
    auto isSecondsNote = [&](const QStringList &titles) {
        return titles == QStringList{secondsNote, QStringLiteral("Vantorel")};
    };
    auto shows = [](const XDisplay &display, const std::function<bool(const QStringList &)> &expected) {
        return QTest::qWaitFor([&] { return expected(display.windowTitles()); }, 30000);
    };
    auto onlyTheWindow = [](const QStringList &titles) { return titles == QStringList{QStringLiteral("Vantorel")}; };

    QProcess first;
    QVERIFY(startOn(first, firstDisplay));
    const bool firstShown = shows(firstDisplay, onlyTheWindow);
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(prefFile); }, 20000));

    QProcess second;
    QVERIFY(startOn(second, secondDisplay));
    const bool secondShown = shows(secondDisplay, isSecondsNote);
    const QStringList secondShows = secondDisplay.windowTitles();
    const bool secondRunning = second.state() == QProcess::Running;
    // A further start on either display hands over to the one shown there.
    QProcess again, againOnSecond;
    QVERIFY(startOn(again, firstDisplay) && startOn(againOnSecond, secondDisplay));
    const bool handedOver = waitForEnd(again) && waitForEnd(againOnSecond);
    const QStringList onFirst = firstDisplay.windowTitles(), onSecond = secondDisplay.windowTitles();
    const bool bothRunning = first.state() == QProcess::Running && second.state() == QProcess::Running;
    stop(again);
    stop(againOnSecond);
    stop(second);
    stop(first);
    const QString secondsErrors = QString::fromLocal8Bit(second.readAllStandardError());

    QVERIFY(firstShown);
    QVERIFY2(secondRunning, qPrintable(QStringLiteral("the start on the second display ended with %1: %2")
                                           .arg(second.exitCode()).arg(secondsErrors)));
    QVERIFY2(secondShown, qPrintable(secondShows.join(u'|')));
    QVERIFY2(secondsErrors.contains(QStringLiteral("déjà ouvert dans une autre session de votre compte")),
             qPrintable(secondsErrors));
    QVERIFY(handedOver);
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(againOnSecond.exitCode(), 0);
    QVERIFY(bothRunning);
    QCOMPARE(onFirst, QStringList{QStringLiteral("Vantorel")});
    QVERIFY2(isSecondsNote(onSecond), qPrintable(onSecond.join(u'|')));
}

VANTOREL_TEST_MAIN(tst_InstanceGuard)
#include "tst_instanceguard.moc"
