#include "lastpagepicture.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <cmath>

namespace {

// The picture's own words for what it shows, in the PNG's text chunks.
const QString serviceKey = QStringLiteral("Vantorel-Service");
const QString appKey = QStringLiteral("Vantorel-App");
const QString takenKey = QStringLiteral("Vantorel-Taken");
const QString ratioKey = QStringLiteral("Vantorel-Ratio");

// Only a regular file is opened: a pipe at its place would block the start
// until something writes into it, a device would never end.
bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0 && info.size() <= LastPagePicture::maxFileBytes;
}

} // namespace

QString LastPagePicture::path(const QString &folder)
{
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(fileName));
}

std::optional<qint64> LastPagePicture::storedAppId(const QString &path)
{
    if (!isPlainFile(path))
        return std::nullopt;
    QImageReader reader(path, "png");
    reader.setDecideFormatFromContent(false);
    bool ok = false;
    const qint64 id = reader.text(appKey).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

std::optional<LastPagePicture::Picture> LastPagePicture::read(const QString &path, const QString &service,
                                                              qint64 appId, qreal ratio,
                                                              const QSize &logicalSize)
{
    if (path.isEmpty() || !isPlainFile(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&file, "png");
    reader.setDecideFormatFromContent(false);
    // The header first: another app's or service's picture is never decoded.
    if (reader.text(serviceKey) != service)
        return std::nullopt;
    bool ok = false;
    if (reader.text(appKey).toLongLong(&ok) != appId || !ok)
        return std::nullopt;
    const qreal storedRatio = reader.text(ratioKey).toDouble(&ok);
    // Taken at another scale, it would be shown stretched or blurred.
    if (!ok || std::abs(storedRatio - ratio) > 0.01)
        return std::nullopt;
    const QDateTime takenAt = QDateTime::fromString(reader.text(takenKey), Qt::ISODateWithMs);
    if (!takenAt.isValid())
        return std::nullopt;
    const QSize expected(qRound(logicalSize.width() * ratio), qRound(logicalSize.height() * ratio));
    const QSize stored = reader.size();
    if (std::abs(stored.width() - expected.width()) > 1 || std::abs(stored.height() - expected.height()) > 1)
        return std::nullopt;
    QImage image;
    // A truncated or damaged file fails here, as a whole.
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    image.setDevicePixelRatio(storedRatio);
    return Picture{service, appId, takenAt.toLocalTime(), image};
}

bool LastPagePicture::remove(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
}

QString LastPagePicture::write(const QString &path, const Picture &picture)
{
    if (path.isEmpty())
        return QStringLiteral("no folder");
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make the folder");
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A folder or a pipe left at its place is not a picture: make room.
    const QFileInfo existing(path);
    if ((existing.exists() || existing.isSymLink()) && !existing.isFile() && !remove(path))
        return QStringLiteral("cannot take away what stands at its place");

    QImage image = picture.image;
    image.setText(serviceKey, picture.service);
    image.setText(appKey, QString::number(picture.appId));
    image.setText(takenKey, picture.takenAt.toUTC().toString(Qt::ISODateWithMs));
    image.setText(ratioKey, QString::number(picture.image.devicePixelRatio(), 'g', 6));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}
