#include "catalog/schema.hpp"

#include <string>

namespace velmo::catalog {

namespace {

// Already has ruvo_title and ruvo_origin (default 'roruvo'), so on a file made here the
// migration's column steps find their columns and add nothing.
constexpr std::string_view TABLES_AND_INDEXES = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    folder_path TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    last_opened_at INTEGER NOT NULL,
    archived_at INTEGER
);
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    ruvo_session_id TEXT,
    ruvo_session_file TEXT,
    ruvo_title TEXT,
    ruvo_origin TEXT NOT NULL DEFAULT 'roruvo',
    forked_from_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    last_opened_at INTEGER NOT NULL,
    archived_at INTEGER
);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL,
    payload TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_projects_name ON projects(name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_projects_updated ON projects(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_sessions_project_updated ON sessions(project_id, updated_at DESC);
CREATE UNIQUE INDEX IF NOT EXISTS idx_sessions_ruvo_file ON sessions(ruvo_session_file) WHERE ruvo_session_file IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_messages_session_ordinal ON messages(session_id, ordinal);
)sql";

// Kept out of the base batch; only the migration from version 2 or lower creates these.
constexpr std::string_view SEARCH_INDEXES =
    "CREATE INDEX IF NOT EXISTS idx_sessions_title ON sessions(title COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS idx_messages_payload ON messages(payload);";

constexpr std::string_view IMPORT_CACHE_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS ruvo_session_import_cache (
    session_id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE,
    file_path TEXT NOT NULL UNIQUE,
    file_size INTEGER NOT NULL,
    modified_at INTEGER NOT NULL
);
)sql";

}  // namespace

Result<void> run_schema_batch(Connection& db) {
    std::string batch(CONNECTION_PRAGMAS);
    batch += TABLES_AND_INDEXES;
    return db.execute_batch(batch);
}

Result<std::int32_t> read_user_version(Connection& db) {
    return query_row(
        db, "PRAGMA user_version", [](Statement&) {},
        [](Statement& row) -> Result<std::int32_t> {
            auto value = row.integer(0);
            if (!value) return std::unexpected(value.error());
            return static_cast<std::int32_t>(*value);
        });
}

Result<void> add_column_if_missing(Connection& db, std::string_view table, std::string_view column,
                                   std::string_view definition) {
    // A table name cannot be bound as a parameter, hence the concatenation; column 1 of each
    // table_info row is the column's name.
    auto info = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!info) return std::unexpected(info.error());
    for (;;) {
        auto row = info->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto name = info->text(1);
        if (!name) return std::unexpected(name.error());
        if (*name == column) return {};
    }
    std::string alter = "ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) +
                        " " + std::string(definition);
    return db.execute_batch(alter);
}

Result<void> migrate_catalog_schema(Connection& db, std::int32_t version) {
    // Each test compares the stored version, not a running one, so an old file passes every later
    // step too: version 1 gets both archived_at columns, the search indexes, ruvo_title,
    // ruvo_origin and the import cache before the number is written.
    if (version < 2) {
        if (auto r = add_column_if_missing(db, "projects", "archived_at", "INTEGER"); !r) return r;
        if (auto r = add_column_if_missing(db, "sessions", "archived_at", "INTEGER"); !r) return r;
    }
    if (version <= 2) {
        if (auto r = db.execute_batch(SEARCH_INDEXES); !r) return r;
    }
    if (version <= 3) {
        if (auto r = add_column_if_missing(db, "sessions", "ruvo_title", "TEXT"); !r) return r;
    }
    if (version <= 4) {
        // An added NOT NULL column needs a default, and that default fills every existing row, so
        // sessions stored before this step read 'unknown' as their origin.
        if (auto r = add_column_if_missing(db, "sessions", "ruvo_origin",
                                           "TEXT NOT NULL DEFAULT 'unknown'");
            !r) {
            return r;
        }
    }
    if (version <= 5) {
        if (auto r = db.execute_batch(IMPORT_CACHE_TABLE); !r) return r;
        // Written last, once every step has passed: a failure leaves the old number, and the next
        // run repeats steps that change nothing the second time. A version of 6 or more skips this
        // branch and keeps its number.
        return db.execute_batch("PRAGMA user_version = " + std::to_string(CURRENT_SCHEMA_VERSION) +
                                ";");
    }
    return {};
}

}  // namespace velmo::catalog
