#pragma once

#include "page/bookingpage.h"
#include "webview2sdk.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

// The environment's cookie store as the list's cookie jar sees it. WebView2
// announces no change of its cookies: they are read after each load and the
// differences from the last reading handed on.
class WebView2Cookies : public QObject, public PageCookies
{
    Q_OBJECT

public:
    WebView2Cookies() = default;

    // The store, once a page's view is made; what was asked before waits for it.
    void setManager(ICoreWebView2CookieManager *manager);
    // The store's browser is gone: what is asked from now on waits for the next one.
    void managerGone();
    void drop();
    // Reads the store and hands on what changed since the last reading.
    void readAgain();

    void setCookie(const QNetworkCookie &cookie, const QUrl &origin) override;
    void deleteCookie(const QNetworkCookie &cookie, const QUrl &origin) override;
    void loadAll() override;
    void listen(QObject *context, std::function<void(const QNetworkCookie &)> added,
                std::function<void(const QNetworkCookie &)> removed) override;

    static QNetworkCookie fromWebView2(ICoreWebView2Cookie *cookie);
    // Name, domain and path: what makes two cookies the same one.
    static QString key(const QNetworkCookie &cookie);

private:
    void whenManaged(std::function<void(ICoreWebView2CookieManager *)> step);
    void read(bool announceAll);

    ComPtr<ICoreWebView2CookieManager> m_manager;
    QList<std::function<void(ICoreWebView2CookieManager *)>> m_waiting;
    // The last reading, by key, in raw form.
    QHash<QString, QNetworkCookie> m_known;
    struct Listener
    {
        QPointer<QObject> context;
        std::function<void(const QNetworkCookie &)> added;
        std::function<void(const QNetworkCookie &)> removed;
    };
    QList<Listener> m_listeners;
};
