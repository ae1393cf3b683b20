#pragma once

#include <QtCore/QByteArrayList>
#include <QtCore/QString>

// Windows sign-in (NTLM, Negotiate) with the session's own account, for the
// reservation service's host and no other.
class IntegratedSignIn
{
public:
    // Arguments for the web engine that allow it for serviceUrl's host; none
    // when the address has no host.
    static QByteArrayList engineArguments(const QString &serviceUrl);
};
