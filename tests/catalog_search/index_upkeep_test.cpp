// The text index stays in step with the messages: through saves that rewrite only what
// changed, a save killed midway, restores of backups without it, migrations and damage
// found at start-up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "catalog/message_index.hpp"
#include "session_support.hpp"

namespace velmo::catalog {
namespace {

using contract::Value;
using testing::NOW;

// Wraps each text as a message Value in the same order; an empty list gives no messages.
std::vector<Value> texts_to_messages(const std::vector<std::string>& texts) {
    std::vector<Value> out;
    for (const auto& text : texts) out.push_back(Value(text));
    return out;
}

// Builds the half-open range [from, to): numbered("palavra-", 0, 10) gives palavra-0 through
// palavra-9, and from >= to gives an empty list.
std::vector<std::string> numbered(std::string_view stem, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(std::string(stem) + std::to_string(i));
    return out;
}

// Each test works through the one connection in db; any step that reopens the catalogue state,
// restores it or kills a writer must call reconnect before db is used again.
class IndexUpkeep : public testing::SeededCatalog {
  protected:
    IndexUpkeep() { reconnect(); }

    // Throws rather than returning, so a fixture or test never goes on with a connection that
    // failed to open.
    void reconnect() {
        auto opened = open_catalog_connection(catalog.state);
        if (!opened) throw std::runtime_error(opened.error());
        db = std::move(*opened);
    }

    // The index agrees with every row, and so does the database file itself.
    void expect_consistent(const std::string& what) {
        auto verified = verify_message_index(db);
        EXPECT_TRUE(verified) << what << ": " << verified.error();
        EXPECT_EQ(catalog.one("PRAGMA integrity_check"), "ok") << what;
    }

    // Also requires the search to take the index road, so a text that only the scan would find
    // fails here; the ids come back sorted, and empty if the search failed.
    std::vector<std::string> sessions_with(std::string_view text) {
        SearchRoad road{};
        auto found = find_message_sessions(db, text, {}, &road);
        EXPECT_TRUE(found) << found.error();
        EXPECT_EQ(road, SearchRoad::INDEX) << text;
        if (!found) return {};
        std::vector<std::string> out(found->begin(), found->end());
        std::sort(out.begin(), out.end());
        return out;
    }

    Connection db;
};

// Each save must leave the rows a full rewrite would give (ordinals 0..n-1, the text as a JSON
// string, created_at NOW) with ids never seen before, however small the edit.
TEST_F(IndexUpkeep, SavesLeaveTheRowsOfAFullRewriteAndAMatchingIndex) {
    struct Step {
        std::string name;
        std::vector<std::string> texts;
    };
    auto base = numbered("palavra-", 0, 10);
    // Works on a copy, so every step's list is derived from the untouched base.
    auto with = [&](auto edit) {
        auto copy = base;
        edit(copy);
        return copy;
    };
    const std::vector<Step> steps = {
        {"from nothing", base},
        {"one changed in the middle", with([](auto& t) { t[5] = "trocada-5"; })},
        {"one appended", with([](auto& t) { t.push_back("nova-10"); })},
        {"one inserted at the front", with([](auto& t) { t.insert(t.begin(), "primeira"); })},
        {"one removed from the middle", with([](auto& t) { t.erase(t.begin() + 4); })},
        {"two removed from the head", with([](auto& t) { t.erase(t.begin(), t.begin() + 2); })},
        {"three inserted in the middle", with([](auto& t) {
             t.insert(t.begin() + 3, {"meio-a", "meio-b", "meio-c"});
         })},
        {"two swapped", with([](auto& t) { std::swap(t[2], t[7]); })},
        {"same text repeated", {"eco", "eco", "eco"}},
        {"everything replaced", numbered("outra-", 0, 4)},
        {"emptied", {}},
    };
    // Gathers the id of every row seen before each save, across all steps, so a reused id from any
    // earlier state is caught.
    std::set<std::string> earlier_ids;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        // Each change starts from the stored base list (the first two steps follow each
        // other directly).
        if (i > 1 && step.name != "from nothing") {
            // From the third step on, base is stored first with NOW - 1 so each edit is saved over
            // the base list; step 0 stores base and step 1 edits it directly.
            ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages(base), NOW - 1));
        }
        // Taken after the re-save of base, so the ids of the list being replaced count as earlier
        // too.
        for (const auto& id : rows("SELECT id FROM messages")) {
            earlier_ids.insert(id);
        }
        ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages(step.texts), NOW))
            << step.name;

        // For "one appended" this gives 11 rows, the last being 10|"nova-10"|NOW.
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < step.texts.size(); ++k) {
            expected.push_back(std::to_string(k) + "|\"" + step.texts[k] + "\"|" +
                               std::to_string(NOW));
        }
        EXPECT_EQ(rows("SELECT ordinal, payload, created_at FROM messages ORDER BY ordinal"),
                  expected)
            << step.name;
        // No row may survive from before, even where its text and position are unchanged.
        for (const auto& id : rows("SELECT id FROM messages")) {
            EXPECT_FALSE(earlier_ids.contains(id)) << step.name << ": id " << id << " kept";
        }
        expect_consistent(step.name);
        for (const auto& text : step.texts) {
            EXPECT_EQ(sessions_with(text), std::vector<std::string>{"s1"}) << step.name;
        }
        // The skipped steps keep every base text; each of the others drops at least one, e.g. "one
        // removed from the middle" drops palavra-4 and "emptied" drops all ten.
        if (step.name != "from nothing" && step.name != "one appended" &&
            step.name != "one inserted at the front" && step.name != "two swapped" &&
            step.name != "three inserted in the middle") {
            // Some base text left the list: the index no longer finds it.
            std::size_t gone = 0;
            for (const auto& text : base) {
                if (std::find(step.texts.begin(), step.texts.end(), text) == step.texts.end()) {
                    EXPECT_TRUE(sessions_with(text).empty()) << step.name << ": " << text;
                    ++gone;
                }
            }
            // Guards the step list itself: a listed step that dropped nothing would check nothing.
            EXPECT_GT(gone, 0u) << step.name;
        }
    }
}

// Written by the child when its save reaches the row the test stops it at; then it waits to
// be killed.
void pause_here(sqlite3_context* context, int, sqlite3_value**) {
    // The pipe's write end comes in as the function's user data; if the byte cannot be written the
    // child exits with 4, so the parent's read fails instead of hanging.
    const int fd = *static_cast<int*>(sqlite3_user_data(context));
    const char byte = 'x';
    if (::write(fd, &byte, 1) != 1) ::_exit(4);
    for (;;) ::pause();
}

TEST_F(IndexUpkeep, SaveKilledMidwayLeavesMessagesAndIndexConsistent) {
    // The 400 rows stored here, ids included, are what must survive the killed save unchanged.
    auto before_texts = numbered("antes-", 0, 400);
    ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages(before_texts), NOW - 1));
    const auto before =
        rows("SELECT id, ordinal, payload, created_at FROM messages ORDER BY ordinal");

    // The new list changes a run in the middle and appends more, so the save updates,
    // inserts and renumbers before it is stopped.
    auto after_texts = before_texts;
    // Rows 100..199 change and 300 are appended, 700 in all, so ordinal 650 lies in the appended
    // run.
    for (int i = 100; i < 200; ++i) after_texts[i] = "depois-" + std::to_string(i);
    for (int i = 400; i < 700; ++i) after_texts.push_back("depois-" + std::to_string(i));

    // The child signals through fds[1] once it is inside the save; the parent only kills it after
    // that byte arrives.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(fds[0]);
        // The child opens its own connection after the fork rather than using the parent's db.
        auto conn = open_catalog_connection(catalog.state);
        if (!conn) ::_exit(2);
        // A tiny page cache makes the save spill its uncommitted pages into the WAL file.
        if (!conn->execute_batch("PRAGMA cache_size = 4;")) ::_exit(2);
        ::sqlite3_create_function(conn->handle(), "pause_here", 0, SQLITE_UTF8, &fds[1],
                                  &pause_here, nullptr, nullptr);
        // A temp trigger exists only on the child's connection, so the parent and later
        // connections never see it; firing at ordinal 650 puts the stop inside the save's open
        // transaction.
        if (!conn->execute_batch("CREATE TEMP TRIGGER stop AFTER INSERT ON main.messages "
                                 "WHEN new.ordinal = 650 BEGIN SELECT pause_here(); END;")) {
            ::_exit(2);
        }
        (void)catalog_save_messages(*conn, "s1", texts_to_messages(after_texts), NOW);
        ::_exit(3);  // the save must never finish
    }
    ::close(fds[1]);
    // If the child exits before the stop, its end of the pipe closes, read returns 0 and the test
    // fails here.
    char byte = 0;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "the child never reached the stop";
    ::close(fds[0]);
    // SIGKILL gives the child no chance to roll back or close the database.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit codes 2, 3 or 4 would mean the child failed on its own rather than being killed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // A fresh connection reads the file as the killed writer left it, so the uncommitted work must
    // be gone.
    reconnect();
    expect_consistent("after the kill");
    // Ids are compared too, so the old rows must be the very same rows, not rewritten copies.
    EXPECT_EQ(rows("SELECT id, ordinal, payload, created_at FROM messages ORDER BY ordinal"),
              before);
    // The query is a prefix of depois-100 to depois-199, so this would catch any of them reaching
    // the index.
    EXPECT_TRUE(sessions_with("depois-1").empty());
    EXPECT_EQ(sessions_with("antes-150"), std::vector<std::string>{"s1"});

    // The same save then goes through in full.
    ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages(after_texts), NOW));
    // The full save over the state left by the kill must also leave messages and index in
    // agreement.
    expect_consistent("after the save");
    // The row the child was stopped at is now indexed.
    EXPECT_EQ(sessions_with("depois-650"), std::vector<std::string>{"s1"});
}

TEST_F(IndexUpkeep, RestoredBackupWithoutTheIndexIsIndexedAgain) {
    ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages({"guardada"}), NOW));
    // The backup is made while the index exists; its index is then removed from the copy only.
    const auto backup = catalog.dir / "copia.sqlite3";
    auto made = catalog_backup(catalog.state, backup.string());
    ASSERT_TRUE(made) << made.error();
    // As an older version wrote it: no index, and rows it never indexed.
    testing::run_sql(backup,
                     "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
                     "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts;"
                     "INSERT INTO messages VALUES ('m-old', 's1', 1, '\"restaurada\"', 5);");
    // Confirms that nothing named messages_fts is left in the copy before it is restored.
    ASSERT_EQ(testing::query_one(backup,
                                 "SELECT count(*) FROM sqlite_master WHERE name LIKE "
                                 "'messages_fts%'"),
              "0");

    auto restored = catalog_restore(catalog.state, backup.string());
    ASSERT_TRUE(restored) << restored.error();
    // Reopened so the checks read the restored catalogue.
    reconnect();
    expect_consistent("restored");
    EXPECT_EQ(sessions_with("guardada"), std::vector<std::string>{"s1"});
    // This row was written straight into the copy, so finding it through the index shows the
    // restore indexed rows no trigger ever saw.
    EXPECT_EQ(sessions_with("restaurada"), std::vector<std::string>{"s1"});
}

TEST(IndexAtStart, MigratedVersionTwoFileIsIndexed) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "data");
    const auto path = dir / "data" / "workspace.sqlite3";
    testing::run_sql(path, testing::read_text_file(testing::fixture_path("schema_v2.sql")));
    // Opening the state migrates the file; user_version 6 is what the migrated file must report.
    auto state = open_catalog_state_in(dir / "data");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(testing::query_one(path, "PRAGMA user_version"), "6");

    auto db = open_catalog_connection(*state);
    ASSERT_TRUE(db) << db.error();
    // The migrated rows are already in the index, so the search below takes the index road.
    EXPECT_TRUE(verify_message_index(*db));
    SearchRoad road{};
    auto found = find_message_sessions(*db, "olá mundo", {}, &road);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(road, SearchRoad::INDEX);
    EXPECT_EQ(std::vector<std::string>(found->begin(), found->end()),
              std::vector<std::string>{"s-1"});
}

TEST_F(IndexUpkeep, StartUpRepairsAnIndexThatNoLongerMatches) {
    ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages(numbered("linha-", 0, 30)), NOW));
    struct Damage {
        std::string name;
        std::string sql;
    };
    const std::vector<Damage> damages = {
        {"index missing",
         "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
         "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts;"},
        {"rows added without the trigger",
         "DROP TRIGGER messages_fts_insert;"
         "INSERT INTO messages VALUES ('m-x', 's1', 30, '\"sem-indice\"', 5);"},
        {"index of another shape",
         "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
         "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts;"
         "CREATE VIRTUAL TABLE messages_fts USING fts5(payload, content='messages');"},
        {"rows renumbered", "VACUUM;"},
        {"index emptied", "INSERT INTO messages_fts(messages_fts) VALUES ('delete-all');"},
    };
    // The damages apply in turn to the catalogue as the previous start-up repaired it.
    for (const auto& damage : damages) {
        // Drops the fixture's connection while the raw SQL and the start-up run on the file.
        db = Connection();
        // A renumbering vacuum needs gaps among the rowids.
        if (damage.name == "rows renumbered") {
            // Removes every row with an ordinal divisible by 3, including the ordinal-30 row added
            // by the earlier damage: 11 of 31 rows.
            catalog.sql("DELETE FROM messages WHERE ordinal % 3 = 0;");
        }
        catalog.sql(damage.sql);
        // Start-up must notice each damage and repair the index.
        auto reopened = open_catalog_state_in(catalog.dir / "data");
        ASSERT_TRUE(reopened) << damage.name << ": " << reopened.error();
        reconnect();
        expect_consistent(damage.name);
        // Payloads are JSON strings: "linha-4" in quotes gives linha-4 once the first and last
        // characters are cut.
        for (const auto& payload : rows("SELECT payload FROM messages")) {
            const std::string text = payload.substr(1, payload.size() - 2);
            EXPECT_EQ(sessions_with(text), std::vector<std::string>{"s1"})
                << damage.name << ": " << text;
        }
        // Whatever shape was found, the repaired index is recreated with exactly this definition.
        EXPECT_EQ(catalog.one("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'"),
                  "CREATE VIRTUAL TABLE messages_fts USING fts5(payload, content='messages', "
                  "content_rowid='rowid', tokenize='trigram', detail='none')");
    }

    // A matching index is left alone at start-up.
    const auto data_before = catalog.one("SELECT group_concat(id) FROM messages_fts_data");
    // The ids of the index's data rows are unchanged, so start-up neither rebuilt nor rewrote a
    // matching index.
    auto again = open_catalog_state_in(catalog.dir / "data");
    ASSERT_TRUE(again);
    EXPECT_EQ(catalog.one("SELECT group_concat(id) FROM messages_fts_data"), data_before);
}

TEST_F(IndexUpkeep, LargeCatalogueWithoutAMatchingIndexIsSearchedByScanUntilBuilt) {
    ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages(numbered("linha-", 0, 30)), NOW));
    // Rows the index never saw: a build is needed, but the catalogue is over the limit.
    catalog.sql(
        "DROP TRIGGER messages_fts_insert;"
        "INSERT INTO messages VALUES ('m-x', 's1', 30, '\"sem-indice\"', 5);");
    // A limit of 10 is below the 31 stored rows, so the build is only marked, not run.
    auto kept = ensure_message_index(db, 10);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(message_index_state(db), MessageIndexState::BUILDING);
    // Nothing has been indexed yet, so any hit below must come from the scan.
    EXPECT_EQ(catalog.one("SELECT count(*) FROM messages_fts_docsize"), "0");

    SearchRoad road{};
    auto found = find_message_sessions(db, "sem-indice", {}, &road);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(road, SearchRoad::SCAN);
    EXPECT_EQ(std::vector<std::string>(found->begin(), found->end()),
              std::vector<std::string>{"s1"});

    // Saves keep working meanwhile, and a start-up within the limit finishes the build.
    ASSERT_TRUE(catalog_save_messages(db, "s1", texts_to_messages({"depois"}), NOW));
    // A limit of 1'000 is above the row count, so this call finishes the build, and the index then
    // covers the save made meanwhile.
    auto built = ensure_message_index(db, 1'000);
    ASSERT_TRUE(built) << built.error();
    expect_consistent("built after the scan period");
    EXPECT_EQ(sessions_with("depois"), std::vector<std::string>{"s1"});
}

}  // namespace
}  // namespace velmo::catalog
