// The catalogue commands in the command table: each takes the registered CatalogState, reads
// its arguments, and hands its whole work to run_blocking, inside which the operation holds
// the catalogue lock.
#include "background/run_blocking.hpp"
#include "catalog/catalog.hpp"
#include "lib/command_call.hpp"

namespace velmo::catalog {

namespace {

// The copied state and the operation run on the pool under the catalogue lock.
template <class Operation>
CommandReply run_locked(const CatalogState& state, Operation&& operation) {
    return to_reply(run_blocking([&] { return run_catalog_operation(state, operation); }));
}

#define VELMO_TRY(name, expr) \
    auto name = (expr);       \
    if (!name) return std::unexpected(std::move(name.error()))

}  // namespace

std::expected<void, std::string> register_catalog_commands(CommandTable& table) {
    auto add = [&](std::string name, CommandHandler handler) -> std::expected<void, std::string> {
        return table.add(std::move(name), std::move(handler));
    };
    std::expected<void, std::string> added;
    auto chain = [&](std::expected<void, std::string> next) {
        if (added && !next) added = std::move(next);
    };

    chain(add("list_catalog", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(request, call.record<ListCatalogRequest>("request"));
        CatalogState copy = **state;
        // Announced on the pool thread before the lock wait, so a search still running for
        // an older request stops and frees the lock for this one.
        return to_reply(run_blocking([&] {
            const std::uint64_t ticket = announce_listing(copy);
            return run_catalog_operation(copy,
                                         [&] { return catalog_list(copy, *request, ticket); });
        }));
    }));

    chain(add("ensure_default_project", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        CatalogState copy = **state;
        return run_locked(copy, [&] { return catalog_ensure_default_project(copy); });
    }));

    chain(add("create_project", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(request, call.record<contract::CreateProjectRequest>("request"));
        CatalogState copy = **state;
        return run_locked(copy, [&] {
            return catalog_create_project(copy, request->name, request->folderPath,
                                          request->createFolder);
        });
    }));

    chain(add("rename_project", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(request, call.record<contract::RenameProjectRequest>("request"));
        CatalogState copy = **state;
        return run_locked(
            copy, [&] { return catalog_rename_project(copy, request->projectId, request->name); });
    }));

    chain(add("move_project_folder", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(request, call.record<contract::MoveProjectRequest>("request"));
        CatalogState copy = **state;
        return run_locked(copy, [&] {
            return catalog_move_project_folder(copy, request->projectId, request->folderPath);
        });
    }));

    chain(add("set_project_archived", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(project_id, call.text("projectId"));
        VELMO_TRY(archived, call.boolean("archived"));
        CatalogState copy = **state;
        return run_locked(
            copy, [&] { return catalog_set_project_archived(copy, *project_id, *archived); });
    }));

    chain(add("delete_project_record", [](CommandCall& call) -> CommandReply {
        VELMO_TRY(state, call.state<CatalogState>("state"));
        VELMO_TRY(project_id, call.text("projectId"));
        CatalogState copy = **state;
        return run_locked(copy, [&] { return catalog_delete_project(copy, *project_id); });
    }));

    return added;
}

}  // namespace velmo::catalog
