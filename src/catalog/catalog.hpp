// The workspace catalogue: projects, sessions and messages in `workspace.sqlite3`.
//
// Every operation below runs on a blocking pool thread while the caller holds the catalogue
// lock (`run_catalog_operation` takes it), opens its own connection with
// `open_catalog_connection` and closes it before returning. Failures are one text: a
// Portuguese message where the operation words one, otherwise the database library's text.
//
// The area is seen from outside through its face, catalog/commands.hpp (the commands, the data
// folder's variable, the setup step); this header and the others beside it are its inside, for
// the area's own sources and its tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "background/poison_mutex.hpp"
#include "catalog/commands.hpp"  // the face
#include "catalog/records.hpp"
#include "catalog/sqlite.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"

namespace velmo::catalog {

using contract::Result;

// A failure with the text `text` (or `prefix` followed by `cause`), for the catalogue's results.
inline std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}
inline std::unexpected<std::string> fail(std::string_view prefix, std::string_view cause) {
    return std::unexpected(std::string(prefix) + std::string(cause));
}

class MessageIndexBuilder;
class SearchConnection;
class ImportCacheRows;

inline constexpr std::string_view DATABASE_FILE_NAME = "workspace.sqlite3";
inline constexpr std::string_view WORKSPACE_FOLDER_NAME = "Workspace";

inline constexpr std::string_view CATALOG_UNAVAILABLE_TEXT = "o catálogo local ficou indisponível";
inline constexpr std::string_view OPEN_FAILED_PREFIX = "não foi possível abrir o catálogo local: ";
inline constexpr std::string_view PREPARE_FAILED_PREFIX =
    "não foi possível preparar o catálogo local: ";

// The catalogue's shared state. Cheap to copy; copies share the one lock.
struct CatalogState {
    std::filesystem::path database_path;
    std::filesystem::path workspace_root;
    // Serialises every catalogue operation of the process but the listings; guards no data
    // itself.
    std::shared_ptr<PoisonMutex> lock = std::make_shared<PoisonMutex>();
    // Serialises the listings, which run beside the other operations (an import holds `lock`
    // for seconds) on read transactions of their own, and guards the kept search connection.
    // An operation that replaces the database file takes it too, after `lock`.
    std::shared_ptr<PoisonMutex> read_lock = std::make_shared<PoisonMutex>();
    // Source of `catalog_now_millis`; the system clock outside tests.
    const platform::Clock* clock = &platform::system_clock();
    // Number of the latest listing announced; a listing with an older number stops its
    // message search (shared by copies, like the lock).
    std::shared_ptr<std::atomic<std::uint64_t>> listings =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // Carries an unfinished message index build forward in the background (shared by
    // copies); made by `open_catalog_state_in`, idle until the application attaches its
    // pool (catalog/index_build.hpp). Null in states made by hand.
    std::shared_ptr<MessageIndexBuilder> index_builder;
    // The connection that message searches keep between listings (catalog/
    // search_connection.hpp), used only under the lock; made by `open_catalog_state_in`.
    // Null in states made by hand: searches then use the listing's own connection.
    std::shared_ptr<SearchConnection> search_connection;
    // The import cache's rows that imports keep between them (catalog/import_cache.hpp), used
    // only under the catalogue lock; made by `open_catalog_state_in`. Null in states made by
    // hand: each import then reads the rows for itself.
    std::shared_ptr<ImportCacheRows> import_cache;
};

// Resolves the data folder (`RUVO_RORUVO_DATA_DIR` when set and not empty, else the
// application's data folder, which is looked up first in every case), creates it, opens the
// database once, runs the schema batch and the migrations from the stored `user_version`,
// and closes it. Failure: the failing component's own text (path lookup, file system or
// database library), no prefix. Start-up thread; no lock needed (nothing else runs yet).
Result<CatalogState> open_catalog_state(const platform::Environment& env);

// The same for a known data folder (tests, and `open_catalog_state` after resolving it).
Result<CatalogState> open_catalog_state_in(const std::filesystem::path& data_dir);

// Gives `submit` the job that reads, ahead of the first message search, what that search
// would read first (search_connection.hpp), so that a search after a start finds it ready,
// or waits for the one reading under way. Once per state; no-op in states made by hand.
// Start-up, any thread.
void start_search_preparation(const CatalogState& state,
                              const std::function<bool(std::function<void()>)>& submit);

// A fresh connection to the state's database with the connection settings applied.
// Failure: OPEN_FAILED_PREFIX or PREPARE_FAILED_PREFIX followed by the library's text.
// Call under the catalogue lock, on the operation's thread.
Result<Connection> open_catalog_connection(const CatalogState& state);

// Current wall-clock time in whole milliseconds since the epoch; 0 before 1970.
std::int64_t catalog_now_millis(const CatalogState& state);

// Takes the catalogue lock (waiting for any other operation), runs `operation`, releases the
// lock. A poisoned lock gives CATALOG_UNAVAILABLE_TEXT without running anything; an
// exception escaping `operation` poisons the lock for the rest of the process and propagates.
// Blocking pool threads only.
template <class F>
auto run_catalog_operation(const CatalogState& state, F&& operation)
    -> decltype(std::forward<F>(operation)()) {
    auto guard = state.lock->lock();
    if (!guard) return std::unexpected(std::string(CATALOG_UNAVAILABLE_TEXT));
    return std::forward<F>(operation)();
}

// As run_catalog_operation, for an operation that only reads: it takes the read lock instead
// of the catalogue lock, so it runs beside a writer and sees what that writer has committed.
// Blocking pool threads only.
template <class F>
auto run_catalog_read(const CatalogState& state, F&& operation)
    -> decltype(std::forward<F>(operation)()) {
    // A crash inside any catalogue operation makes the catalogue unavailable to reads too.
    auto guard = state.read_lock->lock();
    if (!guard || state.lock->is_poisoned()) {
        return std::unexpected(std::string(CATALOG_UNAVAILABLE_TEXT));
    }
    return std::forward<F>(operation)();
}

// ----- Listing ---------------------------------------------------------------------------

// Announces a new listing before it waits for the catalogue lock, so that a listing still
// searching for an earlier request stops. Returns the new listing's ticket. Any thread,
// no lock.
std::uint64_t announce_listing(const CatalogState& state);

// The projects and sessions that the request's filters keep, in its orders, with counts of
// exactly what is returned. Read-only, in one read transaction: call under the read lock
// (run_catalog_read). With a `ticket` from `announce_listing`, the message
// search fails with the library's "interrupted" as soon as a later listing is announced
// (its caller has been superseded); without one it always runs to the end.
Result<CatalogListing> catalog_list(const CatalogState& state, const ListCatalogRequest& request,
                                    std::optional<std::uint64_t> ticket = std::nullopt);

// The same listing as the compact JSON of its record (the command's reply), written without
// copying the sessions a query keeps into records first. Same failures, lock and thread.
Result<std::string> catalog_list_text(const CatalogState& state, const ListCatalogRequest& request,
                                      std::optional<std::uint64_t> ticket = std::nullopt);

// ----- Project operations ----------------------------------------------------------------

// Creates the `Workspace` folder when missing and, unless a project already has that folder,
// the project "Ambiente local" with its session "Sessão rápida", in one transaction.
// Returns the folder's stored text.
Result<std::string> catalog_ensure_default_project(const CatalogState& state);

// Creates a project on `folder_path` (created with its parents when `create_folder`) and its
// first session "Nova sessão", in one transaction.
Result<ProjectRecord> catalog_create_project(const CatalogState& state, std::string_view name,
                                             std::string_view folder_path, bool create_folder);

// Renames the project (trimmed name); times stay.
Result<ProjectRecord> catalog_rename_project(const CatalogState& state, std::string_view project_id,
                                             std::string_view name);

// Points the project at another existing folder that no other project has.
Result<ProjectRecord> catalog_move_project_folder(const CatalogState& state,
                                                  std::string_view project_id,
                                                  std::string_view folder_path);

// Sets (now) or clears the project's archive time.
Result<ProjectRecord> catalog_set_project_archived(const CatalogState& state,
                                                   std::string_view project_id, bool archived);

// Deletes the project row with its sessions, messages and import-cache rows; never a file.
// Damage of the message text index met on the way is passed as a save passes it
// (write_past_damaged_index, message_index.hpp).
Result<void> catalog_delete_project(const CatalogState& state, std::string_view project_id);

// Texts of the project operations.
inline constexpr std::string_view PROJECT_NAME_REQUIRED_TEXT = "Informe um nome para o projeto.";
inline constexpr std::string_view FOLDER_MISSING_TEXT =
    "A pasta escolhida não existe ou não é um diretório.";
inline constexpr std::string_view CREATE_FOLDER_FAILED_PREFIX =
    "não foi possível criar a pasta do projeto: ";
inline constexpr std::string_view OPEN_FOLDER_FAILED_PREFIX = "não foi possível abrir a pasta: ";
inline constexpr std::string_view CREATE_WORKSPACE_FAILED_PREFIX =
    "não foi possível criar a pasta de trabalho padrão: ";
inline constexpr std::string_view OPEN_WORKSPACE_FAILED_PREFIX =
    "não foi possível abrir a pasta de trabalho padrão: ";
inline constexpr std::string_view FOLDER_TAKEN_TEXT = "Esta pasta já está cadastrada como projeto.";
inline constexpr std::string_view FOLDER_TAKEN_BY_OTHER_TEXT =
    "Esta pasta já está cadastrada como outro projeto.";
inline constexpr std::string_view PROJECT_NOT_FOUND_TEXT = "Projeto não encontrado.";
inline constexpr std::string_view DEFAULT_PROJECT_NAME = "Ambiente local";
inline constexpr std::string_view DEFAULT_SESSION_TITLE = "Sessão rápida";
inline constexpr std::string_view NEW_SESSION_TITLE = "Nova sessão";

}  // namespace velmo::catalog
