#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace NextBookingPage {

// mainUrl + "?vantorel=" + the id's decimal text; nothing escaped.
QString address(const QString &mainUrl, qint64 id);
QUrl url(const QString &mainUrl, qint64 id);

} // namespace NextBookingPage
