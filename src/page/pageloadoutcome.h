#pragma once

// What the end of a page load means for keeping the page current. The page
// module tells its loads apart; the field logic acts on the kind.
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

inline bool isGatewayStatus(int httpStatus)
{
    return httpStatus == 502 || httpStatus == 503 || httpStatus == 504;
}

} // namespace PageLoadOutcome
