#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

// What the user is asked when a site or a proxy wants a sign-in.
struct SignInQuestion
{
    QString site;   // scheme, host and port when not the scheme's own; or the proxy's host
    QString realm;  // as the site names it; may be empty
    bool proxy = false;
    QString reason; // why the question comes again; empty the first time
    bool encrypted = true; // false: the password would cross the network in the clear
};

struct SignInAnswer
{
    QString user;
    QString password;
};

// Whoever answers a sign-in question: the sign-in dialog, or a test.
class CredentialsProvider
{
public:
    // Nothing when the user cancels.
    using Reply = std::function<void(std::optional<SignInAnswer>)>;

    virtual ~CredentialsProvider() = default;
    // Returns at once, without waiting for the user: reply is called once,
    // now or later, or never if the question goes away unanswered.
    virtual void ask(const SignInQuestion &question, Reply reply) = 0;
    // The open question is no longer asked: it goes away as if never asked,
    // and its reply is never called.
    virtual void withdraw() {}
};
