// A catalogue whose message text index is damaged on disk (its pages garbled, zeroed or cut
// short; the messages intact): saves still store the messages, searches answer by the plain
// scan while the index is built again from the stored messages, and a catalogue that cannot
// be opened at all is left exactly as it was.
#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <random>

#include "background/blocking_pool.hpp"
#include "catalog/index_build.hpp"
#include "catalog/message_index.hpp"
#include "session_support.hpp"
#include "support/command_harness.hpp"

namespace velmo::catalog {
namespace {

using contract::Value;
using testing::NOW;

enum class Damage { GARBLED, ZEROED, CUT_SHORT };

struct DamageCase {
    const char* name;
    const char* table;  // a shadow table of the index
    Damage damage;
    bool searched;  // whether a search reads the damaged pages
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) {
    return out << c.name;
}

// Overwrites every page of `table` in the checkpointed file at `path`.
void damage_pages(const std::filesystem::path& path, const std::string& table, Damage damage) {
    const auto page_size = std::stoll(testing::query_one(path, "PRAGMA page_size"));
    auto pages =
        testing::query_rows(path, "SELECT pageno FROM dbstat WHERE name = '" + table + "'");
    ASSERT_FALSE(pages.empty()) << table;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 random(7);
    for (const auto& page : pages) {
        std::string bytes(static_cast<std::size_t>(page_size), '\0');
        if (damage == Damage::GARBLED) {
            for (auto& b : bytes) b = static_cast<char>(random());
        }
        // A torn write: the page's first quarter is there, the rest never reached the disk.
        const std::streamoff from = damage == Damage::CUT_SHORT ? page_size / 4 : 0;
        file.seekp((std::stoll(page) - 1) * page_size + from);
        file.write(bytes.data(), page_size - from);
    }
    ASSERT_TRUE(file.good());
}

std::vector<Value> conversation(int count) {
    std::vector<Value> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(
            Value("mensagem " + std::to_string(i) + " sobre o assunto " +
                  std::string(static_cast<std::size_t>(20 + (i * 37) % 300), 'a' + i % 26)));
    }
    return out;
}

class DamagedIndex : public testing::SeededCatalog,
                     public ::testing::WithParamInterface<DamageCase> {
  protected:
    DamagedIndex() {
        auto saved = with_connection(
            [&](Connection& db) { return catalog_save_messages(db, "s1", stored, NOW); });
        EXPECT_TRUE(saved) << saved.error();
        // Every page in the file, none in the log: the damage is what the library reads.
        catalog.sql("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    template <class F>
    auto with_connection(F&& work) -> decltype(work(std::declval<Connection&>())) {
        auto db = open_catalog_connection(catalog.state);
        if (!db) return std::unexpected(db.error());
        return work(*db);
    }

    // The sessions holding `text`, and the road the search took.
    std::pair<std::vector<std::string>, SearchRoad> search(std::string_view text) {
        SearchRoad road{};
        auto found = with_connection(
            [&](Connection& db) { return find_message_sessions(db, text, {}, &road); });
        EXPECT_TRUE(found) << text << ": " << found.error();
        std::vector<std::string> ids;
        if (found) ids.assign(found->begin(), found->end());
        return {ids, road};
    }

    MessageIndexState index_state() {
        auto state = with_connection([](Connection& db) { return message_index_state(db); });
        EXPECT_TRUE(state) << state.error();
        return state.value_or(MessageIndexState::ABSENT);
    }

    // The index agrees with every stored row (the library's own full check).
    void expect_index_sound() {
        auto verified = with_connection([](Connection& db) { return verify_message_index(db); });
        EXPECT_TRUE(verified) << verified.error();
    }

    const std::vector<Value> stored = conversation(400);
    const std::vector<std::string> S1 = {"s1"};
};

TEST_P(DamagedIndex, ASaveStoresTheMessagesAndTheIndexIsBuiltAgainInTheBackground) {
    damage_pages(catalog.db(), GetParam().table, GetParam().damage);

    auto longer = stored;
    longer.push_back(Value("palavra-nova do usuário"));
    bool replaced = false;
    auto saved = with_connection([&](Connection& db) {
        return catalog_save_messages(db, "s1", longer, NOW + 1, &replaced);
    });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(replaced);
    auto loaded = with_connection([](Connection& db) { return catalog_load_messages(db, "s1"); });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, longer);
    EXPECT_EQ(catalog.one("SELECT updated_at FROM sessions WHERE id = 's1'"),
              std::to_string(NOW + 1));

    // Until the build is done, searches take the scan, as during the first build.
    EXPECT_EQ(index_state(), MessageIndexState::BUILDING);
    EXPECT_EQ(search("palavra-nova"), std::pair(S1, SearchRoad::SCAN));
    EXPECT_EQ(search("mensagem 399 sobre"), std::pair(S1, SearchRoad::SCAN));

    auto builder = std::make_shared<MessageIndexBuilder>();
    BlockingPool pool;
    builder->attach(
        [&pool](std::function<void()> job) { return pool.submit(std::move(job)).has_value(); },
        catalog.state);
    builder->wait_idle();
    EXPECT_EQ(builder->last_error(), "");
    EXPECT_EQ(index_state(), MessageIndexState::COMPLETE);
    expect_index_sound();
    EXPECT_EQ(search("palavra-nova"), std::pair(S1, SearchRoad::INDEX));
    EXPECT_EQ(search("mensagem 12 sobre"), std::pair(S1, SearchRoad::INDEX));
    EXPECT_EQ(search("não existe"), std::pair(std::vector<std::string>{}, SearchRoad::INDEX));

    // Later saves keep the new index in step.
    longer.push_back(Value("outra-palavra depois"));
    saved = with_connection(
        [&](Connection& db) { return catalog_save_messages(db, "s1", longer, NOW + 2); });
    ASSERT_TRUE(saved) << saved.error();
    expect_index_sound();
    EXPECT_EQ(search("outra-palavra"), std::pair(S1, SearchRoad::INDEX));
}

// Through the command, as the window saves: the save answers null and the application's build
// job, already attached, indexes the rows again.
TEST_P(DamagedIndex, TheSaveCommandHasTheIndexBuiltAgain) {
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::Environment environment;
    AppContext app{pool, events, environment, clock};
    ASSERT_TRUE(add_commands(app.commands(), session_commands()));
    app.manage(std::make_shared<CatalogState>(catalog.state));
    catalog.state.index_builder->attach(
        [&pool](std::function<void()> job) { return pool.submit(std::move(job)).has_value(); },
        catalog.state);
    catalog.state.index_builder->wait_idle();
    damage_pages(catalog.db(), GetParam().table, GetParam().damage);

    auto saved = harness::invoke(
        app, "save_session_messages",
        R"({"request":{"sessionId":"s1","messages":["só esta mensagem-nova fica"]}})");
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    catalog.state.index_builder->wait_idle();
    EXPECT_EQ(catalog.state.index_builder->last_error(), "");
    EXPECT_EQ(index_state(), MessageIndexState::COMPLETE);
    expect_index_sound();
    EXPECT_EQ(search("mensagem-nova"), std::pair(S1, SearchRoad::INDEX));
    EXPECT_EQ(search("mensagem 12 sobre"),
              std::pair(std::vector<std::string>{}, SearchRoad::INDEX));
    catalog.state.index_builder->stop();
    pool.shutdown();
}

// Damage that no save has met yet: the listing's search answers by the scan and has the index
// built again.
TEST_P(DamagedIndex, ASearchAnswersByTheScanAndHasTheIndexBuiltAgain) {
    damage_pages(catalog.db(), GetParam().table, GetParam().damage);
    auto [found, road] = search("mensagem 123 sobre");
    EXPECT_EQ(found, S1);
    EXPECT_EQ(road, GetParam().searched ? SearchRoad::SCAN_PAST_DAMAGED_INDEX : SearchRoad::INDEX);

    BlockingPool pool;
    catalog.state.index_builder->attach(
        [&pool](std::function<void()> job) { return pool.submit(std::move(job)).has_value(); },
        catalog.state);
    catalog.state.index_builder->wait_idle();
    ListCatalogRequest request;
    request.query = "mensagem 123 sobre";
    auto listed =
        run_catalog_read(catalog.state, [&] { return catalog_list(catalog.state, request); });
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->projects.size(), 1u);
    ASSERT_EQ(listed->projects[0].sessions.size(), 1u);
    EXPECT_EQ(listed->projects[0].sessions[0].id, "s1");
    catalog.state.index_builder->wait_idle();
    EXPECT_EQ(catalog.state.index_builder->last_error(), "");
    if (GetParam().searched) {
        EXPECT_EQ(index_state(), MessageIndexState::COMPLETE);
        expect_index_sound();
        EXPECT_EQ(search("mensagem 123 sobre"), std::pair(S1, SearchRoad::INDEX));
    }
    catalog.state.index_builder->stop();
}

TEST_P(DamagedIndex, StartUpBuildsADamagedIndexAgain) {
    damage_pages(catalog.db(), GetParam().table, GetParam().damage);

    auto reopened = open_catalog_state_in(catalog.db().parent_path());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(index_state(), MessageIndexState::COMPLETE);
    expect_index_sound();
    EXPECT_EQ(search("mensagem 7 sobre"), std::pair(S1, SearchRoad::INDEX));
    auto loaded = with_connection([](Connection& db) { return catalog_load_messages(db, "s1"); });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, stored);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DamagedIndex,
    ::testing::Values(DamageCase{"DataGarbled", "messages_fts_data", Damage::GARBLED, true},
                      DamageCase{"DataZeroed", "messages_fts_data", Damage::ZEROED, true},
                      DamageCase{"DataCutShort", "messages_fts_data", Damage::CUT_SHORT, true},
                      DamageCase{"TermsGarbled", "messages_fts_idx", Damage::GARBLED, true},
                      DamageCase{"SizesGarbled", "messages_fts_docsize", Damage::GARBLED, false},
                      DamageCase{"SizesZeroed", "messages_fts_docsize", Damage::ZEROED, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file the library cannot open as a catalogue stops the start with the library's text, and
// nothing is written to it.
TEST(UnopenableCatalogue, StartFailsAndLeavesTheFileAsItWas) {
    struct Row {
        const char* name;
        void (*spoil)(const std::filesystem::path&);
    };
    const Row rows[] = {
        {"cut short",
         [](const std::filesystem::path& path) {
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         }},
        {"header garbled",
         [](const std::filesystem::path& path) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.write("not a catalogue at all", 22);
         }},
    };
    for (const auto& row : rows) {
        testing::CatalogFixture catalog;
        catalog.sql(
            "INSERT INTO projects (id, name, folder_path, created_at, updated_at, last_opened_at) "
            "VALUES ('p1', 'Projeto', '/srv/p1', 1, 2, 3);"
            "INSERT INTO sessions (id, project_id, title, ruvo_origin, created_at, updated_at, "
            "last_opened_at) VALUES ('s1', 'p1', 'Sessão', 'roruvo', 10, 20, 30);");
        auto saved = [&]() -> Result<void> {
            auto db = open_catalog_connection(catalog.state);
            if (!db) return std::unexpected(db.error());
            return catalog_save_messages(*db, "s1", conversation(400), NOW);
        }();
        ASSERT_TRUE(saved) << saved.error();
        catalog.sql("PRAGMA wal_checkpoint(TRUNCATE)");
        row.spoil(catalog.db());
        const std::string before = testing::read_text_file(catalog.db());

        auto reopened = open_catalog_state_in(catalog.db().parent_path());
        EXPECT_FALSE(reopened) << row.name;
        EXPECT_EQ(testing::read_text_file(catalog.db()), before) << row.name;
    }
}

// ----- Damage met wherever it is: every operation, a closed and an open catalogue -----------
//
// Small catalogues whose index is damaged on disk in the ways a crash or a failing disk leaves
// it, each met by one operation as the window calls it, with the catalogue closed (damaged
// between two runs) or open (damaged under the running application). Every operation answers
// as with a sound index, and once the background work is done the index is built again, the
// file passes the library's own integrity check (the old index's pages released), a plain copy
// of it can be restored, and nothing stored is lost.

enum class Spoil {
    LEAVES_GARBLED,      // leaf pages of the index's data, every byte random
    LEAF_CELLS_GARBLED,  // their cells random, the page headers intact: the library's check passes
    LEAVES_ZEROED,
    LEAVES_TORN,       // only their first sectors written, the rest another page's
    INTERIOR_GARBLED,  // the pages above those leaves
    // The index's record of its segments as it was before its last write (a page that lost
    // that write): its next write makes a segment it holds already, "constraint failed".
    STRUCTURE_STALE,
};

enum class Operation { START, SEARCH, SAVE, DELETE_SESSION, DELETE_PROJECT, CLONE };

struct SpoiledCase {
    Spoil spoil;
    Operation operation;
    bool open;  // damaged while the application runs
};

std::string case_name(const SpoiledCase& c) {
    static const char* const spoils[] = {"LeavesGarbled", "LeafCellsGarbled", "LeavesZeroed",
                                         "LeavesTorn",    "InteriorGarbled",  "StructureStale"};
    static const char* const operations[] = {"Start",         "Search",        "Save",
                                             "DeleteSession", "DeleteProject", "Clone"};
    return std::string(spoils[static_cast<int>(c.spoil)]) +
           operations[static_cast<int>(c.operation)] + (c.open ? "Open" : "Closed");
}

std::ostream& operator<<(std::ostream& out, const SpoiledCase& c) {
    return out << case_name(c);
}

// The pages of the index's data table of `type` ("leaf", "internal"), in key order.
std::vector<std::int64_t> data_pages(const std::filesystem::path& path, const std::string& type) {
    std::vector<std::int64_t> out;
    for (const auto& page : testing::query_rows(
             path, "SELECT pageno FROM dbstat WHERE name = 'messages_fts_data' AND pagetype = '" +
                       type + "' ORDER BY path")) {
        out.push_back(std::stoll(page));
    }
    return out;
}

// Damages the index in the checkpointed file at `path`: its last leaves in key order (where
// searches for accented text read, not the first one, which start-up reads), or with
// `every_leaf` all of them, which every write to the index meets.
void spoil_index(const std::filesystem::path& path, Spoil spoil, bool every_leaf) {
    const auto page_size = std::stoll(testing::query_one(path, "PRAGMA page_size"));
    auto pages = data_pages(path, spoil == Spoil::INTERIOR_GARBLED ? "internal" : "leaf");
    ASSERT_FALSE(pages.empty());
    if (spoil != Spoil::INTERIOR_GARBLED && !every_leaf) {
        ASSERT_GE(pages.size(), 8u);  // so at least two
        pages.erase(pages.begin(), pages.end() - static_cast<std::ptrdiff_t>(pages.size() / 4));
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    auto read_page = [&](std::int64_t page) {
        std::string bytes(static_cast<std::size_t>(page_size), '\0');
        file.seekg((page - 1) * page_size);
        file.read(bytes.data(), page_size);
        return bytes;
    };
    std::mt19937 random(11);
    const auto sector = page_size / 8;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string bytes = read_page(pages[i]);
        std::int64_t from = 0;
        switch (spoil) {
            case Spoil::LEAF_CELLS_GARBLED:
                from = page_size / 2;
                [[fallthrough]];
            default:  // garbled
                for (auto b = bytes.begin() + from; b != bytes.end(); ++b) {
                    *b = static_cast<char>(random());
                }
                break;
            case Spoil::LEAVES_ZEROED:
                bytes.assign(bytes.size(), '\0');
                break;
            case Spoil::LEAVES_TORN: {
                const std::string other = read_page(pages[(i + 1) % pages.size()]);
                std::copy(other.begin() + sector, other.end(), bytes.begin() + sector);
                break;
            }
        }
        file.seekp((pages[i] - 1) * page_size);
        file.write(bytes.data(), page_size);
    }
    ASSERT_TRUE(file.good());
}

// The stored conversations: three sessions in two projects, each message with accented text.
std::vector<Value> spoken_in(const std::string& session, int count) {
    std::vector<Value> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(Value("mensagem " + std::to_string(i) + " da " + session + ": ação número " +
                            std::to_string(i * 7) + ", função " +
                            std::string(static_cast<std::size_t>(10 + (i * 31) % 120),
                                        static_cast<char>('a' + i % 26)) +
                            " última"));
    }
    return out;
}

class SpoiledIndex : public ::testing::TestWithParam<SpoiledCase> {
  protected:
    // The application as it runs: the catalogue opened and managed with its background jobs.
    struct Running {
        BlockingPool pool;
        RecordingEventEmitter events;
        platform::Environment environment;
        platform::ManualClock clock{testing::NOW};
        AppContext app{pool, events, environment, clock};
        std::shared_ptr<CatalogState> state;
        std::function<void()> stop;

        ~Running() {
            if (stop) stop();
            pool.shutdown();
        }
        harness::Answer invoke(std::string_view name, std::string args) {
            return harness::invoke(app, name, std::move(args));
        }
        void wait_idle() const {
            state->index_builder->wait_idle();
            EXPECT_EQ(state->index_builder->last_error(), "");
        }
    };

    SpoiledIndex() {
        auto opened = open_catalog_state_in(data());
        if (!opened) throw std::runtime_error(opened.error());
        testing::run_sql(db(),
                         "INSERT INTO projects (id, name, folder_path, created_at, updated_at, "
                         "last_opened_at) VALUES ('p1', 'Projeto', '/srv/p1', 1, 2, 3), "
                         "('p2', 'Outro', '/srv/p2', 1, 2, 3);"
                         "INSERT INTO sessions (id, project_id, title, ruvo_origin, created_at, "
                         "updated_at, last_opened_at) VALUES "
                         "('s1', 'p1', 'Sessão', 'roruvo', 10, 20, 30), "
                         "('s2', 'p1', 'Sessão', 'roruvo', 10, 20, 30), "
                         "('s3', 'p2', 'Sessão', 'roruvo', 10, 20, 30);");
        for (const char* session : {"s1", "s2", "s3"}) {
            expected[session] = spoken_in(session, 150);
            auto connection = open_catalog_connection(*opened);
            if (!connection) throw std::runtime_error(connection.error());
            auto saved = catalog_save_messages(*connection, session, expected[session], 1);
            if (!saved) throw std::runtime_error(saved.error());
        }
        // The index made last, at the end of the file, as a start-up that builds it leaves it.
        testing::run_sql(db(),
                         "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
                         "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts; VACUUM;");
        auto rebuilt = open_catalog_state_in(data());
        if (!rebuilt) throw std::runtime_error(rebuilt.error());
        // The index's own record of its segments (its row 10), and a save after it.
        stale_structure =
            testing::query_one(db(), "SELECT hex(block) FROM messages_fts_data WHERE id = 10");
        expected["s1"].push_back(Value("a última ação antes do dano"));
        auto connection = open_catalog_connection(*rebuilt);
        if (!connection) throw std::runtime_error(connection.error());
        auto saved = catalog_save_messages(*connection, "s1", expected["s1"], 2);
        if (!saved) throw std::runtime_error(saved.error());
        checkpoint();
    }

    void spoil(Spoil spoil, bool every_leaf) {
        if (spoil == Spoil::STRUCTURE_STALE) {
            testing::run_sql(db(), "UPDATE messages_fts_data SET block = X'" + stale_structure +
                                       "' WHERE id = 10");
            return;
        }
        spoil_index(db(), spoil, every_leaf);
    }

    std::filesystem::path data() const { return dir.path() / "data"; }
    std::filesystem::path db() const { return data() / "workspace.sqlite3"; }
    // Every committed page in the file, none in the log.
    void checkpoint() const { testing::run_sql(db(), "PRAGMA wal_checkpoint(TRUNCATE)"); }

    std::unique_ptr<Running> start() {
        auto running = std::make_unique<Running>();
        auto opened = open_catalog_state_in(data());
        EXPECT_TRUE(opened) << opened.error();
        if (!opened) return nullptr;
        running->state = std::make_shared<CatalogState>(std::move(*opened));
        running->state->clock = &running->clock;
        EXPECT_TRUE(add_commands(running->app.commands(), catalog_commands()));
        EXPECT_TRUE(add_commands(running->app.commands(), session_commands()));
        BlockingPool& pool = running->pool;
        running->stop = manage_catalog_state(
            running->app, running->state,
            [&pool](std::function<void()> job) { return pool.submit(std::move(job)).has_value(); });
        return running;
    }

    // Runs the operation; the catalogue it leaves is in `expected`.
    void operate(Running& running, Operation operation) {
        const harness::Answer NULL_REPLY{true, "null"};
        switch (operation) {
            case Operation::START:
                break;
            case Operation::SEARCH: {
                auto listed = running.invoke(
                    "list_catalog",
                    R"({"request":{"query":"da s2: ação número 7","scope":"sessions"}})");
                ASSERT_TRUE(listed.ok) << listed.text;
                EXPECT_NE(listed.text.find(R"("id":"s2")"), std::string::npos) << listed.text;
                EXPECT_EQ(listed.text.find(R"("id":"s1")"), std::string::npos) << listed.text;
                break;
            }
            case Operation::SAVE: {
                auto longer = expected["s1"];
                longer.push_back(Value("mais uma ação do usuário"));
                EXPECT_EQ(
                    running.invoke("save_session_messages",
                                   contract::to_compact(Value{
                                       {"request", {{"sessionId", "s1"}, {"messages", longer}}}})),
                    NULL_REPLY);
                expected["s1"] = longer;
                break;
            }
            case Operation::DELETE_SESSION:
                EXPECT_EQ(running.invoke("delete_session_record", R"({"sessionId":"s2"})"),
                          NULL_REPLY);
                expected.erase("s2");
                break;
            case Operation::DELETE_PROJECT:
                EXPECT_EQ(running.invoke("delete_project_record", R"({"projectId":"p2"})"),
                          NULL_REPLY);
                expected.erase("s3");
                break;
            case Operation::CLONE: {
                const auto copied = spoken_in("cópia", 60);
                auto cloned = running.invoke("clone_session_record",
                                             contract::to_compact(Value{{"request",
                                                                         {{"sourceSessionId", "s1"},
                                                                          {"title", "Cópia"},
                                                                          {"preserveLineage", true},
                                                                          {"messages", copied}}}}));
                ASSERT_TRUE(cloned.ok) << cloned.text;
                auto id = contract::parse_json_text(cloned.text);
                ASSERT_TRUE(id && id->contains("id")) << cloned.text;
                expected[(*id)["id"].get<std::string>()] = copied;
                break;
            }
        }
    }

    // The index whole and used again, the file sound, and every stored message there.
    void expect_whole_again(Running& running) {
        EXPECT_EQ(testing::query_one(db(), "PRAGMA integrity_check"), "ok");
        auto connection = open_catalog_connection(*running.state);
        ASSERT_TRUE(connection) << connection.error();
        auto state = message_index_state(*connection);
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(*state, MessageIndexState::COMPLETE);
        auto verified = verify_message_index(*connection);
        EXPECT_TRUE(verified) << verified.error();

        std::vector<std::string> sessions;
        for (const auto& [id, messages] : expected) {
            sessions.push_back(id);
            auto loaded = catalog_load_messages(*connection, id);
            ASSERT_TRUE(loaded) << id << ": " << loaded.error();
            EXPECT_EQ(*loaded, messages) << id;
        }
        EXPECT_EQ(testing::query_rows(db(), "SELECT id FROM sessions ORDER BY id"), sessions);
        EXPECT_EQ(testing::query_one(db(), "SELECT count(*) FROM messages"),
                  std::to_string(std::accumulate(
                      expected.begin(), expected.end(), std::size_t{0},
                      [](std::size_t n, const auto& entry) { return n + entry.second.size(); })));
        SearchRoad road{};
        auto found = find_message_sessions(*connection, "da s1: ação número 14", {}, &road);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, std::unordered_set<std::string>{"s1"});
        EXPECT_EQ(road, SearchRoad::INDEX);

        // A plain copy of the file is a catalogue that a restore takes.
        checkpoint();
        const auto copy = dir.path() / "copia.sqlite3";
        std::filesystem::copy_file(db(), copy);
        auto restored = running.invoke("restore_catalog",
                                       contract::to_compact(Value{{"source", copy.string()}}));
        EXPECT_TRUE(restored.ok) << restored.text;
    }

    testing::TempDir dir;
    std::map<std::string, std::vector<Value>> expected;
    std::string stale_structure;
};

TEST_P(SpoiledIndex, TheOperationAnswersAndTheIndexIsMadeAgainWithNothingLost) {
    const SpoiledCase& c = GetParam();
    if (!c.open) spoil(c.spoil, false);
    auto running = start();
    ASSERT_TRUE(running);
    if (c.open) {
        running->wait_idle();
        checkpoint();
        // Under a running application, damage is found when an operation meets it: here it
        // reaches every leaf, which every write to the index meets. The start rows damage the
        // same pages as when closed, and start the application again.
        spoil(c.spoil, c.operation != Operation::START);
        if (c.operation == Operation::START) {
            running.reset();
            running = start();
            ASSERT_TRUE(running);
        }
    }
    operate(*running, c.operation);
    running->wait_idle();
    expect_whole_again(*running);
}

std::vector<SpoiledCase> spoiled_cases() {
    std::vector<SpoiledCase> out;
    for (auto spoil : {Spoil::LEAVES_GARBLED, Spoil::LEAF_CELLS_GARBLED, Spoil::LEAVES_ZEROED,
                       Spoil::LEAVES_TORN, Spoil::INTERIOR_GARBLED}) {
        for (auto operation :
             {Operation::START, Operation::SEARCH, Operation::SAVE, Operation::DELETE_SESSION,
              Operation::DELETE_PROJECT, Operation::CLONE}) {
            for (bool open : {false, true}) out.push_back({spoil, operation, open});
        }
    }
    // No search or start reads what a stale record leaves out; every write meets it.
    for (auto operation : {Operation::SAVE, Operation::DELETE_SESSION, Operation::DELETE_PROJECT,
                           Operation::CLONE}) {
        for (bool open : {false, true}) out.push_back({Spoil::STRUCTURE_STALE, operation, open});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoiledIndex, ::testing::ValuesIn(spoiled_cases()),
                         [](const auto& info) { return case_name(info.param); });

// Damage outside the index: the operation fails with the library's text as before, and the
// index is not replaced (making the operation again without it fails too and is undone).
using DamagedMessages = SpoiledIndex;

TEST_F(DamagedMessages, TheOperationFailsAndTheIndexStays) {
    auto running = start();
    ASSERT_TRUE(running);
    running->wait_idle();
    checkpoint();
    const auto page_size = std::stoll(testing::query_one(db(), "PRAGMA page_size"));
    const auto leaves = testing::query_rows(
        db(), "SELECT pageno FROM dbstat WHERE name = 'messages' AND pagetype = 'leaf'");
    ASSERT_FALSE(leaves.empty());
    {
        std::fstream file(db(), std::ios::in | std::ios::out | std::ios::binary);
        std::mt19937 random(5);
        std::string bytes(static_cast<std::size_t>(page_size), '\0');
        for (const auto& page : leaves) {
            for (auto& b : bytes) b = static_cast<char>(random());
            file.seekp((std::stoll(page) - 1) * page_size);
            file.write(bytes.data(), page_size);
        }
        ASSERT_TRUE(file.good());
    }
    const auto schema = testing::query_rows(db(), "SELECT name FROM sqlite_master ORDER BY name");

    const std::pair<const char*, std::string> operations[] = {
        {"save_session_messages",
         contract::to_compact(
             Value{{"request", {{"sessionId", "s1"}, {"messages", spoken_in("nova", 3)}}}})},
        {"delete_session_record", R"({"sessionId":"s2"})"},
        {"clone_session_record",
         contract::to_compact(Value{{"request",
                                     {{"sourceSessionId", "s1"},
                                      {"title", "Cópia"},
                                      {"preserveLineage", false},
                                      {"messages", spoken_in("cópia", 60)}}}})},
    };
    for (const auto& [name, args] : operations) {
        EXPECT_EQ(running->invoke(name, args),
                  (harness::Answer{false, "database disk image is malformed"}))
            << name;
    }
    running->wait_idle();
    EXPECT_EQ(testing::query_rows(db(), "SELECT name FROM sqlite_master ORDER BY name"), schema);
    auto connection = open_catalog_connection(*running->state);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(message_index_state(*connection), MessageIndexState::COMPLETE);
}

}  // namespace
}  // namespace velmo::catalog
