// The two import commands: each takes the registered CatalogState and the application's
// environment, reads its arguments, and hands its whole work to the pool thread's run_locked,
// inside which the operation holds the catalogue lock.
#include "catalog/command_support.hpp"
#include "catalog/session_import.hpp"

namespace velmo::catalog {

namespace {

CommandReply import_ruvo_sessions(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(project_id, call.text("projectId"));
    VELMO_TRY(extra_roots, call.optional_text_list("extraRoots"));
    CatalogState copy = **state;
    const platform::Environment& env = call.app().environment();
    return run_catalog_command(call, copy, [&] {
        return catalog_import_project_sessions(copy, env, *project_id, *extra_roots);
    });
}

CommandReply sync_all_ruvo_sessions(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    VELMO_TRY(extra_roots, call.optional_text_list("extraRoots"));
    CatalogState copy = **state;
    const platform::Environment& env = call.app().environment();
    return run_catalog_command(call, copy,
                               [&] { return catalog_sync_all_sessions(copy, env, *extra_roots); });
}

const CommandSpec COMMANDS[] = {
    {"import_ruvo_sessions", import_ruvo_sessions},
    {"sync_all_ruvo_sessions", sync_all_ruvo_sessions},
};

}  // namespace

std::span<const CommandSpec> import_commands() {
    return COMMANDS;
}

}  // namespace velmo::catalog
