#pragma once
// The managed browser's face: its command, its lock, and the state the application manages and
// stops on the close path. The rest of the area is inside (browser/browser.hpp); other areas and
// the application include only this header.

#include <chrono>
#include <memory>
#include <span>

#include "background/poison_mutex.hpp"
#include "lib/command_table.hpp"

namespace velmo {
class AppContext;

// The managed browser's area lock, taken inside its work while a host is reached or started.
// Unlocked and unpoisoned at start; a poisoned one stays so.
inline PoisonMutex MANAGED_BROWSER_LOCK;
}  // namespace velmo

namespace velmo::browser {

// Between SIGTERM to a host that did not start in time and the kill of its tree.
inline constexpr std::chrono::seconds HOST_TERMINATE_GRACE{2};

// The hosts this process started (browser/browser.hpp).
struct ManagedBrowserState;

// Registers the one ManagedBrowserState (or returns the one already managed). Start-up.
std::shared_ptr<ManagedBrowserState> manage_managed_browser_state(AppContext& app);

// The close path: SIGTERM to every host (each closes its browser and removes its runtime.json),
// then, past `grace`, their trees killed. Any thread.
void stop_managed_browsers(ManagedBrowserState& state,
                           std::chrono::milliseconds grace = HOST_TERMINATE_GRACE);

// The area's commands: `managed_browser_action`.
std::span<const CommandSpec> browser_commands();

}  // namespace velmo::browser
