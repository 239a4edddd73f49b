// The background build of the text index on a large catalogue: saves made between its steps
// end up indexed, a build cut short by the end of the process is not trusted, and the
// finished index answers as the plain scan.
#include "catalog/index_build.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "background/blocking_pool.hpp"
#include "catalog/message_index.hpp"
#include "search_cases.hpp"
#include "session_support.hpp"

namespace velmo::catalog {
namespace {

using contract::Value;
using testing::NOW;

constexpr int SESSIONS = 24;
constexpr int MESSAGES_PER_SESSION = 40;
// Below the number of stored messages, so the catalogue counts as large.
constexpr std::int64_t SMALL_LIMIT = 100;

// A few words that recur across sessions and one that names its message.
std::string text_of(int session, int index, std::string_view stem = "texto") {
    static const std::vector<std::string> words = {"alfa", "bravo", "charlie", "delta", "eco",
                                                   "fox",  "golfe", "hotel",   "índia", "julieta"};
    return std::string(stem) + "-" + std::to_string(session) + "-" + std::to_string(index) + " " +
           words[static_cast<std::size_t>((session * 7 + index) % 10)] + " " +
           words[static_cast<std::size_t>((session + index * 3) % 10)];
}

// The session's numbered texts, with one of the awkward texts of the search tests in the
// middle.
std::vector<Value> messages_of(int session, int count, std::string_view stem = "texto") {
    static const std::vector<std::string> awkward = testing::awkward_texts();
    std::vector<Value> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(Value(i == count / 2
                                ? awkward[static_cast<std::size_t>(session) % awkward.size()]
                                : text_of(session, i, stem)));
    }
    return out;
}

std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

class LargeCatalogue : public testing::SeededCatalog {
  protected:
    LargeCatalogue() {
        for (int s = 0; s < SESSIONS; ++s) {
            catalog.sql(
                "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
                "last_opened_at) VALUES ('" +
                session_id(s) + "', 'p1', 'Conversa', 1, 2, 3);");
        }
        db = connect();
        for (int s = 0; s < SESSIONS; ++s) save(s, messages_of(s, MESSAGES_PER_SESSION));
        // As start-up leaves a large catalogue: an empty index, marked unfinished.
        catalog.sql(
            "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
            "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts;");
        auto marked = ensure_message_index(db, SMALL_LIMIT);
        if (!marked) throw std::runtime_error(marked.error());
    }

    static std::string session_id(int s) { return "g" + std::to_string(s); }

    Connection connect() {
        auto opened = open_catalog_connection(catalog.state);
        if (!opened) throw std::runtime_error(opened.error());
        return std::move(*opened);
    }

    void save(int session, const std::vector<Value>& list) {
        auto saved = catalog_save_messages(db, session_id(session), list, NOW);
        if (!saved) throw std::runtime_error(saved.error());
    }

    // Starts the builder with its jobs on `pool`.
    void start(MessageIndexBuilder& builder, BlockingPool& pool) {
        builder.attach(
            [&pool](std::function<void()> job) { return pool.submit(std::move(job)).has_value(); },
            catalog.state);
    }

    std::string indexed_rows() { return catalog.one("SELECT count(*) FROM messages_fts_docsize"); }

    // The index's automerge/crisismerge settings as its config table keeps them (a missing
    // row is the library's default: 4 and 16).
    std::string merge_settings() {
        return catalog.one(
            "SELECT ifnull((SELECT v FROM messages_fts_config WHERE k = 'automerge'), 4) || '/' "
            "|| ifnull((SELECT v FROM messages_fts_config WHERE k = 'crisismerge'), 16)");
    }

    // Every query finds through the index exactly what the scan finds.
    void expect_index_answers_as_scan(const std::string& what) {
        ASSERT_EQ(message_index_state(db), MessageIndexState::COMPLETE) << what;
        // The build's own merge settings do not outlive it.
        EXPECT_EQ(merge_settings(), "4/16") << what;
        auto verified = verify_message_index(db);
        EXPECT_TRUE(verified) << what << ": " << verified.error();
        EXPECT_EQ(catalog.one("PRAGMA integrity_check"), "ok") << what;
        std::vector<std::string> queries = {"alfa",          "índia",     "julieta", "texto-3-1",
                                            "texto-23-39",   "novo-5",    "trocado", "mudado-2-",
                                            "charlie golfe", "nada-disso"};
        for (auto& query : testing::differential_queries()) queries.push_back(std::move(query));
        std::size_t with_hits = 0;
        for (const auto& query : queries) {
            auto indexed = find_message_sessions(db, query);
            auto scanned = scan_message_sessions(db, query);
            ASSERT_EQ(indexed.has_value(), scanned.has_value()) << what << ": " << query;
            if (!indexed) {
                EXPECT_EQ(indexed.error(), scanned.error());
                continue;
            }
            EXPECT_EQ(sorted(*indexed), sorted(*scanned)) << what << ": " << query.substr(0, 40);
            if (!scanned->empty()) ++with_hits;
        }
        EXPECT_GE(with_hits, 30u) << what;
        SearchRoad road{};
        ASSERT_TRUE(find_message_sessions(db, "alfa", {}, &road));
        EXPECT_EQ(road, SearchRoad::INDEX) << what;
    }

    Connection db;
};

TEST_F(LargeCatalogue, BackgroundBuildKeepsInStepWithSavesBetweenItsSteps) {
    // Until the build is complete the search scans, with the scan's answers.
    SearchRoad road{};
    auto before = find_message_sessions(db, "alfa", {}, &road);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(road, SearchRoad::SCAN);
    EXPECT_EQ(before->size(), static_cast<std::size_t>(SESSIONS));
    EXPECT_EQ(merge_settings(), "0/64");

    // Between steps, on the pool thread and under the catalogue lock as any save: change one
    // message, append, shorten, and replace whole conversations, spread over sessions that
    // the build has and has not reached yet.
    int between = 0;
    IndexBuildOptions options;
    options.rows_per_step = 50;
    options.between_steps = [&](auto) {
        const int s = (between * 5) % SESSIONS;
        auto list = messages_of(s, MESSAGES_PER_SESSION);
        switch (between % 4) {
            case 0:
                list[7] = Value("trocado-" + std::to_string(between));
                break;
            case 1:
                list.push_back(Value("novo-" + std::to_string(between)));
                break;
            case 2:
                list.resize(10);
                break;
            default:
                list = messages_of(s, 30, "mudado");
                break;
        }
        auto saved = run_catalog_operation(catalog.state, [&]() -> Result<void> {
            auto conn = open_catalog_connection(catalog.state);
            if (!conn) return std::unexpected(conn.error());
            return catalog_save_messages(*conn, session_id(s), list, NOW);
        });
        ASSERT_TRUE(saved) << saved.error();
        ++between;
    };
    auto builder = std::make_shared<MessageIndexBuilder>(options);
    BlockingPool pool;
    start(*builder, pool);
    builder->wait_idle();
    EXPECT_EQ(builder->last_error(), "");
    // 960 rows in steps of 50: the saves really came between steps.
    EXPECT_GE(between, 15);
    EXPECT_EQ(builder->figures().steps, between + 1);
    expect_index_answers_as_scan("after the build");

    // A later request with nothing pending ends after one step.
    builder->request(catalog.state);
    builder->wait_idle();
    EXPECT_EQ(builder->figures().steps, between + 2);
    EXPECT_EQ(builder->last_error(), "");
}

TEST_F(LargeCatalogue, BuildRunsWhileTheTestThreadSaves) {
    IndexBuildOptions options;
    options.rows_per_step = 20;
    auto builder = std::make_shared<MessageIndexBuilder>(options);
    BlockingPool pool;
    start(*builder, pool);
    for (int round = 0; round < 30; ++round) {
        auto list = messages_of(round % SESSIONS, MESSAGES_PER_SESSION);
        list[static_cast<std::size_t>(round % MESSAGES_PER_SESSION)] =
            Value("trocado-" + std::to_string(round));
        auto saved = run_catalog_operation(catalog.state, [&]() -> Result<void> {
            auto conn = open_catalog_connection(catalog.state);
            if (!conn) return std::unexpected(conn.error());
            return catalog_save_messages(*conn, session_id(round % SESSIONS), list, NOW);
        });
        ASSERT_TRUE(saved) << saved.error();
    }
    builder->wait_idle();
    EXPECT_EQ(builder->last_error(), "");
    expect_index_answers_as_scan("after concurrent saves");

    // Stopped, it takes no more requests.
    builder->stop();
    const auto steps = builder->figures().steps;
    builder->request(catalog.state);
    builder->wait_idle();
    EXPECT_EQ(builder->figures().steps, steps);
}

TEST_F(LargeCatalogue, RestoreBetweenStepsIsFollowedByTheBuild) {
    // A backup of the catalogue as start-up left it (empty index, marked unfinished), with a
    // message the catalogue then loses.
    auto list = messages_of(2, MESSAGES_PER_SESSION);
    list[5] = Value("guardada-na-copia");
    save(2, list);
    const auto backup = catalog.dir / "copia.sqlite3";
    ASSERT_TRUE(catalog_backup(catalog.state, backup.string()));
    list[5] = Value("depois-da-copia");
    save(2, list);

    // A few steps into the build, the backup is restored (under the lock, as the command does);
    // the restore finishes the small restored build itself and asks the builder again.
    int between = 0;
    std::string safety;
    IndexBuildOptions options;
    options.rows_per_step = 100;
    options.step_time = std::chrono::hours(1);  // steps bound by rows alone, however slow
    options.between_steps = [&](auto) {
        if (++between != 3) return;
        auto restored = catalog_restore(catalog.state, backup.string());
        ASSERT_TRUE(restored) << restored.error();
        safety = *restored;
    };
    auto builder = std::make_shared<MessageIndexBuilder>(options);
    catalog.state.index_builder = builder;
    BlockingPool pool;
    start(*builder, pool);
    builder->wait_idle();
    EXPECT_EQ(builder->last_error(), "");
    ASSERT_EQ(between, 3);
    ASSERT_FALSE(safety.empty());

    db = connect();
    expect_index_answers_as_scan("after the restore");
    auto kept = find_message_sessions(db, "guardada-na-copia");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(sorted(*kept), std::vector<std::string>{"g2"});
    auto lost = find_message_sessions(db, "depois-da-copia");
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_TRUE(lost->empty());
    // The steps before the restore went to the file kept aside, which is still whole and
    // still unfinished: nothing was written to it after it was moved.
    EXPECT_EQ(testing::query_one(safety, "PRAGMA integrity_check"), "ok");
    const auto aside =
        std::stoi(testing::query_one(safety, "SELECT count(*) FROM messages_fts_docsize"));
    EXPECT_GE(aside, 300);
    EXPECT_LT(aside, SESSIONS * MESSAGES_PER_SESSION);
    EXPECT_EQ(testing::query_one(safety, "SELECT count(*) FROM message_index_progress"), "1");
}

// Written by the child when its step has indexed some rows of an open transaction; then it
// waits to be killed.
int stop_midway(void* context) {
    auto* countdown = static_cast<std::pair<int, int>*>(context);
    if (--countdown->second > 0) return 0;
    const char byte = 'x';
    if (::write(countdown->first, &byte, 1) != 1) ::_exit(4);
    for (;;) ::pause();
}

TEST_F(LargeCatalogue, BuildKilledMidwayIsNotTrustedAndResumes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(fds[0]);
        auto conn = open_catalog_connection(catalog.state);
        if (!conn) ::_exit(2);
        // Two steps commit; the third is stopped inside its transaction.
        for (int step = 0; step < 2; ++step) {
            auto done = continue_message_index_build(*conn, 100);
            if (!done || *done) ::_exit(2);
        }
        std::pair<int, int> countdown{fds[1], 20};
        ::sqlite3_progress_handler(conn->handle(), 50, &stop_midway, &countdown);
        (void)continue_message_index_build(*conn, 100);
        ::_exit(3);  // the step must never finish
    }
    ::close(fds[1]);
    char byte = 0;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "the child never reached the stop";
    ::close(fds[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The committed steps are there, the cut one is not, and the half index is not used.
    db = connect();
    EXPECT_EQ(indexed_rows(), "200");
    EXPECT_EQ(message_index_state(db), MessageIndexState::BUILDING);
    SearchRoad road{};
    auto found = find_message_sessions(db, "texto-23-39", {}, &road);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(road, SearchRoad::SCAN);
    EXPECT_EQ(sorted(*found), std::vector<std::string>{"g23"});

    // A start-up over the limit keeps the build where it was, for the background, with the
    // build's merge settings (also where an older version left the marker without them).
    EXPECT_EQ(merge_settings(), "0/64");
    catalog.sql(
        "INSERT INTO messages_fts(messages_fts, rank) VALUES ('automerge', 4);"
        "INSERT INTO messages_fts(messages_fts, rank) VALUES ('crisismerge', 16);");
    ASSERT_TRUE(ensure_message_index(db, SMALL_LIMIT));
    EXPECT_EQ(message_index_state(db), MessageIndexState::BUILDING);
    EXPECT_EQ(indexed_rows(), "200");
    EXPECT_EQ(merge_settings(), "0/64");

    // A save meanwhile, then a start-up within the limit finishes the build.
    auto list = messages_of(0, MESSAGES_PER_SESSION);
    list[3] = Value("trocado-depois");
    save(0, list);
    auto reopened = open_catalog_state_in(catalog.dir / "data");
    ASSERT_TRUE(reopened) << reopened.error();
    expect_index_answers_as_scan("after the resumed build");
}

}  // namespace
}  // namespace velmo::catalog
