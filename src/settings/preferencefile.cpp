#include "preferencefile.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>

#ifdef Q_OS_WIN
#  include <qt_windows.h>
#  include <shlobj.h>
#endif

namespace PreferenceFile {

QString defaultFolder()
{
#ifdef Q_OS_WIN
    // AppDataLocation would add organisation and application subfolders.
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return folder;
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}

ReadResult readFirstLine(const QString &path)
{
    QFile file(path);
    if (QFileInfo(path).isDir())
        return {std::nullopt, QCoreApplication::translate("PreferenceFile", "c'est un dossier, pas un fichier")};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};

    QByteArray line = file.readLine(maxLineBytes + 1); // its size counts a terminating null
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, file.errorString()};

    // Any of CR, LF or CR LF ends the line.
    const qsizetype end = line.indexOf('\r');
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    return {QString::fromUtf8(line), {}};
}

QString write(const QString &path, const QString &text)
{
    // QSaveFile follows a link even to a missing target, and would make that
    // file, wherever it points, instead of the preference file.
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists()) {
        return QCoreApplication::translate("PreferenceFile", "c'est un lien vers « %1 », qui n'existe pas")
            .arg(QDir::toNativeSeparators(info.symLinkTarget()));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size())
        return file.errorString(); // the destructor discards the partial copy
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace PreferenceFile
