// The in-memory map from message to session follows every kind of write to the messages,
// through the watermark the triggers keep, and the sliced search answers as the scan.
#include <random>

#include "catalog/indexed_search.hpp"
#include "catalog/message_index.hpp"
#include "catalog/search_connection.hpp"
#include "support.hpp"

namespace velmo::catalog {
namespace {

using testing::CatalogFixture;

// Holds one reading of message_rowid_watermark: highest is the top rowid recorded there and
// reassigned is a running count that grows whenever a write may make a rowid name a different row
// or session. The defaulted == lets two readings be compared field by field.
struct Watermark {
    std::int64_t highest = 0;
    std::int64_t reassigned = 0;
    bool operator==(const Watermark&) const = default;
};

// Reads both columns in one query joined by '|' and splits at the first bar. std::stoll handles a
// negative left side, so the empty-table value of int64 min parses like any other. The query must
// return a row, or one() has nothing to give.
Watermark watermark_of(const CatalogFixture& catalog) {
    const std::string row =
        catalog.one("SELECT highest || '|' || reassigned FROM message_rowid_watermark");
    const auto bar = row.find('|');
    return {std::stoll(row.substr(0, bar)), std::stoll(row.substr(bar + 1))};
}

// Builds one VALUES tuple in the column order the explicit inserts below use (id, session_id,
// ordinal, payload, created_at), with the payload as a JSON string. For example, n = 3 with "s2"
// gives ('m3', 's2', 3, '"texto 3"', 1). No rowid is given, so SQLite picks it.
std::string message_row(std::int64_t n, const std::string& session) {
    return "('m" + std::to_string(n) + "', '" + session + "', " + std::to_string(n) +
           ", '\"texto " + std::to_string(n) + "\"', 1)";
}

class SessionMapTest : public ::testing::Test {
  protected:
    // Seeds project 'p' and sessions s0..s5 in one batch so that every message inserted later has
    // a session to point to. It then opens a second catalogue connection, db, on which the map
    // syncs. A failed open throws so that no test runs without that connection.
    SessionMapTest() {
        std::string sql =
            "INSERT INTO projects (id, name, folder_path, created_at, updated_at, "
            "last_opened_at) VALUES ('p', 'p', '/p', 1, 1, 1);";
        for (int s = 0; s < 6; ++s) {
            sql +=
                "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
                "last_opened_at) VALUES ('s" +
                std::to_string(s) + "', 'p', 't', 1, 1, 1);";
        }
        catalog.sql(sql);
        auto opened = open_catalog_connection(catalog.state);
        if (!opened) throw std::runtime_error(opened.error());
        db = std::move(*opened);
    }

    // Syncs the kept map as a search does and checks it against every row: each one's
    // session, looked up in ascending rowid order as the index yields them.
    void expect_map_matches(const std::string& what) {
        // The transaction stays open through sync and every lookup, as during a search. An ASSERT
        // failure returns only from this helper, and the calling test goes on.
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx) << tx.error();
        auto synced = map.sync(db);
        ASSERT_TRUE(synced) << what << ": " << synced.error();
        // The rows are read through the fixture's own connection, not db, so the expected sessions
        // do not depend on the connection the map synced from.
        auto rows = testing::query_rows(catalog.db(),
                                        "SELECT rowid || '|' || session_id FROM messages "
                                        "ORDER BY rowid");
        // One cursor serves all lookups. The rows arrive in ascending rowid order, which is the
        // order the cursor is asked for them during a search.
        MessageSessionMap::Cursor cursor(map);
        for (const auto& row : rows) {
            const auto bar = row.find('|');
            const std::int64_t rowid = std::stoll(row.substr(0, bar));
            const std::uint32_t session = cursor.session_of(rowid);
            // UNKNOWN is what the cursor returns when the map has no entry for the rowid, for
            // example a row written after the map was synced.
            ASSERT_NE(session, MessageSessionMap::UNKNOWN) << what << ": row " << rowid;
            EXPECT_EQ(map.session_id(session), row.substr(bar + 1)) << what << ": row " << rowid;
        }
    }

    CatalogFixture catalog;
    // The connection on which the map syncs in every test, kept apart from the fixture's
    // connection.
    Connection db;
    // The map under test. It keeps its state between sync calls, so each check covers only what
    // changed since the last sync.
    MessageSessionMap map;
};

// Checks the watermark step by step. An empty messages table starts it at int64 min, so the first
// real rowid is always above it.
TEST_F(SessionMapTest, TriggersCountEveryRowidThatMayBeGivenAgain) {
    const Watermark empty = watermark_of(catalog);
    EXPECT_EQ(empty.highest, std::numeric_limits<std::int64_t>::min());

    // raises_highest means highest must then equal max(rowid). Otherwise it must not move.
    // counts_reassigned means reassigned must grow by exactly one, otherwise stay the same.
    struct Step {
        std::string sql;
        bool raises_highest;
        bool counts_reassigned;
    };
    // Trace: the first insert gives rowids 1 and 2, so highest = 2. Payload, ordinal and
    // created_at edits change nothing. Both deletes leave highest at 2. The next plain insert gets
    // a rowid no higher than 2, so the count grows. A session change counts. The same session with
    // a new id does not. Rowid 50 raises highest to 50, and rowid 10, below it, counts.
    const std::vector<Step> steps = {
        {"INSERT INTO messages VALUES " + message_row(1, "s0") + ", " + message_row(2, "s1"), true,
         false},
        {"UPDATE messages SET payload = '\"outro\"', ordinal = 7, created_at = 9", false, false},
        {"DELETE FROM messages WHERE rowid = 1", false, false},  // below the highest
        {"DELETE FROM messages WHERE rowid = 2", false, false},
        // The rowid 2 is handed out again once the highest row is gone.
        {"INSERT INTO messages VALUES " + message_row(3, "s2"), false, true},
        {"UPDATE messages SET session_id = 's3'", false, true},
        {"UPDATE messages SET session_id = 's3', id = 'outro'", false, false},  // same session
        {"INSERT INTO messages (rowid, id, session_id, ordinal, payload, created_at) "
         "VALUES (50, 'm50', 's0', 0, '\"x\"', 1)",
         true, false},
        {"INSERT INTO messages (rowid, id, session_id, ordinal, payload, created_at) "
         "VALUES (10, 'm10', 's0', 0, '\"x\"', 1)",
         false, true},
    };
    Watermark before = watermark_of(catalog);
    for (const auto& step : steps) {
        catalog.sql(step.sql);
        const Watermark after = watermark_of(catalog);
        // ifnull maps an empty table to int64 min so it matches the empty watermark. max(rowid) is
        // only compared on steps that raise highest.
        const std::string highest =
            catalog.one("SELECT ifnull(max(rowid), -9223372036854775808) FROM messages");
        if (step.raises_highest) {
            EXPECT_EQ(after.highest, std::stoll(highest)) << step.sql;
        } else {
            EXPECT_EQ(after.highest, before.highest) << step.sql;
        }
        EXPECT_EQ(after.reassigned, before.reassigned + (step.counts_reassigned ? 1 : 0))
            << step.sql;
        before = after;
    }

    // A start-up sets the highest rowid from the rows again and moves the count, so no map
    // read before is trusted.
    catalog.sql("DELETE FROM messages WHERE rowid = 50");
    // Opening the state again on the data folder runs start-up. With rowid 50 gone, highest is
    // recomputed from the rows still there, which gives 10, and reassigned grows by one.
    auto reopened = open_catalog_state_in(catalog.dir / "data");
    ASSERT_TRUE(reopened) << reopened.error();
    const Watermark at_start = watermark_of(catalog);
    EXPECT_EQ(at_start.highest, 10);
    EXPECT_EQ(at_start.reassigned, before.reassigned + 1);
}

TEST_F(SessionMapTest, MapFollowsAppendsDeletesMovesAndReusedRowids) {
    // A fixed seed makes the sessions drawn, and so every step, the same on each run.
    std::mt19937 rng(20261214);
    // Numbers ids (m<n>, a<n>, f<n>) so that each inserted id differs. It is not the rowid once
    // rows are deleted or inserted far away.
    std::int64_t next = 1;
    std::uint32_t live_sessions = 6;  // the last one is deleted on the way
    // Draws among s0..s(live_sessions-1). After DROP it uses only five, so no insert names the
    // deleted s5.
    auto session = [&] { return "s" + std::to_string(rng() % live_sessions); };
    for (int i = 0; i < 40; ++i) {
        catalog.sql("INSERT INTO messages VALUES " + message_row(next++, session()));
    }
    expect_map_matches("first read");

    // DELETE_NEWEST removes rowids above max-5: with max 54 that is 50..54. DELETE_MIDDLE removes
    // multiples of 3 below 30. MOVE gives the 5th-7th rows by rowid one session. FAR_ROWID jumps
    // 100000 past the max. LOW_ROWID puts a row at -5, below every other row. DROP deletes s5 with
    // its messages.
    enum Kind { APPEND, DELETE_NEWEST, DELETE_MIDDLE, MOVE, EDIT, FAR_ROWID, LOW_ROWID, DROP };
    const std::vector<Kind> plan = {APPEND,    APPEND, DELETE_NEWEST, APPEND, EDIT,
                                    MOVE,      APPEND, DELETE_MIDDLE, APPEND, FAR_ROWID,
                                    APPEND,    EDIT,   LOW_ROWID,     APPEND, DELETE_NEWEST,
                                    DROP,      APPEND, MOVE,          APPEND, DELETE_NEWEST,
                                    FAR_ROWID, APPEND};
    int step = 0;
    // The kind of the step before, used to tell appends that reuse freed rowids from appends above
    // every rowid ever given.
    Kind previous = APPEND;
    for (Kind kind : plan) {
        const std::string what = "step " + std::to_string(step++);
        const Watermark before = watermark_of(catalog);
        switch (kind) {
            case APPEND:
                for (int i = 0; i < 7; ++i) {
                    catalog.sql(
                        "INSERT INTO messages (id, session_id, ordinal, payload, "
                        "created_at) VALUES ('a" +
                        std::to_string(next++) + "', '" + session() + "', 0, '\"novo\"', 1)");
                }
                break;
            case DELETE_NEWEST:
                catalog.sql(
                    "DELETE FROM messages WHERE rowid > (SELECT max(rowid) - 5 FROM "
                    "messages)");
                break;
            case DELETE_MIDDLE:
                catalog.sql("DELETE FROM messages WHERE rowid % 3 = 0 AND rowid < 30");
                break;
            case MOVE:
                catalog.sql("UPDATE messages SET session_id = '" + session() +
                            "' WHERE rowid IN (SELECT rowid FROM messages ORDER BY rowid "
                            "LIMIT 3 OFFSET 4)");
                break;
            case EDIT:
                catalog.sql("UPDATE messages SET payload = '\"editado\"', ordinal = ordinal + 1");
                break;
            case FAR_ROWID:
                catalog.sql(
                    "INSERT INTO messages (rowid, id, session_id, ordinal, payload, "
                    "created_at) VALUES ((SELECT max(rowid) + 100000 FROM messages), "
                    "'f" +
                    std::to_string(next++) + "', '" + session() + "', 0, '\"longe\"', 1)");
                break;
            case LOW_ROWID:
                catalog.sql(
                    "INSERT INTO messages (rowid, id, session_id, ordinal, payload, "
                    "created_at) VALUES (-5, 'neg', '" +
                    session() + "', 0, '\"x\"', 1)");
                break;
            case DROP:
                catalog.sql("DELETE FROM sessions WHERE id = 's5'");  // its messages go too
                live_sessions = 5;
                break;
        }
        expect_map_matches(what);
        // Edits, and appends above every rowid ever given, leave the count alone: the map
        // reads only the new rows. An append after the newest rows were deleted gives their
        // rowids again and must not.
        const bool reuses = kind == APPEND && (previous == DELETE_NEWEST || previous == DROP);
        if (kind == EDIT || kind == FAR_ROWID || (kind == APPEND && !reuses)) {
            // synced_reassigned is the count the map read at its last sync. It must still equal
            // the count from before the step.
            EXPECT_EQ(map.synced_reassigned(), before.reassigned) << what;
        }
        if (reuses) {
            EXPECT_GT(map.synced_reassigned(), before.reassigned) << what;
        }
        previous = kind;
    }
}

// Checks messages_of against a per-session count(*) after each write. The loop goes to s6, which
// was never created, so an unknown session must report 0.
TEST_F(SessionMapTest, MessageCountsFollowEveryWrite) {
    // Each session's count from the map against counting its rows, after each kind of write.
    auto expect_counts = [&](const std::string& what) {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx) << tx.error();
        ASSERT_TRUE(map.sync(db)) << what;
        for (int s = 0; s < 7; ++s) {
            const std::string id = "s" + std::to_string(s);
            EXPECT_EQ(std::to_string(map.messages_of(id)),
                      catalog.one("SELECT count(*) FROM messages WHERE session_id = '" + id + "'"))
                << what << ": " << id;
        }
    };
    std::string rows;
    for (int n = 1; n <= 30; ++n) {
        // n % 4 spreads the 30 rows over s0..s3. s4 and s5 stay empty until the steps give them
        // rows.
        rows += (rows.empty() ? "" : ", ") + message_row(n, "s" + std::to_string(n % 4));
    }
    catalog.sql("INSERT INTO messages VALUES " + rows);
    expect_counts("first read");
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"appended", "INSERT INTO messages VALUES " + message_row(31, "s4")},
        {"one removed from the middle", "DELETE FROM messages WHERE rowid = 10"},
        {"the newest removed", "DELETE FROM messages WHERE rowid = 31"},
        {"moved", "UPDATE messages SET session_id = 's5' WHERE rowid IN (1, 2)"},
        {"edited", "UPDATE messages SET payload = '\"x\"'"},
        {"a session deleted", "DELETE FROM sessions WHERE id = 's0'"},
        {"appended again", "INSERT INTO messages VALUES " + message_row(40, "s1")},
    };
    // Each step is checked right after it runs, so a miscount is tied to that one kind of write.
    // Deleting s0 must bring its count to 0.
    for (const auto& [what, sql] : steps) {
        catalog.sql(sql);
        expect_counts(what);
    }
}

// Three projects' worth of sessions whose messages interleave by rowid; searched through
// the kept connection with helpers, in slices, against the scan.
class SlicedSearch : public SessionMapTest {
  protected:
    // Builds 600 rows, with session (n*5) % 6. Since 5 and 6 share no factor, consecutive rows
    // cycle through all six sessions: n = 0..3 give s0, s5, s4, s3. The text is two words and
    // n<n>. For example, n = 1 gives words[1] and words[(7+3) % 8 = 2], so "beta gama n1".
    SlicedSearch() {
        std::string sql = "INSERT INTO messages VALUES ";
        const std::vector<std::string> words = {"alfa",    "beta",   "gama", "delta",
                                                "Épsilon", "zeta_1", "eta%", "teta"};
        for (int n = 0; n < 600; ++n) {
            const std::string text = words[n % words.size()] + " " +
                                     words[(n * 7 + 3) % words.size()] + " n" + std::to_string(n);
            sql += std::string(n ? ", " : "") + "('m" + std::to_string(n) + "', 's" +
                   std::to_string((n * 5) % 6) + "', " + std::to_string(n) + ", '\"" + text +
                   "\"', 1)";
        }
        catalog.sql(sql);
        // get returns a pointer to the kept connection. aids then point at that connection's
        // session map and three helpers, and sliced_from = 1 makes even 600 rows search in slices.
        auto kept = search.get(catalog.db());
        if (!kept) throw std::runtime_error(kept.error());
        kept_db = *kept;
        aids.sessions = &search.sessions();
        aids.helpers = search.helpers(3);
        aids.sliced_from = 1;  // slice even this small catalogue
    }

    // Results come back as unordered sets, so both sides are sorted before they are compared.
    static std::vector<std::string> sorted(std::unordered_set<std::string> set) {
        std::vector<std::string> out(set.begin(), set.end());
        std::sort(out.begin(), out.end());
        return out;
    }

    SearchConnection search;
    Connection* kept_db = nullptr;
    SearchAids aids;
};

TEST_F(SlicedSearch, SlicesTogetherAnswerAsTheScan) {
    ASSERT_EQ(aids.helpers.size(), 3u);
    // The queries include words with an accent in a different case and with '_' and '%', absent
    // words, and prefixes such as "n5" against "n59", each compared with the scan.
    for (std::string query : {"alfa", "beta gama", "zeta_1", "eta%", "épsilon", "n59", "n5",
                              "delta alfa", "ausente", "teta n1"}) {
        SearchRoad road{};
        auto sliced = find_message_sessions(*kept_db, query, {}, &road, &aids);
        ASSERT_TRUE(sliced) << query << ": " << sliced.error();
        // The road taken must be INDEX exactly when message_index_query accepts the query, and
        // SCAN otherwise.
        EXPECT_EQ(road, message_index_query(query) ? SearchRoad::INDEX : SearchRoad::SCAN) << query;
        auto scanned = scan_message_sessions(db, query);
        ASSERT_TRUE(scanned) << scanned.error();
        EXPECT_EQ(sorted(*sliced), sorted(*scanned)) << query;
    }
    // New rows since the last search, in one session only, are found by the next one.
    catalog.sql("INSERT INTO messages VALUES ('novo', 's4', 999, '\"palavra inédita\"', 1)");
    auto fresh = find_message_sessions(*kept_db, "inédita", {}, nullptr, &aids);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(sorted(*fresh), std::vector<std::string>{"s4"});
}

TEST_F(SlicedSearch, HelperOnOtherRowsMakesTheSearchRunAgainAlone) {
    // A helper that reads another file stands for one that sees rows written by another
    // program after the map was read: its slice is not trusted.
    CatalogFixture other;
    other.sql(
        "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
        "VALUES ('p', 'p', '/p', 1, 1, 1);"
        "INSERT INTO sessions (id, project_id, title, created_at, updated_at, last_opened_at) "
        "VALUES ('outra', 'p', 't', 1, 1, 1);"
        "INSERT INTO messages VALUES ('x', 'outra', 0, '\"alfa\"', 1);");
    auto foreign = open_catalog_connection(other.state);
    ASSERT_TRUE(foreign) << foreign.error();
    // Helper 1 now reads a file whose only message, "alfa" in session 'outra', is unknown to the
    // kept map.
    aids.helpers[1] = &*foreign;
    auto found = find_message_sessions(*kept_db, "alfa", {}, nullptr, &aids);
    ASSERT_TRUE(found) << found.error();
    auto scanned = scan_message_sessions(db, "alfa");
    ASSERT_TRUE(scanned);
    // The answer must equal the scan of the real catalogue, and nothing from the other file may
    // leak in.
    EXPECT_EQ(sorted(*found), sorted(*scanned));
    EXPECT_FALSE(found->contains("outra"));
}

TEST_F(SlicedSearch, NewerSearchStopsEverySlice) {
    // The latest search number is 2, so a search started as number 1 is stale and must stop.
    std::atomic<std::uint64_t> latest{2};
    auto stopped =
        find_message_sessions(*kept_db, "alfa", SearchCancel{&latest, 1}, nullptr, &aids);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), SEARCH_INTERRUPTED_TEXT);
    // The kept connection, its helpers and the map still serve the next search.
    auto next = find_message_sessions(*kept_db, "alfa", SearchCancel{&latest, 2}, nullptr, &aids);
    ASSERT_TRUE(next) << next.error();
    auto scanned = scan_message_sessions(db, "alfa");
    ASSERT_TRUE(scanned);
    EXPECT_EQ(sorted(*next), sorted(*scanned));
}

// A listing on a catalogue large enough to be sliced: the first search reads the map on the
// kept connection alone, the later ones search in slices; all answer as the scan.
TEST_F(SessionMapTest, ListingOfALargeCatalogueAnswersAsTheScanOnceSliced) {
    // Inserts 51000 rows, i = 0..50999, in session i % 6. 'raríssima' appears where i % 9973 = 0,
    // that is i = 0, 9973, 19946, 29919, 39892 and 49865, whose i % 6 is 0, 1, 2, 3, 4 and 5.
    catalog.sql(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 50999) "
        "INSERT INTO messages SELECT 'g' || i, 's' || (i % 6), i, "
        "'\"linha ' || i || ' ' || CASE WHEN i % 9973 = 0 THEN 'raríssima' ELSE 'comum' END "
        "|| '\"', 1 FROM n;");
    // Lists with scope "sessions" and flattens every project's sessions into one sorted list of
    // ids.
    auto sessions_of = [&](const std::string& query) {
        ListCatalogRequest request;
        request.query = query;
        request.scope = "sessions";
        auto listing = catalog_list(catalog.state, request);
        EXPECT_TRUE(listing) << listing.error();
        std::vector<std::string> ids;
        if (listing) {
            for (const auto& project : listing->projects) {
                for (const auto& session : project.sessions) ids.push_back(session.id);
            }
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto scanned_of = [&](const std::string& query) {
        auto scanned = scan_message_sessions(db, query);
        EXPECT_TRUE(scanned) << scanned.error();
        std::vector<std::string> ids(scanned->begin(), scanned->end());
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // "raríssima" is asked twice so that both the first search, which reads the map alone, and a
    // later sliced one are compared with the scan.
    for (std::string query : {"raríssima", "raríssima", "linha 4999", "comum", "ausente"}) {
        EXPECT_EQ(sessions_of(query), scanned_of(query)) << query;
    }
    // Following the trace above, the six rare rows fall in six different sessions, so all of
    // s0..s5 must be listed.
    EXPECT_EQ(sessions_of("raríssima"),
              (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5"}));
}

}  // namespace
}  // namespace velmo::catalog
