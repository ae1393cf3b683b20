#pragma once

#include <QtCore/QString>

#include <optional>

// The one-line file that remembers the chosen app between runs.
namespace PreferenceFile {

inline constexpr char fileName[] = "vantorel preferences";

// The user's preferences folder: the roaming application-data folder on
// Windows, the generic configuration folder elsewhere. The file lives
// directly inside it.
QString defaultFolder();

struct ReadResult
{
    std::optional<QString> firstLine; // set when the file could be read
    QString error;                    // the system's reason otherwise
};

// The first line, without its line end and without a UTF-8 byte-order mark.
ReadResult readFirstLine(const QString &path);

// Replaces the file's whole content with text, no line end added. Atomic: a
// failure, or the process dying midway, leaves the previous content whole.
// Returns the system's reason on failure, an empty text on success.
QString write(const QString &path, const QString &text);

} // namespace PreferenceFile
