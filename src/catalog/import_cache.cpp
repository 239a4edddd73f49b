#include "catalog/import_cache.hpp"

namespace velmo::catalog {

namespace {

// Every change that can alter what the cache rows join to draws a new token: any write to the
// cache, a session removed (cascades included), a session given another id or project. Updates
// of a session's other columns (titles, times) leave the rows as they are, and so does a new
// session: a cache row can only name a session that exists (the key is enforced on every
// connection), so a new one joins no row until its own row is written.
constexpr std::string_view TOKEN_SCHEMA =
    "CREATE TABLE IF NOT EXISTS import_cache_token (token INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS import_cache_token_cache_insert AFTER INSERT ON "
    "ruvo_session_import_cache BEGIN UPDATE import_cache_token SET token = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS import_cache_token_cache_update AFTER UPDATE ON "
    "ruvo_session_import_cache BEGIN UPDATE import_cache_token SET token = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS import_cache_token_cache_delete AFTER DELETE ON "
    "ruvo_session_import_cache BEGIN UPDATE import_cache_token SET token = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS import_cache_token_session_update AFTER UPDATE OF id, "
    "project_id ON sessions WHEN new.id IS NOT old.id OR new.project_id IS NOT old.project_id "
    "BEGIN UPDATE import_cache_token SET token = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS import_cache_token_session_delete AFTER DELETE ON sessions "
    "BEGIN UPDATE import_cache_token SET token = random(); END;"
    "DELETE FROM import_cache_token;"
    "INSERT INTO import_cache_token (token) VALUES (random());";

constexpr std::string_view IMPORT_CACHE_TABLE_NAME = "ruvo_session_import_cache";

constexpr std::string_view TOKEN_SQL = "SELECT token FROM import_cache_token";

// The cache rows and the sessions' projects, joined in memory: two plain scans, where a join
// in SQL looks each session up by its id.
constexpr std::string_view CACHE_ROWS_SQL =
    "SELECT file_path, file_size, modified_at, session_id FROM ruvo_session_import_cache";
constexpr std::string_view SESSION_PROJECTS_SQL = "SELECT id, project_id FROM sessions";

// The token's value; nullopt when there is no token to follow (no table or no single row).
Result<std::optional<std::int64_t>> read_token(Connection& db) {
    auto stmt = db.prepare(TOKEN_SQL);
    if (!stmt) return std::optional<std::int64_t>{};
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    auto token = stmt->integer(0);
    if (!token) return std::optional<std::int64_t>{};
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (*more) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{*token};
}

}  // namespace

Result<void> ensure_import_cache_token(Connection& db) {
    // A file of a later version may lack the cache; its imports then have nothing to keep.
    auto cache = query_row(
        db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
        [](Statement& stmt) { stmt.bind(1, IMPORT_CACHE_TABLE_NAME); },
        [](Statement& row) { return row.integer(0); });
    if (!cache) return std::unexpected(cache.error());
    if (*cache == 0) return {};
    return db.execute_batch(TOKEN_SCHEMA);
}

Result<void> ImportCacheRows::sync(Connection& db) {
    // Read before the rows: a change that lands between the two leaves rows newer than the
    // token, which the next import reads again.
    auto token = read_token(db);
    if (!token) {
        clear();
        return std::unexpected(token.error());
    }
    if (*token && token_ == *token) return {};
    clear();
    if (auto read = read_whole(db); !read) {
        clear();
        return read;
    }
    token_ = *token;
    return {};
}

std::optional<std::string_view> ImportCacheRows::project_of(
    std::string_view path_text, const FileFingerprint& fingerprint) const {
    auto found = rows_.find(path_text);
    if (found == rows_.end() || found->second.fingerprint != fingerprint) return std::nullopt;
    return std::string_view(projects_[found->second.project]);
}

void ImportCacheRows::clear() {
    projects_.clear();
    rows_.clear();
    token_.reset();
}

Result<void> ImportCacheRows::read_whole(Connection& db) {
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> project_of_session;
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> project_numbers;
    auto sessions = db.prepare(SESSION_PROJECTS_SQL);
    if (!sessions) return std::unexpected(sessions.error());
    for (;;) {
        auto step = sessions->step();
        if (!step) return std::unexpected(step.error());
        if (!*step) break;
        // Only texts are equal in the join this stands for; the columns have text affinity, so
        // a value that is not text is NULL or a blob and joins nothing.
        auto session = sessions->text_view(0);
        if (!session) continue;
        auto project = sessions->text_view(1);
        if (!project) return std::unexpected(project.error());
        auto [number, added] = project_numbers.try_emplace(
            std::string(*project), static_cast<std::uint32_t>(projects_.size()));
        if (added) projects_.emplace_back(number->first);
        project_of_session.try_emplace(std::string(*session), number->second);
    }

    auto stmt = db.prepare(CACHE_ROWS_SQL);
    if (!stmt) return std::unexpected(stmt.error());
    rows_.reserve(project_of_session.size());
    for (;;) {
        auto step = stmt->step();
        if (!step) return std::unexpected(step.error());
        if (!*step) return {};
        auto path = stmt->text_view(0);
        if (!path) return std::unexpected(path.error());
        auto size = stmt->integer(1);
        if (!size) return std::unexpected(size.error());
        auto modified = stmt->integer(2);
        if (!modified) return std::unexpected(modified.error());
        auto session = stmt->text_view(3);
        if (!session) continue;
        auto project = project_of_session.find(*session);
        if (project == project_of_session.end()) continue;
        rows_.try_emplace(std::string(*path),
                          Row{FileFingerprint{*size, *modified}, project->second});
    }
}

}  // namespace velmo::catalog
