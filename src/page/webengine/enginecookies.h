#pragma once

#include "page/bookingpage.h"

class QWebEngineCookieStore;

// The profile's cookie store, for the app list's cookie jar.
class EngineCookies : public PageCookies
{
public:
    explicit EngineCookies(QWebEngineCookieStore *store);

    void setCookie(const QNetworkCookie &cookie, const QUrl &origin) override;
    void deleteCookie(const QNetworkCookie &cookie, const QUrl &origin) override;
    void loadAll() override;
    void listen(QObject *context, std::function<void(const QNetworkCookie &)> added,
                std::function<void(const QNetworkCookie &)> removed) override;

private:
    QWebEngineCookieStore *m_store;
};
