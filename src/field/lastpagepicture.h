#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <optional>

// The picture of the last sound page, shown at the next start before the web
// engine is up. It holds what the page showed (a booking's name), so it lives
// in the web profile's own folder, readable by the user alone, with what it
// shows written into the PNG itself: the service's address, the app and when
// it was taken. One file, the current app's; nothing else ever reads it.
class LastPagePicture
{
public:
    static constexpr char fileName[] = "last page.png";
    // Pictures are taken at most this often: the page changes a few times a day.
    static constexpr qint64 minIntervalMs = 60000;
    // Larger than any page area at any scale: a bigger file is not ours.
    static constexpr qint64 maxFileBytes = 8 * 1024 * 1024;

    struct Picture
    {
        QString service;     // the service's address, as the window has it
        qint64 appId = 0;
        QDateTime takenAt;
        QImage image;        // device pixels; its device pixel ratio is the screen's
    };

    // Where the picture lives in folder (the web profile's); empty folder: nowhere.
    static QString path(const QString &folder);

    // The picture at path when it shows app appId of service, at ratio, in an
    // area of logicalSize. Anything else, a file that cannot be read, a folder
    // or a pipe at its place, gives nothing, without blocking.
    static std::optional<Picture> read(const QString &path, const QString &service, qint64 appId,
                                       qreal ratio, const QSize &logicalSize);
    // The app the picture at path shows, read from its header alone; nullopt
    // when there is none that can be read.
    static std::optional<qint64> storedAppId(const QString &path);

    // Saves picture at path whole or not at all, in a folder made for the
    // user alone; whatever stood at its place is replaced. Returns why not.
    static QString write(const QString &path, const Picture &picture);
    // Takes whatever stands at path away (file, folder, pipe).
    static bool remove(const QString &path);

    // Whether a picture may be taken now, lastTakenMs being when the last one
    // was, on the monotonic clock (negative: none yet).
    static bool due(qint64 lastTakenMs, qint64 nowMs)
    {
        return lastTakenMs < 0 || nowMs - lastTakenMs >= minIntervalMs;
    }
};
