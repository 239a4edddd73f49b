// Shared row readers and writers.
#include "catalog/rows.hpp"

#include "support.hpp"

namespace velmo::catalog {
namespace {

// Writes sessions and messages through the shared writers on a real catalogue file, reads them
// back with the loaders, and checks the stored values with raw SQL on the same file.
TEST(CatalogRows, WritersAndReaders) {
    testing::CatalogFixture catalog;
    catalog.sql("INSERT INTO projects VALUES ('p', 'P', '/nowhere', 1, 1, 1, NULL)");
    auto db = open_catalog_connection(catalog.state);
    ASSERT_TRUE(db) << db.error();

    // The single time argument 77 fills created_at, updated_at and last_opened_at, so their
    // concatenation reads 777777; the origin column takes its default 'roruvo' and the absent
    // title shows as '-' through ifnull.
    ASSERT_TRUE(insert_session_row(*db, "s", "p", "T", std::nullopt, "/a.jsonl", std::nullopt, 77));
    EXPECT_EQ(catalog.one("SELECT created_at || updated_at || last_opened_at || ruvo_origin || "
                          "ifnull(ruvo_title, '-') FROM sessions"),
              "777777roruvo-");
    // Constraints are the checks: an unknown project, a session file already taken.
    EXPECT_EQ(
        insert_session_row(*db, "s2", "nope", "T", std::nullopt, std::nullopt, std::nullopt, 1)
            .error(),
        "FOREIGN KEY constraint failed");
    // The file path "/a.jsonl" is already held by session "s", so the unique index rejects it and
    // the writer returns SQLite's message as its error.
    EXPECT_EQ(
        insert_session_row(*db, "s3", "p", "T", std::nullopt, "/a.jsonl", std::nullopt, 1).error(),
        "UNIQUE constraint failed: sessions.ruvo_session_file");

    // An empty message list succeeds and writes no row.
    ASSERT_TRUE(insert_message_rows(*db, "s", {}, 5));
    EXPECT_EQ(catalog.one("SELECT count(*) FROM messages"), "0");
    auto messages = std::vector<nlohmann::json>{nlohmann::json::parse(R"({"z":1,"a":[true,null]})"),
                                                nlohmann::json("texto")};
    ASSERT_TRUE(insert_message_rows(*db, "s", messages, 9));
    auto rows = testing::query_rows(catalog.db(),
                                    "SELECT ordinal, payload, created_at, length(id) "
                                    "FROM messages ORDER BY ordinal");
    // Ordinals follow vector order from 0, every row takes the given time 9 and a 36-character id,
    // and the object payload is stored with its keys sorted, "a" before "z".
    EXPECT_EQ(rows,
              (std::vector<std::string>{R"(0|{"a":[true,null],"z":1}|9|36)", R"(1|"texto"|9|36)"}));
    EXPECT_EQ(catalog.one("SELECT count(DISTINCT id) FROM messages"), "2");

    auto session = load_session_record(*db, "s");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->messageCount, 2);
    EXPECT_EQ(session->ruvoSessionFile, "/a.jsonl");
    EXPECT_EQ(load_session_record(*db, "missing").error(), "Query returned no rows");
    EXPECT_EQ(load_project_row(*db, "missing").error(), "Query returned no rows");
    // An unknown project is not an error for the list loader: it succeeds with no sessions, unlike
    // the single-row loaders just above.
    auto sessions = load_project_sessions(*db, "nope");
    ASSERT_TRUE(sessions);
    EXPECT_TRUE(sessions->empty());

    // A message row for a missing session fails with the constraint's text.
    EXPECT_EQ(insert_message_rows(*db, "nope", messages, 1).error(),
              "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace velmo::catalog
