/*
 * Builds an app's page address and recognises one by its main address and the start of its query.
 */
#include "nextbookingpage.h"

#include "appid.h"

namespace NextBookingPage {

QString address(const QString &mainUrl, qint64 id)
{
    return mainUrl + QStringLiteral("?vantorel=") + AppId::toText(id);
}

QUrl url(const QString &mainUrl, qint64 id)
{
    return QUrl(address(mainUrl, id), QUrl::StrictMode);
}

bool isAppPage(const QUrl &url, const QString &mainUrl)
{
    // The id itself is not read, so an empty one matches too.
    return !mainUrl.isEmpty() && url.adjusted(QUrl::RemoveQuery) == QUrl(mainUrl, QUrl::StrictMode)
        && url.query(QUrl::FullyEncoded).startsWith(QLatin1String("vantorel="));
}

} // namespace NextBookingPage
