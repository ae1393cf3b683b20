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

#ifdef Q_OS_UNIX
#  include <sys/stat.h>
#endif

#include <cerrno>

namespace PreferenceFile {

namespace {

// Why a save did not fit, in the user's words. Qt words a failed write with
// qt_error_string() of the system's code, so the usual causes are told by it.
QString reasonOf(const QFileDevice &file)
{
    const QString system = file.errorString();
#ifdef Q_OS_WIN
    if (system == qt_error_string(ERROR_DISK_FULL) || system == qt_error_string(ERROR_HANDLE_DISK_FULL))
        return QCoreApplication::translate("PreferenceFile", "le disque est plein");
#else
    if (system == qt_error_string(ENOSPC))
        return QCoreApplication::translate("PreferenceFile", "le disque est plein");
#  ifdef EDQUOT
    if (system == qt_error_string(EDQUOT))
        return QCoreApplication::translate("PreferenceFile", "le quota de disque est atteint");
#  endif
    if (system == qt_error_string(EFBIG))
        return QCoreApplication::translate("PreferenceFile", "le fichier dépasserait la taille permise");
#endif
    return system;
}

} // namespace

QString notAFileReason(const QFileInfo &info)
{
    if (info.isDir())
        return QCoreApplication::translate("PreferenceFile", "c'est un dossier, pas un fichier");
    // exists() follows links, so a link to a missing target passes here as if nothing were there;
    // write() has to catch that case itself.
    if (!info.exists() || info.isFile())
        return {};
#ifdef Q_OS_UNIX
    struct stat st;
    // stat() follows links too, so a link to a named pipe is reported as a named pipe.
    if (::stat(QFile::encodeName(info.filePath()).constData(), &st) == 0) {
        if (S_ISFIFO(st.st_mode))
            return QCoreApplication::translate("PreferenceFile", "c'est un tube nommé, pas un fichier");
        if (S_ISSOCK(st.st_mode))
            return QCoreApplication::translate("PreferenceFile", "c'est une socket, pas un fichier");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return QCoreApplication::translate("PreferenceFile", "c'est un périphérique, pas un fichier");
    }
#endif
    return QCoreApplication::translate("PreferenceFile", "ce n'est pas un fichier ordinaire");
}

QString defaultFolder()
{
#ifdef Q_OS_WIN
    // AppDataLocation would add organisation and application subfolders.
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)))
        folder = QString::fromWCharArray(path);
    // The buffer is the caller's to free whether or not the call succeeded; a null pointer is
    // accepted.
    CoTaskMemFree(path);
    return folder;
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#endif
}

QString pathIn(const QString &folder)
{
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(fileName));
}

QString ensureFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QCoreApplication::translate("PreferenceFile", "le système n'en indique aucun");
    const QFileInfo info(folder);
    if (info.isDir())
        return {};
    // A link to a missing target does not "exist", so it needs its own test, or it would be taken
    // for a folder still to be made.
    if (info.exists() || info.isSymLink())
        return QCoreApplication::translate("PreferenceFile", "ce n'est pas un dossier");
#ifdef Q_OS_WIN
    return QCoreApplication::translate("PreferenceFile", "il est introuvable");
#else
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir()) {
        return QCoreApplication::translate("PreferenceFile", "il est introuvable, et le dossier « %1 » qui doit le contenir aussi")
            .arg(QDir::toNativeSeparators(parent));
    }
    if (!QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QCoreApplication::translate("PreferenceFile", "il est introuvable et n'a pas pu être créé");
    return {};
#endif
}

ReadResult readFirstLine(const QString &path)
{
    QFile file(path);
    if (const QString reason = notAFileReason(QFileInfo(path)); !reason.isEmpty())
        return {std::nullopt, reason};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, file.errorString()};

    QByteArray line = file.readLine(maxLineBytes + 1); // its size counts a terminating null
    // An empty line can mean an empty file or a failed read; only error() tells them apart.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, file.errorString()};

    // Any of CR, LF or CR LF ends the line.
    const qsizetype end = line.indexOf('\r');
    // readLine() stops at LF only. "12\r\n" is cut at index 2 to "12", while "12\n" has no CR and
    // loses its LF below. A file using CR alone arrives as several lines and keeps the first.
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    // An empty file gives an empty first line, not an absent one: nullopt is kept for failures.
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
    if (const QString reason = notAFileReason(info); !reason.isEmpty())
        return reason;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    return writeWhole(file, text.toUtf8());
}

QString writeWhole(QSaveFile &file, const QByteArray &bytes)
{
    // A few bytes stay in the file's buffer until they are flushed, and
    // QSaveFile::commit() renames the new file into place even when its own
    // flush fails: on a full disk the old file was replaced by an empty one.
    // So the flush is made and checked here, before the commit.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = reasonOf(file);
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return reasonOf(file);
    return {};
}

} // namespace PreferenceFile
