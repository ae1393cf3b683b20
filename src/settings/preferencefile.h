#pragma once

#include <QtCore/QString>

#include <optional>

class QByteArray;
class QFileInfo;
class QSaveFile;

// The one-line file that remembers the chosen app between runs.
namespace PreferenceFile {

inline constexpr char fileName[] = "vantorel preferences";

// Only a regular file, or a link to one, is read or replaced, here and in the
// web profile's folder: opening a named pipe waits for a writer, a device may
// never end, and a save would put a file in place of a pipe, a socket or a
// device. Why what stands at info cannot be used, in French; empty when it can
// (including when nothing is there).
QString notAFileReason(const QFileInfo &info);

// The user's preferences folder: the roaming application-data folder on
// Windows, the generic configuration folder elsewhere. The file lives
// directly inside it.
QString defaultFolder();

// The file directly inside folder; empty when there is no folder.
QString pathIn(const QString &folder);

// Makes sure the preferences folder is there. Off Windows, a missing folder
// is made (that folder alone, never its parents, private to its owner, as
// ~/.config is): a new account can lack it. Returns why it cannot be used,
// empty when it can.
QString ensureFolder(const QString &folder);

struct ReadResult
{
    std::optional<QString> firstLine; // set when the file could be read
    QString error;                    // the system's reason otherwise
};

// How much of the first line is read. Vantorel writes at most 20 bytes and any
// number a person could mean fits many times over; a longer line, even one of
// 100 MB, then costs no more memory or time than this. What it gives up: a
// number that only begins past this many bytes (behind spaces or zeros) reads
// as no number, 0.
inline constexpr qsizetype maxLineBytes = 4096;

// The first line, at most maxLineBytes of it, without its line end and
// without a UTF-8 byte-order mark. A folder, named pipe, socket or device at
// the path is refused without being opened.
ReadResult readFirstLine(const QString &path);

// Replaces the file's whole content with text, no line end added. Atomic: a
// failure (a full disk included), or the process dying midway, leaves the
// previous content whole. Refuses anything but a regular file or a link to
// one, as reading does. Returns the reason on failure (in French for a full
// disk, a quota or a size limit, the system's words otherwise), an empty
// text on success.
QString write(const QString &path, const QString &text);

// Writes bytes into file, open for writing, and commits it only once every
// byte has reached the system; on any failure the save is cancelled and the
// file that was there stays whole. Returns the reason, as write() does.
QString writeWhole(QSaveFile &file, const QByteArray &bytes);

} // namespace PreferenceFile
