#pragma once

#include <QtCore/QString>

#include <memory>

class QLockFile;

// Remembers a start that died while its web engine started, so that the next
// start runs without the engine rather than dying the same way. A marker is
// held from just before the engine is first made until it has shown a page
// or the process ends cleanly (the session's end included); a marker whose
// process is gone is a start that died in its engine. Another Vantorel that
// holds it while alive (another session) is not one.
//
// A record destroyed while its engine is still starting is a process that
// ends through exit() from inside the engine (Chromium ends the process so
// when it refuses to start): a death too, whose marker is left for the next
// start to count.
//
// The rule: after one death the next start runs without the engine and the
// one after tries it again; after two deaths in a row it stays off until the
// installation changes (another page module or Qt WebEngine files: an
// upgrade, a repair), or until the record is removed.
class EngineStartRecord
{
public:
    // folder: where the marker and the record are kept (beside the web
    // profile); empty keeps nothing and always starts the engine.
    explicit EngineStartRecord(const QString &folder);
    ~EngineStartRecord();

    enum class Verdict {
        Start,
        DiedLastTime, // runs without it this once
        DiedTwice,    // without it until the installation changes
    };
    // What the earlier starts left, for this installation (any text that
    // changes when the engine's or the module's files do). Counts a dead
    // start's marker once.
    Verdict judge(const QString &installation);

    // Just before the engine is made.
    void begin(const QString &installation);
    // The engine has shown a page, or the process is ending cleanly: its
    // deaths are forgotten. Nothing before begin().
    void finish();

    // Between begin() and finish(): the engine is still starting.
    bool isStarting() const { return m_begun; }

    // The record, for the user who wants the engine back at once.
    QString recordPath() const;
    QString markerPath() const;

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_marker;
    bool m_begun = false;
};
