#include "testsupport.h"

#include "service/webprofile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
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
    void nothingLeftInEngineDefaultFolder();
    void everyWindowUsesTheProfile();
};

// Before the profile exists in this process: a profile folder that others
// can read, and no leftover of the engine's default folder.
void tst_WebProfile::initTestCase()
{
    const QString folder = WebProfile::storageFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, userOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther));
    QVERIFY(QDir(engineDefaultFolder()).removeRecursively());
}

void tst_WebProfile::storageInLocalApplicationData()
{
    const QString folder = WebProfile::storageFolder();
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
    QWebEngineProfile *profile = WebProfile::shared();
    QVERIFY(profile);
    QCOMPARE(WebProfile::shared(), profile);
    QVERIFY(!profile->isOffTheRecord());
    QCOMPARE(QDir::cleanPath(profile->persistentStoragePath()), QDir::cleanPath(WebProfile::storageFolder()));
    QVERIFY(isInside(profile->cachePath(), WebProfile::storageFolder()));
    QCOMPARE(profile->persistentCookiesPolicy(), QWebEngineProfile::AllowPersistentCookies);
    QCOMPARE(profile->httpCacheType(), QWebEngineProfile::MemoryHttpCache);
}

void tst_WebProfile::folderIsTheUsersAlone()
{
    WebProfile::shared();
    QCOMPARE(QFileInfo(WebProfile::storageFolder()).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser
                                                                          | QFileDevice::ExeUser),
             userOnly);
}

void tst_WebProfile::nothingLeftInEngineDefaultFolder()
{
    WebProfile::shared();
    QVERIFY2(!QFileInfo::exists(engineDefaultFolder()), qPrintable(engineDefaultFolder()));
}

void tst_WebProfile::everyWindowUsesTheProfile()
{
    for (int i = 0; i < 2; ++i) {
        WindowFixture f;
        Window1 *w = f.open();
        QCOMPARE(w->HTMLViewer1()->page()->profile(), WebProfile::shared());
    }
}

VANTOREL_TEST_MAIN(tst_WebProfile)

#include "tst_webprofile.moc"
