#pragma once

#include <QtCore/QPointer>
#include <QtNetwork/QNetworkCookieJar>

class QWebEngineCookieStore;

// The app-list request's cookie jar, kept in step with the web profile's
// cookie store both ways: what the page's site sets is sent with the list
// request, and what the list reply sets or deletes reaches the page. Which
// cookies go with a request is QNetworkCookieJar's own rule (host, path,
// secure, expiry), so a cookie of another host never reaches the service.
class SessionCookies : public QNetworkCookieJar
{
    Q_OBJECT

public:
    explicit SessionCookies(QWebEngineCookieStore *store, QObject *parent = nullptr);

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

private:
    // From the profile: taken in without being handed back, so that no change
    // goes round in a loop.
    void takeFromProfile(const QNetworkCookie &cookie);
    void dropFromProfile(const QNetworkCookie &cookie);

    QPointer<QWebEngineCookieStore> m_store;
};
