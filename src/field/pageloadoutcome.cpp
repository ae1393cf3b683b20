/*
 * Sorts a web engine load event into a Kind: the load status is looked at first, then the error
 * domain, then the code.
 */
#include "pageloadoutcome.h"

namespace PageLoadOutcome {

bool isGatewayStatus(int httpStatus)
{
    return httpStatus == 502 || httpStatus == 503 || httpStatus == 504;
}

Kind classify(QWebEngineLoadingInfo::LoadStatus status, QWebEngineLoadingInfo::ErrorDomain domain,
              int errorCode)
{
    using Info = QWebEngineLoadingInfo;
    switch (status) {
    case Info::LoadStartedStatus:
        return Kind::Started;
    case Info::LoadStoppedStatus:
        return Kind::Abandoned;
    case Info::LoadSucceededStatus:
    case Info::LoadFailedStatus:
        break;
    }
    // Comes before the success check, so that in the HTTP domain the status alone decides: a 404
    // is Sound even if the load failed, a 503 is Failed.
    if (domain == Info::HttpStatusCodeDomain)
        return isGatewayStatus(errorCode) ? Kind::Failed : Kind::Sound;
    if (status == Info::LoadSucceededStatus)
        return Kind::Sound;
    if (domain == Info::InternalErrorDomain && errorCode == abortedCode)
        return Kind::Abandoned;
    return Kind::Failed;
}

Kind classify(const QWebEngineLoadingInfo &info)
{
    return classify(info.status(), info.errorDomain(), info.errorCode());
}

} // namespace PageLoadOutcome
