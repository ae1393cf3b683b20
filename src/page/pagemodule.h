#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class PageEngine;

// The page module (src/page/), loaded once, when the window first needs its
// page: next to the program first (the build tree, a Windows or macOS
// bundle), then in the installed library folder (<lib>/vantorel beside the
// program's <bin>). A module that cannot be
// loaded is said once, on standard error, and never tried again: the program
// goes on without a page. So is an engine that cannot start (its files
// missing) or that ended an earlier start (EngineStartRecord): the module is
// then not loaded.
class PageModule
{
public:
    // The module's engine, loading it on the first call; null when it could
    // not be loaded.
    static PageEngine *engine();
    // Whether engine() has been called and gave an engine; loads nothing.
    static bool isLoaded();

    // In French, for the page's place: that the page cannot be shown, which
    // file was looked for, and the loader's own reason; or why the engine is
    // left out. Empty until engine() gave none.
    static QString failure();

    // Where the module is looked for, in order.
    static QStringList candidates();

    // The end of the session: the profile is closed while the engine still
    // runs. Nothing is loaded for it.
    static void release();
    // The process ends by the user's or the session's wish: an engine still
    // starting has not died, whatever comes next.
    static void endingCleanly();
};
