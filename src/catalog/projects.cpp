// Project operations: default project, create, rename, move, archive, delete.
#include <system_error>

#include "catalog/catalog.hpp"
#include "catalog/index_build.hpp"
#include "catalog/message_index.hpp"
#include "catalog/paths.hpp"
#include "catalog/rows.hpp"
#include "platform/uuid.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {

namespace {

// The project's record as it stands now, with all of its sessions.
Result<ProjectRecord> reply_with_project(Connection& db, std::string_view project_id) {
    // Reads the project's row again, then its sessions, so the reply shows the state after the
    // caller's change. A failure from either read is passed on as it is.
    auto row = load_project_row(db, project_id);
    if (!row) return std::unexpected(row.error());
    return build_project_record(db, *row);
}

// Runs a one-row UPDATE or DELETE on the project `id`; anything but one changed row is
// "Projeto não encontrado.".
template <class Bind>
Result<void> change_one_project(Connection& db, std::string_view sql, Bind&& bind_fn) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    bind_fn(*stmt);
    if (auto done = stmt->run(); !done) return done;
    // A statement that matches no row still succeeds, so only the change count shows that the
    // project is missing. With an id as the key, one changed row is the only good result.
    if (db.changes() != 1) return fail(PROJECT_NOT_FOUND_TEXT);
    return {};
}

}  // namespace

Result<std::string> catalog_ensure_default_project(const CatalogState& state) {
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so a workspace that is
    // already there goes on to be resolved.
    std::filesystem::create_directories(state.workspace_root, ec);
    if (ec) return fail(CREATE_WORKSPACE_FAILED_PREFIX, text::system_error_text(ec));
    // The header asks for an existing folder, so the workspace is created before its canonical
    // text is taken. That text is both the lookup key and the value returned.
    auto folder = canonical_folder_text(state.workspace_root.string());
    if (!folder) return fail(OPEN_WORKSPACE_FAILED_PREFIX, folder.error());

    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());

    // Linux folders are compared exactly: two texts differing in letter case are two folders.
    auto present = query_row(
        *db, "SELECT 1 FROM projects WHERE folder_path = ?1 LIMIT 1",
        [&](Statement& s) { s.bind(1, *folder); }, [](Statement&) -> Result<bool> { return true; });
    // Any project already at the workspace folder counts, whatever its name, and nothing is
    // written.
    if (present) return *folder;
    // query_row reports an empty result as the error NO_ROWS_TEXT. Only that error means the
    // default project is still missing; any other text is a database failure and is returned.
    if (present.error() != NO_ROWS_TEXT) return std::unexpected(present.error());

    const std::int64_t now = catalog_now_millis(state);
    const std::string project_id = platform::uuid_v4();
    const std::string session_id = platform::uuid_v4();
    // The project and its first session are written in one transaction. An early return below
    // never reaches the commit.
    auto tx = Transaction::begin_write(*db);
    if (!tx) return std::unexpected(tx.error());
    auto insert = db->prepare(
        "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
        "VALUES (?1, 'Ambiente local', ?2, ?3, ?3, ?3)");
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, project_id).bind(2, *folder).bind(3, now);
    if (auto done = insert->run(); !done) return std::unexpected(done.error());
    if (auto done = insert_session_row(*db, session_id, project_id, DEFAULT_SESSION_TITLE,
                                       std::nullopt, std::nullopt, std::nullopt, now);
        !done) {
        return std::unexpected(done.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return *folder;
}

Result<ProjectRecord> catalog_create_project(const CatalogState& state, std::string_view name,
                                             std::string_view folder_path, bool create_folder) {
    // Both texts are trimmed first. A name made only of white space is then empty and is rejected
    // before any folder or database work.
    const std::string trimmed_name(text::trim_white_space(name));
    const std::string folder(text::trim_white_space(folder_path));
    if (trimmed_name.empty()) return fail(PROJECT_NAME_REQUIRED_TEXT);
    // folder_exists is false for an empty text. Creation is then skipped, and whether the folder
    // can be used is left to canonical_folder_text below.
    if (!folder_exists(folder)) {
        if (!create_folder) return fail(FOLDER_MISSING_TEXT);
        if (!folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) return fail(CREATE_FOLDER_FAILED_PREFIX, text::system_error_text(ec));
        }
    }
    // Two texts for the same folder, such as a relative one and a linked one, both resolve to one
    // canonical text. The folder comparison in the insert then sees them as the same folder.
    auto stored_folder = canonical_folder_text(folder);
    if (!stored_folder) return fail(OPEN_FOLDER_FAILED_PREFIX, stored_folder.error());

    const std::string project_id = platform::uuid_v4();
    const std::int64_t now = catalog_now_millis(state);
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    {
        auto tx = Transaction::begin_write(*db);
        if (!tx) return std::unexpected(tx.error());
        auto insert = db->prepare(
            "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at)\n"
            "VALUES (?1, ?2, ?3, ?4, ?4, ?4)");
        if (!insert) return std::unexpected(insert.error());
        insert->bind(1, project_id).bind(2, trimmed_name).bind(3, *stored_folder).bind(4, now);
        if (auto done = insert->run(); !done) {
            // An error text that names UNIQUE is taken to mean the folder already belongs to
            // another project. Every other insert failure is returned as it is.
            if (done.error().find("UNIQUE") != std::string::npos) return fail(FOLDER_TAKEN_TEXT);
            return std::unexpected(done.error());
        }
        if (auto done = insert_session_row(*db, platform::uuid_v4(), project_id, NEW_SESSION_TITLE,
                                           std::nullopt, std::nullopt, std::nullopt, now);
            !done) {
            return std::unexpected(done.error());
        }
        if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    }
    // The reply is built from the values just written instead of reading the row back. archived_at
    // is empty because a new project is not archived.
    ProjectRow row{project_id, trimmed_name, *stored_folder, now, now, now, std::nullopt};
    return build_project_record(*db, row);
}

Result<ProjectRecord> catalog_rename_project(const CatalogState& state, std::string_view project_id,
                                             std::string_view name) {
    const std::string trimmed_name(text::trim_white_space(name));
    // The name is checked before the database is opened, so an empty name never reaches the
    // UPDATE.
    if (trimmed_name.empty()) return fail(PROJECT_NAME_REQUIRED_TEXT);
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    auto changed =
        change_one_project(*db, "UPDATE projects SET name = ?2 WHERE id = ?1",
                           [&](Statement& s) { s.bind(1, project_id).bind(2, trimmed_name); });
    if (!changed) return std::unexpected(changed.error());
    return reply_with_project(*db, project_id);
}

Result<ProjectRecord> catalog_move_project_folder(const CatalogState& state,
                                                  std::string_view project_id,
                                                  std::string_view folder_path) {
    const std::string folder(text::trim_white_space(folder_path));
    // Unlike create, a move never creates the folder: it must already exist.
    if (!folder_exists(folder)) return fail(FOLDER_MISSING_TEXT);
    auto stored_folder = canonical_folder_text(folder);
    if (!stored_folder) return fail(OPEN_FOLDER_FAILED_PREFIX, stored_folder.error());

    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    // Linux folders are compared exactly: two texts differing in letter case are two folders.
    auto other = query_row(
        *db, "SELECT id FROM projects WHERE folder_path = ?1 AND id <> ?2 LIMIT 1",
        [&](Statement& s) { s.bind(1, *stored_folder).bind(2, project_id); },
        [](Statement&) -> Result<bool> { return true; });
    // This check comes before the update, so an unknown project id whose target folder belongs to
    // another project is reported as a taken folder, not as a missing project.
    if (other) return fail(FOLDER_TAKEN_BY_OTHER_TEXT);
    if (other.error() != NO_ROWS_TEXT) return std::unexpected(other.error());

    auto changed =
        change_one_project(*db, "UPDATE projects SET folder_path = ?2 WHERE id = ?1",
                           [&](Statement& s) { s.bind(1, project_id).bind(2, *stored_folder); });
    if (!changed) return std::unexpected(changed.error());
    return reply_with_project(*db, project_id);
}

Result<ProjectRecord> catalog_set_project_archived(const CatalogState& state,
                                                   std::string_view project_id, bool archived) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    std::optional<std::int64_t> value;
    // Archiving stores the current time. Unarchiving binds an empty optional in its place.
    if (archived) value = catalog_now_millis(state);
    auto changed = change_one_project(*db, "UPDATE projects SET archived_at = ?2 WHERE id = ?1",
                                      [&](Statement& s) { s.bind(1, project_id).bind(2, value); });
    if (!changed) return std::unexpected(changed.error());
    return reply_with_project(*db, project_id);
}

Result<void> catalog_delete_project(const CatalogState& state, std::string_view project_id) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    // Its sessions' messages go with it, through the text index.
    bool index_replaced = false;
    // The DELETE goes through write_past_damaged_index because the project's messages leave with
    // it through the text index.
    auto deleted = write_past_damaged_index(
        *db,
        [&] {
            return change_one_project(*db, "DELETE FROM projects WHERE id = ?1",
                                      [&](Statement& s) { s.bind(1, project_id); });
        },
        &index_replaced);
    // A rebuild is requested only when the write had to replace a damaged index and a builder is
    // present. The delete's own result is returned either way.
    if (index_replaced && state.index_builder) state.index_builder->request(state);
    return deleted;
}

}  // namespace velmo::catalog
