// Shared row readers and writers of the catalogue tables. Every function runs on the
// connection of the operation that calls it, under the catalogue lock, on that operation's
// thread, and returns the database library's own text on failure (never a Portuguese
// message: the calling operation words missing rows itself).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.hpp"
#include "catalog/sqlite.hpp"

namespace velmo::catalog {

// One row of `projects`, as stored.
struct ProjectRow {
    std::string id;
    std::string name;
    std::string folder_path;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t last_opened_at = 0;
    std::optional<std::int64_t> archived_at;
};

// The project columns in the order every project reader selects them.
inline constexpr std::string_view PROJECT_COLUMNS =
    "SELECT id, name, folder_path, created_at, updated_at, last_opened_at, archived_at "
    "FROM projects";

// The session statement without its WHERE clause: twelve columns, the message count
// counted in the same statement.
inline constexpr std::string_view SESSION_COLUMNS =
    "SELECT s.id, s.project_id, s.title, s.ruvo_session_id, s.ruvo_session_file, "
    "s.ruvo_origin, s.forked_from_id, s.created_at, s.updated_at, s.last_opened_at, "
    "(SELECT COUNT(*) FROM messages m WHERE m.session_id = s.id), s.archived_at "
    "FROM sessions s";

// The same twelve columns with 0 in place of the message count, for a reader that keeps only
// some of the sessions it reads and counts the messages of those alone (SESSION_MESSAGE_COUNT).
inline constexpr std::string_view SESSION_COLUMNS_UNCOUNTED =
    "SELECT s.id, s.project_id, s.title, s.ruvo_session_id, s.ruvo_session_file, "
    "s.ruvo_origin, s.forked_from_id, s.created_at, s.updated_at, s.last_opened_at, "
    "0, s.archived_at "
    "FROM sessions s";

// The message count of one session (?1), as SESSION_COLUMNS counts it.
inline constexpr std::string_view SESSION_MESSAGE_COUNT =
    "SELECT COUNT(*) FROM messages m WHERE m.session_id = ?1";

// Reads columns 0..6 of a project statement row (type errors fail the read).
Result<ProjectRow> map_project_row(const Statement& row);

// Reads the twelve columns of a session statement row (type errors fail the read).
Result<SessionRecord> map_session_row(const Statement& row);

// What a filter needs of a session statement row, viewed in place (valid until the statement
// steps again).
struct SessionRowView {
    std::string_view id;
    std::string_view title;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool archived = false;
};

// Checks the twelve columns as map_session_row reads them (the same failure for the same row)
// and views the ones a filter needs, copying nothing.
Result<SessionRowView> view_session_row(const Statement& row);

// The project row of `project_id`; a missing row gives NO_ROWS_TEXT.
Result<ProjectRow> load_project_row(Connection& db, std::string_view project_id);

// The session of `session_id` with its message count; a missing row gives NO_ROWS_TEXT.
Result<SessionRecord> load_session_record(Connection& db, std::string_view session_id);

// Every row of a bound session statement (SESSION_COLUMNS or SESSION_COLUMNS_UNCOUNTED with its
// WHERE clause), in the order the database returns them.
Result<std::vector<SessionRecord>> read_session_rows(Statement& stmt);

// Every session of `project_id`, in the order the database returns them.
Result<std::vector<SessionRecord>> load_project_sessions(Connection& db,
                                                         std::string_view project_id);

// True when `path` names an existing directory (links followed). Never fails: any
// problem gives false.
bool folder_is_available(const std::string& path);

// The record of `row` with `folderAvailable` tested now and all of the project's sessions.
Result<ProjectRecord> build_project_record(Connection& db, const ProjectRow& row);

// Inserts a session made in this application: origin "roruvo", no agent title, `now` as its
// creation, update and last-opened time. Checks nothing itself (constraints do).
Result<void> insert_session_row(Connection& db, std::string_view id, std::string_view project_id,
                                std::string_view title,
                                const std::optional<std::string>& ruvo_session_id,
                                const std::optional<std::string>& ruvo_session_file,
                                const std::optional<std::string>& forked_from_id, std::int64_t now);

// Appends `messages` to `session_id` with ordinals 0, 1, … in list order, fresh ids, compact
// JSON payloads and one shared `created_at`. Stops at the first failure; rows written before
// it are left to the caller's transaction.
Result<void> insert_message_rows(Connection& db, std::string_view session_id,
                                 const std::vector<nlohmann::json>& messages, std::int64_t now);

}  // namespace velmo::catalog
