// Schema of `workspace.sqlite3` and its migrations by `PRAGMA user_version`.
//
// Version history (what each older file lacks, oldest first):
//   0, 1  no `archived_at` on projects and sessions, no `ruvo_title`, no `ruvo_origin`
//   2     no `idx_sessions_title`, no `idx_messages_payload`
//   3     no `sessions.ruvo_title`
//   4     no `sessions.ruvo_origin` (rows gain 'unknown' when it is added)
//   5     no `ruvo_session_import_cache`
//   6     current
// A version above 6 is used as it is and keeps its number.
//
// The message index (message_index.hpp) keeps its own objects in the same file, made and
// checked at every opening by `ensure_message_index` rather than by a version step:
//   messages_fts                        FTS5 index over `messages.payload` (and its shadow tables)
//   messages_fts_insert, _delete, _update
//                                       triggers that keep it in step with `messages`
//   message_index_progress              marker of an unfinished background build
//   message_index_set_aside             marker of pages of a damaged index set aside, released
//                                       by the compaction that removes it
//   message_rowid_watermark             highest rowid, reassignment and removal counts, for
//                                       the message-to-session map
//   message_rowid_watermark_insert, _update, _delete
//                                       triggers that keep the watermark
#pragma once

#include <cstdint>
#include <string_view>

#include "catalog/sqlite.hpp"

namespace velmo::catalog {

inline constexpr std::int32_t CURRENT_SCHEMA_VERSION = 6;

// The origin written for sessions made in this application (also the column default of a
// database created by this schema).
inline constexpr std::string_view APP_SESSION_ORIGIN = "roruvo";

// The connection settings every catalogue connection runs first. The busy wait comes first:
// the journal mode needs the file's lock for a moment, which another connection may hold
// (one closing last checkpoints under an exclusive lock).
inline constexpr std::string_view CONNECTION_PRAGMAS =
    "PRAGMA busy_timeout = 5000; PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;";

// Runs the connection settings, then creates the three tables and the five base indexes
// when missing. Failure: the library's text. Any thread, on the caller's connection.
Result<void> run_schema_batch(Connection& db);

// Reads `PRAGMA user_version`. Failure: the library's text.
Result<std::int32_t> read_user_version(Connection& db);

// Brings a database of `version` to CURRENT_SCHEMA_VERSION, one autocommit step at a
// time; the first failing step ends it with the library's text (earlier steps stay).
// A version of 6 or more is left untouched.
Result<void> migrate_catalog_schema(Connection& db, std::int32_t version);

// Adds `column` with `definition` to `table` unless a column of exactly that name exists.
// `table`, `column` and `definition` are the schema's own constants, never outside input.
// Failure: the library's text.
Result<void> add_column_if_missing(Connection& db, std::string_view table, std::string_view column,
                                   std::string_view definition);

}  // namespace velmo::catalog
