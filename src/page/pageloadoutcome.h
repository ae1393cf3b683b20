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

// How a load ended, in the words every engine has: each page says it so, and
// judge() gives what it means, the same for all.
struct Ending
{
    enum class Way {
        Answered,           // the service's answer, httpStatus when one came
        AnsweredUnshown,    // the service answered, its answer not shown (a sign-in declined, a page past the bound)
        NetworkFailed,      // below HTTP: no answer, a broken one, no time left
        CertificateRefused, // the service's certificate was refused before anything was sent
        Cancelled,          // stopped, or replaced by another load
    };
    Way way = Way::Answered;
    int httpStatus = 0;    // the status the server sent; 0 when none came
    bool succeeded = true; // the engine says the load went through without error
};

struct Outcome
{
    Kind kind = Kind::Sound;
    bool certificateRefused = false; // failed on the certificate
    bool httpStatusFailure = false;  // the status the server sent says it failed
    bool served = false;             // the network answered with no error or a 2xx status
};

// Inline: the page modules, which link none of the program, judge alike.
inline Outcome judge(const Ending &ending)
{
    using Way = Ending::Way;
    switch (ending.way) {
    case Way::Cancelled:
        return {.kind = Kind::Abandoned};
    case Way::CertificateRefused:
        return {.kind = Kind::Failed, .certificateRefused = true};
    case Way::NetworkFailed:
        return {.kind = Kind::Failed};
    case Way::AnsweredUnshown:
        return {.kind = Kind::Sound};
    case Way::Answered:
        break;
    }
    if (ending.httpStatus <= 0)
        return ending.succeeded ? Outcome{.kind = Kind::Sound, .served = true} : Outcome{.kind = Kind::Failed};
    // A gateway's page speaks for no one: the service was not reached.
    if (isGatewayStatus(ending.httpStatus))
        return {.kind = Kind::Failed, .httpStatusFailure = true};
    return {.kind = Kind::Sound,
            .served = ending.succeeded && ending.httpStatus >= 200 && ending.httpStatus < 300};
}

} // namespace PageLoadOutcome
