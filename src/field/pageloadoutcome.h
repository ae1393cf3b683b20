#pragma once

#include <QtWebEngineCore/QWebEngineLoadingInfo>

// What the end of a page load means for keeping the page current.
namespace PageLoadOutcome {

enum class Kind {
    Started,   // a load began
    Sound,     // the service answered (any status but a gateway's)
    Failed,    // below HTTP, or a gateway that could not reach the service
    Abandoned, // stopped or replaced by another load: says nothing of the service
};

// Chromium's net::ERR_ABORTED: the load was cancelled (a newer load, a stop,
// a navigation refused).
inline constexpr int abortedCode = -3;

Kind classify(QWebEngineLoadingInfo::LoadStatus status, QWebEngineLoadingInfo::ErrorDomain domain,
              int errorCode);
Kind classify(const QWebEngineLoadingInfo &info);

bool isGatewayStatus(int httpStatus);

} // namespace PageLoadOutcome
