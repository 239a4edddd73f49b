/*
 * Maps catalogue query rows into project and session values, loads them by id, builds a project's
 * reply record with its sessions, and inserts new session rows. Each mapper reads its columns by
 * fixed index and stops at the first read that fails, returning that read's error text. The
 * statements come from PROJECT_COLUMNS or SESSION_COLUMNS, so their column order must match the
 * indexes used here.
 */
#include "catalog/rows.hpp"

#include <sys/stat.h>

#include "catalog/paths.hpp"

namespace velmo::catalog {

namespace {

// Moves a good value into `out`, or the error text into `error`, and returns whether it succeeded.
// The mappers chain calls with &&, so the first failing column's text is kept and later columns
// are not read.
template <class T>
bool take(Result<T>&& value, T& out, std::string& error) {
    if (!value) {
        error = std::move(value.error());
        return false;
    }
    out = std::move(*value);
    return true;
}

}  // namespace

// Columns 0 to 6 are id, name, folder, the created, updated and last-opened times, and an archive
// time that may be NULL.
Result<ProjectRow> map_project_row(const Statement& row) {
    ProjectRow out;
    std::string error;
    if (take(row.text(0), out.id, error) && take(row.text(1), out.name, error) &&
        take(row.text(2), out.folder_path, error) && take(row.integer(3), out.created_at, error) &&
        take(row.integer(4), out.updated_at, error) &&
        take(row.integer(5), out.last_opened_at, error) &&
        take(row.optional_integer(6), out.archived_at, error)) {
        return out;
    }
    return std::unexpected(std::move(error));
}

// Twelve columns. Indexes 3, 4, 6 and 11 are the ones that may be NULL, and column 10 supplies the
// message count.
Result<SessionRecord> map_session_row(const Statement& row) {
    SessionRecord out;
    std::string error;
    if (take(row.text(0), out.id, error) && take(row.text(1), out.projectId, error) &&
        take(row.text(2), out.title, error) &&
        take(row.optional_text(3), out.ruvoSessionId, error) &&
        take(row.optional_text(4), out.ruvoSessionFile, error) &&
        take(row.text(5), out.ruvoOrigin, error) &&
        take(row.optional_text(6), out.forkedFromId, error) &&
        take(row.integer(7), out.createdAt, error) && take(row.integer(8), out.updatedAt, error) &&
        take(row.integer(9), out.lastOpenedAt, error) &&
        take(row.integer(10), out.messageCount, error) &&
        take(row.optional_integer(11), out.archivedAt, error)) {
        return out;
    }
    return std::unexpected(std::move(error));
}

// Checks every column that map_session_row checks, with the same reads, so a row fails here
// exactly when it would fail there. Only the id, the title, the two times and whether the session
// is archived are kept.
Result<SessionRowView> view_session_row(const Statement& row) {
    SessionRowView view;
    // Column by column in map_session_row's order, so the first bad one gives its text.
    for (int column = 0; column < 12; ++column) {
        switch (column) {
            case 0:
            case 1:
            case 2:
            // Columns 1 and 5 are read only to check them, matching the required text columns of
            // the full mapper.
            case 5: {
                auto text = row.text_view(column);
                if (!text) return std::unexpected(text.error());
                if (column == 0) view.id = *text;
                if (column == 2) view.title = *text;
                break;
            }
            case 3:
            case 4:
            case 6:
                // A NULL value is accepted without a read. A non-NULL value must read as text.
                if (!row.is_null(column)) {
                    auto text = row.text_view(column);
                    if (!text) return std::unexpected(text.error());
                }
                break;
            case 11: {
                auto archived = row.optional_integer(column);
                if (!archived) return std::unexpected(archived.error());
                // Only whether an archive time is present is kept, not the time itself.
                view.archived = archived->has_value();
                break;
            }
            // Columns 7 to 10 must all be integers, but only the created and updated times are
            // kept. A message count that is not an integer still fails the row.
            default: {
                auto number = row.integer(column);
                if (!number) return std::unexpected(number.error());
                if (column == 7) view.created_at = *number;
                if (column == 8) view.updated_at = *number;
            }
        }
    }
    return view;
}

Result<ProjectRow> load_project_row(Connection& db, std::string_view project_id) {
    // A missing id is not found here: it comes back as query_row's no-rows error, which callers
    // compare with NO_ROWS_TEXT.
    return query_row(
        db, std::string(PROJECT_COLUMNS) + " WHERE id = ?1",
        [&](Statement& s) { s.bind(1, project_id); }, map_project_row);
}

Result<SessionRecord> load_session_record(Connection& db, std::string_view session_id) {
    return query_row(
        db, std::string(SESSION_COLUMNS) + " WHERE s.id = ?1",
        [&](Statement& s) { s.bind(1, session_id); }, map_session_row);
}

// Steps a statement the caller has already prepared and bound. The first row that fails to map
// stops the read and discards the rows read before it.
Result<std::vector<SessionRecord>> read_session_rows(Statement& stmt) {
    std::vector<SessionRecord> sessions;
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto session = map_session_row(stmt);
        if (!session) return std::unexpected(session.error());
        sessions.push_back(std::move(*session));
    }
    return sessions;
}

Result<std::vector<SessionRecord>> load_project_sessions(Connection& db,
                                                         std::string_view project_id) {
    // There is no ORDER BY here, so the sessions come in whatever order SESSION_COLUMNS and the
    // database give.
    auto stmt = db.prepare(std::string(SESSION_COLUMNS) + " WHERE s.project_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, project_id);
    return read_session_rows(*stmt);
}

bool folder_is_available(const std::string& path) {
    struct stat info {};
    // Unlike folder_exists, there is no empty-text check here, but stat fails on an empty path, so
    // the result is still false.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<ProjectRecord> build_project_record(Connection& db, const ProjectRow& row) {
    ProjectRecord record;
    // Availability is checked against the folder at the moment the reply is built; it is never
    // stored. A folder removed after it was saved shows as unavailable while its stored path stays
    // unchanged.
    record.folderAvailable = folder_is_available(row.folder_path);
    record.folderPath = catalog_display_path(row.folder_path);
    auto sessions = load_project_sessions(db, row.id);
    if (!sessions) return std::unexpected(sessions.error());
    record.id = row.id;
    record.name = row.name;
    record.createdAt = row.created_at;
    record.updatedAt = row.updated_at;
    record.lastOpenedAt = row.last_opened_at;
    record.archivedAt = row.archived_at;
    record.sessions = std::move(*sessions);
    return record;
}

Result<void> insert_session_row(Connection& db, std::string_view id, std::string_view project_id,
                                std::string_view title,
                                const std::optional<std::string>& ruvo_session_id,
                                const std::optional<std::string>& ruvo_session_file,
                                const std::optional<std::string>& forked_from_id,
                                std::int64_t now) {
    auto stmt = db.prepare(
        "INSERT INTO sessions (id, project_id, title, ruvo_session_id, ruvo_session_file, "
        "ruvo_title, ruvo_origin, forked_from_id, created_at, updated_at, last_opened_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, NULL, 'roruvo', ?6, ?7, ?7, ?7)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id)
        .bind(2, project_id)
        .bind(3, title)
        .bind(4, ruvo_session_id)
        .bind(5, ruvo_session_file)
        .bind(6, forked_from_id)
        .bind(7, now);
    return stmt->run();
}

}  // namespace velmo::catalog
