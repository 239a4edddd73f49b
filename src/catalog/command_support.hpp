#pragma once
// What the catalogue's command rows share. Each takes a copy of the registered CatalogState and
// runs its work under that catalogue's lock; the lock lives in the state (every opened catalogue
// has its own), so the rows carry no area lock and their guard takes it around the work.

#include "catalog/catalog.hpp"
#include "lib/typed_command.hpp"
#include "platform/environment.hpp"

namespace velmo::catalog {

// The registered catalogue, copied for one invocation.
inline Result<CatalogState> registered_catalog(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    return **state;
}

// The work under the catalogue lock of `state` (run_catalog_operation).
inline CommandReply under_catalog_lock(const CatalogState& state, WorkRef work) {
    return run_catalog_operation(state, work);
}

inline constexpr auto CATALOG_AREA = CommandArea(registered_catalog).guarded_by(under_catalog_lock);

// The catalogue with the application's environment, for the import commands.
struct CatalogWithEnvironment {
    CatalogState catalog;
    platform::Environment env;
};

inline Result<CatalogWithEnvironment> registered_catalog_with_environment(CommandCall& call) {
    VELMO_TRY(state, call.state<CatalogState>("state"));
    return CatalogWithEnvironment{**state, call.app().environment()};
}

inline CommandReply under_import_lock(const CatalogWithEnvironment& state, WorkRef work) {
    return run_catalog_operation(state.catalog, work);
}

inline constexpr auto CATALOG_IMPORT_AREA =
    CommandArea(registered_catalog_with_environment).guarded_by(under_import_lock);

}  // namespace velmo::catalog
