#pragma once

#include <functional>

class Window1;

// The whole life of the process, as main runs it: the command line, the
// service's address and its sources, the application, one instance per user
// and session, the web profile's lock, the window. Tests run it in a child process to start Vantorel as a user
// would, with their hook given the window before it is shown.
namespace Startup {

using WindowHook = std::function<void(Window1 &window)>;

int run(int argc, char *argv[], const WindowHook &beforeShow = {});

} // namespace Startup
