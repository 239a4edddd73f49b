#pragma once
// What the catalogue's command bodies share. Each takes the registered CatalogState and runs its
// work under that catalogue's lock; the lock lives in the state (every opened catalogue has its
// own), so these commands are registered without an area lock and take it inside their work.

#include "catalog/catalog.hpp"
#include "lib/command_call.hpp"

namespace velmo::catalog {

// `operation` run by run_locked under the catalogue lock of `state` (run_catalog_operation).
// The command's pool thread.
template <class Operation>
CommandReply run_catalog_command(CommandCall& call, const CatalogState& state,
                                 Operation&& operation) {
    return run_locked(call, [&] { return run_catalog_operation(state, operation); });
}

}  // namespace velmo::catalog
