#pragma once

#include "page/bookingpage.h"
#include "webview2sdk.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <memory>

class WebView2Cookies;
class WebView2Page;

// The page on Microsoft Edge WebView2: one environment (the browser process
// and its user data folder) for every page, made asynchronously, and made
// again on the same folder when its browser ends or a newer runtime waits.
// The pages follow it: each is told when an environment is ready and when
// it goes.
class WebView2Engine : public QObject, public PageEngine
{
    Q_OBJECT

public:
    // Failures of the engine's own processes (its browser, a page's renderer)
    // that are recovered from in any ten minutes; the one after gives up.
    static constexpr int maxFailures = 3;
    static constexpr qint64 failureWindowMs = 10 * 60 * 1000;
    // The first failure is recovered from at once, the next ones after the
    // steps the page's retries take: 10 s, then doubled.
    static constexpr int firstRecoveryStepMs = 10000;
    // How long a browser that was let go is waited for before the next
    // environment is made on its folder anyway.
    static constexpr int browserExitWaitMs = 5000;

    // Why no page can be had on this computer (no runtime, one too old), in
    // French; empty when the runtime is there. Asks the SDK's loader, which
    // answers at once.
    static QString refusal();
    // The switches for the browser process: those the program gives the web
    // engine after --webEngineArgs in the application's arguments, as Qt
    // WebEngine reads them, one command line.
    static QString browserArguments(const QStringList &applicationArguments);

    // profileFolder empty: a folder of the session's own, removed at release.
    explicit WebView2Engine(const QString &profileFolder);
    ~WebView2Engine() override;

    BookingPage *makePage(QWidget *parent) override;
    PageCookies *cookies() override;
    QObject *profile() override;
    void release() override;

    // From now on page is told of every environment: at once when one is
    // ready or none could be made.
    void follow(WebView2Page *page);
    // A page's view: its cookie store is the environment's, and its browser
    // process the one waited for at release.
    void viewMade(ICoreWebView2 *webView);
    // Every page's loads end here: the cookies are read again.
    void loadEnded();

    // The browser behind the environment is gone (why, for the record):
    // every page's view is closed, and the environment made again on the
    // same folder, at once or after a while, or given up.
    void browserGone(const QString &why);
    // A page's own process failed (its renderer): whether to recover, and
    // after how long. False when the failures are too many: every page has
    // then been given up.
    bool recoveryAllowed(int *delayMs, const QString &why);
    // A page loaded soundly: if a newer runtime waits and every page is
    // quiet, the environment is made again on it.
    void pageSettled();

    QString userDataFolder() const { return m_userDataFolder; }

private:
    enum class State {
        Starting, // the environment is being made
        Ready,
        Renewing, // the pages' views are closed, the browser awaited
        Failed,   // none could be made, or the engine gave up: m_failure says why
        Released,
    };

    void start();
    void created(int generation, HRESULT result, ICoreWebView2Environment *environment);
    void wire();
    void unwire();
    void browserExited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);
    // Closes every view; a new environment follows once the browser ended.
    void renew(int delayMs, bool loadAgain);
    void startAgain();
    void giveUp(const QString &why);
    bool quiet() const;
    QList<WebView2Page *> pages() const;

    QString m_userDataFolder;
    std::unique_ptr<QTemporaryDir> m_sessionFolder;
    ComPtr<ICoreWebView2Environment> m_environment;
    EventRegistrationToken m_versionToken{};
    EventRegistrationToken m_exitToken{};
    bool m_exitWired = false;
    State m_state = State::Starting;
    int m_generation = 0;
    QString m_failure;
    QList<QPointer<WebView2Page>> m_pages;
    std::unique_ptr<WebView2Cookies> m_cookies;
    HANDLE m_browserProcess = nullptr;
    UINT32 m_browserId = 0;

    // A newer runtime is installed: moved to at the next quiet moment.
    bool m_newVersion = false;
    bool m_settleQueued = false;
    // The renewal under way: its browser's end seen, and its delay.
    bool m_browserEnded = false;
    int m_renewDelayMs = 0;
    int m_renewal = 0;

    QElapsedTimer m_clock;
    QList<qint64> m_failures; // monotonic, oldest first
};
