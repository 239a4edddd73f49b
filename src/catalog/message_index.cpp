// The message text index: its creation and repair, and the message search that uses it.
#include "catalog/message_index.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <vector>

#include "catalog/indexed_search.hpp"

namespace velmo::catalog {

namespace {

// Stored in `sqlite_master` exactly as written here (no trailing semicolon), which is how
// an index of another shape is recognised and replaced.
constexpr std::string_view CREATE_TABLE =
    "CREATE VIRTUAL TABLE messages_fts USING fts5(payload, content='messages', "
    "content_rowid='rowid', tokenize='trigram', detail='none')";

struct TriggerDefinition {
    std::string_view name;
    std::string_view sql;
};

// Each trigger makes the index entry of one row follow the row as stored, and is a no-op
// when there is nothing to do: a row is indexed only while it exists and is not indexed
// yet, and unindexed only while it is indexed. So another trigger on `messages` that runs
// first (and deletes or changes the row) cannot make the index drop a row it never held,
// which would damage it.
#define VELMO_INDEX_ROW(row)                                                        \
    "INSERT INTO messages_fts(rowid, payload) SELECT rowid, payload FROM messages " \
    "WHERE rowid = " row                                                            \
    " AND NOT EXISTS "                                                              \
    "(SELECT 1 FROM messages_fts_docsize WHERE id = " row "); "
#define VELMO_UNINDEX_OLD                                     \
    "INSERT INTO messages_fts(messages_fts, rowid, payload) " \
    "SELECT 'delete', old.rowid, old.payload "                \
    "WHERE EXISTS (SELECT 1 FROM messages_fts_docsize WHERE id = old.rowid); "

constexpr std::array<TriggerDefinition, 3> TRIGGERS = {{
    {"messages_fts_insert",
     "CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN " VELMO_INDEX_ROW(
         "new.rowid") "END"},
    {"messages_fts_delete",
     "CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN " VELMO_UNINDEX_OLD "END"},
    // Only a changed payload touches the index: renumbering ordinals or stamping rows is free.
    {"messages_fts_update",
     "CREATE TRIGGER messages_fts_update AFTER UPDATE OF payload ON messages "
     "BEGIN " VELMO_UNINDEX_OLD VELMO_INDEX_ROW("new.rowid") "END"},
}};

#undef VELMO_INDEX_ROW
#undef VELMO_UNINDEX_OLD

// The watermark the in-memory session map follows (see message_sessions.hpp): the highest
// rowid a message ever had, how often a rowid may have been given again (an insert at or
// below it) or a row moved to another session, and how many rows were removed (the map's
// message counts). Kept beside the index, not in it: the index's own definition stays as it
// was.
constexpr std::string_view CREATE_WATERMARK =
    "CREATE TABLE message_rowid_watermark (highest INTEGER NOT NULL, reassigned INTEGER NOT "
    "NULL, removed INTEGER NOT NULL DEFAULT 0)";

constexpr std::array<TriggerDefinition, 3> WATERMARK_TRIGGERS = {{
    {"message_rowid_watermark_insert",
     "CREATE TRIGGER message_rowid_watermark_insert AFTER INSERT ON messages BEGIN "
     "UPDATE message_rowid_watermark SET reassigned = reassigned + (new.rowid <= highest), "
     "highest = max(highest, new.rowid); END"},
    // Only a row moved to another session: a trigger on every update would be run for each
    // row a save restamps. (A changed rowid is outside what the index's own triggers follow
    // too; the start-up check finds it.)
    {"message_rowid_watermark_update",
     "CREATE TRIGGER message_rowid_watermark_update AFTER UPDATE OF session_id ON messages "
     "WHEN new.session_id IS NOT old.session_id BEGIN "
     "UPDATE message_rowid_watermark SET reassigned = reassigned + 1; END"},
    {"message_rowid_watermark_delete",
     "CREATE TRIGGER message_rowid_watermark_delete AFTER DELETE ON messages BEGIN "
     "UPDATE message_rowid_watermark SET removed = removed + 1; END"},
}};

constexpr std::string_view SCAN_SQL =
    "SELECT DISTINCT session_id FROM messages WHERE payload LIKE ?1 ESCAPE '\\'";

// Rows per step when an unfinished build is completed at start-up (within the limit).
constexpr std::int64_t BUILD_STEP_AT_START = 5'000;

// While a build is under way the index merges nothing by itself: an automatic or a crisis
// merge inside a step may rewrite large segments and hold the catalogue lock for seconds.
// Each step merges a bounded amount instead (crisis merges stay as a backstop, far off), and
// the step that finishes puts the library's defaults back. Both are kept in the index's
// config table, so they change in the same transaction as the build marker: a build cut short
// keeps its settings until it is resumed and finished.
constexpr std::string_view BUILD_MERGE_SETTINGS =
    "INSERT INTO messages_fts(messages_fts, rank) VALUES ('automerge', 0);"
    "INSERT INTO messages_fts(messages_fts, rank) VALUES ('crisismerge', 64);";
constexpr std::string_view DEFAULT_MERGE_SETTINGS =
    "INSERT INTO messages_fts(messages_fts, rank) VALUES ('automerge', 4);"
    "INSERT INTO messages_fts(messages_fts, rank) VALUES ('crisismerge', 16);";

// Leaf pages merged per row by a step bound by rows alone: enough for the merges to keep up
// with what the steps (and saves between them) write, level after level, in bounded slices.
constexpr std::int64_t MERGE_PAGES_PER_ROW = 2;

// A timed step merges in slices of this many leaf pages (each a few milliseconds at most).
constexpr std::int64_t MERGE_SLICE_PAGES = 64;

Result<std::string> stored_sql(Connection& db, std::string_view name) {
    auto stmt = db.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, name);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::string();
    auto sql = stmt->optional_text(0);
    if (!sql) return std::unexpected(sql.error());
    return sql->value_or("");
}

// Count, rowid total and largest rowid: cheap (both sides are read through small b-trees)
// and enough to notice rows the index never saw or rows renumbered by a vacuum.
Result<std::string> row_summary(Connection& db, std::string_view sql) {
    return query_row(
        db, sql, [](Statement&) {}, [](Statement& s) { return s.text(0); });
}

Result<bool> index_rows_match(Connection& db) {
    // Through the session index: left to itself the planner reads the payload index, a
    // second copy of every text (seconds at start-up on a large catalogue).
    auto messages =
        row_summary(db,
                    "SELECT count(*) || '|' || total(rowid) || '|' || ifnull(max(rowid), '') "
                    "FROM messages INDEXED BY idx_messages_session_ordinal");
    if (!messages) return std::unexpected(messages.error());
    auto indexed = row_summary(db,
                               "SELECT count(*) || '|' || total(id) || '|' || ifnull(max(id), '') "
                               "FROM messages_fts_docsize");
    if (!indexed) return std::unexpected(indexed.error());
    return *messages == *indexed;
}

Result<std::int64_t> count_of(Connection& db, std::string_view sql) {
    return query_row(
        db, sql, [](Statement&) {},
        [](Statement& s) -> Result<std::int64_t> { return s.integer(0); });
}

Result<void> drop_index(Connection& db) {
    for (const auto& trigger : TRIGGERS) {
        if (auto done = db.execute_batch("DROP TRIGGER IF EXISTS " + std::string(trigger.name));
            !done) {
            return done;
        }
    }
    return db.execute_batch(
        "DROP TABLE IF EXISTS messages_fts; DROP TABLE IF EXISTS message_index_progress;");
}

// Makes the watermark and its triggers when missing or of another shape, and sets it from
// the rows as they are now: the highest rowid may have been left above the rows by deleted
// ones or a copy that renumbered them, and the count moves so that no map read before
// (there is none at start-up or after a restore) is trusted.
Result<void> ensure_watermark(Connection& db) {
    auto table_sql = stored_sql(db, MESSAGE_ROWID_WATERMARK_TABLE);
    if (!table_sql) return std::unexpected(table_sql.error());
    bool shape_ok = *table_sql == CREATE_WATERMARK;
    for (const auto& trigger : WATERMARK_TRIGGERS) {
        auto sql = stored_sql(db, trigger.name);
        if (!sql) return std::unexpected(sql.error());
        if (*sql != trigger.sql) shape_ok = false;
    }
    if (!shape_ok) {
        for (const auto& trigger : WATERMARK_TRIGGERS) {
            if (auto done = db.execute_batch("DROP TRIGGER IF EXISTS " + std::string(trigger.name));
                !done) {
                return done;
            }
        }
        if (auto done = db.execute_batch("DROP TABLE IF EXISTS message_rowid_watermark"); !done) {
            return done;
        }
        if (auto done = db.execute_batch(CREATE_WATERMARK); !done) return done;
        for (const auto& trigger : WATERMARK_TRIGGERS) {
            if (auto done = db.execute_batch(trigger.sql); !done) return done;
        }
    }
    return db.execute_batch(
        "DELETE FROM message_rowid_watermark WHERE rowid <> "
        "(SELECT min(rowid) FROM message_rowid_watermark);"
        "UPDATE message_rowid_watermark SET reassigned = reassigned + 1, "
        "highest = (SELECT ifnull(max(rowid), -9223372036854775808) FROM messages);"
        "INSERT INTO message_rowid_watermark (highest, reassigned) "
        "SELECT ifnull(max(rowid), -9223372036854775808), 1 FROM messages "
        "WHERE NOT EXISTS (SELECT 1 FROM message_rowid_watermark);");
}

Result<void> create_index(Connection& db) {
    if (auto done = db.execute_batch(CREATE_TABLE); !done) return done;
    for (const auto& trigger : TRIGGERS) {
        if (auto done = db.execute_batch(trigger.sql); !done) return done;
    }
    return {};
}

// A LIKE pattern that finds `query` literally anywhere: `%`, `_` and the escape character
// itself are escaped, so typed text never acts as a wildcard.
std::string contains_pattern(std::string_view query) {
    std::string pattern = "%";
    for (char ch : query) {
        if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
        pattern += ch;
    }
    pattern += '%';
    return pattern;
}

// Byte offsets of each character of valid UTF-8 `text`; no value for anything else.
std::optional<std::vector<std::size_t>> character_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
        }
        starts.push_back(i);
        i += length;
    }
    return starts;
}

Result<std::unordered_set<std::string>> run_scan(Connection& db, std::string_view pattern,
                                                 SearchCancel cancel) {
    CancelGuard guard(db, cancel);
    auto stmt = db.prepare(SCAN_SQL);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, pattern);
    std::unordered_set<std::string> found;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = stmt->text(0);
        if (!id) return std::unexpected(id.error());
        found.insert(std::move(*id));
    }
    return found;
}

}  // namespace

namespace {

// The index's own objects in the schema: the table, its shadow tables (with anything made on
// them), its triggers and the marker of an unfinished build. Not the watermark, which the
// session map follows and which reads no page of the index.
constexpr std::string_view SET_ASIDE_INDEX =
    "PRAGMA writable_schema = ON;"
    "DELETE FROM sqlite_schema WHERE name IN ('messages_fts', 'messages_fts_data', "
    "'messages_fts_idx', 'messages_fts_docsize', 'messages_fts_config', 'messages_fts_content', "
    "'messages_fts_insert', 'messages_fts_delete', 'messages_fts_update', "
    "'message_index_progress') OR tbl_name IN ('messages_fts_data', 'messages_fts_idx', "
    "'messages_fts_docsize', 'messages_fts_config', 'messages_fts_content', "
    "'message_index_progress');"
    "PRAGMA writable_schema = RESET;";

// Sets the index aside (SET_ASIDE_INDEX) and marks its pages to be released by the next
// compaction, in the caller's transaction.
Result<void> set_index_aside(Connection& db) {
    if (auto done = db.execute_batch(SET_ASIDE_INDEX); !done) return done;
    return db.execute_batch("CREATE TABLE IF NOT EXISTS " +
                            std::string(MESSAGE_INDEX_SET_ASIDE_TABLE) + " (set_aside INTEGER)");
}

// A term no stored payload holds (compact JSON escapes control characters): looking it up
// reads the index's structure and its term b-tree, a few pages, and nothing else.
constexpr std::string_view PROBE_INDEX =
    "SELECT count(*) FROM (SELECT 1 FROM messages_fts WHERE messages_fts MATCH "
    "'\"\x01\x01\x01\"' LIMIT 1)";

// An empty index with its triggers, marked for the background build.
Result<void> mark_index_unbuilt(Connection& db) {
    if (auto done = create_index(db); !done) return done;
    if (auto done =
            db.execute_batch("CREATE TABLE message_index_progress (next_rowid INTEGER NOT NULL);"
                             "INSERT INTO message_index_progress VALUES (-9223372036854775808);");
        !done) {
        return done;
    }
    return db.execute_batch(BUILD_MERGE_SETTINGS);
}

// Makes the index anew once the old one is gone, inside the caller's transaction: filled
// here within `build_limit` messages, else left to the background build.
Result<void> make_index_anew(Connection& db, std::int64_t build_limit) {
    auto count =
        count_of(db, "SELECT count(*) FROM messages INDEXED BY idx_messages_session_ordinal");
    if (!count) return std::unexpected(count.error());
    if (*count > build_limit) return mark_index_unbuilt(db);
    if (auto done = create_index(db); !done) return done;
    // A rebuild leaves many partial segments; merging them makes the index about a sixth
    // smaller and its queries read fewer pages.
    return db.execute_batch(
        "INSERT INTO messages_fts(messages_fts) VALUES ('rebuild');"
        "INSERT INTO messages_fts(messages_fts) VALUES ('optimize');");
}

// The start-up check and set-up of ensure_message_index; with `set_aside`, the index found is
// not read at all but set aside as damaged and made anew.
Result<void> check_message_index(Connection& db, std::int64_t build_limit, bool set_aside) {
    auto tx = Transaction::begin_write(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto done = ensure_watermark(db); !done) return done;
    if (set_aside) {
        if (auto done = set_index_aside(db); !done) return done;
        if (auto done = make_index_anew(db, build_limit); !done) return done;
        return tx->commit();
    }

    auto table_sql = stored_sql(db, MESSAGE_INDEX_TABLE);
    if (!table_sql) return std::unexpected(table_sql.error());
    bool shape_ok = *table_sql == CREATE_TABLE;
    for (const auto& trigger : TRIGGERS) {
        auto sql = stored_sql(db, trigger.name);
        if (!sql) return std::unexpected(sql.error());
        if (*sql != trigger.sql) shape_ok = false;
    }
    auto progress_sql = stored_sql(db, MESSAGE_INDEX_PROGRESS_TABLE);
    if (!progress_sql) return std::unexpected(progress_sql.error());
    const bool unfinished = !progress_sql->empty();

    if (shape_ok && unfinished) {
        // A build under way (or cut short by the end of the process) carries on from its
        // marker: the triggers kept the rows written since in step.
        auto count =
            count_of(db, "SELECT count(*) FROM messages INDEXED BY idx_messages_session_ordinal");
        if (!count) return std::unexpected(count.error());
        // A marker left by an older version was built with the library's merging on.
        if (auto done = db.execute_batch(BUILD_MERGE_SETTINGS); !done) return done;
        if (auto done = tx->commit(); !done) return done;
        if (*count > build_limit) return {};
        for (;;) {
            auto finished = continue_message_index_build(db, BUILD_STEP_AT_START);
            if (!finished) return std::unexpected(finished.error());
            if (*finished) return {};
        }
    }
    if (shape_ok) {
        auto match = index_rows_match(db);
        if (!match) return std::unexpected(match.error());
        if (*match) {
            if (auto probed = count_of(db, PROBE_INDEX); !probed) {
                return std::unexpected(probed.error());
            }
            return tx->commit();
        }
    }

    if (auto done = drop_index(db); !done) return done;
    if (auto done = make_index_anew(db, build_limit); !done) return done;
    return tx->commit();
}

}  // namespace

Result<void> ensure_message_index(Connection& db, std::int64_t build_limit) {
    auto checked = check_message_index(db, build_limit, false);
    if (checked || !db.met_damage()) return checked;
    // The check met damaged pages. When they are the index's, setting it aside unread and
    // making it anew from the messages lets the catalogue open; when the messages themselves
    // are damaged, making it anew fails too and the first failure stands.
    if (check_message_index(db, build_limit, true)) return {};
    (void)reread_schema_after_rollback(db);
    return checked;
}

Result<void> replace_damaged_message_index(Connection& db) {
    if (auto done = set_index_aside(db); !done) return done;
    return mark_index_unbuilt(db);
}

Result<void> reread_schema_after_rollback(Connection& db) {
    return db.execute_batch("PRAGMA writable_schema = RESET;");
}

Result<void> write_past_damaged_index(Connection& db, const std::function<Result<void>()>& write,
                                      bool* index_replaced) {
    db.forget_damage();
    Result<void> first;
    {
        auto tx = Transaction::begin_write(db);
        if (!tx) return std::unexpected(tx.error());
        first = write();
        if (first) first = tx->commit();
    }
    if (first || !db.met_damage()) return first;

    auto tx = Transaction::begin_write(db);
    if (!tx) return first;
    auto again = replace_damaged_message_index(db);
    if (again) again = write();
    if (again) again = tx->commit();
    if (!again) {
        if (db.in_transaction()) (void)db.execute_batch("ROLLBACK");
        (void)reread_schema_after_rollback(db);
        return first;
    }
    if (index_replaced != nullptr) *index_replaced = true;
    return {};
}

Result<bool> check_message_index_pages(Connection& db) {
    auto state = message_index_state(db);
    if (!state) return std::unexpected(state.error());
    if (*state != MessageIndexState::COMPLETE) return false;
    db.forget_damage();
    // The check writes nothing, but it is a command to the index and so a write: its
    // transaction keeps every save out while it reads.
    auto tx = Transaction::begin_write(db);
    if (!tx) return std::unexpected(tx.error());
    auto checked = db.execute_batch(
        "INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 0)");
    if (!checked) {
        if (db.met_damage()) return true;
        return std::unexpected(checked.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return false;
}

Result<void> free_set_aside_index_pages(Connection& db) {
    auto marker = stored_sql(db, MESSAGE_INDEX_SET_ASIDE_TABLE);
    if (!marker) return std::unexpected(marker.error());
    if (marker->empty()) return {};
    if (auto done = db.execute_batch("VACUUM"); !done) return done;
    return db.execute_batch("DROP TABLE " + std::string(MESSAGE_INDEX_SET_ASIDE_TABLE));
}

Result<MessageIndexState> message_index_state(Connection& db) {
    // The watermark counts as part of the index: the indexed search follows it.
    auto present = count_of(db,
                            "SELECT count(*) FROM sqlite_master WHERE name IN ('messages_fts', "
                            "'messages_fts_insert', 'messages_fts_delete', 'messages_fts_update', "
                            "'message_rowid_watermark', 'message_rowid_watermark_insert', "
                            "'message_rowid_watermark_update', 'message_rowid_watermark_delete')");
    if (!present) return std::unexpected(present.error());
    if (*present != 8) return MessageIndexState::ABSENT;
    auto unfinished =
        count_of(db, "SELECT count(*) FROM sqlite_master WHERE name = 'message_index_progress'");
    if (!unfinished) return std::unexpected(unfinished.error());
    return *unfinished != 0 ? MessageIndexState::BUILDING : MessageIndexState::COMPLETE;
}

Result<bool> continue_message_index_build(Connection& db, std::int64_t max_rows,
                                          std::chrono::steady_clock::duration budget) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const bool timed = budget > Clock::duration::zero();
    const std::int64_t row_limit = std::max<std::int64_t>(max_rows, 1);
    auto tx = Transaction::begin_write(db);
    if (!tx) return std::unexpected(tx.error());
    auto state = message_index_state(db);
    if (!state) return std::unexpected(state.error());
    if (*state != MessageIndexState::BUILDING) {
        if (auto done = tx->commit(); !done) return std::unexpected(done.error());
        return true;
    }
    auto next = count_of(db, "SELECT next_rowid FROM message_index_progress");
    if (!next) return std::unexpected(next.error());

    auto merge = db.prepare("INSERT INTO messages_fts(messages_fts, rank) VALUES ('merge', ?1)");
    if (!merge) return std::unexpected(merge.error());
    // One merge of at most `pages` leaf pages; true when it found nothing to merge (the
    // library's documented sign: fewer than two changes).
    auto merge_once = [&](std::int64_t pages) -> Result<bool> {
        merge->bind(1, pages);
        const auto before = ::sqlite3_total_changes64(db.handle());
        if (auto done = merge->step(); !done) return std::unexpected(done.error());
        merge->reset();
        return ::sqlite3_total_changes64(db.handle()) - before < 2;
    };

    // A timed step first merges, in slices, what earlier steps (and saves between them) left
    // to merge, and indexes rows only once nothing is left: the merging keeps pace with the
    // indexing, so no level of the index ever fills up to the library's crisis merge, which
    // would merge the whole level inside one insert. Once every row is in, steps only merge
    // until a merge finds nothing left to do (no level of the index holds as many segments as
    // the library's own merging would leave), so that the library's merging, put back at the
    // end, never starts a large merge under a later save.
    bool merged_all = false;
    if (timed) {
        do {
            auto idle = merge_once(MERGE_SLICE_PAGES);
            if (!idle) return std::unexpected(idle.error());
            if (*idle) {
                merged_all = true;
                break;
            }
        } while (Clock::now() - start < budget);
    }

    // Rows are read in rowid order as they are indexed, until the step's row or time bound.
    std::int64_t indexed = 0;
    std::optional<std::int64_t> last;
    bool rows_left = timed && !merged_all;
    if (!rows_left) {
        auto rows = db.prepare("SELECT rowid FROM messages WHERE rowid >= ?1 ORDER BY rowid");
        if (!rows) return std::unexpected(rows.error());
        // The same statement as the insert trigger: a row written since the build began is
        // indexed already and is skipped.
        auto insert = db.prepare(
            "INSERT INTO messages_fts(rowid, payload) SELECT rowid, payload FROM messages "
            "WHERE rowid = ?1 AND NOT EXISTS (SELECT 1 FROM messages_fts_docsize WHERE id = ?1)");
        if (!insert) return std::unexpected(insert.error());
        rows->bind(1, *next);
        for (;;) {
            if (indexed == row_limit || (timed && Clock::now() - start >= budget)) {
                rows_left = true;
                break;
            }
            auto row = rows->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto rowid = rows->integer(0);
            if (!rowid) return std::unexpected(rowid.error());
            insert->bind(1, *rowid);
            auto done = insert->step();
            if (!done) return std::unexpected(done.error());
            insert->reset();
            last = *rowid;
            ++indexed;
        }
    }
    if (last == std::numeric_limits<std::int64_t>::max()) rows_left = false;

    if (!timed) {
        // A step bound by rows alone merges in proportion to its rows.
        auto idle = merge_once(row_limit * MERGE_PAGES_PER_ROW);
        if (!idle) return std::unexpected(idle.error());
        merged_all = *idle;
    } else if (indexed > 0) {
        // The rows just indexed make a segment of their own when the step commits.
        merged_all = false;
    }
    const bool finished = !rows_left && merged_all;
    if (finished) {
        if (auto done = db.execute_batch("DROP TABLE message_index_progress"); !done) {
            return std::unexpected(done.error());
        }
        if (auto done = db.execute_batch(DEFAULT_MERGE_SETTINGS); !done) {
            return std::unexpected(done.error());
        }
    } else if (last) {
        auto update = db.prepare("UPDATE message_index_progress SET next_rowid = ?1");
        if (!update) return std::unexpected(update.error());
        update->bind(1, *last < std::numeric_limits<std::int64_t>::max() ? *last + 1 : *last);
        auto done = update->step();
        if (!done) return std::unexpected(done.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return finished;
}

Result<void> verify_message_index(Connection& db) {
    return db.execute_batch(
        "INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)");
}

std::optional<std::string> message_index_query(std::string_view query) {
    if (query.find('\0') != std::string_view::npos) return std::nullopt;
    auto starts = character_starts(query);
    if (!starts || starts->size() < 3) return std::nullopt;

    // Every trigram of the query (each once): a row holding the query holds them all, and
    // the more the index intersects, the fewer candidate rows the LIKE has to check. The
    // intersection walks the rarest list and only seeks in the frequent ones, so those cost
    // little.
    const std::size_t count = starts->size();
    std::vector<std::string_view> trigrams;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i + 3 <= count; ++i) {
        const std::size_t end = i + 3 < count ? (*starts)[i + 3] : query.size();
        auto trigram = query.substr((*starts)[i], end - (*starts)[i]);
        if (seen.insert(trigram).second) trigrams.push_back(trigram);
    }
    // Past the bound, those across a space ("e p") go first: they are in most messages and
    // narrow least. The chosen ones are spread over the whole query so that long queries stay
    // selective.
    auto has_space = [](std::string_view t) { return t.find(' ') != std::string_view::npos; };
    if (trigrams.size() > MAX_INDEX_TRIGRAMS &&
        !std::all_of(trigrams.begin(), trigrams.end(), has_space)) {
        std::erase_if(trigrams, has_space);
    }
    std::vector<std::string_view> chosen;
    if (trigrams.size() <= MAX_INDEX_TRIGRAMS) {
        chosen = trigrams;
    } else {
        for (std::size_t k = 0; k < MAX_INDEX_TRIGRAMS; ++k) {
            chosen.push_back(trigrams[k * trigrams.size() / MAX_INDEX_TRIGRAMS]);
        }
    }

    std::string expression;
    for (auto trigram : chosen) {
        if (!expression.empty()) expression += " AND ";
        expression += '"';
        for (char ch : trigram) {
            if (ch == '"') expression += '"';
            expression += ch;
        }
        expression += '"';
    }
    return expression;
}

Result<std::unordered_set<std::string>> find_message_sessions(Connection& db,
                                                              std::string_view query,
                                                              SearchCancel cancel, SearchRoad* road,
                                                              const SearchAids* aids) {
    const std::string pattern = contains_pattern(query);
    std::optional<std::string> match = message_index_query(query);
    // A pattern over the library's limit fails the LIKE of every row; the scan reports that
    // exactly as before instead of the index quietly finding no candidates.
    const int limit = ::sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    if (pattern.size() > static_cast<std::size_t>(limit)) match.reset();
    if (aids != nullptr && !aids->use_index) match.reset();
    if (match) {
        // An index still being built lacks rows: only a complete one may narrow a search.
        auto state = message_index_state(db);
        if (!state) return std::unexpected(state.error());
        if (*state != MessageIndexState::COMPLETE) match.reset();
    }
    if (road != nullptr) *road = match ? SearchRoad::INDEX : SearchRoad::SCAN;
    if (!match) return run_scan(db, pattern, cancel);
    std::span<Connection* const> helpers;
    if (aids != nullptr) helpers = aids->helpers;
    db.forget_damage();
    for (Connection* helper : helpers) helper->forget_damage();
    Result<std::unordered_set<std::string>> found;
    if (aids != nullptr && aids->sessions != nullptr) {
        found = search_through_index(db, pattern, *match, cancel, *aids->sessions, helpers,
                                     aids->sliced_from);
    } else {
        MessageSessionMap once;
        found = search_through_index(db, pattern, *match, cancel, once, {}, 0);
    }
    if (found) return found;
    const bool damaged =
        db.met_damage() ||
        std::any_of(helpers.begin(), helpers.end(), [](Connection* h) { return h->met_damage(); });
    if (!damaged) return found;
    // A damaged index answers nothing; the messages still do. When the scan fails too, the
    // damage is not the index's alone and its failure stands.
    db.forget_damage();
    auto scanned = run_scan(db, pattern, cancel);
    if (!scanned) return scanned;
    if (road != nullptr) *road = SearchRoad::SCAN_PAST_DAMAGED_INDEX;
    return scanned;
}

Result<std::unordered_set<std::string>> scan_message_sessions(Connection& db,
                                                              std::string_view query) {
    return run_scan(db, contains_pattern(query), {});
}

}  // namespace velmo::catalog
