#include "profilefolder.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QStandardPaths>

#include <memory>

bool ProfileFolder::s_offTheRecord = false;

QString ProfileFolder::storageFolder()
{
    // Local, not roaming: on Windows the roaming folder is the preferences
    // folder, and a profile of tens of megabytes has no place in a roaming
    // account.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("web profile"));
}

QString ProfileFolder::keepingFolder()
{
    return s_offTheRecord ? QString() : storageFolder();
}

void ProfileFolder::useOffTheRecordForComparison()
{
    s_offTheRecord = true;
}

QString ProfileFolder::lockFilePath()
{
    // Beside the profile, not in it: the engine owns what is inside.
    const QString folder = storageFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral(".lock");
}

ProfileFolder::Claim ProfileFolder::claimForThisRun()
{
    Claim claim;
    const QString path = lockFilePath();
    if (path.isEmpty() || s_offTheRecord)
        return claim;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Held until the process ends: the engine writes its cookies at the very end.
    static std::unique_ptr<QLockFile> lock;
    lock = std::make_unique<QLockFile>(path);
    // Only a lock whose process is gone is taken over, never one by its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0) || lock->error() != QLockFile::LockFailedError)
        return claim; // ours, or the folder cannot hold a lock: as before there was one
    claim.ours = false;
    lock->getLockInfo(&claim.holderPid, &claim.holderHost, nullptr);
    s_offTheRecord = true;
    return claim;
}
