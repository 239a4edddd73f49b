#pragma once
// The usage area's face: its command and the state the application manages (the area has no
// area lock: its state holds its own). The rest of the area is inside (usage/usage.hpp); other
// areas and the application include only this header.

#include <memory>
#include <span>

#include "lib/command_table.hpp"

namespace velmo {
class AppContext;
}

namespace velmo::usage {

// The last result and the refresh lock (usage/usage.hpp).
struct UsageState;

// An empty cache and a free refresh lock, managed on `app`. Start-up, main thread.
std::shared_ptr<UsageState> manage_usage_state(AppContext& app);

// get_vendor_usage, for add_commands (its own hand-off text, no area lock). Any thread.
std::span<const CommandSpec> usage_commands();

}  // namespace velmo::usage
