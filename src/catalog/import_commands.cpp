// The two import commands, as typed rows over the import operations (session_import.hpp).
#include "catalog/command_support.hpp"
#include "catalog/session_import.hpp"

namespace velmo::catalog {

namespace {

using namespace velmo::contract;

// Imports for one project: the registered catalogue copy and the application's environment both
// reach the operation, with the project id and extra roots passed unchanged.
Result<SessionImportSummary> import_ruvo_sessions(const CatalogWithEnvironment& state,
                                                  const ImportRuvoSessionsArguments& a) {
    return catalog_import_project_sessions(state.catalog, state.env, a.projectId, a.extraRoots);
}

// Like the project import, but across every project, so only the extra roots go through.
Result<SessionImportSummary> sync_all_ruvo_sessions(const CatalogWithEnvironment& state,
                                                    const SyncRuvoSessionsArguments& a) {
    return catalog_sync_all_sessions(state.catalog, state.env, a.extraRoots);
}

// Both rows use the import area, so each call runs under its catalogue's lock, never beside
// another catalogue write.
const CommandSpec IMPORT_COMMANDS[] = {
    arguments_row<import_ruvo_sessions>("import_ruvo_sessions", CATALOG_IMPORT_AREA),
    arguments_row<sync_all_ruvo_sessions>("sync_all_ruvo_sessions", CATALOG_IMPORT_AREA),
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole process.
std::span<const CommandSpec> import_commands() {
    return IMPORT_COMMANDS;
}

}  // namespace velmo::catalog
