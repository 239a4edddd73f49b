// The MCP commands, as typed rows over the MCP operations (mcp.hpp): each reads its request on
// the command's pool thread (an argument error takes no lock), then runs its work under
// MCP_TASK_LOCK. The named step lets tests hold or break a running operation.
#include "mcp/mcp.hpp"
#include "ruvo/command_state.hpp"

namespace velmo::mcp {

namespace {

Result<McpConfigResult> save_server(const ruvo::RuvoSystem& system,
                                    const SaveMcpServerRequest& request) {
    return store_mcp_server(system, request);
}

Result<McpConfigResult> set_enabled(const ruvo::RuvoSystem& system,
                                    const McpServerActionRequest& request) {
    return toggle_mcp_server(system, request);
}

Result<McpConfigResult> remove_server(const ruvo::RuvoSystem& system,
                                      const McpServerActionRequest& request) {
    return delete_mcp_server(system, request);
}

Result<ExternalMcpImportResult> import_servers(const ruvo::RuvoSystem& system,
                                               const ExternalMcpImportRequest& request) {
    return import_external_mcp(system, request);
}

const auto MCP_AREA =
    CommandArea(ruvo::environment_system).locked_by(MCP_TASK_LOCK).passing("mcp:locked-work");

const CommandSpec COMMANDS[] = {
    request_row<collect_mcp_servers>("list_mcp_servers", MCP_AREA),
    request_row<save_server>("save_mcp_server", MCP_AREA),
    request_row<set_enabled>("set_mcp_server_enabled", MCP_AREA),
    request_row<remove_server>("remove_mcp_server", MCP_AREA),
    request_row<preview_external_mcp>("preview_external_mcp_import", MCP_AREA),
    request_row<import_servers>("import_external_mcp_servers", MCP_AREA),
};

}  // namespace

std::span<const CommandSpec> mcp_commands() {
    return COMMANDS;
}

}  // namespace velmo::mcp
