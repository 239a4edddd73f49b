#pragma once
// The catalogue's face: its commands, the data folder's variable, and the setup step that opens
// the catalogue and hands it to the application (the catalogue's locks live in its state). The
// rest of the area is inside (its topic headers: catalog/catalog.hpp, catalog/sessions.hpp, …);
// other areas and the application include only this header.

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "platform/environment.hpp"

namespace velmo {
class AppContext;
}

namespace velmo::catalog {

// The data folder instead of the application's, when set and not empty.
inline constexpr std::string_view DATA_DIR_VARIABLE = "RUVO_RORUVO_DATA_DIR";

// The catalogue's shared state (catalog/catalog.hpp).
struct CatalogState;

// The catalogue commands (`list_catalog`, `ensure_default_project`, `create_project`,
// `rename_project`, `move_project_folder`, `set_project_archived`, `delete_project_record`),
// for add_commands; each expects a managed CatalogState. Any thread.
std::span<const CommandSpec> catalog_commands();

// `create_session`, `rename_session`, `set_session_archived`, `delete_session_record`,
// `clone_session_record`, `load_session_messages`, `save_session_messages`,
// `save_session_runtime`, `mark_session_opened`, `backup_catalog` and `restore_catalog`, for
// add_commands; each expects a managed CatalogState. Any thread.
std::span<const CommandSpec> session_commands();

// `import_ruvo_sessions` (projectId, extraRoots) and `sync_all_ruvo_sessions` (extraRoots), for
// add_commands; each expects a managed CatalogState and reads the environment of the
// application. Any thread.
std::span<const CommandSpec> import_commands();

// The setup step: open_catalog_state (the data folder resolved, made, and its database opened
// once, its schema and migrations run), its state shared. Same failures. Start-up thread; no
// lock needed (nothing else runs yet).
contract::Result<std::shared_ptr<CatalogState>> open_shared_catalog_state(
    const platform::Environment& env);

// Manages `state` on `app` and, when a large catalogue's text index is unfinished, hands its
// build to `submit` (one job at a time, between other operations). Returns what stops that
// build on the close path, or an empty function when there is none. Start-up, main thread.
std::function<void()> manage_catalog_state(AppContext& app, std::shared_ptr<CatalogState> state,
                                           std::function<bool(std::function<void()>)> submit);

}  // namespace velmo::catalog
