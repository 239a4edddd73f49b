// The catalogue commands, as typed rows over the catalogue's operations (catalog.hpp).
#include "catalog/catalog.hpp"
#include "catalog/command_support.hpp"

namespace velmo::catalog {

namespace {

using namespace velmo::contract;

// Announced before the lock wait, so a search still running for an older request stops and
// frees the lock for this one. Only the read lock: a listing never waits for an import's writes.
Result<JsonText<CatalogListing>> list_catalog(const CatalogState& state,
                                              const ListCatalogRequest& request) {
    const std::uint64_t ticket = announce_listing(state);
    auto text = run_catalog_read(state, [&] { return catalog_list_text(state, request, ticket); });
    if (!text) return std::unexpected(text.error());
    return JsonText<CatalogListing>{std::move(*text)};
}

Result<std::string> ensure_default_project(const CatalogState& state, const NoArguments&) {
    return catalog_ensure_default_project(state);
}

Result<ProjectRecord> create_project(const CatalogState& state, const CreateProjectRequest& r) {
    return catalog_create_project(state, r.name, r.folderPath, r.createFolder);
}

Result<ProjectRecord> rename_project(const CatalogState& state, const RenameProjectRequest& r) {
    return catalog_rename_project(state, r.projectId, r.name);
}

Result<ProjectRecord> move_project_folder(const CatalogState& state, const MoveProjectRequest& r) {
    return catalog_move_project_folder(state, r.projectId, r.folderPath);
}

Result<ProjectRecord> set_project_archived(const CatalogState& state,
                                           const ProjectArchivedArguments& a) {
    return catalog_set_project_archived(state, a.projectId, a.archived);
}

Result<void> delete_project_record(const CatalogState& state, const ProjectIdArguments& a) {
    return catalog_delete_project(state, a.projectId);
}

const CommandSpec COMMANDS[] = {
    request_row<list_catalog>("list_catalog", CommandArea(registered_catalog)),
    arguments_row<ensure_default_project>("ensure_default_project", CATALOG_AREA),
    request_row<create_project>("create_project", CATALOG_AREA),
    request_row<rename_project>("rename_project", CATALOG_AREA),
    request_row<move_project_folder>("move_project_folder", CATALOG_AREA),
    arguments_row<set_project_archived>("set_project_archived", CATALOG_AREA),
    arguments_row<delete_project_record>("delete_project_record", CATALOG_AREA),
};

}  // namespace

std::span<const CommandSpec> catalog_commands() {
    return COMMANDS;
}

}  // namespace velmo::catalog
