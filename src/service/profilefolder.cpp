#include "profilefolder.h"

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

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
