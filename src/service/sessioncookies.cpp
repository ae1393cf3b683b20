#include "sessioncookies.h"

#include <QtCore/QDateTime>
#include <QtWebEngineCore/QWebEngineCookieStore>

SessionCookies::SessionCookies(QWebEngineCookieStore *store, QObject *parent)
    : QNetworkCookieJar(parent)
    , m_store(store)
{
    if (!m_store)
        return;
    connect(m_store, &QWebEngineCookieStore::cookieAdded, this, &SessionCookies::takeFromProfile);
    connect(m_store, &QWebEngineCookieStore::cookieRemoved, this, &SessionCookies::dropFromProfile);
    // The cookies kept from earlier runs arrive as cookieAdded.
    m_store->loadAllCookies();
}

bool SessionCookies::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    bool added = false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &received : cookieList) {
        QNetworkCookie cookie = received;
        cookie.normalize(url);
        if (!validateCookie(cookie, url))
            continue; // for another host, or a whole domain suffix: neither kept nor passed on
        // An expiry in the past is how a site deletes a cookie; the jar's own
        // insertCookie drops the old one then.
        const bool deletion = !cookie.isSessionCookie() && cookie.expirationDate() < now;
        added = QNetworkCookieJar::insertCookie(cookie) || added;
        if (!m_store)
            continue;
        // Without a Domain attribute the cookie stays the host's alone in the
        // profile too, rather than becoming one for its subdomains.
        QNetworkCookie forProfile = cookie;
        if (received.domain().isEmpty())
            forProfile.setDomain(QString());
        if (deletion)
            m_store->deleteCookie(forProfile, url);
        else
            m_store->setCookie(forProfile, url);
    }
    return added;
}

void SessionCookies::takeFromProfile(const QNetworkCookie &cookie)
{
    QNetworkCookieJar::insertCookie(cookie);
}

void SessionCookies::dropFromProfile(const QNetworkCookie &cookie)
{
    QNetworkCookieJar::deleteCookie(cookie);
}
