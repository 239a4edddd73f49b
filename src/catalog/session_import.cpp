// The two import operations: matching session files to projects, the session upsert with its
// title rule, and the import cache.
#include "catalog/session_import.hpp"

#include <algorithm>

#include "catalog/paths.hpp"
#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/uuid.hpp"

namespace velmo::catalog {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view CACHE_LOOKUP_SQL =
    "SELECT s.project_id\n"
    "FROM ruvo_session_import_cache c\n"
    "JOIN sessions s ON s.id = c.session_id\n"
    "WHERE c.file_path = ?1 AND c.file_size = ?2 AND c.modified_at = ?3";

// The row that holds the file wins over one that only has the agent's session id: updating the
// latter would give the file to a second row and break the unique index on every later run.
constexpr std::string_view SESSION_FIND_SQL =
    "SELECT id, title, ruvo_title FROM sessions\n"
    "WHERE ruvo_session_file = ?1 OR ruvo_session_id = ?2\n"
    "ORDER BY ruvo_session_file IS ?1 DESC LIMIT 1";

constexpr std::string_view SESSION_UPDATE_SQL =
    "UPDATE sessions\n"
    "SET title = ?2,\n"
    "ruvo_title = ?3,\n"
    "ruvo_session_id = ?4,\n"
    "ruvo_session_file = ?5,\n"
    "ruvo_origin = CASE WHEN ruvo_origin = 'unknown' THEN 'ruvo' ELSE ruvo_origin END,\n"
    "updated_at = MAX(updated_at, ?6)\n"
    "WHERE id = ?1";

constexpr std::string_view SESSION_INSERT_SQL =
    "INSERT INTO sessions\n"
    "(id, project_id, title, ruvo_session_id, ruvo_session_file, ruvo_title, ruvo_origin, "
    "created_at, updated_at, last_opened_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?3, 'ruvo', ?6, ?7, 0)";

// A cache row left for the same path by another session (its file was relinked since) would
// make the write below fail on the unique path on every run.
constexpr std::string_view CACHE_RELEASE_SQL =
    "DELETE FROM ruvo_session_import_cache WHERE file_path = ?2 AND session_id <> ?1";

constexpr std::string_view CACHE_WRITE_SQL =
    "INSERT INTO ruvo_session_import_cache (session_id, file_path, file_size, modified_at)\n"
    "VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(session_id) DO UPDATE SET\n"
    "file_path = excluded.file_path,\n"
    "file_size = excluded.file_size,\n"
    "modified_at = excluded.modified_at";

constexpr std::string_view PROJECT_TOUCH_SQL =
    "UPDATE projects SET updated_at = MAX(updated_at, ?2) WHERE id = ?1";

// Folders are compared exactly on Linux (a case-sensitive file system).
constexpr std::string_view PROJECT_FIND_SQL =
    "SELECT id FROM projects WHERE folder_path = ?1 LIMIT 1";

constexpr std::string_view PROJECT_INSERT_SQL =
    "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 0)";

// The statements of one operation, each prepared on first use and reused for every file.
class ImportStatements {
  public:
    explicit ImportStatements(Connection& db) : db_(db) {}

    Result<std::optional<std::string>> lookup_cache(std::string_view path_text,
                                                    const FileFingerprint& fingerprint) {
        auto stmt = get(cache_lookup_, CACHE_LOOKUP_SQL);
        if (!stmt) return std::unexpected(stmt.error());
        (*stmt)->bind(1, path_text).bind(2, fingerprint.file_size).bind(3, fingerprint.modified_at);
        auto row = (*stmt)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::string>{};
        auto project = (*stmt)->text(0);
        // Rewound at once: a statement left on a row would hold back the commits that follow.
        (*stmt)->reset();
        if (!project) return std::unexpected(project.error());
        return std::optional<std::string>{std::move(*project)};
    }

    Result<UpsertedSession> upsert(std::string_view project_id, std::string_view path_text,
                                   const ImportedSessionFile& file) {
        auto find = get(session_find_, SESSION_FIND_SQL);
        if (!find) return std::unexpected(find.error());
        (*find)->bind(1, path_text).bind(2, file.ruvo_session_id);
        auto row = (*find)->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            auto id = (*find)->text(0);
            if (!id) return std::unexpected(id.error());
            auto title = (*find)->text(1);
            if (!title) return std::unexpected(title.error());
            auto agent_title = (*find)->optional_text(2);
            (*find)->reset();
            if (!agent_title) return std::unexpected(agent_title.error());

            // A title that still is the agent's (or the default) follows the agent; one the
            // user chose stays.
            bool follows_agent = *agent_title
                                     ? **agent_title == *title
                                     : std::find(file.known_titles.begin(), file.known_titles.end(),
                                                 *title) != file.known_titles.end();
            auto update = get(session_update_, SESSION_UPDATE_SQL);
            if (!update) return std::unexpected(update.error());
            (*update)
                ->bind(1, *id)
                .bind(2, follows_agent ? file.title : *title)
                .bind(3, file.title)
                .bind(4, file.ruvo_session_id)
                .bind(5, path_text)
                .bind(6, file.updated_at);
            if (auto ran = (*update)->run(); !ran) return std::unexpected(ran.error());
            return UpsertedSession{std::move(*id), false};
        }
        (*find)->reset();

        std::string id = platform::uuid_v4();
        auto insert = get(session_insert_, SESSION_INSERT_SQL);
        if (!insert) return std::unexpected(insert.error());
        (*insert)
            ->bind(1, id)
            .bind(2, project_id)
            .bind(3, file.title)
            .bind(4, file.ruvo_session_id)
            .bind(5, path_text)
            .bind(6, file.created_at)
            .bind(7, file.updated_at);
        if (auto ran = (*insert)->run(); !ran) return std::unexpected(ran.error());
        return UpsertedSession{std::move(id), true};
    }

    // Writes the cache row of `session_id` and moves the project's time forward.
    Result<void> record(std::string_view session_id, std::string_view project_id,
                        std::string_view path_text, const FileFingerprint& fingerprint,
                        std::int64_t updated_at) {
        auto release = get(cache_release_, CACHE_RELEASE_SQL);
        if (!release) return std::unexpected(release.error());
        (*release)->bind(1, session_id).bind(2, path_text);
        if (auto ran = (*release)->run(); !ran) return std::unexpected(ran.error());

        auto write = get(cache_write_, CACHE_WRITE_SQL);
        if (!write) return std::unexpected(write.error());
        (*write)
            ->bind(1, session_id)
            .bind(2, path_text)
            .bind(3, fingerprint.file_size)
            .bind(4, fingerprint.modified_at);
        if (auto ran = (*write)->run(); !ran) return std::unexpected(ran.error());

        auto touch = get(project_touch_, PROJECT_TOUCH_SQL);
        if (!touch) return std::unexpected(touch.error());
        (*touch)->bind(1, project_id).bind(2, updated_at);
        return (*touch)->run();
    }

    // The project whose folder text is `key`, created when there is none.
    Result<std::string> project_for(std::string_view key, std::int64_t now,
                                    std::int64_t updated_at) {
        auto find = get(project_find_, PROJECT_FIND_SQL);
        if (!find) return std::unexpected(find.error());
        (*find)->bind(1, key);
        auto row = (*find)->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            auto id = (*find)->text(0);
            (*find)->reset();
            return id;
        }
        (*find)->reset();

        std::string id = platform::uuid_v4();
        std::string name = fs::path(key).filename().string();
        if (name.empty()) name = std::string(key);
        auto insert = get(project_insert_, PROJECT_INSERT_SQL);
        if (!insert) return std::unexpected(insert.error());
        (*insert)->bind(1, id).bind(2, name).bind(3, key).bind(4, now).bind(5, updated_at);
        if (auto ran = (*insert)->run(); !ran) return std::unexpected(ran.error());
        return id;
    }

  private:
    // The statement in `slot`, prepared now if needed, rewound and cleared for another run.
    Result<Statement*> get(std::optional<Statement>& slot, std::string_view sql) {
        if (!slot) {
            auto prepared = db_.prepare(sql);
            if (!prepared) return std::unexpected(prepared.error());
            slot.emplace(std::move(*prepared));
        } else {
            slot->reset();
        }
        return &*slot;
    }

    Connection& db_;
    std::optional<Statement> cache_lookup_, session_find_, session_update_, session_insert_,
        cache_release_, cache_write_, project_touch_, project_find_, project_insert_;
};

}  // namespace

std::optional<std::string> path_match_key(const std::string& path) {
    std::string text;
    if (auto canonical = platform::canonical_path(path)) {
        text = velmo::display_path(*canonical);
    } else if (fs::path(path).is_absolute()) {
        text = velmo::display_path(fs::path(path));
    } else {
        return std::nullopt;
    }
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::optional<fs::path> import_home_folder(const platform::Environment& env) {
    if (auto profile = env.get("USERPROFILE")) return fs::path(*profile);
    if (auto home = env.get("HOME")) return fs::path(*home);
    return std::nullopt;
}

Result<std::optional<std::string>> lookup_import_cache(Connection& db, std::string_view path_text,
                                                       const FileFingerprint& fingerprint) {
    ImportStatements statements(db);
    return statements.lookup_cache(path_text, fingerprint);
}

Result<UpsertedSession> upsert_imported_session(Connection& db, std::string_view project_id,
                                                std::string_view path_text,
                                                const ImportedSessionFile& file) {
    ImportStatements statements(db);
    return statements.upsert(project_id, path_text, file);
}

Result<SessionImportSummary> catalog_import_project_sessions(
    const CatalogState& state, const platform::Environment& env, std::string_view project_id,
    const std::optional<std::vector<std::string>>& extra_roots) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());

    auto folder = query_row(
        *db, "SELECT folder_path FROM projects WHERE id = ?1",
        [&](Statement& stmt) { stmt.bind(1, project_id); },
        [](Statement& row) { return row.text(0); });
    if (!folder) return std::unexpected(std::string(PROJECT_NOT_FOUND_TEXT));
    auto project_key = path_match_key(*folder);
    if (!project_key) return std::unexpected(std::string(PROJECT_FOLDER_GONE_TEXT));
    auto home = import_home_folder(env);
    if (!home) return std::unexpected(std::string(HOME_FOLDER_MISSING_TEXT));

    auto list =
        collect_ruvo_session_files(env, *home, extra_roots.value_or(std::vector<std::string>{}));
    SessionImportSummary summary;
    summary.skipped = list.unreadable;
    ImportStatements statements(*db);
    for (const auto& path : list.files) {
        std::string path_text = session_path_text(path);
        auto fingerprint = session_file_fingerprint(path);
        if (!fingerprint) {
            ++summary.skipped;
            continue;
        }
        auto cached = statements.lookup_cache(path_text, *fingerprint);
        if (!cached) return std::unexpected(cached.error());
        if (*cached) {
            if (**cached == project_id) ++summary.matched;
            continue;
        }
        auto file = read_ruvo_session_file(path);
        if (!file) {
            ++summary.skipped;
            continue;
        }
        summary.malformed += file->malformed_lines;
        auto key = path_match_key(file->cwd);
        if (!key) {
            ++summary.skipped;
            continue;
        }
        if (*key != *project_key) continue;

        auto upserted = statements.upsert(project_id, path_text, *file);
        if (!upserted) return std::unexpected(upserted.error());
        auto recorded = statements.record(upserted->session_id, project_id, path_text, *fingerprint,
                                          file->updated_at);
        if (!recorded) return std::unexpected(recorded.error());
        ++summary.matched;
        if (upserted->created) ++summary.imported;
    }
    return summary;
}

Result<SessionImportSummary> catalog_sync_all_sessions(
    const CatalogState& state, const platform::Environment& env,
    const std::optional<std::vector<std::string>>& extra_roots) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    auto home = import_home_folder(env);
    if (!home) return std::unexpected(std::string(HOME_FOLDER_MISSING_TEXT));

    auto list =
        collect_ruvo_session_files(env, *home, extra_roots.value_or(std::vector<std::string>{}));
    SessionImportSummary summary;
    summary.skipped = list.unreadable;
    ImportStatements statements(*db);
    for (const auto& path : list.files) {
        std::string path_text = session_path_text(path);
        auto fingerprint = session_file_fingerprint(path);
        if (!fingerprint) {
            ++summary.skipped;
            continue;
        }
        auto cached = statements.lookup_cache(path_text, *fingerprint);
        if (!cached) return std::unexpected(cached.error());
        if (*cached) {
            ++summary.matched;
            continue;
        }
        auto file = read_ruvo_session_file(path);
        if (!file) {
            ++summary.skipped;
            continue;
        }
        summary.malformed += file->malformed_lines;
        auto key = path_match_key(file->cwd);
        if (!key) {
            ++summary.skipped;
            continue;
        }

        auto project = statements.project_for(*key, catalog_now_millis(state), file->updated_at);
        if (!project) return std::unexpected(project.error());
        auto upserted = statements.upsert(*project, path_text, *file);
        if (!upserted) return std::unexpected(upserted.error());
        auto recorded = statements.record(upserted->session_id, *project, path_text, *fingerprint,
                                          file->updated_at);
        if (!recorded) return std::unexpected(recorded.error());
        ++summary.matched;
        if (upserted->created) ++summary.imported;
    }
    return summary;
}

}  // namespace velmo::catalog
