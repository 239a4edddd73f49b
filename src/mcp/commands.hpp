#pragma once
// The MCP area's face: its commands and its lock. The rest of the area is inside (its topic
// headers); other areas and the application include only this header.

#include <span>

#include "background/poison_mutex.hpp"
#include "lib/command_table.hpp"

namespace velmo {
// The MCP area lock: two MCP operations never overlap (taken through the area's command rows).
// Unlocked and unpoisoned at start; a poisoned one stays so.
inline PoisonMutex MCP_TASK_LOCK;
}  // namespace velmo

namespace velmo::mcp {

// `list_mcp_servers`, `save_mcp_server`, `set_mcp_server_enabled`, `remove_mcp_server`,
// `preview_external_mcp_import` and `import_external_mcp_servers`, for
// add_commands: each reads `request` (an argument error takes no lock), then runs under
// MCP_TASK_LOCK, the area lock of its row. Any thread.
std::span<const CommandSpec> mcp_commands();

}  // namespace velmo::mcp
