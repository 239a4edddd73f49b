// list_catalog on a large generated catalogue (200 projects, 20,000 sessions, 1,000,000
// messages of about 1 KB), without a query, with a title query and with a message-text
// query. Each case is timed against the bare SQLite statements that the listing runs (plain C
// API, no records, no sorting, no folder tests), the two alternated in every iteration; the
// "ratio" counter is list_catalog time / bare time; "command_ratio" adds the writing of the
// JSON reply. The bare message search uses the same text index as the listing (its trigram
// expression narrows the rows, the same LIKE decides), so both sides do the same work; the
// last case compares instead with the statement that lower-cases and scans every payload.
// BM_ListCatalogFirstCall times the listing and the bare statements each as the first call of
// a fresh process (first_call.hpp), the listing a user meets first after a start. Each listing
// child starts the catalogue as the application does, the background preparation of the
// message search included, and lists at once ("immediately at start": a message search then
// waits for the preparation under way, so read its wall ratio: the waiting thread's processor
// time leaves the preparation out); the "after_start" cases list START_TO_SEARCH after the
// start instead, the "unprepared" one without the preparation (what the first search costs
// when it reads the map itself).
//
// The catalogue is generated once into $TMPDIR/velmo-catalog-bench (several minutes, about
// 2.5 GB with the payload index) and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>

#include "background/blocking_pool.hpp"
#include "catalog/catalog.hpp"
#include "catalog/message_index.hpp"
#include "catalog/schema.hpp"
#include "contract/records/catalog_records.hpp"
#include "first_call.hpp"

namespace {

using velmo::catalog::CatalogState;

constexpr int PROJECTS = 200;
constexpr int SESSIONS_PER_PROJECT = 100;
constexpr int MESSAGES_PER_SESSION = 50;
constexpr int PAYLOAD_BYTES = 1000;
// Every 10,000th message holds this word; every 100th session title holds "migração".
constexpr const char* RARE_WORD = "zebrafish";
// From the start to the first search in the "after_start" cases: the window shows its first
// frame about a second after the start, and the user then types a query.
constexpr auto START_TO_SEARCH = std::chrono::seconds(2);

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

std::string payload_for(std::mt19937_64& rng, long index) {
    static const char* words[] = {
        "função", "projeto",  "código",   "teste", "arquivo",    "erro",  "build", "sessão",
        "agente", "resposta", "pergunta", "linha", "ferramenta", "valor", "lista", "banco"};
    std::string text;
    while (text.size() < PAYLOAD_BYTES - 60) {
        text += words[rng() % 16];
        text += ' ';
    }
    if (index % 10'000 == 0) text += RARE_WORD;
    return std::string("{\"content\":\"") + text + "\",\"role\":\"" +
           (index % 2 == 0 ? "user" : "assistant") +
           "\",\"timestamp\":" + std::to_string(1'700'000'000'000 + index) + "}";
}

void generate(const CatalogState& state) {
    sqlite3* db = nullptr;
    check(sqlite3_open(state.database_path.c_str(), &db), db, "open");
    exec(db,
         "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF;"
         "DROP INDEX idx_messages_payload; BEGIN;");
    sqlite3_stmt* project = nullptr;
    sqlite3_stmt* session = nullptr;
    sqlite3_stmt* message = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO projects (id, name, folder_path, created_at, updated_at, "
                             "last_opened_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
                             -1, &project, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
                             "last_opened_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
                             -1, &session, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, 0)",
                             -1, &message, nullptr),
          db, "prepare");
    std::mt19937_64 rng(42);
    long message_index = 0;
    auto bind_text = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    for (int p = 0; p < PROJECTS; ++p) {
        std::string pid = "project-" + std::to_string(p);
        bind_text(project, 1, pid);
        bind_text(project, 2, (p % 3 == 0 ? "Órbita " : "projeto ") + std::to_string(p));
        bind_text(project, 3, "/home/bench/repos/" + std::to_string(p));
        sqlite3_bind_int64(project, 4, 1'700'000'000'000 + p);
        check(sqlite3_step(project), db, "project");
        sqlite3_reset(project);
        for (int s = 0; s < SESSIONS_PER_PROJECT; ++s) {
            int global = p * SESSIONS_PER_PROJECT + s;
            std::string sid = "session-" + std::to_string(global);
            bind_text(session, 1, sid);
            bind_text(session, 2, pid);
            bind_text(
                session, 3,
                (global % 100 == 0 ? "Migração do banco " : "Conversa ") + std::to_string(global));
            sqlite3_bind_int64(session, 4, 1'700'000'000'000 + (global * 7919L) % 1'000'000);
            check(sqlite3_step(session), db, "session");
            sqlite3_reset(session);
            for (int m = 0; m < MESSAGES_PER_SESSION; ++m) {
                bind_text(message, 1, "message-" + std::to_string(message_index));
                bind_text(message, 2, sid);
                sqlite3_bind_int64(message, 3, m);
                bind_text(message, 4, payload_for(rng, message_index));
                check(sqlite3_step(message), db, "message");
                sqlite3_reset(message);
                ++message_index;
            }
        }
    }
    sqlite3_finalize(project);
    sqlite3_finalize(session);
    sqlite3_finalize(message);
    exec(db,
         "COMMIT; CREATE INDEX IF NOT EXISTS idx_messages_payload ON messages(payload);"
         "CREATE TABLE bench_complete (x INTEGER); PRAGMA journal_mode = WAL;");
    sqlite3_close(db);
}

const CatalogState& bench_catalog() {
    static CatalogState state = [] {
        auto dir = std::filesystem::temp_directory_path() / "velmo-catalog-bench";
        auto complete = [&] {
            auto db = dir / "workspace.sqlite3";
            if (!std::filesystem::exists(db)) return false;
            sqlite3* raw = nullptr;
            bool ok =
                sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                sqlite3_exec(raw, "SELECT 1 FROM bench_complete", nullptr, nullptr, nullptr) ==
                    SQLITE_OK;
            sqlite3_close(raw);
            return ok;
        };
        if (!complete()) {
            std::filesystem::remove_all(dir);
            auto fresh = velmo::catalog::open_catalog_state_in(dir);
            if (!fresh) std::abort();
            std::fprintf(stderr, "generating the benchmark catalogue in %s ...\n", dir.c_str());
            auto start = std::chrono::steady_clock::now();
            generate(*fresh);
            std::fprintf(
                stderr, "generated in %.0f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        auto opened = velmo::catalog::open_catalog_state_in(dir);
        if (!opened) std::abort();
        // A catalogue this large is left to the background build at start-up; finished here,
        // so that the listing takes the index road the bare side takes.
        auto db = velmo::catalog::open_catalog_connection(*opened);
        if (!db ||
            !velmo::catalog::ensure_message_index(*db, std::numeric_limits<std::int64_t>::max())) {
            std::abort();
        }
        return *opened;
    }();
    return state;
}

// The statements the listing runs, stepped through with the plain C API: the projects,
// each project's sessions with their message counts, and the message search when searching.
void bare_statements(const CatalogState& state, const char* message_pattern,
                     const char* message_sql, const std::string& match,
                     const std::string& title_word) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(state.database_path.c_str(), &db, velmo::catalog::CATALOG_OPEN_FLAGS,
                          nullptr),
          db, "open");
    exec(db, std::string(velmo::catalog::CONNECTION_PRAGMAS));
    long sink = 0;
    std::unordered_set<std::string> hits;
    if (message_pattern != nullptr) {
        sqlite3_stmt* search = nullptr;
        check(sqlite3_prepare_v2(db, message_sql, -1, &search, nullptr), db, "prepare");
        sqlite3_bind_text(search, 1, message_pattern, -1, SQLITE_STATIC);
        if (sqlite3_bind_parameter_count(search) == 2) {
            sqlite3_bind_text(search, 2, match.c_str(), -1, SQLITE_STATIC);
        }
        while (sqlite3_step(search) == SQLITE_ROW) {
            hits.emplace(reinterpret_cast<const char*>(sqlite3_column_text(search, 0)));
        }
        sqlite3_finalize(search);
    }
    // With a query the listing reads the sessions without their counts and counts only the
    // ones it keeps (found by the search, or by their title): the same statements here.
    const bool counting_kept = message_pattern != nullptr;
    sqlite3_stmt* count = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM messages m WHERE m.session_id = ?1", -1,
                             &count, nullptr),
          db, "prepare");
    sqlite3_stmt* projects = nullptr;
    sqlite3_stmt* sessions = nullptr;
    const std::string session_sql =
        "SELECT s.id, s.project_id, s.title, s.ruvo_session_id, s.ruvo_session_file, "
        "s.ruvo_origin, s.forked_from_id, s.created_at, s.updated_at, s.last_opened_at, " +
        std::string(counting_kept ? "0"
                                  : "(SELECT COUNT(*) FROM messages m WHERE m.session_id = s.id)") +
        ", s.archived_at FROM sessions s WHERE s.project_id = ?1";
    check(sqlite3_prepare_v2(db,
                             "SELECT id, name, folder_path, created_at, updated_at, "
                             "last_opened_at, archived_at FROM projects",
                             -1, &projects, nullptr),
          db, "prepare");
    while (sqlite3_step(projects) == SQLITE_ROW) {
        check(sqlite3_prepare_v2(db, session_sql.c_str(), -1, &sessions, nullptr), db, "prepare");
        sqlite3_bind_text(sessions, 1,
                          reinterpret_cast<const char*>(sqlite3_column_text(projects, 0)), -1,
                          SQLITE_TRANSIENT);
        while (sqlite3_step(sessions) == SQLITE_ROW) {
            for (int c = 0; c < 12; ++c) sink += sqlite3_column_bytes(sessions, c);
            if (!counting_kept) continue;
            const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(sessions, 0));
            std::string title = reinterpret_cast<const char*>(sqlite3_column_text(sessions, 2));
            for (char& c : title)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!hits.contains(id) && title.find(title_word) == std::string::npos) continue;
            sqlite3_bind_text(count, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(count) == SQLITE_ROW) sink += sqlite3_column_int64(count, 0);
            sqlite3_reset(count);
        }
        sqlite3_finalize(sessions);
    }
    sqlite3_finalize(projects);
    sqlite3_finalize(count);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sink);
}

enum class Kind { NO_QUERY, TITLE_QUERY, MESSAGE_QUERY, MESSAGE_QUERY_LOWER_PAYLOAD };

// A listing request and the bare statements' arguments for `kind`.
struct Query {
    velmo::catalog::ListCatalogRequest request;
    const char* pattern = nullptr;
    // The listing's own road: candidates from the index, each decided by the LIKE.
    const char* message_sql =
        "SELECT DISTINCT m.session_id FROM messages_fts JOIN messages m ON m.rowid = "
        "messages_fts.rowid WHERE messages_fts MATCH ?2 AND m.payload LIKE ?1 ESCAPE '\\'";
    std::string match;
    std::string title_word;
    bool usable = true;  // false when the query cannot use the index

    explicit Query(Kind kind) {
        if (kind == Kind::TITLE_QUERY) {
            request.query = "migração do banco";
            pattern = "%migração do banco%";
        } else if (kind != Kind::NO_QUERY) {
            request.query = RARE_WORD;
            pattern = "%zebrafish%";
        }
        if (kind == Kind::MESSAGE_QUERY_LOWER_PAYLOAD) {
            message_sql = "SELECT DISTINCT session_id FROM messages WHERE lower(payload) LIKE ?1";
        }
        title_word = request.query.value_or("");
        if (request.query) {
            auto expression = velmo::catalog::message_index_query(*request.query);
            usable = expression.has_value();
            if (usable) match = *expression;
        }
    }
    void bare(const CatalogState& state) const {
        bare_statements(state, pattern, message_sql, match, title_word);
    }
};

void BM_ListCatalog(benchmark::State& bench, Kind kind) {
    const CatalogState& state = bench_catalog();
    const Query query(kind);
    if (!query.usable) {
        bench.SkipWithError("the query cannot use the index");
        return;
    }
    const auto& request = query.request;
    // One untimed round of each so both start from the same page cache.
    (void)velmo::catalog::catalog_list(state, request);
    query.bare(state);
    double listed = 0;
    double bare = 0;
    double json = 0;
    double reply_bytes = 0;
    std::uint64_t sessions = 0;
    for (auto _ : bench) {
        auto t0 = std::chrono::steady_clock::now();
        auto listing = velmo::catalog::catalog_list(state, request);
        auto t1 = std::chrono::steady_clock::now();
        if (!listing) {
            bench.SkipWithError(listing.error().c_str());
            return;
        }
        sessions = listing->sessionCount;
        auto reply = velmo::contract::to_compact_json(*listing);
        auto t2 = std::chrono::steady_clock::now();
        reply_bytes = static_cast<double>(reply.size());
        query.bare(state);
        auto t3 = std::chrono::steady_clock::now();
        listed += std::chrono::duration<double>(t1 - t0).count();
        json += std::chrono::duration<double>(t2 - t1).count();
        bare += std::chrono::duration<double>(t3 - t2).count();
        bench.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    bench.counters["bare_ms"] = bare * 1000 / static_cast<double>(bench.iterations());
    bench.counters["ratio"] = listed / bare;
    // The whole command: the listing plus writing its JSON reply.
    bench.counters["json_ms"] = json * 1000 / static_cast<double>(bench.iterations());
    bench.counters["reply_MB"] = reply_bytes / 1e6;
    bench.counters["command_ratio"] = (listed + json) / bare;
    bench.counters["sessions"] = static_cast<double>(sessions);
}

BENCHMARK_CAPTURE(BM_ListCatalog, no_query, Kind::NO_QUERY)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_ListCatalog, title_query, Kind::TITLE_QUERY)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_ListCatalog, message_query, Kind::MESSAGE_QUERY)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// The same listing against the statement that lower-cases every payload first.
BENCHMARK_CAPTURE(BM_ListCatalog, message_query_vs_lower_payload, Kind::MESSAGE_QUERY_LOWER_PAYLOAD)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// When a listing child lists: at once, or START_TO_SEARCH after the start, with or without the
// background preparation of the message search.
enum class Start { AT_ONCE, LATER, LATER_UNPREPARED };

// The listing and its bare statements each as the first call of a fresh process (the listing
// with its JSON reply, as the command answers), on a catalogue the parent has made ready.
void BM_ListCatalogFirstCall(benchmark::State& bench, Kind kind, Start start) {
    const CatalogState& state = bench_catalog();
    const std::string dir = state.database_path.parent_path().string();
    const std::string name = std::to_string(static_cast<int>(kind));
    const std::string side = "list" + std::to_string(static_cast<int>(start));
    velmo::bench::run_first_calls(bench, {"bare", name, dir}, {side, name, dir});
}

// The child of BM_ListCatalogFirstCall: opens the catalogue in `dir` untimed, as a start does,
// then times one call.
int first_call_main(std::string_view side, int kind, const std::filesystem::path& dir) {
    auto opened = velmo::catalog::open_catalog_state_in(dir);
    if (!opened) std::abort();
    const Query query(static_cast<Kind>(kind));
    if (side == "bare") return velmo::bench::print_first_call([&] { query.bare(*opened); });
    const auto start = static_cast<Start>(side.back() - '0');
    velmo::BlockingPool pool;
    if (start != Start::LATER_UNPREPARED) {
        velmo::catalog::start_search_preparation(*opened, [&pool](std::function<void()> job) {
            return pool.submit(std::move(job)).has_value();
        });
    }
    if (start != Start::AT_ONCE) std::this_thread::sleep_for(START_TO_SEARCH);
    return velmo::bench::print_first_call([&] {
        // As the command runs it: under the read lock.
        auto listing = velmo::catalog::run_catalog_read(
            *opened, [&] { return velmo::catalog::catalog_list(*opened, query.request); });
        if (!listing) std::abort();
        benchmark::DoNotOptimize(velmo::contract::to_compact_json(*listing).data());
    });
}

BENCHMARK_CAPTURE(BM_ListCatalogFirstCall, no_query, Kind::NO_QUERY, Start::AT_ONCE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ListCatalogFirstCall, title_query, Kind::TITLE_QUERY, Start::AT_ONCE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ListCatalogFirstCall, message_query, Kind::MESSAGE_QUERY, Start::AT_ONCE)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ListCatalogFirstCall, message_query_after_start, Kind::MESSAGE_QUERY,
                  Start::LATER)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ListCatalogFirstCall, message_query_after_start_unprepared,
                  Kind::MESSAGE_QUERY, Start::LATER_UNPREPARED)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && argv[1] == velmo::bench::FIRST_CALL_FLAG)
        return first_call_main(argv[2], std::atoi(argv[3]), argv[4]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
