#include "webview2cookies.h"

#include "comhandler.h"

#include <QtCore/QDateTime>

#include <cmath>

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

} // namespace

QNetworkCookie WebView2Cookies::fromWebView2(ICoreWebView2Cookie *cookie)
{
    LPWSTR text = nullptr;
    QNetworkCookie result;
    if (SUCCEEDED(cookie->get_Name(&text)))
        result.setName(WebView2::taken(text).toUtf8());
    if (SUCCEEDED(cookie->get_Value(&text)))
        result.setValue(WebView2::taken(text).toUtf8());
    if (SUCCEEDED(cookie->get_Domain(&text)))
        result.setDomain(WebView2::taken(text));
    if (SUCCEEDED(cookie->get_Path(&text)))
        result.setPath(WebView2::taken(text));
    BOOL flag = FALSE;
    if (SUCCEEDED(cookie->get_IsSession(&flag)) && !flag) {
        double expires = -1;
        if (SUCCEEDED(cookie->get_Expires(&expires)) && expires >= 0)
            result.setExpirationDate(QDateTime::fromMSecsSinceEpoch(qint64(std::llround(expires * 1000)), Qt::UTC));
    }
    if (SUCCEEDED(cookie->get_IsHttpOnly(&flag)))
        result.setHttpOnly(flag);
    if (SUCCEEDED(cookie->get_IsSecure(&flag)))
        result.setSecure(flag);
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
    if (SUCCEEDED(cookie->get_SameSite(&sameSite))) {
        switch (sameSite) {
        case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE:
            result.setSameSitePolicy(QNetworkCookie::SameSite::None);
            break;
        case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX:
            result.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
            break;
        case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT:
            result.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
            break;
        }
    }
    return result;
}

QString WebView2Cookies::key(const QNetworkCookie &cookie)
{
    return QString::fromUtf8(cookie.name()) + u'\n' + cookie.domain() + u'\n' + cookie.path();
}

void WebView2Cookies::setManager(ICoreWebView2CookieManager *manager)
{
    if (m_manager)
        return;
    m_manager = manager;
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &step : waiting)
        step(m_manager.Get());
}

void WebView2Cookies::managerGone()
{
    m_manager.Reset();
}

void WebView2Cookies::drop()
{
    m_manager.Reset();
    m_waiting.clear();
}

void WebView2Cookies::whenManaged(std::function<void(ICoreWebView2CookieManager *)> step)
{
    if (m_manager)
        step(m_manager.Get());
    else
        m_waiting << std::move(step);
}

void WebView2Cookies::setCookie(const QNetworkCookie &cookie, const QUrl &origin)
{
    QNetworkCookie normal = cookie;
    normal.normalize(origin);
    whenManaged([this, normal](ICoreWebView2CookieManager *manager) {
        ComPtr<ICoreWebView2Cookie> made;
        if (FAILED(manager->CreateCookie(wide(QString::fromUtf8(normal.name())).c_str(),
                                         wide(QString::fromUtf8(normal.value())).c_str(),
                                         wide(normal.domain()).c_str(), wide(normal.path()).c_str(), &made)))
            return;
        if (!normal.isSessionCookie())
            made->put_Expires(double(normal.expirationDate().toMSecsSinceEpoch()) / 1000.0);
        made->put_IsHttpOnly(normal.isHttpOnly());
        made->put_IsSecure(normal.isSecure());
        switch (normal.sameSitePolicy()) {
        case QNetworkCookie::SameSite::Default:
            break;
        case QNetworkCookie::SameSite::None:
            made->put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE);
            break;
        case QNetworkCookie::SameSite::Lax:
            made->put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX);
            break;
        case QNetworkCookie::SameSite::Strict:
            made->put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT);
            break;
        }
        if (SUCCEEDED(manager->AddOrUpdateCookie(made.Get())))
            // Known already: not handed back to the list that gave it.
            m_known.insert(key(normal), normal);
    });
}

void WebView2Cookies::deleteCookie(const QNetworkCookie &cookie, const QUrl &origin)
{
    QNetworkCookie normal = cookie;
    normal.normalize(origin);
    whenManaged([this, normal](ICoreWebView2CookieManager *manager) {
        if (SUCCEEDED(manager->DeleteCookiesWithDomainAndPath(wide(QString::fromUtf8(normal.name())).c_str(),
                                                              wide(normal.domain()).c_str(),
                                                              wide(normal.path()).c_str())))
            m_known.remove(key(normal));
    });
}

void WebView2Cookies::loadAll()
{
    whenManaged([this](ICoreWebView2CookieManager *) { read(true); });
}

void WebView2Cookies::readAgain()
{
    whenManaged([this](ICoreWebView2CookieManager *) { read(false); });
}

void WebView2Cookies::read(bool announceAll)
{
    QPointer<WebView2Cookies> alive(this);
    withHandler<ICoreWebView2GetCookiesCompletedHandler>(
        IID_ICoreWebView2GetCookiesCompletedHandler,
        [alive, announceAll](HRESULT result, ICoreWebView2CookieList *list) -> HRESULT {
            if (!alive || FAILED(result) || !list)
                return S_OK;
            UINT count = 0;
            list->get_Count(&count);
            QHash<QString, QNetworkCookie> now;
            for (UINT i = 0; i < count; ++i) {
                ComPtr<ICoreWebView2Cookie> cookie;
                if (SUCCEEDED(list->GetValueAtIndex(i, &cookie)) && cookie) {
                    const QNetworkCookie read = fromWebView2(cookie.Get());
                    now.insert(key(read), read);
                }
            }
            const QHash<QString, QNetworkCookie> before = std::exchange(alive->m_known, now);
            QList<QNetworkCookie> added, removed;
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                const auto old = before.constFind(it.key());
                if (announceAll || old == before.cend() || old->toRawForm() != it->toRawForm())
                    added << *it;
            }
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (!now.contains(it.key()))
                    removed << *it;
            }
            // Outside WebView2's call: the listeners may ask it again.
            QMetaObject::invokeMethod(alive, [alive, added, removed] {
                const QList<Listener> listeners = alive->m_listeners;
                for (const Listener &listener : listeners) {
                    if (!listener.context)
                        continue;
                    for (const QNetworkCookie &cookie : removed)
                        listener.removed(cookie);
                    for (const QNetworkCookie &cookie : added)
                        listener.added(cookie);
                }
            }, Qt::QueuedConnection);
            return S_OK;
        },
        [this](ICoreWebView2GetCookiesCompletedHandler *handler) { return m_manager->GetCookies(L"", handler); });
}

void WebView2Cookies::listen(QObject *context, std::function<void(const QNetworkCookie &)> added,
                             std::function<void(const QNetworkCookie &)> removed)
{
    m_listeners << Listener{context, std::move(added), std::move(removed)};
}
