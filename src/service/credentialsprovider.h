#pragma once

#include <QtCore/QString>

#include <optional>

// What the user is asked when a site or a proxy wants a sign-in.
struct SignInQuestion
{
    QString site;   // the host (and port when not the scheme's own), or the proxy's host
    QString realm;  // as the site names it; may be empty
    bool proxy = false;
    QString reason; // why the question comes again; empty the first time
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
    virtual ~CredentialsProvider() = default;
    // Returns nothing when the user cancels.
    virtual std::optional<SignInAnswer> ask(const SignInQuestion &question) = 0;
};
