#include "webprofile.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>

namespace {

constexpr QFileDevice::Permissions userOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Makes path and any missing parent below an existing folder, the new ones
// readable by the user alone; an existing profile folder is narrowed too, as
// it holds the session.
bool makeUserOnlyFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QFile::setPermissions(path, userOnly);
    const QString parent = info.absolutePath();
    if (parent != path && !QFileInfo(parent).isDir() && !makeUserOnlyFolder(parent))
        return false;
    return QDir().mkdir(path, userOnly);
}

} // namespace

QWebEngineProfile *WebProfile::s_profile = nullptr;
QString WebProfile::s_folder;

QWebEngineProfile *WebProfile::shared(const QString &folder)
{
    if (s_profile)
        return s_profile;
    s_folder = folder;
    if (folder.isEmpty()) {
        s_profile = new QWebEngineProfile;
        return s_profile;
    }
    if (!makeUserOnlyFolder(folder))
        qWarning().noquote() << QStringLiteral("Le dossier du profil web « %1 » n'a pas pu être créé.")
                                    .arg(QDir::toNativeSeparators(folder));
    // Qt 6.4 has no way to name a profile and give its folder at once: the
    // named profile starts in the engine's default folder (under the roaming
    // folder on Windows) and writes its preferences there from a worker thread,
    // which may land after the move. That file goes now if it is already
    // written, at the end of the run, and at the next start otherwise.
    const QString engineDefault = engineDefaultFolder();
    const bool elsewhere = QDir::cleanPath(engineDefault) != QDir::cleanPath(folder);
    if (elsewhere)
        removeEngineStartLeftover(engineDefault);
    s_profile = new QWebEngineProfile(QStringLiteral("Vantorel"));
    s_profile->setPersistentStoragePath(folder);
    if (elsewhere)
        removeEngineStartLeftover(engineDefault);
    s_profile->setCachePath(QDir(folder).filePath(QStringLiteral("cache")));
    // The service decides how long its cookies last: a cookie with an expiry
    // is kept between runs, a session cookie ends with the run, as in a browser.
    s_profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // The service's pages are small and marked no-store; a memory cache costs
    // no disk and leaves nothing behind.
    s_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // The window shows no page icon: fetched, it would cost a request to the
    // service and a write to the engine's icon database after every page.
    s_profile->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    return s_profile;
}

void WebProfile::release()
{
    const bool kept = s_profile && !s_profile->isOffTheRecord();
    delete s_profile;
    s_profile = nullptr;
    if (kept && QDir::cleanPath(engineDefaultFolder()) != QDir::cleanPath(s_folder))
        removeEngineStartLeftover(engineDefaultFolder());
}

QString WebProfile::engineDefaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("QtWebEngine/Vantorel"));
}

bool WebProfile::removeEngineStartLeftover(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir() || info.isSymLink())
        return false;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // The preferences, or the temporary file they are written through.
        const bool engineStart = entry.isFile() && !entry.isSymLink()
            && (name == QLatin1String("user_prefs.json") || name.startsWith(QLatin1String(".org.chromium.")));
        if (!engineStart)
            return false;
    }
    for (const QFileInfo &entry : entries)
        QFile::remove(entry.filePath());
    if (!QDir().rmdir(folder))
        return false;
    // Its parents too, when nothing else is left in them.
    QDir parent = info.absoluteDir();
    if (QDir().rmdir(parent.absolutePath()) && parent.cdUp())
        QDir().rmdir(parent.absolutePath());
    return true;
}
