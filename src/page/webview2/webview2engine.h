#pragma once

#include "page/bookingpage.h"
#include "webview2sdk.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <memory>

class WebView2Cookies;

// The page on Microsoft Edge WebView2: one environment (the browser process
// and its user data folder) for every page, made once, asynchronously.
class WebView2Engine : public QObject, public PageEngine
{
    Q_OBJECT

public:
    // Why no page can be had on this computer (no runtime, one too old), in
    // French; empty when the runtime is there. Asks the SDK's loader, which
    // answers at once.
    static QString refusal();

    // profileFolder empty: a folder of the session's own, removed at release.
    explicit WebView2Engine(const QString &profileFolder);
    ~WebView2Engine() override;

    BookingPage *makePage(QWidget *parent) override;
    PageCookies *cookies() override;
    QObject *profile() override;
    void release() override;

    // Called once the environment is made, or could not be (failure says
    // why, in French): at once when that is known already.
    using Ready = std::function<void(ICoreWebView2Environment *environment, const QString &failure)>;
    void whenReady(QObject *context, Ready ready);
    // A page's first view: its cookie store is the environment's, and its
    // browser process the one waited for at release.
    void viewMade(ICoreWebView2 *webView);
    // Every page's loads end here: the cookies are read again.
    void loadEnded();

    QString userDataFolder() const { return m_userDataFolder; }

private:
    void created(HRESULT result, ICoreWebView2Environment *environment);

    QString m_userDataFolder;
    std::unique_ptr<QTemporaryDir> m_sessionFolder;
    ComPtr<ICoreWebView2Environment> m_environment;
    QString m_failure;
    bool m_done = false;
    QList<QPair<QPointer<QObject>, Ready>> m_waiting;
    std::unique_ptr<WebView2Cookies> m_cookies;
    HANDLE m_browserProcess = nullptr;
};
