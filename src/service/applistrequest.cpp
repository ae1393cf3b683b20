#include "applistrequest.h"

#include "appid.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkReply>

namespace AppListRequest {

namespace {

int timeoutMs = 30000;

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
    // Never follow the service from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QByteArray body(qint64 id)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("config"), AppId::toText(id));
    return form.query(QUrl::FullyEncoded).toUtf8();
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
