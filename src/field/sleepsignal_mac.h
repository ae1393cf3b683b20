#pragma once

#include <functional>

// macOS's word that the computer woke: NSWorkspaceDidWakeNotification on the
// shared workspace's notification centre, delivered on the main thread.
namespace MacWake {

// Returns the observation, for forget().
void *observe(std::function<void()> onWake);
void forget(void *observation);

} // namespace MacWake
