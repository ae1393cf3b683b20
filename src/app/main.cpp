#include "app.h"
#include "sessionend.h"
#include "ui/window1.h"

int main(int, char *argv[])
{
    App::prepare();
    // The program takes no arguments: none reach Qt or the web engine either.
    int argc = 1;
    App app(argc, argv);
    SessionEnd sessionEnd; // SIGTERM, SIGHUP, the end of the session: through the event loop
    Window1 window;
    window.show();
    return app.exec();
}
