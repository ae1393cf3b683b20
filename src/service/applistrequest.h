#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtNetwork/QNetworkRequest>

class QNetworkReply;

namespace AppListRequest {

// A request that has had no answer for this long is abandoned: 30 s unless a
// test shortens it, for requests made from then on. bound() gives the whole
// answer the same time.
int transferTimeoutMs();
void setTransferTimeoutMs(int ms);

// The most of an answer that is taken in, as decoded: a lab's list is tens of
// kilobytes (a few hundred apps), and the 50 MB of a broken service are still
// read, but a list that streams without end stops here.
inline constexpr qint64 maxReplyBytes = 64 * 1024 * 1024;

// POST target and headers: mainUrl itself, no query; redirects followed
// only to mainUrl's own scheme, host and port.
QNetworkRequest request(const QString &mainUrl);

// The form body: the one field config with the id's decimal text.
QByteArray body(qint64 id);

// Holds reply, just sent, to its bounds: the whole answer within
// transferTimeoutMs() of the request, counted on the Clock (the transfer's own
// time-out restarts with every byte, so a list that trickles without end
// never met it), and at most maxReplyBytes of it, a length declared past it
// refused before its body. A reply past either is aborted.
void bound(QNetworkReply *reply);

enum class Overrun {
    None,
    TooLarge,   // past maxReplyBytes, or declared so
    Incomplete, // begun, but not whole within its time
};
// Why bound() aborted reply, if it did.
Overrun overrunOf(const QNetworkReply &reply);

// True when the reply carries an answer of the service, whatever its HTTP
// status; false when it failed below HTTP (refused, dropped, timed out,
// refused certificate, redirect off the service) or was aborted.
bool isServiceAnswer(const QNetworkReply &reply);

} // namespace AppListRequest
