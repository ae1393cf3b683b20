#pragma once

#include <QtCore/QUrl>

// A link or script of the page that asks for a new window: its address goes
// to the user's default browser, and the page view keeps its page.
class NewWindowLinks
{
public:
    // Only web addresses leave for the browser: a file, a script or any other
    // scheme of the page's choosing is not handed to the desktop.
    static bool opensInBrowser(const QUrl &url);

    // What the page asked a new window for.
    static void open(const QUrl &url);
};
