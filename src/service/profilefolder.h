#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

// Where the web profile keeps the service's session: its cookies and site
// data, in the user's local application-data folder, apart from the
// preference file. The program knows it before the page module is loaded:
// the last page's picture and the app list's cookies are kept beside it.
class ProfileFolder
{
public:
    // <local application data>/web profile.
    static QString storageFolder();
    // The same, but empty when the profile keeps nothing between runs.
    static QString keepingFolder();

    // For the browser comparison only, before the page module is loaded: a
    // profile that keeps nothing, as Qt's default one.
    static void useOffTheRecordForComparison();

    // One Vantorel at a time keeps its session in the profile: the engine's
    // files are not made to be shared, and two runs would each put back
    // their own cookies and picture over the other's. The first start takes
    // the profile's lock for its whole run; a start that finds it held by a
    // Vantorel that still runs (in another session of the same account) keeps
    // nothing, as the comparison above. Once per process, before the window.
    struct Claim
    {
        bool ours = true;
        qint64 holderPid = 0; // when not ours: who holds it, as its lock says
        QString holderHost;
    };
    static Claim claimForThisRun();
    static QString lockFilePath();

private:
    static bool s_offTheRecord;
};
