// A catalogue whose message text index is damaged on disk (its pages garbled, zeroed or cut
// short; the messages intact): saves still store the messages, searches answer by the plain
// scan while the index is built again from the stored messages, and a catalogue that cannot
// be opened at all is left exactly as it was.
#include <algorithm>
#include <fstream>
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

}  // namespace
}  // namespace velmo::catalog
