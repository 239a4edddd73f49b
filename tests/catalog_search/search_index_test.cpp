// The message search through the text index answers exactly as the plain scan, whatever
// the query; a newer listing stops an older one's search; the search after a start's
// background preparation lists what was written while it read.
#include <chrono>
#include <future>
#include <thread>

#include "catalog/message_index.hpp"
#include "catalog/search_connection.hpp"
#include "catalog/sessions.hpp"
#include "contract/records/catalog_records.hpp"
#include "search_cases.hpp"
#include "session_support.hpp"
#include "text/unicode.hpp"

namespace velmo::catalog {
namespace {

using contract::Value;
using testing::awkward_texts;
using testing::differential_queries;
using testing::long_text;
using testing::NOW;
using testing::repeated;

Value message(std::string_view role, const std::string& text) {
    Value v = Value::object();
    v["role"] = std::string(role);
    v["text"] = text;
    return v;
}

TEST(MessageIndexQuery, QuotesTrigramsAndRefusesWhatItCannotNarrow) {
    struct Case {
        std::string query;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"ab", std::nullopt},
        {"日本", std::nullopt},  // two characters, six bytes
        {"abc", R"("abc")"},
        {"abcd", R"("abc" AND "bcd")"},
        {"abcdefg", R"("abc" AND "bcd" AND "cde" AND "def" AND "efg")"},
        {"abc defg", R"("abc" AND "bc " AND "c d" AND " de" AND "def" AND "efg")"},
        {"a b c", R"("a b" AND " b " AND "b c")"},
        {"aaaa", R"("aaa")"},
        {"abcabca", R"("abc" AND "bca" AND "cab")"},  // each trigram once
        {R"(a"b)", R"("a""b")"},
        {"é日本", R"("é日本")"},
        {"NEAR", R"("NEA" AND "EAR")"},
        {std::string("ab\0c", 4), std::nullopt},
        {"ab\xC3", std::nullopt},
        {"\xFF\xFE\xFD", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(message_index_query(c.query), c.expected) << c.query;

    // Long queries use a bounded number of trigrams, without a space while there are enough.
    auto terms_of = [](const std::string& query) {
        std::vector<std::string> terms;
        auto expression = message_index_query(query);
        if (!expression) return terms;
        for (std::size_t at = 0;;) {
            const std::size_t next = expression->find(" AND ", at);
            terms.push_back(expression->substr(at, next - at));
            if (next == std::string::npos) return terms;
            at = next + 5;
        }
    };
    auto long_terms = terms_of(long_text());
    EXPECT_EQ(long_terms.size(), MAX_INDEX_TRIGRAMS);
    for (const auto& t : long_terms) EXPECT_EQ(t.find(' '), std::string::npos) << t;
    EXPECT_EQ(terms_of(repeated("a b ", 20)).size(), 4u);  // "a b", " b ", "b a", " a "
    auto spaced = terms_of(repeated(" ", 40) + "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(spaced.front(), R"("abc")");
    EXPECT_EQ(spaced.size(), MAX_INDEX_TRIGRAMS);
}

// Three projects with sessions whose messages hold the awkward texts below.
class IndexedCatalog : public testing::SeededCatalog {
  protected:
    IndexedCatalog() {
        catalog.sql(
            "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
            "VALUES ('p2', 'Outro', '/srv/p2', 1, 2, 3), ('p3', 'Terceiro', '/srv/p3', 1, 2, 3);");
        const std::vector<std::string> texts = awkward_texts();
        auto opened = open_catalog_connection(catalog.state);
        if (!opened) throw std::runtime_error(opened.error());
        db = std::move(*opened);
        for (std::size_t s = 0; s < 12; ++s) {
            const std::string id = "s" + std::to_string(s + 2);
            const std::string project = "p" + std::to_string(s % 3 + 1);
            catalog.sql(
                "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
                "last_opened_at) VALUES ('" +
                id + "', '" + project + "', 'Conversa " + id + "', 1, " + std::to_string(100 + s) +
                ", 1);");
            std::vector<Value> list;
            for (std::size_t m = 0; m < texts.size(); ++m) {
                // Each session holds a different subset, so hits differ between sessions.
                if ((m + s) % 3 == 0)
                    list.push_back(message(m % 2 ? "assistant" : "user", texts[m]));
            }
            list.push_back(message("user", "mensagem " + id));
            auto saved = catalog_save_messages(db, id, list, NOW);
            if (!saved) throw std::runtime_error(saved.error());
        }
    }

    void drop_index() {
        catalog.sql(
            "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
            "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts;");
    }

    Connection db;
};

std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The same comparison with the index complete, and with its background build half done:
// the searches then take the scan, and still every answer is the scan's.
class DifferentialSearch : public IndexedCatalog, public ::testing::WithParamInterface<bool> {
  protected:
    bool half_built() const { return GetParam(); }
};

TEST_P(DifferentialSearch, SearchAndListingEqualThePlainScanForEveryQuery) {
    const std::vector<std::string> queries = differential_queries();
    if (half_built()) {
        // As start-up leaves a large catalogue, then some steps of the build.
        drop_index();
        ASSERT_TRUE(ensure_message_index(db, 1));
        const auto total = std::stoll(catalog.one("SELECT count(*) FROM messages"));
        auto step = continue_message_index_build(db, total / 2);
        ASSERT_TRUE(step) << step.error();
        ASSERT_FALSE(*step);
        ASSERT_EQ(message_index_state(db), MessageIndexState::BUILDING);
        ASSERT_EQ(std::stoll(catalog.one("SELECT count(*) FROM messages_fts_docsize")), total / 2);
    }

    // Direct: the indexed search and the scan find the same sessions, by the expected road.
    std::size_t with_hits = 0;
    for (const auto& query : queries) {
        SearchRoad road{};
        auto indexed = find_message_sessions(db, query, {}, &road);
        auto scanned = scan_message_sessions(db, query);
        ASSERT_EQ(indexed.has_value(), scanned.has_value()) << query.substr(0, 40);
        if (!indexed) {
            EXPECT_EQ(indexed.error(), scanned.error());
            continue;
        }
        EXPECT_EQ(sorted(*indexed), sorted(*scanned)) << query.substr(0, 40);
        if (!indexed->empty()) ++with_hits;
        // Past the library's pattern limit (50,000 bytes) the scan reports the error.
        const bool narrowable = message_index_query(query).has_value() && query.size() < 49'000;
        EXPECT_EQ(road, narrowable && !half_built() ? SearchRoad::INDEX : SearchRoad::SCAN)
            << query.substr(0, 40);
    }
    EXPECT_GE(with_hits, 25u);  // the table exercises real matches, not only misses

    // The whole listing, in the scopes that search messages, against the same catalogue
    // without an index (so it scans).
    auto list_all = [&] {
        std::vector<std::string> out;
        for (const auto& query : queries) {
            for (std::string scope : {"all", "sessions"}) {
                ListCatalogRequest request;
                request.query = query;
                request.scope = scope;
                auto listing = catalog_list(catalog.state, request);
                out.push_back(listing ? contract::to_compact_json(*listing)
                                      : "error: " + listing.error());
            }
        }
        return out;
    };
    const auto with_index = list_all();
    drop_index();
    SearchRoad road{};
    ASSERT_TRUE(find_message_sessions(db, "hello", {}, &road));
    ASSERT_EQ(road, SearchRoad::SCAN);
    const auto without_index = list_all();
    ASSERT_EQ(with_index.size(), without_index.size());
    for (std::size_t i = 0; i < with_index.size(); ++i) {
        EXPECT_EQ(with_index[i], without_index[i]) << queries[i / 2].substr(0, 40);
    }
    // The over-long pattern fails both ways with the library's own text, never an FTS error.
    const auto too_long = static_cast<std::size_t>(
        std::find(queries.begin(), queries.end(), repeated("é", 30'000)) - queries.begin());
    EXPECT_EQ(with_index[2 * too_long], "error: LIKE or GLOB pattern too complex");
}

INSTANTIATE_TEST_SUITE_P(IndexedCatalog, DifferentialSearch, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "WhileTheBuildIsHalfDone" : "WithTheIndexComplete";
                         });

// The listing of `request` made the long way: the listing without the query (every session of
// every project that the archive and date criteria keep, each with its messages counted), then
// the query's rules applied to it, with the plain scan's message hits.
std::string listing_filtered_here(const CatalogState& state, Connection& db,
                                  const ListCatalogRequest& request) {
    const std::string query =
        text::unicode_lower(text::trim_white_space(request.query.value_or("")));
    ListCatalogRequest unfiltered = request;
    unfiltered.query.reset();
    unfiltered.scope = "all";
    auto listing = catalog_list(state, unfiltered);
    if (!listing) return "error: " + listing.error();
    auto hits = scan_message_sessions(db, query);
    if (!hits) return "error: " + hits.error();
    const std::string scope = request.scope.value_or("all");
    auto has_query = [&](std::string_view text) {
        return text::unicode_lower(text).find(query) != std::string::npos;
    };
    CatalogListing expected;
    for (auto& project : listing->projects) {
        const bool project_match = has_query(project.name) || has_query(project.folderPath);
        if (scope == "projects" && !project_match) continue;
        if (scope == "sessions" || (scope != "projects" && !project_match)) {
            std::erase_if(project.sessions, [&](const SessionRecord& s) {
                return !has_query(s.title) && !hits->contains(s.id);
            });
            if ((scope == "sessions" || scope == "all") && project.sessions.empty()) continue;
        }
        expected.sessionCount += project.sessions.size();
        expected.projects.push_back(std::move(project));
    }
    expected.projectCount = expected.projects.size();
    return contract::to_compact_json(expected);
}

TEST_F(IndexedCatalog, ListingWithCriteriaAndAMessageQueryEqualsTheWholeListingFiltered) {
    // Times, archive marks, titles and names that make each criterion keep a different part.
    const std::int64_t hour = 3'600'000;
    const std::int64_t day = 24 * hour;
    catalog.sql(
        "UPDATE sessions SET updated_at = 100 + rowid, created_at = 1;"
        "UPDATE sessions SET updated_at = " +
        std::to_string(NOW - 2 * hour) +
        " WHERE id IN ('s2', 's5', 's9', 's12');"
        "UPDATE sessions SET created_at = " +
        std::to_string(NOW - 3 * day) +
        " WHERE id IN ('s3', 's6', 's10');"
        "UPDATE sessions SET archived_at = " +
        std::to_string(NOW - hour) +
        " WHERE id IN ('s4', 's9');"
        "UPDATE sessions SET title = 'Hello notas' WHERE id = 's8';"
        "UPDATE sessions SET title = 'Ação rápida' WHERE id = 's11';"
        "UPDATE projects SET created_at = " +
        std::to_string(NOW - 2 * day) + ", updated_at = " + std::to_string(NOW - 20 * day) +
        " WHERE id = 'p2';"
        "UPDATE projects SET archived_at = " +
        std::to_string(NOW - hour) + " WHERE id = 'p3';");

    const std::vector<std::string> queries = {"hello",  "  HELLO ",   "conversa s1", "outro",
                                              "srv/p3", "%",          "ação",        "mensagem s7",
                                              "e",      "zzz-nowhere"};
    const std::vector<std::pair<std::string, std::string>> dates = {
        {"all", "session_updated"}, {"today", "session_updated"}, {"7d", "session_created"},
        {"7d", "project_created"},  {"30d", "project_updated"},   {"today", "elsewhere"}};
    std::vector<ListCatalogRequest> requests;
    for (const auto& query : queries) {
        for (std::string scope : {"all", "sessions", "projects", "other"}) {
            for (const auto& [range, field] : dates) {
                for (bool archived : {false, true}) {
                    ListCatalogRequest request;
                    request.query = query;
                    request.scope = scope;
                    request.dateRange = range;
                    request.dateField = field;
                    request.includeArchived = archived;
                    requests.push_back(request);
                }
            }
        }
    }
    auto describe = [](const ListCatalogRequest& r) {
        return *r.query + " | " + *r.scope + " | " + *r.dateRange + " " + *r.dateField +
               (*r.includeArchived ? " | archived" : "");
    };
    auto check_all = [&](const char* road) {
        SCOPED_TRACE(road);
        std::size_t listed = 0;
        for (const auto& request : requests) {
            auto listing = catalog_list(catalog.state, request);
            ASSERT_TRUE(listing) << listing.error();
            listed += listing->sessionCount;
            EXPECT_EQ(contract::to_compact_json(*listing),
                      listing_filtered_here(catalog.state, db, request))
                << describe(request);
        }
        EXPECT_GE(listed, 100u);  // the criteria leave real sessions to compare
    };
    check_all("with the index");
    drop_index();
    check_all("without the index");
}

// The listing keeps the session rows of the search's snapshot between listings: each kind of
// write to the sessions between two listings shows in the next one, as the long way lists it.
TEST_F(IndexedCatalog, ListingWithAMessageQuerySeesEverySessionWriteSinceTheLastOne) {
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"nothing written", ""},
        {"renamed to match", "UPDATE sessions SET title = 'Nova ideia' WHERE id = 's3'"},
        {"renamed away", "UPDATE sessions SET title = 'Outra coisa' WHERE id = 's3'"},
        {"archived", "UPDATE sessions SET archived_at = 5 WHERE id IN ('s2', 's6')"},
        {"moved to another project", "UPDATE sessions SET project_id = 'p3' WHERE id = 's5'"},
        {"deleted", "DELETE FROM sessions WHERE id IN ('s4', 's7')"},
        {"added",
         "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
         "last_opened_at) VALUES ('s20', 'p2', 'Nova sessão', 1, 2, 3)"},
        {"a message added",
         "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
         "VALUES ('m20', 's20', 0, '\"hello\"', 1)"},
        {"a row damaged", "UPDATE sessions SET updated_at = 'ontem' WHERE id = 's8'"},
    };
    for (const auto& [what, sql] : steps) {
        if (!sql.empty()) catalog.sql(sql);
        for (std::string query : {"hello", "nova", "conversa"}) {
            for (std::string scope : {"all", "sessions"}) {
                ListCatalogRequest request;
                request.query = query;
                request.scope = scope;
                request.includeArchived = query == "conversa";
                auto listing = catalog_list(catalog.state, request);
                EXPECT_EQ(
                    listing ? contract::to_compact_json(*listing) : "error: " + listing.error(),
                    listing_filtered_here(catalog.state, db, request))
                    << what << " | " << query << " | " << scope;
            }
        }
    }
}

// Every order and scope on the road that lists from the kept rows, against the long way; and
// the command's reply text, written from those rows, against the listing's record written.
TEST_F(IndexedCatalog, ListingInEveryOrderAndItsReplyTextEqualTheLongWay) {
    catalog.sql(
        "UPDATE sessions SET title = 'Ação rápida' WHERE id = 's3';"
        "UPDATE sessions SET title = 'conversa beta' WHERE id = 's6';"
        "UPDATE sessions SET title = 'CONVERSA Zeta', archived_at = 7 WHERE id = 's9';"
        "UPDATE sessions SET title = 'Álamo conversa' WHERE id = 's12';"
        "UPDATE sessions SET created_at = 500 - rowid, updated_at = 100 + rowid % 4;"
        "UPDATE projects SET name = 'alfa', created_at = 9 WHERE id = 'p3';");
    std::vector<ListCatalogRequest> requests;
    for (std::string query : {"hello", "conversa", "a", "zzz-nowhere"}) {
        for (std::string scope : {"all", "sessions"}) {
            for (std::string sort : {"title_asc", "title_desc", "created_asc", "created_desc",
                                     "updated_asc", "updated_desc"}) {
                ListCatalogRequest request;
                request.query = query;
                request.scope = scope;
                request.sessionSort = sort;
                request.projectSort = sort.starts_with("title") ? "name_desc" : "created_desc";
                request.includeArchived = sort.ends_with("asc");
                requests.push_back(request);
            }
        }
    }
    std::size_t listed = 0;
    for (const auto& request : requests) {
        const std::string what =
            *request.query + " | " + *request.scope + " | " + *request.sessionSort;
        auto listing = catalog_list(catalog.state, request);
        ASSERT_TRUE(listing) << listing.error();
        listed += listing->sessionCount;
        EXPECT_EQ(contract::to_compact_json(*listing),
                  listing_filtered_here(catalog.state, db, request))
            << what;
        auto text = catalog_list_text(catalog.state, request);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, contract::to_compact_json(*listing)) << what;
    }
    EXPECT_GE(listed, 100u);
    // A failure is the same failure.
    catalog.sql("UPDATE sessions SET created_at = 'ontem' WHERE id = 's5'");
    ListCatalogRequest request;
    request.query = "hello";
    auto listing = catalog_list(catalog.state, request);
    auto text = catalog_list_text(catalog.state, request);
    ASSERT_FALSE(listing);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), listing.error());
}

// Candidates of one session interleaved with another's rows: rows that hold every trigram
// of the query but not the query itself, a session whose only real match comes after such
// rows, and one found only through ASCII case folding.
TEST(IndexedSearch, SessionsFoundOnceStillLeaveEveryOtherCandidateTested) {
    testing::CatalogFixture catalog;
    std::string sql =
        "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
        "VALUES ('p', 'p', '/p', 1, 1, 1);";
    for (std::string s : {"a", "b", "c", "d", "e"}) {
        sql +=
            "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
            "last_opened_at) VALUES ('" +
            s + "', 'p', 't', 1, 1, 1);";
    }
    // Row by row in rowid order, sessions taking turns.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a", "wxyz um"}, {"b", "wxy xyz"},   {"c", "xyz wxy"},   {"a", "wxyz dois"},
        {"b", "wx yz"},   {"e", "nada"},      {"a", "wxyz três"}, {"b", "fim wxyz"},
        {"c", "wxy-xyz"}, {"d", "WXYZ alto"}, {"e", "wxyy"},      {"a", "wxyz quatro"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        sql += "INSERT INTO messages VALUES ('m" + std::to_string(i) + "', '" + rows[i].first +
               "', " + std::to_string(i) + ", '\"" + rows[i].second + "\"', 1);";
    }
    catalog.sql(sql);
    auto db = open_catalog_connection(catalog.state);
    ASSERT_TRUE(db) << db.error();
    SearchRoad road{};
    auto found = find_message_sessions(*db, "wxyz", {}, &road);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(road, SearchRoad::INDEX);
    EXPECT_EQ(sorted(*found), (std::vector<std::string>{"a", "b", "d"}));
    auto scanned = scan_message_sessions(*db, "wxyz");
    ASSERT_TRUE(scanned);
    EXPECT_EQ(sorted(*scanned), sorted(*found));
    // The same connection searches again with a fresh set of found sessions.
    auto again = find_message_sessions(*db, "xyz w");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(sorted(*again), std::vector<std::string>{"c"});
}

// Listings search on a connection they keep; it follows the catalogue file when a restore
// or another program puts a different one in its place.
TEST(IndexedSearch, KeptSearchConnectionFollowsTheFileItSearches) {
    testing::CatalogFixture catalog;
    catalog.sql(
        "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
        "VALUES ('p', 'p', '/p', 1, 1, 1);"
        "INSERT INTO sessions (id, project_id, title, created_at, updated_at, last_opened_at) "
        "VALUES ('s', 'p', 't', 1, 1, 1);"
        "INSERT INTO messages VALUES ('m1', 's', 0, '\"texto antigo\"', 1);");
    auto sessions_with = [&](const std::string& query) {
        ListCatalogRequest request;
        request.query = query;
        request.scope = "sessions";
        auto listing = catalog_list(catalog.state, request);
        EXPECT_TRUE(listing) << listing.error();
        return listing ? listing->sessionCount : 999u;
    };
    EXPECT_EQ(sessions_with("antigo"), 1u);

    const auto backup = catalog.dir / "copia.sqlite3";
    ASSERT_TRUE(catalog_backup(catalog.state, backup.string()));
    catalog.sql("UPDATE messages SET payload = '\"texto novo\"';");
    EXPECT_EQ(sessions_with("antigo"), 0u);
    EXPECT_EQ(sessions_with("novo"), 1u);

    auto restored = catalog_restore(catalog.state, backup.string());
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(sessions_with("antigo"), 1u);
    EXPECT_EQ(sessions_with("novo"), 0u);

    // Replaced behind the application's back: the kept connection notices the new file.
    const auto other = catalog.dir / "outro.sqlite3";
    std::filesystem::copy_file(backup, other);
    testing::run_sql(other, "UPDATE messages SET payload = '\"texto trocado\"';");
    std::filesystem::rename(other, catalog.state.database_path);
    std::filesystem::remove(catalog.state.database_path.string() + "-wal");
    std::filesystem::remove(catalog.state.database_path.string() + "-shm");
    EXPECT_EQ(sessions_with("trocado"), 1u);
    EXPECT_EQ(sessions_with("antigo"), 0u);
}

TEST_F(IndexedCatalog, TheIndexDecidesWhichRowsAreTested) {
    // A row the index never saw is not found by an indexed query, which proves the index is
    // consulted (the start-up check repairs such a gap, see the upkeep tests).
    catalog.sql(
        "INSERT INTO messages VALUES ('hidden', 's2', 99, '\"unindexed words\"', 1);"
        "INSERT INTO messages_fts(messages_fts, rowid, payload) "
        "SELECT 'delete', rowid, payload FROM messages WHERE id = 'hidden';");
    auto indexed = find_message_sessions(db, "unindexed");
    ASSERT_TRUE(indexed) << indexed.error();
    EXPECT_TRUE(indexed->empty());
    auto scanned = scan_message_sessions(db, "unindexed");
    ASSERT_TRUE(scanned);
    EXPECT_EQ(sorted(*scanned), std::vector<std::string>{"s2"});
}

TEST_F(IndexedCatalog, NewerListingInterruptsTheSearchOfAnOlderOne) {
    // Enough rows that both searches run well past the interval of the cancel check.
    catalog.sql(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO messages SELECT 'f' || i, 's2', 100 + i, '\"mensagem extra ' || i || '\"', 1 "
        "FROM n;");
    ListCatalogRequest request;
    for (std::string query : {"mensagem", "me"}) {  // the indexed road and the scan
        request.query = query;
        const std::uint64_t older = announce_listing(catalog.state);
        const std::uint64_t newer = announce_listing(catalog.state);
        auto superseded = catalog_list(catalog.state, request, older);
        ASSERT_FALSE(superseded) << query;
        EXPECT_EQ(superseded.error(), "interrupted");

        auto latest = catalog_list(catalog.state, request, newer);
        ASSERT_TRUE(latest) << latest.error();
        EXPECT_EQ(latest->sessionCount, 12u) << query;
        // Without a ticket a listing is never interrupted.
        auto plain = catalog_list(catalog.state, request);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(contract::to_compact_json(*plain), contract::to_compact_json(*latest));
    }
    // The connection is left without the handler: later statements on it run normally.
    announce_listing(catalog.state);
    EXPECT_TRUE(scan_message_sessions(db, "mensagem"));
}

// What a start prepares for the first search is read in one snapshot, on a real file, while
// the catalogue stays writable; each kind of write made while it reads shows in the first
// search after it (a new message, read past the prepared map; removed and moved ones, which
// make the map be read whole again; a retitled session, read again with the session rows), as
// the long way lists it.
TEST_F(IndexedCatalog, FirstSearchAfterThePreparationListsWhatWasWrittenWhileItRead) {
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"a message added",
         "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
         "VALUES ('novo', 's3', 99, '\"palavra inédita\"', 1)"},
        {"messages removed", "DELETE FROM messages WHERE session_id = 's5'"},
        {"a message moved", "UPDATE messages SET session_id = 's7' WHERE session_id = 's6'"},
        {"a session retitled", "UPDATE sessions SET title = 'Inédita também' WHERE id = 's9'"},
    };
    for (const auto& [what, sql] : writes) {
        // A start each time: a fresh state on the same file, with nothing kept yet.
        auto started = open_catalog_state_in(catalog.state.database_path.parent_path());
        ASSERT_TRUE(started) << started.error();
        SearchConnection& kept = *started->search_connection;
        ASSERT_TRUE(kept.begin_preparing());
        EXPECT_FALSE(kept.begin_preparing()) << "only one preparation";
        auto prepared = kept.prepare(started->database_path, [&] { catalog.sql(sql); });
        ASSERT_TRUE(prepared) << what << ": " << prepared.error();
        for (std::string query : {"inédita", "mensagem s5", "mensagem s6", "hello"}) {
            for (std::string scope : {"all", "sessions"}) {
                ListCatalogRequest request;
                request.query = query;
                request.scope = scope;
                auto listing = catalog_list(*started, request);
                EXPECT_EQ(
                    listing ? contract::to_compact_json(*listing) : "error: " + listing.error(),
                    listing_filtered_here(*started, db, request))
                    << what << " | " << query << " | " << scope;
            }
        }
    }
}

// A search that comes while the preparation still reads waits for it under the read lock (a
// second reading of the map is what the preparation spares), then lists what was written
// meanwhile too.
TEST_F(IndexedCatalog, SearchDuringThePreparationWaitsForItAndListsWhatItFinds) {
    SearchConnection& kept = *catalog.state.search_connection;
    ASSERT_TRUE(kept.begin_preparing());
    ListCatalogRequest request;
    request.query = "inédita";
    request.scope = "sessions";
    std::future<std::string> listed;
    bool waited = false;
    auto prepared = kept.prepare(catalog.db(), [&] {
        catalog.sql(
            "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
            "VALUES ('novo', 's4', 99, '\"palavra inédita\"', 1)");
        listed = std::async(std::launch::async, [&] {
            auto listing = run_catalog_read(catalog.state,
                                            [&] { return catalog_list(catalog.state, request); });
            return listing ? contract::to_compact_json(*listing) : "error: " + listing.error();
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(waited = kept.waiting() == 1) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(waited) << "the search did not wait for the preparation";
    const std::string listing = listed.get();
    EXPECT_EQ(listing, listing_filtered_here(catalog.state, db, request));
    EXPECT_NE(listing.find("\"s4\""), std::string::npos);
    EXPECT_EQ(kept.waiting(), 0u);
}

// A restore that comes while the preparation still reads waits for it, and what it read on the
// file moved aside is never searched: the first search after the restore lists the restored
// catalogue.
TEST_F(IndexedCatalog, RestoreDuringThePreparationLeavesNothingOfTheFileItReplaced) {
    const auto backup = catalog.state.database_path.parent_path() / "copia.sqlite3";
    auto saved = catalog_backup(catalog.state, backup.string());
    ASSERT_TRUE(saved) << saved.error();
    catalog.sql(
        "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
        "VALUES ('novo', 's4', 99, '\"palavra inédita\"', 1)");

    SearchConnection& kept = *catalog.state.search_connection;
    ASSERT_TRUE(kept.begin_preparing());
    std::future<Result<std::string>> restored;
    bool waited = false;
    auto prepared = kept.prepare(catalog.db(), [&] {
        restored = std::async(std::launch::async,
                              [&] { return catalog_restore(catalog.state, backup.string()); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(waited = kept.waiting() == 1) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_TRUE(waited) << "the restore did not wait for the preparation";
    auto done = restored.get();
    ASSERT_TRUE(done) << done.error();

    auto restored_db = open_catalog_connection(catalog.state);  // the fixture's is on the old file
    ASSERT_TRUE(restored_db) << restored_db.error();
    for (std::string query : {"inédita", "mensagem s4"}) {
        ListCatalogRequest request;
        request.query = query;
        request.scope = "sessions";
        auto listing = catalog_list(catalog.state, request);
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_EQ(contract::to_compact_json(*listing),
                  listing_filtered_here(catalog.state, *restored_db, request))
            << query;
        EXPECT_EQ(listing->sessionCount, query == "inédita" ? 0u : 1u) << query;
    }
}

}  // namespace
}  // namespace velmo::catalog
