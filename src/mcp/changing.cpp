// Enabling, disabling and removing one server of a scope's writable file.
#include "mcp/mcp.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {

namespace {

// Resolves the scope's file and lets `change` edit the entry named exactly as sent.
template <class Change>
Result<McpConfigResult> change_server(const ruvo::RuvoSystem& system,
                                      const McpServerActionRequest& request, const LockPause& pause,
                                      Change&& change) {
    // If the scope's file cannot be resolved, the change ends before update_mcp_config is called.
    auto target =
        mcp_config_path_for_scope(system, request.binary, request.scope, request.projectPath);
    if (!target) return std::unexpected(std::move(target.error()));
    auto updated = update_mcp_config(*target, pause, [&](Value& servers) -> Result<void> {
        // The name as sent, not its trimmed form: the key must match the file's exactly.
        auto found = servers.find(request.name);
        if (found == servers.end())
            return std::unexpected(text::fill(NOT_FOUND_TEXT, request.name));
        return change(servers, found);
    });
    // Errors from the edit, such as the not-found text, are passed on unchanged.
    if (!updated) return std::unexpected(std::move(updated.error()));
    // On success the reply names the edited file's path as text.
    return McpConfigResult{config_path_text(target->file)};
}

}  // namespace

Result<McpConfigResult> toggle_mcp_server(const ruvo::RuvoSystem& system,
                                          const McpServerActionRequest& request,
                                          const LockPause& pause) {
    // The name is validated before any file is resolved, so an invalid name ends the call without
    // resolving the scope.
    if (auto name = validate_mcp_server_name(request.name); !name)
        return std::unexpected(std::move(name.error()));
    // A missing enabled flag is refused, not read as false.
    if (!request.enabled) return std::unexpected(std::string(STATE_REQUIRED_TEXT));
    const bool enabled = *request.enabled;
    return change_server(system, request, pause,
                         [&](Value&, Value::iterator entry) -> Result<void> {
                             // An entry that is not an object cannot take an enabled key. The edit
                             // returns this error instead of changing the entry.
                             if (!entry->is_object())
                                 return std::unexpected(std::string(ENTRY_NOT_OBJECT_TEXT));
                             (*entry)["enabled"] = enabled;
                             return {};
                         });
}

Result<McpConfigResult> delete_mcp_server(const ruvo::RuvoSystem& system,
                                          const McpServerActionRequest& request,
                                          const LockPause& pause) {
    if (auto name = validate_mcp_server_name(request.name); !name)
        return std::unexpected(std::move(name.error()));
    return change_server(system, request, pause,
                         [](Value& servers, Value::iterator entry) -> Result<void> {
                             // Erasing through the found iterator removes only the matched key;
                             // the other servers are left as they were.
                             servers.erase(entry);
                             return {};
                         });
}

}  // namespace velmo::mcp
