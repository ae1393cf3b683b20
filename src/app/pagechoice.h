#pragma once

#include <memory>

class PageEngine;
class QNetworkAccessManager;

// Which page the window gets: the page module's web engine when it loads,
// otherwise the plain page built into the program, on the list's network
// access manager. The one place that knows there are two.
class PageChoice
{
public:
    // kept holds the plain engine when that is the one given.
    static PageEngine *engine(QNetworkAccessManager *http, std::unique_ptr<PageEngine> &kept);

    // Tests and benches: the plain page even where the module would load.
    static void setModuleSetAside(bool setAside);
    static bool isModuleSetAside();
};
