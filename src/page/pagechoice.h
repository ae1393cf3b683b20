#pragma once

#include <memory>

class PageEngine;
class QNetworkAccessManager;
class QString;

// Which page the window gets: the page module's web engine when it loads,
// otherwise the plain page built into the program, on the list's network
// access manager. The one place that knows there are two.
class PageChoice
{
public:
    // kept holds the plain engine when that is the one given.
    static PageEngine *engine(QNetworkAccessManager *http, std::unique_ptr<PageEngine> &kept);
    // The plain page's, after the module's page gave up: why says so.
    static std::unique_ptr<PageEngine> plainInstead(QNetworkAccessManager *http, const QString &why);

    // Whether the window should take OpenGL's drawing path before its page
    // exists: only for Qt WebEngine's module, whose view drawn through OpenGL
    // would otherwise make the window again when it comes. WebView2 draws in
    // a native window of its own, which that path never draws, and the plain
    // page needs none.
    static bool moduleDrawsThroughOpenGl();

    // Tests and benches: the plain page even where the module would load.
    static void setModuleSetAside(bool setAside);
    static bool isModuleSetAside();
    // Tests: engine in the module's place; null for the module's own again.
    static void setModuleStandIn(PageEngine *engine);
};
