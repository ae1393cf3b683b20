#pragma once

#include <QtCore/QString>

class QWebEngineProfile;

// The web profile that keeps the service's session between runs: its cookies
// and site data live in the user's local application-data folder, apart from
// the preference file. One per process: every page uses it, and the App
// deletes it after the last page is gone and before the web engine shuts down,
// which is when the engine writes its cookies out.
class WebProfile
{
public:
    // The process's profile, made on first use, keeping the session in folder
    // (ProfileFolder::keepingFolder()), or nothing when it is empty.
    static QWebEngineProfile *shared(const QString &folder);

    // Deletes the profile; every page on it must be gone. Called by the App.
    static void release();

    // The engine's own default folder for a profile of this name, where it
    // writes a first file before the profile moves to its folder.
    static QString engineDefaultFolder();
    // Removes folder, and its parents that it leaves empty, when it holds only
    // what the engine writes there in that moment; anything more is a profile
    // an earlier version kept, and stays. True when nothing of it is left.
    static bool removeEngineStartLeftover(const QString &folder);

private:
    static QWebEngineProfile *s_profile;
    static QString s_folder;
};
