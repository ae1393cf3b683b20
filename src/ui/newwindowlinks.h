#pragma once

#include <QtCore/QObject>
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

    // Where the desktop would start its opener from Vantorel's own
    // environment, web addresses go to an opener started here with the
    // user's. Once, with the application; a test's own URL handler replaces it.
    static void startBrowsersAsTheUserWould(QObject *application);
};

// Starts the desktop's opener for a web address (xdg-open, or the browser
// the user names in DEFAULT_BROWSER or BROWSER, as Qt would choose) with the
// environment the user started Vantorel with, not this process's.
class BrowserStarter : public QObject
{
    Q_OBJECT

public:
    explicit BrowserStarter(QObject *parent = nullptr);
    ~BrowserStarter() override;

public Q_SLOTS:
    void open(const QUrl &url);

private:
    static QStringList schemes();

    bool m_saidNoOpener = false;
};
