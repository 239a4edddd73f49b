#pragma once
// The auto router's face: its commands, its two locks, and the settings state the application
// manages (a test build points it at a local stand-in). The rest of the area is inside (its topic
// headers, gathered by auto_router/auto_router.hpp); other areas and the application include
// only this header.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "background/poison_mutex.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"

namespace velmo {
class AppContext;

// The auto router's two area locks: one for its key file, one for its benchmark cache. Each
// keeps two operations on its file from overlapping. Unlocked and unpoisoned at start.
inline PoisonMutex AUTO_ROUTER_KEY_LOCK;
inline PoisonMutex AUTO_ROUTER_BENCHMARKS_LOCK;
}  // namespace velmo

namespace velmo::auto_router {

// Where OpenRouter is reached and the time limits (auto_router/settings.hpp).
class RouterSettings;

// Registers the RouterSettings state. Start-up, main thread.
std::shared_ptr<RouterSettings> manage_router_settings(AppContext& app);

// A test build's hook: the managed settings with a local stand-in's origin, accepted only for
// "https://127.0.0.1[:port]" (RouterConfig::with_test_origin), `ca_file` trusted instead of the
// system's bundle. Failure: that refusal's English text, or "no router settings" when none is
// managed. Start-up, main thread.
contract::Result<void> use_test_router_origin(AppContext& app, std::string_view origin,
                                              std::optional<std::string> ca_file);

// get_auto_router_status, save_auto_router_key and remove_auto_router_key, for add_commands.
// Any thread.
std::span<const CommandSpec> router_key_commands();

// classify_auto_prompt, test_auto_router and get_auto_router_benchmarks, for add_commands.
// Any thread.
std::span<const CommandSpec> classification_commands();

}  // namespace velmo::auto_router
