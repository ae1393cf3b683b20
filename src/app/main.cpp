#include "app.h"
#include "instanceguard.h"
#include "integratedsignin.h"
#include "sessionend.h"
#include "ui/window1.h"

#include <vector>

int main(int, char *argv[])
{
    App::prepare();
    // The program takes no arguments: none reach Qt or the web engine either.
    QByteArrayList arguments{QByteArray(argv[0])};
#ifdef Q_OS_WIN
    // Windows sign-in with the session's account, for the service's host only.
    arguments += IntegratedSignIn::engineArguments(Window1::defaultServiceUrl());
#endif
    std::vector<char *> appArgv;
    for (QByteArray &argument : arguments)
        appArgv.push_back(argument.data());
    appArgv.push_back(nullptr);
    int argc = int(arguments.size());
    App app(argc, appArgv.data());
    // A start while Vantorel already runs for this user shows that one and
    // ends here, before any window, page, request or preference file.
    InstanceGuard guard;
    if (guard.claim() == InstanceGuard::Role::Second)
        return 0;
    SessionEnd sessionEnd; // SIGTERM, SIGHUP, the end of the session: through the event loop
    Window1 window;
    guard.showOnRequest(&window);
    window.show();
    return app.exec();
}
