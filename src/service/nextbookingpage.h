#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace NextBookingPage {

// mainUrl + "?vantorel=" + the id's decimal text; nothing escaped.
QString address(const QString &mainUrl, qint64 id);
QUrl url(const QString &mainUrl, qint64 id);
// Whether url is the page of some app on mainUrl (not a link followed from it).
bool isAppPage(const QUrl &url, const QString &mainUrl);

} // namespace NextBookingPage
