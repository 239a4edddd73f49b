// Operations that change one session: create, rename, archive, delete, clone, mark opened and
// the agent runtime's ids and title.
#include "catalog/index_build.hpp"
#include "catalog/message_index.hpp"
#include "catalog/rows.hpp"
#include "catalog/sessions.hpp"
#include "platform/uuid.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {

namespace {

// Runs a one-session UPDATE or DELETE; anything but one changed row answers `missing_text`.
template <class Bind>
Result<void> change_one_session(Connection& db, std::string_view sql, std::string_view missing_text,
                                Bind&& bind_fn) {
    // Prepares the statement and lets `bind_fn` fill its parameters. It then reads the
    // connection's change count straight after the run, before any other statement on `db` could
    // change that count.
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    bind_fn(*stmt);
    if (auto done = stmt->run(); !done) return done;
    // The statement itself succeeded, so a count other than one is reported as the caller's text
    // rather than a database error. For example, a count of zero means no session had the bound
    // id.
    if (db.changes() != 1) return fail(missing_text);
    return {};
}

// The unique index on the agent file refuses a second row for one agent session; the user
// reads why in Portuguese, never the database's English.
std::string agent_file_text(std::string error) {
    // Both pieces must appear. Any other failure, including a different UNIQUE index, passes
    // through as the database's own text.
    if (error.find("UNIQUE") != std::string::npos &&
        error.find("sessions.ruvo_session_file") != std::string::npos) {
        return std::string(SESSION_FILE_TAKEN_TEXT);
    }
    return error;
}

}  // namespace

Result<SessionRecord> catalog_create_session(const CatalogState& state,
                                             const CreateSessionRequest& request) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    // A missing project is caught here, before any insert, so it answers PROJECT_NOT_FOUND_TEXT.
    // Other query failures keep their own text.
    auto present = query_row(
        *db, "SELECT 1 FROM projects WHERE id = ?1",
        [&](Statement& s) { s.bind(1, request.projectId); },
        [](Statement&) -> Result<bool> { return true; });
    if (!present) {
        if (present.error() == NO_ROWS_TEXT) return fail(PROJECT_NOT_FOUND_TEXT);
        return std::unexpected(present.error());
    }

    const std::string id = platform::uuid_v4();
    const std::int64_t now = catalog_now_millis(state);
    // An absent title and one made only of white space both end up empty after trimming and so get
    // NEW_SESSION_TITLE. For example, "  " becomes "", which becomes NEW_SESSION_TITLE.
    std::string title =
        request.title ? std::string(text::trim_white_space(*request.title)) : std::string();
    if (title.empty()) title = NEW_SESSION_TITLE;
    // The three nullopt arguments sit where a clone passes the agent session id, the agent file
    // and the forked-from id. A new session therefore starts unlinked and with no lineage.
    if (auto done = insert_session_row(*db, id, request.projectId, title, std::nullopt,
                                       std::nullopt, std::nullopt, now);
        !done) {
        return std::unexpected(done.error());
    }
    // The record is read back from the row, so the caller sees the stored values.
    return load_session_record(*db, id);
}

Result<SessionRecord> catalog_rename_session(const CatalogState& state,
                                             const RenameSessionRequest& request) {
    // The untrimmed input is checked first, so a title that fails the check never opens a
    // connection. Otherwise the trimmed text is stored.
    if (text::is_blank_or_control(request.title)) return fail(SESSION_TITLE_REQUIRED_TEXT);
    const std::string title(text::trim_white_space(request.title));
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    if (auto done = change_one_session(
            *db, "UPDATE sessions SET title = ?2 WHERE id = ?1", SESSION_NOT_FOUND_TEXT,
            [&](Statement& s) { s.bind(1, request.sessionId).bind(2, title); });
        !done) {
        return std::unexpected(done.error());
    }
    return load_session_record(*db, request.sessionId);
}

Result<SessionRecord> catalog_set_session_archived(const CatalogState& state,
                                                   std::string_view session_id, bool archived) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    const std::int64_t now = catalog_now_millis(state);
    // Archiving stores the current time. Unarchiving binds an unset optional, which clears the
    // column in the same single-row update.
    const std::optional<std::int64_t> archived_at =
        archived ? std::optional<std::int64_t>(now) : std::nullopt;
    if (auto done = change_one_session(
            *db, "UPDATE sessions SET archived_at = ?2 WHERE id = ?1", SESSION_NOT_FOUND_TEXT,
            [&](Statement& s) { s.bind(1, session_id).bind(2, archived_at); });
        !done) {
        return std::unexpected(done.error());
    }
    return load_session_record(*db, session_id);
}

Result<void> catalog_delete_session(const CatalogState& state, std::string_view session_id) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    // The schema's foreign keys remove the messages and the import-cache row and clear the
    // lineage of forks.
    bool index_replaced = false;
    // The delete runs through `write_past_damaged_index`, which reports in `index_replaced`
    // whether it replaced the index along the way.
    auto deleted = write_past_damaged_index(
        *db,
        [&] {
            return change_one_session(*db, "DELETE FROM sessions WHERE id = ?1",
                                      SESSION_NOT_FOUND_TEXT,
                                      [&](Statement& s) { s.bind(1, session_id); });
        },
        &index_replaced);
    // A rebuild is requested whenever the index was replaced, even if the delete then failed. It
    // is requested only when an index builder exists.
    if (index_replaced && state.index_builder) state.index_builder->request(state);
    return deleted;
}

Result<SessionRecord> catalog_clone_session(const CatalogState& state,
                                            const CloneSessionRequest& request) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    auto source = load_session_record(*db, request.sourceSessionId);
    if (!source) return std::unexpected(source.error());

    const std::string id = platform::uuid_v4();
    const std::int64_t now = catalog_now_millis(state);
    // Only with `preserveLineage` does the clone point back at its source. Otherwise it is stored
    // with no fork link.
    const std::optional<std::string> forked_from =
        request.preserveLineage ? std::optional<std::string>(source->id) : std::nullopt;

    bool index_replaced = false;
    // The session row, its messages and the time update all run inside the callback, in that
    // order. The messages need the session row to exist first.
    auto cloned = write_past_damaged_index(
        *db,
        [&]() -> Result<void> {
            // An empty trimmed title is stored as it is: the front end names clones itself.
            if (auto done = insert_session_row(
                    *db, id, source->projectId, text::trim_white_space(request.title),
                    request.ruvoSessionId, request.ruvoSessionFile, forked_from, now);
                !done) {
                // A UNIQUE failure on the agent file means another session already holds that
                // agent file; the user gets SESSION_FILE_TAKEN_TEXT.
                return std::unexpected(agent_file_text(done.error()));
            }
            if (auto done = insert_message_rows(*db, id, request.messages, now); !done) {
                return done;
            }
            // Both times are set to the same `now` after the messages are written, so the clone
            // counts as opened at the moment it was made.
            auto touch = db->prepare(
                "UPDATE sessions SET updated_at = ?2, last_opened_at = ?2 WHERE id = ?1");
            if (!touch) return std::unexpected(touch.error());
            touch->bind(1, id).bind(2, now);
            return touch->run();
        },
        &index_replaced);
    // As with delete, the rebuild request comes before the outcome is checked, because a replaced
    // index needs rebuilding either way.
    if (index_replaced && state.index_builder) state.index_builder->request(state);
    if (!cloned) return std::unexpected(cloned.error());
    return load_session_record(*db, id);
}

Result<void> catalog_mark_session_opened(const CatalogState& state,
                                         const MarkSessionOpenedRequest& request) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    const std::int64_t now = catalog_now_millis(state);
    // A session that has vanished answers SESSION_GONE_TEXT, and in that case the project is never
    // touched.
    if (auto done = change_one_session(
            *db, "UPDATE sessions SET last_opened_at = ?2 WHERE id = ?1", SESSION_GONE_TEXT,
            [&](Statement& s) { s.bind(1, request.sessionId).bind(2, now); });
        !done) {
        return done;
    }
    // Autocommit on purpose: the session's time stays even if the project's update fails.
    auto project = db->prepare(
        "UPDATE projects SET last_opened_at = ?2 "
        "WHERE id = (SELECT project_id FROM sessions WHERE id = ?1)");
    if (!project) return std::unexpected(project.error());
    project->bind(1, request.sessionId).bind(2, now);
    return project->run();
}

Result<void> catalog_save_session_runtime(const CatalogState& state,
                                          const SaveRuntimeRequest& request) {
    auto db = open_catalog_connection(state);
    if (!db) return std::unexpected(db.error());
    // One statement: every right-hand side sees the row as it was, so the agent title follows
    // only when the session is linked (now or before) and the title is not blank.
    auto saved = change_one_session(*db,
                                    "UPDATE sessions\n"
                                    "SET ruvo_session_id = COALESCE(?2, ruvo_session_id),\n"
                                    "    ruvo_session_file = COALESCE(?3, ruvo_session_file),\n"
                                    "    title = COALESCE(NULLIF(TRIM(?4), ''), title),\n"
                                    "    ruvo_title = CASE\n"
                                    "        WHEN NULLIF(TRIM(?4), '') IS NOT NULL\n"
                                    "         AND (COALESCE(?2, ruvo_session_id) IS NOT NULL"
                                    " OR COALESCE(?3, ruvo_session_file) IS NOT NULL)\n"
                                    "        THEN TRIM(?4) ELSE ruvo_title END\n"
                                    "WHERE id = ?1",
                                    SESSION_GONE_TEXT, [&](Statement& s) {
                                        s.bind(1, request.sessionId)
                                            .bind(2, request.ruvoSessionId)
                                            .bind(3, request.ruvoSessionFile)
                                            .bind(4, request.title);
                                    });
    // Saving an agent file that another session already holds is translated into
    // SESSION_FILE_TAKEN_TEXT, the same way a clone's insert is.
    if (!saved) return std::unexpected(agent_file_text(saved.error()));
    return saved;
}

}  // namespace velmo::catalog
