// The MCP commands: each reads its request on the command's pool thread (an argument error takes
// no lock), then runs its work under MCP_TASK_LOCK, the area lock of its row.
#include "background/area_locks.hpp"
#include "lib/command_call.hpp"
#include "mcp/mcp.hpp"
#include "platform/filesystem.hpp"

namespace velmo::mcp {

namespace {

// Reads `request` as Request and runs `operation` on it under the MCP lock. The named step lets
// tests hold or break a running operation; it does nothing in other builds.
template <class Request, class Operation>
CommandReply run_mcp_command(CommandCall& call, Operation&& operation) {
    VELMO_TRY(request, call.record<Request>("request"));
    ruvo::RuvoSystem system{call.app().environment()};
    return run_locked(call, [&] {
        platform::fault_point("mcp:locked-work");
        return operation(system, *request);
    });
}

CommandReply list_mcp_servers(CommandCall& call) {
    return run_mcp_command<ListMcpServersRequest>(call,
                                                  [](const auto& system, const auto& request) {
                                                      return collect_mcp_servers(system, request);
                                                  });
}

CommandReply save_mcp_server(CommandCall& call) {
    return run_mcp_command<SaveMcpServerRequest>(call, [](const auto& system, const auto& request) {
        return store_mcp_server(system, request);
    });
}

CommandReply set_mcp_server_enabled(CommandCall& call) {
    return run_mcp_command<McpServerActionRequest>(
        call,
        [](const auto& system, const auto& request) { return toggle_mcp_server(system, request); });
}

CommandReply remove_mcp_server(CommandCall& call) {
    return run_mcp_command<McpServerActionRequest>(
        call,
        [](const auto& system, const auto& request) { return delete_mcp_server(system, request); });
}

CommandReply preview_external_mcp_import(CommandCall& call) {
    return run_mcp_command<ExternalMcpPreviewRequest>(
        call, [](const auto& system, const auto& request) {
            return preview_external_mcp(system, request);
        });
}

CommandReply import_external_mcp_servers(CommandCall& call) {
    return run_mcp_command<ExternalMcpImportRequest>(
        call, [](const auto& system, const auto& request) {
            return import_external_mcp(system, request);
        });
}

const CommandSpec COMMANDS[] = {
    {"list_mcp_servers", list_mcp_servers, &MCP_TASK_LOCK},
    {"save_mcp_server", save_mcp_server, &MCP_TASK_LOCK},
    {"set_mcp_server_enabled", set_mcp_server_enabled, &MCP_TASK_LOCK},
    {"remove_mcp_server", remove_mcp_server, &MCP_TASK_LOCK},
    {"preview_external_mcp_import", preview_external_mcp_import, &MCP_TASK_LOCK},
    {"import_external_mcp_servers", import_external_mcp_servers, &MCP_TASK_LOCK},
};

}  // namespace

std::span<const CommandSpec> mcp_commands() {
    return COMMANDS;
}

}  // namespace velmo::mcp
