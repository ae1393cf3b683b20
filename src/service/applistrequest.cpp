#include "applistrequest.h"

#include "appid.h"
#include "core/clock.h"
#include "core/clocktimer.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkReply>

namespace AppListRequest {

namespace {

int timeoutMs = 30000;

// Marks on a reply that bound() aborted, saying why.
constexpr char tooLargeMark[] = "vantorelTooLarge";
constexpr char incompleteMark[] = "vantorelIncomplete";

} // namespace

int transferTimeoutMs()
{
    return timeoutMs;
}

void setTransferTimeoutMs(int ms)
{
    timeoutMs = ms;
}

QNetworkRequest request(const QString &mainUrl)
{
    QNetworkRequest request{QUrl(mainUrl, QUrl::StrictMode)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(transferTimeoutMs());
    // The list is asked of the service alone: a redirect is followed only on
    // its scheme, host and port, so neither an http address nor another
    // host ever gets the request (Qt ends it with InsecureRedirectError
    // before connecting anywhere). On Windows, Qt answers an NTLM or
    // Negotiate challenge with the session's account by itself; since the
    // request never reaches another host, no other host can have that answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

QByteArray body(qint64 id)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("config"), AppId::toText(id));
    return form.query(QUrl::FullyEncoded).toUtf8();
}

void bound(QNetworkReply *reply)
{
    const auto tooLarge = [reply] {
        reply->setProperty(tooLargeMark, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maxReplyBytes)
            tooLarge();
    });
    // Nothing reads the list before its end: what is available is all that came.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, tooLarge] {
        if (reply->bytesAvailable() > maxReplyBytes)
            tooLarge();
    });
    ClockTimer *deadline = Clock::instance()->createTimer(reply);
    QObject::connect(deadline, &ClockTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        // A service that never began its answer is unreachable, as after
        // the transfer's own time-out.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            reply->setProperty(incompleteMark, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &ClockTimer::stop);
    deadline->start(transferTimeoutMs());
}

Overrun overrunOf(const QNetworkReply &reply)
{
    if (reply.property(tooLargeMark).toBool())
        return Overrun::TooLarge;
    if (reply.property(incompleteMark).toBool())
        return Overrun::Incomplete;
    return Overrun::None;
}

bool isServiceAnswer(const QNetworkReply &reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const QNetworkReply::NetworkError error = reply.error();
    // HTTP error statuses come back as content (2xx codes), server (4xx codes)
    // or, for 400, as this protocol error; everything else is a transport failure.
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
        || error == QNetworkReply::ProtocolInvalidOperationError;
}

} // namespace AppListRequest
