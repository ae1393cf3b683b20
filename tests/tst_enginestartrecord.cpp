#include "page/enginestartrecord.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char holdArgument[] = "--hold";
constexpr char exitArgument[] = "--exit";

using Verdict = EngineStartRecord::Verdict;

enum class Death {
    Killed, // a crash: nothing of the process runs again
    Exit,   // exit() from inside the engine: static objects are destroyed
};

// A start that dies in its engine: another process begins and is killed, or
// ends itself through exit() with its record a static object, as the
// program's is.
bool dieStarting(const QString &folder, const QString &installation, Death death = Death::Killed)
{
    QProcess start;
    const char *mode = death == Death::Killed ? holdArgument : exitArgument;
    start.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode), folder, installation});
    if (death == Death::Exit)
        return start.waitForFinished(10000) && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 1;
    if (!start.waitForReadyRead(10000) || start.readAll() != "held\n")
        return false;
    start.kill();
    return start.waitForFinished(10000) && start.exitStatus() == QProcess::CrashExit;
}

} // namespace

Q_DECLARE_METATYPE(Death)

class tst_EngineStartRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deathsCountOnceEach_data();
    void deathsCountOnceEach();
    void anotherInstallationIsTriedAfresh();
    void shownPageForgetsTheDeaths();
    void liveHolderIsNoDeath();
};

// One death: the next start goes without, the one after tries again. Two in
// a row: without until the installation changes.
void tst_EngineStartRecord::deathsCountOnceEach_data()
{
    QTest::addColumn<Death>("death");
    QTest::newRow("killed while starting") << Death::Killed;
    QTest::newRow("exit() while starting") << Death::Exit;
}

void tst_EngineStartRecord::deathsCountOnceEach()
{
    QFETCH(Death, death);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString files = QStringLiteral("engine 1");
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::Start);

    QVERIFY(dieStarting(folder.path(), files, death));
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::DiedLastTime);
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::Start);

    QVERIFY(dieStarting(folder.path(), files, death));
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::DiedTwice);
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::DiedTwice);
    // The record removed, as the page's place says: tried again.
    QVERIFY(QFile::remove(EngineStartRecord(folder.path()).recordPath()));
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::Start);
}

void tst_EngineStartRecord::anotherInstallationIsTriedAfresh()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(dieStarting(folder.path(), QStringLiteral("engine 1")));
    QVERIFY(dieStarting(folder.path(), QStringLiteral("engine 1")));
    // The second death's marker is seen by a start with new files: not held against them.
    QCOMPARE(EngineStartRecord(folder.path()).judge(QStringLiteral("engine 2")), Verdict::Start);
    QVERIFY(dieStarting(folder.path(), QStringLiteral("engine 2")));
    QCOMPARE(EngineStartRecord(folder.path()).judge(QStringLiteral("engine 2")), Verdict::DiedLastTime);
}

void tst_EngineStartRecord::shownPageForgetsTheDeaths()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString files = QStringLiteral("engine 1");
    QVERIFY(dieStarting(folder.path(), files));
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::DiedLastTime);
    {
        EngineStartRecord retry(folder.path());
        QCOMPARE(retry.judge(files), Verdict::Start);
        retry.begin(files);
        QVERIFY(QFileInfo::exists(retry.markerPath()));
        retry.finish();
        QVERIFY(!QFileInfo::exists(retry.markerPath()));
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // One death later is one again, not a second.
    QVERIFY(dieStarting(folder.path(), files));
    QCOMPARE(EngineStartRecord(folder.path()).judge(files), Verdict::DiedLastTime);
}

// Another session's Vantorel, alive and starting its engine: its marker is
// no death, and stays its own.
void tst_EngineStartRecord::liveHolderIsNoDeath()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString files = QStringLiteral("engine 1");
    EngineStartRecord other(folder.path());
    other.begin(files);
    QVERIFY(QFileInfo::exists(other.markerPath()));
    {
        EngineStartRecord second(folder.path());
        QCOMPARE(second.judge(files), Verdict::Start);
        second.begin(files);
        second.finish();
    }
    QVERIFY(QFileInfo::exists(other.markerPath()));
    QLockFile probe(other.markerPath());
    QVERIFY(!probe.tryLock(0));
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], holdArgument) == 0) {
        EngineStartRecord record(QString::fromLocal8Bit(argv[2]));
        record.begin(QString::fromLocal8Bit(argv[3]));
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        for (;;)
            QThread::sleep(10);
    }
    if (argc == 4 && qstrcmp(argv[1], exitArgument) == 0) {
        static EngineStartRecord record(QString::fromLocal8Bit(argv[2]));
        record.begin(QString::fromLocal8Bit(argv[3]));
        std::exit(1);
    }
    QCoreApplication app(argc, argv);
    tst_EngineStartRecord tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_enginestartrecord.moc"
