#include "enginecookies.h"

#include <QtWebEngineCore/QWebEngineCookieStore>

EngineCookies::EngineCookies(QWebEngineCookieStore *store)
    : m_store(store)
{
}

void EngineCookies::setCookie(const QNetworkCookie &cookie, const QUrl &origin)
{
    m_store->setCookie(cookie, origin);
}

void EngineCookies::deleteCookie(const QNetworkCookie &cookie, const QUrl &origin)
{
    m_store->deleteCookie(cookie, origin);
}

void EngineCookies::loadAll()
{
    m_store->loadAllCookies();
}

void EngineCookies::listen(QObject *context, std::function<void(const QNetworkCookie &)> added,
                           std::function<void(const QNetworkCookie &)> removed)
{
    QObject::connect(m_store, &QWebEngineCookieStore::cookieAdded, context, std::move(added));
    QObject::connect(m_store, &QWebEngineCookieStore::cookieRemoved, context, std::move(removed));
}
