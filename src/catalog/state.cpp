// Opening of the catalogue: data folder, start-up migration and per-operation connections.
#include <system_error>

#include "catalog/catalog.hpp"
#include "catalog/import_cache.hpp"
#include "catalog/index_build.hpp"
#include "catalog/message_index.hpp"
#include "catalog/schema.hpp"
#include "catalog/search_connection.hpp"
#include "lib/app_context.hpp"
#include "platform/app_paths.hpp"
#include "text/system_error.hpp"

namespace velmo::catalog {

Result<CatalogState> open_catalog_state(const platform::Environment& env) {
    auto paths = platform::AppPaths::from_environment(env);
    if (!paths) return std::unexpected(paths.error());
    std::filesystem::path data_dir = paths->roaming_data_dir;
    // An empty value of the variable is ignored and the roaming data folder is used.
    if (auto value = env.get(DATA_DIR_VARIABLE); value && !value->empty()) data_dir = *value;
    return open_catalog_state_in(data_dir);
}

Result<std::shared_ptr<CatalogState>> open_shared_catalog_state(const platform::Environment& env) {
    auto opened = open_catalog_state(env);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return std::make_shared<CatalogState>(std::move(*opened));
}

std::function<void()> manage_catalog_state(AppContext& app, std::shared_ptr<CatalogState> state,
                                           std::function<bool(std::function<void()>)> submit) {
    // The state is registered with the app before search preparation and the index builder start.
    app.manage(state);
    start_search_preparation(*state, submit);
    // Without a builder an empty function is answered, and calling an empty std::function throws.
    if (!state->index_builder) return {};
    state->index_builder->attach(std::move(submit), *state);
    return [builder = state->index_builder] { builder->stop(); };
}

void start_search_preparation(const CatalogState& state,
                              const std::function<bool(std::function<void()>)>& submit) {
    // Nothing is submitted when there is no search connection or `begin_preparing` refuses.
    if (!state.search_connection || !state.search_connection->begin_preparing()) return;
    // The job keeps its own share of the search connection and a copy of the path, so it does not
    // depend on `state` still existing when it runs.
    auto job = [kept = state.search_connection, database = state.database_path] {
        // A failure leaves nothing prepared; the first search reads for itself and tells it.
        (void)kept->prepare(database);
    };
    // When the job is refused, `end_preparing` is called in its place.
    if (!submit(std::move(job))) state.search_connection->end_preparing();
}

Result<CatalogState> open_catalog_state_in(const std::filesystem::path& data_dir) {
    std::error_code ec;
    // An existing folder is not an error; only a real failure sets `ec`.
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return std::unexpected(data_dir.string() + ": " + text::system_error_text(ec));

    CatalogState state;
    state.database_path = data_dir / DATABASE_FILE_NAME;
    state.workspace_root = data_dir / WORKSPACE_FOLDER_NAME;

    auto db = Connection::open(state.database_path.string());
    if (!db) return std::unexpected(db.error());
    // The busy wait before the first read: another window may hold the file for a moment.
    if (auto done = db->execute_batch(CONNECTION_PRAGMAS); !done) {
        return std::unexpected(done.error());
    }
    // The version is read before the schema batch runs, so the migration starts from the version
    // the file had when it was opened.
    auto version = read_user_version(*db);
    if (!version) return std::unexpected(version.error());
    if (auto done = run_schema_batch(*db); !done) return std::unexpected(done.error());
    if (auto done = migrate_catalog_schema(*db, *version); !done) {
        return std::unexpected(done.error());
    }
    // The text index is not part of the versioned schema: whatever the version, it is made
    // or repaired here (or marked for the background build on a large catalogue).
    if (auto done = ensure_message_index(*db); !done) return std::unexpected(done.error());
    if (auto done = ensure_import_cache_token(*db); !done) return std::unexpected(done.error());
    // The shared helpers are made only after every step above has succeeded.
    state.index_builder = std::make_shared<MessageIndexBuilder>();
    state.search_connection = std::make_shared<SearchConnection>();
    state.import_cache = std::make_shared<ImportCacheRows>();
    return state;
}

Result<Connection> open_catalog_connection(const CatalogState& state) {
    auto db = Connection::open(state.database_path.string());
    // Unlike the start-up open, failures of a per-operation connection carry a prefix that says
    // which step failed.
    if (!db) return std::unexpected(std::string(OPEN_FAILED_PREFIX) + db.error());
    if (auto done = db->execute_batch(CONNECTION_PRAGMAS); !done) {
        return std::unexpected(std::string(PREPARE_FAILED_PREFIX) + done.error());
    }
    return std::move(*db);
}

std::int64_t catalog_now_millis(const CatalogState& state) {
    std::int64_t now = state.clock->wall_now_millis();
    // A clock reading before zero is clamped, for example -5 becomes 0, so stored times are never
    // negative.
    return now < 0 ? 0 : now;
}

}  // namespace velmo::catalog
