#include "testsupport.h"

#include "page/pagemodule.h"
#include "page/webengine/webprofile.h"
#include "service/profilefolder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>

namespace {

constexpr QFileDevice::Permissions userOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString engineDefaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("QtWebEngine/Vantorel"));
}

bool writeFile(const QString &path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) && file.write("{}") == 2;
}

bool isInside(const QString &path, const QString &folder)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + u'/');
}

} // namespace

class tst_WebProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void storageInLocalApplicationData();
    void profileKeepsCookiesOnDisk();
    void folderIsTheUsersAlone();
    void engineStartLeftover_data();
    void engineStartLeftover();
    void everyWindowUsesTheProfile();
    void pageIconNotFetched();
    void nothingLeftInEngineDefaultFolder();
};

// Before the profile exists in this process: a profile folder that others
// can read, and the engine's first file left in its default folder by an
// earlier run.
void tst_WebProfile::initTestCase()
{
    const QString folder = ProfileFolder::storageFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, userOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QCOMPARE(WebProfile::engineDefaultFolder(), engineDefaultFolder());
    QVERIFY(QDir(engineDefaultFolder()).removeRecursively());
    QVERIFY(writeFile(QDir(engineDefaultFolder()).filePath(QStringLiteral("user_prefs.json"))));
}

void tst_WebProfile::storageInLocalApplicationData()
{
    const QString folder = ProfileFolder::storageFolder();
    QVERIFY(isInside(folder, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
    // The test home that ctest sets, never the user's own.
    QVERIFY2(isInside(folder, QDir::homePath()), qPrintable(folder));
    QVERIFY(QStandardPaths::isTestModeEnabled());
    // The preferences folder holds the preference file alone.
    const QString preferences = Window1::defaultPreferencesFolder();
    QVERIFY2(!isInside(folder, preferences), qPrintable(folder + QStringLiteral(" in ") + preferences));
}

void tst_WebProfile::profileKeepsCookiesOnDisk()
{
    QWebEngineProfile *profile = engineProfile();
    QVERIFY(profile);
    QCOMPARE(engineProfile(), profile);
    QVERIFY(!profile->isOffTheRecord());
    QCOMPARE(QDir::cleanPath(profile->persistentStoragePath()), QDir::cleanPath(ProfileFolder::storageFolder()));
    QVERIFY(isInside(profile->cachePath(), ProfileFolder::storageFolder()));
    QCOMPARE(profile->persistentCookiesPolicy(), QWebEngineProfile::AllowPersistentCookies);
    QCOMPARE(profile->httpCacheType(), QWebEngineProfile::MemoryHttpCache);
}

void tst_WebProfile::folderIsTheUsersAlone()
{
    engineProfile();
    QCOMPARE(QFileInfo(ProfileFolder::storageFolder()).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser
                                                                          | QFileDevice::ExeUser),
             userOnly);
}

void tst_WebProfile::engineStartLeftover_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("gone");

    QTest::newRow("nothing there") << QStringList() << true;
    QTest::newRow("an empty folder") << QStringList{QStringLiteral("Vantorel/")} << true;
    QTest::newRow("its preferences") << QStringList{QStringLiteral("Vantorel/user_prefs.json")} << true;
    QTest::newRow("its preferences being written")
        << QStringList{QStringLiteral("Vantorel/user_prefs.json"), QStringLiteral("Vantorel/.org.chromium.Chromium.x1Y2z3")}
        << true;
    QTest::newRow("an earlier profile's cookies")
        << QStringList{QStringLiteral("Vantorel/user_prefs.json"), QStringLiteral("Vantorel/Cookies")} << false;
    QTest::newRow("an earlier profile's site data")
        << QStringList{QStringLiteral("Vantorel/Local Storage/leveldb/CURRENT")} << false;
    QTest::newRow("a file at its place") << QStringList{QStringLiteral("Vantorel")} << false;
    QTest::newRow("beside another profile")
        << QStringList{QStringLiteral("Vantorel/user_prefs.json"), QStringLiteral("Other/Cookies")} << true;
}

// Only what the engine writes in the moment before the move goes; the parent
// goes with it when it is left empty, never when it holds something else.
void tst_WebProfile::engineStartLeftover()
{
    QFETCH(QStringList, files);
    QFETCH(bool, gone);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(writeFile(base.filePath(QStringLiteral("keep me"))));
    const QString parent = base.filePath(QStringLiteral("QtWebEngine"));
    const QString folder = QDir(parent).filePath(QStringLiteral("Vantorel"));
    for (const QString &file : std::as_const(files)) {
        const QString path = QDir(parent).filePath(file);
        QVERIFY(file.endsWith(u'/') ? QDir().mkpath(path) : writeFile(path));
    }

    QCOMPARE(WebProfile::removeEngineStartLeftover(folder), gone);
    if (gone) {
        QVERIFY(!QFileInfo::exists(folder));
        const bool others = !files.filter(QStringLiteral("Other/")).isEmpty();
        QCOMPARE(QFileInfo::exists(parent), others);
    } else {
        for (const QString &file : std::as_const(files))
            QVERIFY2(QFileInfo::exists(QDir(parent).filePath(file)), qPrintable(file));
    }
    QVERIFY(QFileInfo::exists(base.filePath(QStringLiteral("keep me"))));
}

void tst_WebProfile::everyWindowUsesTheProfile()
{
    for (int i = 0; i < 2; ++i) {
        WindowFixture f;
        Window1 *w = f.open();
        QCOMPARE(engineView(w)->page()->profile(), engineProfile());
    }
}

// The window shows no page icon: fetching one would only feed the engine's
// icon database, a disk write and a later commit after every page.
void tst_WebProfile::pageIconNotFetched()
{
    WindowFixture f;
    Window1 *w = f.build();
    QSignalSpy finished(engineView(w), &QWebEngineView::loadFinished);
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 20000);
    QVERIFY(finished.first().first().toBool());
    // The engine asks for the icon as the page ends loading, within milliseconds.
    QTest::qWait(1500);
    for (const auto &request : f.service.requests())
        QVERIFY2(!request.pathAndQuery.contains(QLatin1String("favicon")), qPrintable(request.pathAndQuery));
}

// The engine writes its first file from a worker thread, which may land after
// the profile has moved: at the end of the run nothing of it is left.
void tst_WebProfile::nothingLeftInEngineDefaultFolder()
{
    engineProfile();
    PageModule::release();
    QVERIFY2(!QFileInfo::exists(engineDefaultFolder()), qPrintable(engineDefaultFolder()));
    QVERIFY(QFileInfo(ProfileFolder::storageFolder()).isDir());
}

VANTOREL_TEST_MAIN(tst_WebProfile)

#include "tst_webprofile.moc"
