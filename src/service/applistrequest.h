#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtNetwork/QNetworkRequest>

class QNetworkReply;

namespace AppListRequest {

// A request that has had no answer for this long is abandoned: 30 s unless a
// test shortens it, for requests made from then on.
int transferTimeoutMs();
void setTransferTimeoutMs(int ms);

// POST target and headers: mainUrl itself, no query; redirects followed
// only to mainUrl's own scheme, host and port.
QNetworkRequest request(const QString &mainUrl);

// The form body: the one field config with the id's decimal text.
QByteArray body(qint64 id);

// True when the reply carries an answer of the service, whatever its HTTP
// status; false when it failed below HTTP (refused, dropped, timed out,
// refused certificate, redirect off the service) or was aborted.
bool isServiceAnswer(const QNetworkReply &reply);

} // namespace AppListRequest
