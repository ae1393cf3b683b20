#pragma once

#include <QtCore/QString>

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

private:
    static bool s_offTheRecord;
};
