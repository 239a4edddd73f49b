// The two import operations: matching session files to projects, the session upsert with its
// title rule, and the import cache.
#include "catalog/session_import.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "catalog/import_cache.hpp"
#include "catalog/paths.hpp"
#include "lib/path_helpers.hpp"
#include "platform/filesystem.hpp"
#include "platform/uuid.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {

namespace {

namespace fs = std::filesystem;
using Summary = SessionImportSummary;

constexpr std::string_view CACHE_LOOKUP_SQL =
    "SELECT s.project_id\n"
    "FROM ruvo_session_import_cache c\n"
    "JOIN sessions s ON s.id = c.session_id\n"
    "WHERE c.file_path = ?1 AND c.file_size = ?2 AND c.modified_at = ?3";

// The path a session's cache row has now, before the operation writes it again.
constexpr std::string_view CACHE_PATH_SQL =
    "SELECT file_path FROM ruvo_session_import_cache WHERE session_id = ?1";

// The row that holds the file wins over one that only has the agent's session id: updating the
// latter would give the file to a second row and break the unique index on every later run.
// The file is found through its unique index; the agent's session id has no index, so its rows
// are kept in memory for the operation (see AgentIdRows).
constexpr std::string_view SESSION_BY_FILE_SQL =
    "SELECT rowid, id, title, ruvo_title, ruvo_session_id FROM sessions\n"
    "WHERE ruvo_session_file = ?1";

constexpr std::string_view SESSION_BY_ROWID_SQL =
    "SELECT rowid, id, title, ruvo_title, ruvo_session_id FROM sessions WHERE rowid = ?1";

// Only text values can equal the agent's session id, which is bound as text.
constexpr std::string_view AGENT_ID_ROWS_SQL =
    "SELECT rowid, ruvo_session_id FROM sessions WHERE typeof(ruvo_session_id) = 'text'";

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

// The sessions' rows by the agent's session id, read once per operation and kept up to date by
// its own writes: the operation holds the catalogue lock throughout, so nothing else writes.
class AgentIdRows {
  public:
    Result<void> load(Connection& db) {
        auto stmt = db.prepare(AGENT_ID_ROWS_SQL);
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto step = stmt->step();
            if (!step) return std::unexpected(step.error());
            if (!*step) return {};
            auto rowid = stmt->integer(0);
            auto agent_id = stmt->text(1);
            if (!rowid) return std::unexpected(rowid.error());
            if (!agent_id) return std::unexpected(agent_id.error());
            add(std::move(*agent_id), *rowid);
        }
    }
    // The lowest row id that has `agent_id`: the row a table scan meets first.
    std::optional<std::int64_t> first(const std::string& agent_id) const {
        auto found = rows_.find(agent_id);
        if (found == rows_.end() || found->second.empty()) return std::nullopt;
        return *found->second.begin();
    }
    void add(std::string agent_id, std::int64_t rowid) { rows_[std::move(agent_id)].insert(rowid); }
    void remove(const std::string& agent_id, std::int64_t rowid) {
        auto found = rows_.find(agent_id);
        if (found == rows_.end()) return;
        found->second.erase(rowid);
        if (found->second.empty()) rows_.erase(found);
    }

  private:
    std::unordered_map<std::string, std::set<std::int64_t>> rows_;
};

// Groups the writes of the files into transactions that span at most
// IMPORT_FILES_PER_TRANSACTION files each, so a large import commits (and syncs) a few times
// instead of once per statement. A failure commits what came before it, as statements committed
// one by one would have kept it.
class WriteSteps {
  public:
    explicit WriteSteps(Connection& db) : db_(db) {}

    // At the start of every file, written or not: ends a transaction that is long enough.
    Result<void> next_file() {
        if (!db_.in_transaction() || ++files_ < IMPORT_FILES_PER_TRANSACTION) return {};
        return commit();
    }
    // Before the first write of a file.
    Result<void> begin_writes() {
        if (db_.in_transaction()) return {};
        files_ = 0;
        return db_.execute_batch("BEGIN IMMEDIATE");
    }
    // Commits what is open.
    Result<void> commit() {
        if (!db_.in_transaction()) return {};
        return db_.execute_batch("COMMIT");
    }
    // Ends the operation with `error` (which wins over a failing commit), keeping earlier writes.
    template <class T>
    Result<T> fail(std::string error) {
        (void)commit();
        return std::unexpected(std::move(error));
    }

  private:
    Connection& db_;
    std::size_t files_ = 0;
};

// The statements of one operation, each prepared on first use and reused for every file.
class ImportStatements {
  public:
    // `kept`: the cache rows kept between operations; null: read for this operation alone.
    explicit ImportStatements(Connection& db, ImportCacheRows* kept = nullptr)
        : db_(db), cache_rows_(kept != nullptr ? *kept : own_cache_rows_) {}

    // The cache lookup of an operation: from the kept rows (brought in step at its first
    // lookup) where they still hold. The operation holds the catalogue lock throughout, so
    // only its own writes change the rows: a path it writes, and the path a written session's
    // row had before, are looked up in the database from then on. The project's text stays
    // valid until the next lookup.
    Result<std::optional<std::string_view>> lookup_cache(std::string_view path_text,
                                                         const FileFingerprint& fingerprint) {
        if (!cache_rows_synced_) {
            if (auto synced = cache_rows_.sync(db_); !synced) {
                return std::unexpected(synced.error());
            }
            cache_rows_synced_ = true;
        }
        if (written_.empty() || !written_.contains(path_text)) {
            return cache_rows_.project_of(path_text, fingerprint);
        }
        auto looked_up = lookup_cache_row(path_text, fingerprint);
        if (!looked_up) return std::unexpected(looked_up.error());
        if (!*looked_up) return std::optional<std::string_view>{};
        looked_up_project_ = std::move(**looked_up);
        return std::optional<std::string_view>{looked_up_project_};
    }

    // The cache lookup by its statement.
    Result<std::optional<std::string>> lookup_cache_row(std::string_view path_text,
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
        auto found = find_session(path_text, file.ruvo_session_id);
        if (!found) return std::unexpected(found.error());
        if (*found) {
            const SessionRow& row = **found;
            // A title that still is the agent's (or the default) follows the agent; one the
            // user chose stays.
            bool follows_agent = row.agent_title
                                     ? *row.agent_title == row.title
                                     : std::find(file.known_titles.begin(), file.known_titles.end(),
                                                 row.title) != file.known_titles.end();
            auto update = get(session_update_, SESSION_UPDATE_SQL);
            if (!update) return std::unexpected(update.error());
            (*update)
                ->bind(1, row.id)
                .bind(2, follows_agent ? file.title : row.title)
                .bind(3, file.title)
                .bind(4, file.ruvo_session_id)
                .bind(5, path_text)
                .bind(6, file.updated_at);
            if (auto ran = (*update)->run(); !ran) return std::unexpected(ran.error());
            if (row.agent_id != file.ruvo_session_id) {
                if (row.agent_id) agent_rows_.remove(*row.agent_id, row.rowid);
                agent_rows_.add(file.ruvo_session_id, row.rowid);
            }
            return UpsertedSession{row.id, false};
        }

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
        agent_rows_.add(file.ruvo_session_id, ::sqlite3_last_insert_rowid(db_.handle()));
        return UpsertedSession{std::move(id), true};
    }

    // Writes the cache row of `session_id` and moves the project's time forward.
    Result<void> record(std::string_view session_id, std::string_view project_id,
                        std::string_view path_text, const FileFingerprint& fingerprint,
                        std::int64_t updated_at) {
        auto path_before = get(cache_path_, CACHE_PATH_SQL);
        if (!path_before) return std::unexpected(path_before.error());
        (*path_before)->bind(1, session_id);
        auto before = (*path_before)->step();
        if (!before) return std::unexpected(before.error());
        if (*before) {
            auto text = (*path_before)->text_view(0);
            if (!text) return std::unexpected(text.error());
            written_.emplace(*text);
        }
        written_.emplace(path_text);
        // Rewound at once: a statement left on a row would hold back the commits that follow.
        (*path_before)->reset();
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
    struct SessionRow {
        std::int64_t rowid = 0;
        std::string id;
        std::string title;
        std::optional<std::string> agent_title;
        std::optional<std::string> agent_id;
    };

    // The session that holds the file, else the first (in table order, as a scan meets them)
    // of those with the agent's session id.
    Result<std::optional<SessionRow>> find_session(std::string_view path_text,
                                                   const std::string& agent_id) {
        auto by_file = get(session_by_file_, SESSION_BY_FILE_SQL);
        if (!by_file) return std::unexpected(by_file.error());
        (*by_file)->bind(1, path_text);
        auto row = read_row(**by_file);
        if (!row || *row) return row;

        if (!agent_rows_loaded_) {
            auto loaded = agent_rows_.load(db_);
            if (!loaded) return std::unexpected(loaded.error());
            agent_rows_loaded_ = true;
        }
        auto by_rowid = get(session_by_rowid_, SESSION_BY_ROWID_SQL);
        if (!by_rowid) return std::unexpected(by_rowid.error());
        if (auto rowid = agent_rows_.first(agent_id)) {
            (*by_rowid)->bind(1, *rowid);
            return read_row(**by_rowid);
        }
        return std::optional<SessionRow>{};
    }

    // The statement's single row, if any; the statement is rewound after reading.
    static Result<std::optional<SessionRow>> read_row(Statement& stmt) {
        auto step = stmt.step();
        if (!step) return std::unexpected(step.error());
        if (!*step) {
            stmt.reset();
            return std::optional<SessionRow>{};
        }
        SessionRow row;
        auto rowid = stmt.integer(0);
        auto id = stmt.text(1);
        auto title = stmt.text(2);
        auto agent_title = stmt.optional_text(3);
        auto agent_id = stmt.optional_text(4);
        // Rewound at once: a statement left on a row would hold back the commits that follow.
        stmt.reset();
        if (!rowid) return std::unexpected(rowid.error());
        if (!id) return std::unexpected(id.error());
        if (!title) return std::unexpected(title.error());
        if (!agent_title) return std::unexpected(agent_title.error());
        row.rowid = *rowid;
        row.id = std::move(*id);
        row.title = std::move(*title);
        row.agent_title = std::move(*agent_title);
        // A value that is not text (never written by the application) equals no agent id.
        if (agent_id) row.agent_id = std::move(*agent_id);
        return std::optional<SessionRow>{std::move(row)};
    }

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
    std::optional<Statement> cache_lookup_, session_by_file_, session_by_rowid_, session_update_,
        session_insert_, cache_path_, cache_release_, cache_write_, project_touch_, project_find_,
        project_insert_;
    AgentIdRows agent_rows_;
    bool agent_rows_loaded_ = false;
    ImportCacheRows own_cache_rows_;
    ImportCacheRows& cache_rows_;
    bool cache_rows_synced_ = false;
    // Paths whose cache rows this operation wrote or moved.
    std::unordered_set<std::string, ImportCacheRows::TextHash, std::equal_to<>> written_;
    std::string looked_up_project_;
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
    return statements.lookup_cache_row(path_text, fingerprint);
}

Result<UpsertedSession> upsert_imported_session(Connection& db, std::string_view project_id,
                                                std::string_view path_text,
                                                const ImportedSessionFile& file) {
    ImportStatements statements(db);
    return statements.upsert(project_id, path_text, file);
}

namespace {

// One walk over the agent's session files for both imports: files that cannot be read are
// skipped, a file whose cache row is current counts as matched when `cached_counts(project)`
// says so, and `project_of(key, file, statements, steps)` names the project a readable file
// goes to (nullopt: not this import's), beginning writes itself if it has to write.
template <class CachedCounts, class ProjectOf>
Result<SessionImportSummary> import_session_files(const CatalogState& state, Connection& db,
                                                  const SessionFileList& list,
                                                  CachedCounts cached_counts,
                                                  ProjectOf project_of) {
    SessionImportSummary summary;
    summary.skipped = list.unreadable;
    ImportStatements statements(db, state.import_cache.get());
    WriteSteps steps(db);
    for (const auto& found : list.files) {
        if (auto step = steps.next_file(); !step) return steps.fail<Summary>(step.error());
        const std::string& path = found.path;
        // The path is its own text unless it holds bytes that are not UTF-8.
        std::string replaced;
        std::string_view path_text = path;
        if (!text::is_valid_utf8(path)) path_text = replaced = session_path_text(path);
        const auto& fingerprint = found.fingerprint;  // taken by the walk, before any read
        if (!fingerprint) {
            ++summary.skipped;
            continue;
        }
        auto cached = statements.lookup_cache(path_text, *fingerprint);
        if (!cached) return steps.fail<Summary>(cached.error());
        if (*cached) {
            if (cached_counts(**cached)) ++summary.matched;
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
        auto project = project_of(*key, *file, statements, steps);
        if (!project) return steps.fail<Summary>(project.error());
        if (!*project) continue;

        if (auto begun = steps.begin_writes(); !begun) return steps.fail<Summary>(begun.error());
        auto upserted = statements.upsert(**project, path_text, *file);
        if (!upserted) return steps.fail<Summary>(upserted.error());
        auto recorded = statements.record(upserted->session_id, **project, path_text, *fingerprint,
                                          file->updated_at);
        if (!recorded) return steps.fail<Summary>(recorded.error());
        ++summary.matched;
        if (upserted->created) ++summary.imported;
    }
    if (auto committed = steps.commit(); !committed) return std::unexpected(committed.error());
    return summary;
}

}  // namespace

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
    const std::string project(project_id);
    return import_session_files(
        state, *db, list,
        [&](std::string_view cached_project) { return cached_project == project; },
        [&](const std::string& key, const ImportedSessionFile&, ImportStatements&,
            WriteSteps&) -> Result<std::optional<std::string>> {
            if (key != *project_key) return std::optional<std::string>{};
            return std::optional<std::string>{project};
        });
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
    return import_session_files(
        state, *db, list, [](std::string_view) { return true; },
        [&](const std::string& key, const ImportedSessionFile& file, ImportStatements& statements,
            WriteSteps& steps) -> Result<std::optional<std::string>> {
            // Every folder has its project here, made on first sight.
            if (auto begun = steps.begin_writes(); !begun) return std::unexpected(begun.error());
            auto project = statements.project_for(key, catalog_now_millis(state), file.updated_at);
            if (!project) return std::unexpected(project.error());
            return std::optional<std::string>{std::move(*project)};
        });
}

}  // namespace velmo::catalog
