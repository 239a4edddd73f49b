// The catalogue commands: each takes the registered CatalogState, reads its arguments, and
// hands its whole work to the pool thread's run_locked, inside which the operation holds the
// catalogue lock.
#include "catalog/catalog.hpp"
#include "catalog/command_support.hpp"

namespace velmo::catalog {

namespace {

CommandReply list_catalog(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(request, call.record<ListCatalogRequest>("request"));
    CatalogState copy = **state;
    // Announced on the pool thread before the lock wait, so a search still running for an older
    // request stops and frees the lock for this one.
    return run_locked(call, [&] {
        const std::uint64_t ticket = announce_listing(copy);
        return run_catalog_operation(copy, [&] { return catalog_list(copy, *request, ticket); });
    });
}

CommandReply ensure_default_project(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    CatalogState copy = **state;
    return run_catalog_command(call, copy, [&] { return catalog_ensure_default_project(copy); });
}

CommandReply create_project(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(request, call.record<contract::CreateProjectRequest>("request"));
    CatalogState copy = **state;
    return run_catalog_command(call, copy, [&] {
        return catalog_create_project(copy, request->name, request->folderPath,
                                      request->createFolder);
    });
}

CommandReply rename_project(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(request, call.record<contract::RenameProjectRequest>("request"));
    CatalogState copy = **state;
    return run_catalog_command(call, copy, [&] {
        return catalog_rename_project(copy, request->projectId, request->name);
    });
}

CommandReply move_project_folder(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(request, call.record<contract::MoveProjectRequest>("request"));
    CatalogState copy = **state;
    return run_catalog_command(call, copy, [&] {
        return catalog_move_project_folder(copy, request->projectId, request->folderPath);
    });
}

CommandReply set_project_archived(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(project_id, call.text("projectId"));
    VELMO_TRY(archived, call.boolean("archived"));
    CatalogState copy = **state;
    return run_catalog_command(
        call, copy, [&] { return catalog_set_project_archived(copy, *project_id, *archived); });
}

CommandReply delete_project_record(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(project_id, call.text("projectId"));
    CatalogState copy = **state;
    return run_catalog_command(call, copy,
                               [&] { return catalog_delete_project(copy, *project_id); });
}

const CommandSpec COMMANDS[] = {
    {"list_catalog", list_catalog},
    {"ensure_default_project", ensure_default_project},
    {"create_project", create_project},
    {"rename_project", rename_project},
    {"move_project_folder", move_project_folder},
    {"set_project_archived", set_project_archived},
    {"delete_project_record", delete_project_record},
};

}  // namespace

std::span<const CommandSpec> catalog_commands() {
    return COMMANDS;
}

}  // namespace velmo::catalog
