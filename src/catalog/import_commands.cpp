// The two import commands in the command table: each takes the registered CatalogState and the
// application's environment, reads its arguments, and hands its whole work to run_blocking,
// inside which the operation holds the catalogue lock.
#include "background/run_blocking.hpp"
#include "catalog/session_import.hpp"
#include "lib/command_call.hpp"

namespace velmo::catalog {

namespace {

template <class Operation>
CommandReply run_import_locked(const CatalogState& state, Operation&& operation) {
    return to_reply(run_blocking([&] { return run_catalog_operation(state, operation); }));
}

}  // namespace

std::expected<void, std::string> register_import_commands(CommandTable& table) {
    std::expected<void, std::string> added;
    auto add = [&](std::string name, CommandHandler handler) {
        auto next = table.add(std::move(name), std::move(handler));
        if (added && !next) added = std::move(next);
    };

    add("import_ruvo_sessions", [](CommandCall& call) -> CommandReply {
        auto state = call.state<CatalogState>("state");
        if (!state) return std::unexpected(std::move(state.error()));
        auto project_id = call.text("projectId");
        if (!project_id) return std::unexpected(std::move(project_id.error()));
        auto extra_roots = call.optional_text_list("extraRoots");
        if (!extra_roots) return std::unexpected(std::move(extra_roots.error()));
        CatalogState copy = **state;
        const platform::Environment& env = call.app().environment();
        return run_import_locked(copy, [&] {
            return catalog_import_project_sessions(copy, env, *project_id, *extra_roots);
        });
    });

    add("sync_all_ruvo_sessions", [](CommandCall& call) -> CommandReply {
        auto state = call.state<CatalogState>("state");
        if (!state) return std::unexpected(std::move(state.error()));
        auto extra_roots = call.optional_text_list("extraRoots");
        if (!extra_roots) return std::unexpected(std::move(extra_roots.error()));
        CatalogState copy = **state;
        const platform::Environment& env = call.app().environment();
        return run_import_locked(
            copy, [&] { return catalog_sync_all_sessions(copy, env, *extra_roots); });
    });
    return added;
}

}  // namespace velmo::catalog
