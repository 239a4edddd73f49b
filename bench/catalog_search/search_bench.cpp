// The text index of the catalogue: message-text search over a large catalogue (p50 and p95
// over 50 queries, indexed against the plain scan), the index's size against the text it
// covers, and a save that changes one message of a 10,000-message session with and without
// the index (and, for reference, replacing every row as a plain rewrite would).
//
// `list_catalog` with a message query is timed end to end beside the search alone.
//
// The search catalogue (VELMO_SEARCH_BENCH_MESSAGES messages, 1,000,000 by default, about
// 1 KB each, 50 per session, words drawn from a 30,000-word vocabulary with a long tail) is
// generated once into $TMPDIR/velmo-search-bench and reused. Searches are timed warm: all
// queries run once before any is measured; indexed ones on the connection that listings keep
// for searching, with its session map and VELMO_SEARCH_BENCH_HELPERS helper connections (3 by
// default), as in the application. VELMO_SEARCH_BENCH_VERBOSE prints every query's time.
//
// The background build is timed on a copy of that catalogue without its index (start-up,
// then the steps on a pool, with how long each step held the catalogue lock), against the
// library's bare 'rebuild' of the same index on another copy, in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "background/blocking_pool.hpp"
#include "catalog/catalog.hpp"
#include "catalog/index_build.hpp"
#include "catalog/message_index.hpp"
#include "catalog/rows.hpp"
#include "catalog/search_connection.hpp"
#include "catalog/sessions.hpp"

namespace {

using namespace velmo::catalog;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int VOCABULARY = 30'000;
constexpr int MESSAGES_PER_SESSION = 50;
constexpr int SESSIONS_PER_PROJECT = 100;
constexpr std::size_t PAYLOAD_TEXT_BYTES = 900;
constexpr int QUERIES = 50;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

void exec(sqlite3* db, const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

template <class T>
T must(std::expected<T, std::string> value, const char* what) {
    if (!value) {
        std::fprintf(stderr, "%s: %s\n", what, value.error().c_str());
        std::abort();
    }
    return std::move(*value);
}

void must(std::expected<void, std::string> value, const char* what) {
    if (!value) {
        std::fprintf(stderr, "%s: %s\n", what, value.error().c_str());
        std::abort();
    }
}

// The word of a vocabulary rank: 3 to 10 letters drawn from a generator seeded by the rank
// (so trigrams are spread as in real text, not drawn from a handful of syllables).
std::string word(int rank) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out;
        std::mt19937 rng(1234);
        for (int i = 0; i < VOCABULARY; ++i) {
            std::string w(3 + rng() % 8, 'a');
            for (char& c : w) c = static_cast<char>('a' + rng() % 26);
            out.push_back(std::move(w));
        }
        return out;
    }();
    return words[static_cast<std::size_t>(rank)];
}

// Log-uniform ranks: a few words are everywhere, most are rare.
int draw_rank(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    return std::min(VOCABULARY - 1, static_cast<int>(std::exp(unit(rng) * std::log(VOCABULARY))));
}

std::string message_text(std::mt19937_64& rng) {
    std::string text;
    while (text.size() < PAYLOAD_TEXT_BYTES) {
        text += word(draw_rank(rng));
        text += ' ';
    }
    return text;
}

std::string payload(std::mt19937_64& rng, long index) {
    return std::string("{\"content\":\"") + message_text(rng) + "\",\"role\":\"" +
           (index % 2 == 0 ? "user" : "assistant") +
           "\",\"timestamp\":" + std::to_string(1'700'000'000'000 + index) + "}";
}

long configured_messages() {
    const char* value = std::getenv("VELMO_SEARCH_BENCH_MESSAGES");
    return value != nullptr ? std::max(1000L, std::atol(value)) : 1'000'000L;
}

void generate(const fs::path& database, long messages) {
    sqlite3* db = nullptr;
    check(sqlite3_open(database.c_str(), &db), db, "open");
    // Bulk load without the index or the payload index; both are built once afterwards.
    exec(db,
         "DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
         "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts;"
         "DROP INDEX idx_messages_payload; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
         "BEGIN;");
    sqlite3_stmt* project = nullptr;
    sqlite3_stmt* session = nullptr;
    sqlite3_stmt* message = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO projects (id, name, folder_path, created_at, "
                             "updated_at, last_opened_at) VALUES (?1, ?1, ?1, 1, 1, 1)",
                             -1, &project, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO sessions (id, project_id, title, created_at, "
                             "updated_at, last_opened_at) VALUES (?1, ?2, ?1, 1, 1, 1)",
                             -1, &session, nullptr),
          db, "prepare");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO messages (id, session_id, ordinal, payload, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, 0)",
                             -1, &message, nullptr),
          db, "prepare");
    auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    std::mt19937_64 rng(7);
    std::string project_id;
    std::string session_id;
    for (long m = 0; m < messages; ++m) {
        const long s = m / MESSAGES_PER_SESSION;
        if (m % MESSAGES_PER_SESSION == 0) {
            if (s % SESSIONS_PER_PROJECT == 0) {
                project_id = "project-" + std::to_string(s / SESSIONS_PER_PROJECT);
                bind(project, 1, project_id);
                check(sqlite3_step(project), db, "project");
                sqlite3_reset(project);
            }
            session_id = "session-" + std::to_string(s);
            bind(session, 1, session_id);
            bind(session, 2, project_id);
            check(sqlite3_step(session), db, "session");
            sqlite3_reset(session);
        }
        bind(message, 1, "message-" + std::to_string(m));
        bind(message, 2, session_id);
        sqlite3_bind_int64(message, 3, m % MESSAGES_PER_SESSION);
        bind(message, 4, payload(rng, m));
        check(sqlite3_step(message), db, "message");
        sqlite3_reset(message);
    }
    sqlite3_finalize(project);
    sqlite3_finalize(session);
    sqlite3_finalize(message);
    exec(db,
         "COMMIT; CREATE INDEX idx_messages_payload ON messages(payload);"
         "PRAGMA journal_mode = WAL;");
    sqlite3_close(db);
}

struct SearchCatalog {
    CatalogState state;
    long messages = 0;
};

const SearchCatalog& search_catalog() {
    static SearchCatalog catalog = [] {
        const long messages = configured_messages();
        const fs::path dir = fs::temp_directory_path() / "velmo-search-bench";
        const fs::path marker = dir / ("complete-" + std::to_string(messages));
        if (!fs::exists(marker)) {
            fs::remove_all(dir);
            SearchCatalog fresh{must(open_catalog_state_in(dir), "create"), messages};
            std::fprintf(stderr, "generating %ld messages into %s\n", messages, dir.c_str());
            generate(fresh.state.database_path, messages);
            // Start-up leaves a catalogue this large without the index; build it here.
            fresh.state = must(open_catalog_state_in(dir), "open");
            const auto start = Clock::now();
            {
                auto db = must(open_catalog_connection(fresh.state), "connect");
                must(ensure_message_index(db, std::numeric_limits<std::int64_t>::max()), "index");
            }
            std::fprintf(stderr, "index built in %.1f s\n",
                         std::chrono::duration<double>(Clock::now() - start).count());
            std::FILE* f = std::fopen(marker.c_str(), "w");
            if (f != nullptr) std::fclose(f);
            return fresh;
        }
        return SearchCatalog{must(open_catalog_state_in(dir), "open"), messages};
    }();
    return catalog;
}

// 50 words of at least four letters from frequent to rare (ranks spread log-uniformly
// from rank 50 down the long tail), two of them as two-word phrases.
std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (int k = 0; k < QUERIES; ++k) {
        const int rank = static_cast<int>(50.0 * std::pow(VOCABULARY / 50.0, k / (QUERIES - 1.0)));
        int r = std::min(rank, VOCABULARY - 1);
        while (word(r).size() < 4) r = (r + 1) % VOCABULARY;
        std::string q = word(r);
        if (k % 25 == 3) q += " " + word(rank / 2);
        out.push_back(q);
    }
    return out;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// Helper connections a search uses (VELMO_SEARCH_BENCH_HELPERS, 3 by default, as the
// application on a machine of five processors or more).
std::size_t search_helpers() {
    const char* value = std::getenv("VELMO_SEARCH_BENCH_HELPERS");
    return value != nullptr ? static_cast<std::size_t>(std::max(0, std::atoi(value))) : 3;
}

// `kept`: on the connection that listings keep for their searches (as the application
// searches); otherwise on a connection of the benchmark's own.
template <class Search>
void time_queries(benchmark::State& state, Search&& search, std::size_t count, bool kept) {
    auto own = must(open_catalog_connection(search_catalog().state), "connect");
    Connection& db = kept ? *must(search_catalog().state.search_connection->get(
                                      search_catalog().state.database_path),
                                  "kept connection")
                          : own;
    auto all = queries();
    all.resize(std::min(count, all.size()));
    std::vector<double> millis;
    double hits = 0;
    for (auto _ : state) {
        millis.clear();
        hits = 0;
        // Warm: every query runs once before any is timed, so the pages all of them read
        // are in the system's cache and mapped by the kept connection, as after a while of
        // use; the timed round then measures the search, not the first touch of a page.
        for (const auto& q : all) benchmark::DoNotOptimize(search(db, q));
        for (const auto& q : all) {
            const auto start = Clock::now();
            auto found = must(search(db, q), "search");
            millis.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            hits += static_cast<double>(found.size());
            if (std::getenv("VELMO_SEARCH_BENCH_VERBOSE") != nullptr) {
                std::fprintf(stderr, "%-24s %6zu sessions %9.1f ms\n", q.c_str(), found.size(),
                             millis.back());
            }
        }
    }
    state.counters["p50_ms"] = percentile(millis, 0.5);
    state.counters["p95_ms"] = percentile(millis, 0.95);
    state.counters["max_ms"] = percentile(millis, 1.0);
    state.counters["queries"] = static_cast<double>(all.size());
    state.counters["mean_sessions_hit"] = hits / static_cast<double>(all.size());
    state.counters["messages"] = static_cast<double>(search_catalog().messages);
}

void BM_SearchIndexed(benchmark::State& state) {
    time_queries(
        state,
        [](Connection& db, const std::string& q) {
            auto& kept = *search_catalog().state.search_connection;
            SearchAids aids{&kept.sessions(), kept.helpers(search_helpers())};
            return find_message_sessions(db, q, {}, nullptr, &aids);
        },
        QUERIES, true);
}

// The plain scan reads every payload for every query (seconds each at full size), so the
// number of queries can be lowered with VELMO_SEARCH_BENCH_SCAN_QUERIES.
void BM_SearchPlainScan(benchmark::State& state) {
    const char* value = std::getenv("VELMO_SEARCH_BENCH_SCAN_QUERIES");
    const std::size_t count = value != nullptr ? std::max(1, std::atoi(value)) : QUERIES;
    time_queries(
        state, [](Connection& db, const std::string& q) { return scan_message_sessions(db, q); },
        count, false);
}

// `list_catalog` end to end with each query as the message query (the listing and its reply
// text, as the command makes them before the reply goes to the page), against the indexed
// search alone (the reference, as BM_SearchIndexed runs it), the two alternated query by query
// in the same run, warm. "ratio" is the listing's p95 over the search's p95.
void BM_ListingWithMessageQuery(benchmark::State& state) {
    const CatalogState& catalog = search_catalog().state;
    auto& kept = *catalog.search_connection;
    auto search = [&](const std::string& q) {
        Connection& db = *must(kept.get(catalog.database_path), "kept connection");
        SearchAids aids{&kept.sessions(), kept.helpers(search_helpers())};
        return must(find_message_sessions(db, q, {}, nullptr, &aids), "search");
    };
    auto request_of = [](const std::string& q) {
        ListCatalogRequest request;
        request.query = q;
        return request;
    };
    auto list = [&](const std::string& q) {
        return must(catalog_list_text(catalog, request_of(q)), "listing");
    };
    using Ms = std::chrono::duration<double, std::milli>;
    const auto all = queries();
    std::vector<double> listing_ms;
    std::vector<double> search_ms;
    std::vector<std::uint64_t> listed(all.size());
    double reply_bytes = 0;
    for (auto _ : state) {
        listing_ms.clear();
        search_ms.clear();
        reply_bytes = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            listed[i] = must(catalog_list(catalog, request_of(all[i])), "listing").sessionCount;
            benchmark::DoNotOptimize(list(all[i]));
            benchmark::DoNotOptimize(search(all[i]));
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto start = Clock::now();
            const std::string reply = list(all[i]);
            listing_ms.push_back(Ms(Clock::now() - start).count());
            reply_bytes += static_cast<double>(reply.size());
            start = Clock::now();
            benchmark::DoNotOptimize(search(all[i]));
            search_ms.push_back(Ms(Clock::now() - start).count());
            if (std::getenv("VELMO_SEARCH_BENCH_VERBOSE") != nullptr) {
                std::fprintf(stderr, "%-24s %6llu sessions listed %7.1f ms, searched %7.1f ms\n",
                             all[i].c_str(), static_cast<unsigned long long>(listed[i]),
                             listing_ms.back(), search_ms.back());
            }
        }
    }
    state.counters["p50_ms"] = percentile(listing_ms, 0.5);
    state.counters["p95_ms"] = percentile(listing_ms, 0.95);
    state.counters["search_p50_ms"] = percentile(search_ms, 0.5);
    state.counters["search_p95_ms"] = percentile(search_ms, 0.95);
    state.counters["ratio"] = percentile(listing_ms, 0.95) / percentile(search_ms, 0.95);
    double sessions = 0;
    for (auto n : listed) sessions += static_cast<double>(n);
    state.counters["mean_sessions_listed"] = sessions / static_cast<double>(all.size());
    state.counters["mean_reply_MB"] = reply_bytes / static_cast<double>(all.size()) / 1e6;
}

// The first indexed search on a kept connection reads the whole message-to-session map.
void BM_SessionMapFirstRead(benchmark::State& state) {
    auto db = must(open_catalog_connection(search_catalog().state), "connect");
    std::size_t messages = 0;
    for (auto _ : state) {
        MessageSessionMap map;
        auto tx = must(Transaction::begin(db), "begin");
        must(map.sync(db), "sync");
        messages = map.message_count();
    }
    state.counters["messages"] = static_cast<double>(messages);
}

void BM_IndexSize(benchmark::State& state) {
    auto db = must(open_catalog_connection(search_catalog().state), "connect");
    auto number = [&](const char* sql) {
        return static_cast<double>(
            must(query_row(
                     db, sql, [](Statement&) {}, [](Statement& s) { return s.integer(0); }),
                 sql));
    };
    double text = 0;
    double index = 0;
    for (auto _ : state) {
        text = number("SELECT sum(length(CAST(payload AS BLOB))) FROM messages");
        index = number("SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'messages_fts%'");
    }
    state.counters["text_MB"] = text / 1e6;
    state.counters["index_MB"] = index / 1e6;
    state.counters["index_to_text"] = index / text;
}

// ----- saves ---------------------------------------------------------------------------

constexpr int SAVE_MESSAGES = 10'000;

enum class SaveKind { INDEXED, WITHOUT_INDEX, FULL_REWRITE_WITHOUT_INDEX };

struct SaveCatalog {
    CatalogState state;
    std::vector<velmo::contract::Value> messages;
};

SaveCatalog make_save_catalog(SaveKind kind) {
    const fs::path dir = fs::temp_directory_path() /
                         ("velmo-search-save-bench-" + std::to_string(static_cast<int>(kind)));
    fs::remove_all(dir);
    SaveCatalog catalog{must(open_catalog_state_in(dir), "create"), {}};
    auto db = must(open_catalog_connection(catalog.state), "connect");
    must(db.execute_batch("INSERT INTO projects (id, name, folder_path, created_at, updated_at, "
                          "last_opened_at) VALUES ('p', 'p', '/p', 1, 1, 1);"
                          "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
                          "last_opened_at) VALUES ('s', 'p', 's', 1, 1, 1);"),
         "seed");
    if (kind != SaveKind::INDEXED) {
        must(db.execute_batch("DROP TRIGGER messages_fts_insert; DROP TRIGGER messages_fts_delete;"
                              "DROP TRIGGER messages_fts_update; DROP TABLE messages_fts;"),
             "drop index");
    }
    std::mt19937_64 rng(11);
    for (int i = 0; i < SAVE_MESSAGES; ++i) {
        auto parsed = velmo::contract::parse_json_text(payload(rng, i));
        catalog.messages.push_back(must(std::move(parsed), "payload"));
    }
    must(catalog_save_messages(db, "s", catalog.messages, 1), "first save");
    return catalog;
}

// The rewrite of every row, as a save without the row comparison does it.
void full_rewrite(Connection& db, const std::vector<velmo::contract::Value>& messages,
                  std::int64_t now) {
    auto tx = must(Transaction::begin(db), "begin");
    must(db.execute_batch("DELETE FROM messages WHERE session_id = 's'"), "delete");
    must(insert_message_rows(db, "s", messages, now), "insert");
    must(db.execute_batch("UPDATE sessions SET updated_at = " + std::to_string(now) +
                          " WHERE id = 's'"),
         "touch");
    must(tx.commit(), "commit");
}

void BM_SaveOneChanged(benchmark::State& state) {
    const auto kind = static_cast<SaveKind>(state.range(0));
    SaveCatalog catalog = make_save_catalog(kind);
    std::int64_t now = 2;
    for (auto _ : state) {
        // Each save changes the one message in the middle.
        catalog.messages[SAVE_MESSAGES / 2]["content"] = "alterada " + std::to_string(now);
        auto db = must(open_catalog_connection(catalog.state), "connect");
        if (kind == SaveKind::FULL_REWRITE_WITHOUT_INDEX) {
            full_rewrite(db, catalog.messages, now);
        } else {
            must(catalog_save_messages(db, "s", catalog.messages, now), "save");
        }
        ++now;
    }
    state.SetLabel(kind == SaveKind::INDEXED         ? "indexed"
                   : kind == SaveKind::WITHOUT_INDEX ? "without index"
                                                     : "full rewrite, without index");
}

// ----- background build ----------------------------------------------------------------

// A copy of the search catalogue in `dir` without its index, opened as start-up opens it
// (which leaves an empty index marked for the background build).
CatalogState unindexed_copy(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(search_catalog().state.database_path, dir / DATABASE_FILE_NAME);
    sqlite3* db = nullptr;
    check(sqlite3_open((dir / DATABASE_FILE_NAME).c_str(), &db), db, "open");
    exec(db,
         "PRAGMA secure_delete = OFF; DROP TRIGGER messages_fts_insert;"
         "DROP TRIGGER messages_fts_delete; DROP TRIGGER messages_fts_update;"
         "DROP TABLE messages_fts;");
    sqlite3_close(db);
    return must(open_catalog_state_in(dir), "open");
}

// What an operation waiting for a lock saw while the build ran: from every few milliseconds
// on a thread of its own, the time from asking for the lock until its work was done.
class LockProbe {
  public:
    using Ms = std::chrono::duration<double, std::milli>;

    // `write`: a save's view (the catalogue lock, then an empty write transaction, which also
    // waits for any write the build keeps open outside the lock); otherwise a listing's (the
    // read lock and a one-row read).
    LockProbe(const CatalogState& catalog, bool write)
        : thread_([this, catalog, write] {
              auto db = must(open_catalog_connection(catalog), "probe connect");
              const std::string sql = write ? "BEGIN IMMEDIATE; COMMIT;"
                                            : "SELECT count(*) FROM (SELECT 1 FROM sessions "
                                              "LIMIT 1);";
              auto work = [&]() -> velmo::catalog::Result<void> { return db.execute_batch(sql); };
              while (!done_.load()) {
                  const auto asked = Clock::now();
                  must(write ? run_catalog_operation(catalog, work)
                             : run_catalog_read(catalog, work),
                       "probe");
                  waits_.push_back(Ms(Clock::now() - asked).count());
                  std::this_thread::sleep_for(std::chrono::milliseconds(3));
              }
          }) {}

    // Stops the probe; its waits, longest first.
    std::vector<double> finish() {
        done_.store(true);
        thread_.join();
        std::sort(waits_.begin(), waits_.end(), std::greater<>());
        return waits_;
    }

  private:
    std::atomic<bool> done_{false};
    std::vector<double> waits_;
    std::thread thread_;
};

// The background build on a copy of the search catalogue without its index, with the
// builder's own step bounds and pauses, against the library's bare 'rebuild' of the same
// index on another copy, in the same run: both times and their ratio, how long each step
// held the catalogue lock (mean and longest, the closing of its connection included),
// the segments it leaves and the searches on the index it leaves.
void BM_BackgroundBuild(benchmark::State& state) {
    using Ms = std::chrono::duration<double, std::milli>;
    using Seconds = std::chrono::duration<double>;
    const fs::path dir = fs::temp_directory_path() / "velmo-search-build-bench";
    for (auto _ : state) {
        // The reference: the same empty index, with the library's default merge settings, filled
        // by one 'rebuild' statement.
        double rebuild_s = 0;
        {
            auto catalog = unindexed_copy(dir);
            auto db = must(open_catalog_connection(catalog), "connect");
            must(db.execute_batch(
                     "DROP TABLE message_index_progress;"
                     "INSERT INTO messages_fts(messages_fts, rank) VALUES ('automerge', 4);"
                     "INSERT INTO messages_fts(messages_fts, rank) VALUES ('crisismerge', 16);"),
                 "unmark");
            const auto start = Clock::now();
            must(db.execute_batch("INSERT INTO messages_fts(messages_fts) VALUES ('rebuild');"),
                 "rebuild");
            rebuild_s = Seconds(Clock::now() - start).count();
        }

        auto catalog = unindexed_copy(dir);
        auto builder = std::make_shared<MessageIndexBuilder>();
        velmo::BlockingPool pool;
        const auto start = Clock::now();
        LockProbe save_probe(catalog, true);
        LockProbe listing_probe(catalog, false);
        builder->attach(
            [&](std::function<void()> job) { return pool.submit(std::move(job)).has_value(); },
            catalog);
        builder->wait_idle();
        const double build_s = Seconds(Clock::now() - start).count();
        const auto save_waits = save_probe.finish();
        const auto listing_waits = listing_probe.finish();
        must(builder->last_error().empty() ? std::expected<void, std::string>()
                                           : std::unexpected(builder->last_error()),
             "build");
        const auto figures = builder->figures();
        const double longest_ms = Ms(figures.longest_step).count();
        const auto over_goal = [](const std::vector<double>& waits) {
            return static_cast<long>(
                std::count_if(waits.begin(), waits.end(), [](double w) { return w > 100; }));
        };
        state.counters["build_s"] = build_s;
        state.counters["rebuild_s"] = rebuild_s;
        state.counters["build_to_rebuild"] = build_s / rebuild_s;
        state.counters["steps"] = static_cast<double>(figures.steps);
        state.counters["hold_mean_ms"] =
            Ms(figures.total_held).count() / static_cast<double>(figures.steps);
        state.counters["longest_hold_ms"] = longest_ms;
        state.counters["longest_hold_to_goal"] = longest_ms / 100.0;
        state.counters["held_total_s"] = Ms(figures.total_held).count() / 1000.0;
        state.counters["longest_read_hold_ms"] = Ms(figures.longest_read_hold).count();
        state.counters["save_wait_max_ms"] = save_waits.front();
        state.counters["save_waits_over_100ms"] = static_cast<double>(over_goal(save_waits));
        state.counters["listing_wait_max_ms"] = listing_waits.front();
        std::fprintf(
            stderr,
            "background build %.1f s, bare rebuild %.1f s: ratio %.2f\n"
            "catalogue lock: longest hold %.1f ms, %.2fx the 100 ms goal (%lld holds, "
            "%lld steps)\n"
            "read lock (checkpoints): longest hold %.1f ms (%lld checkpoints)\n"
            "a save's wait: longest %.1f ms, %.2fx the goal (then %.1f, %.1f); %ld of "
            "%zu over 100 ms\n"
            "a listing's wait: longest %.1f ms (then %.1f, %.1f); %ld of %zu over "
            "100 ms\n",
            build_s, rebuild_s, build_s / rebuild_s, longest_ms, longest_ms / 100.0,
            static_cast<long long>(figures.steps), static_cast<long long>(figures.steps),
            Ms(figures.longest_read_hold).count(), static_cast<long long>(figures.checkpoints),
            save_waits[0], save_waits[0] / 100.0, save_waits.at(1), save_waits.at(2),
            over_goal(save_waits), save_waits.size(), listing_waits[0], listing_waits.at(1),
            listing_waits.at(2), over_goal(listing_waits), listing_waits.size());

        auto db = must(open_catalog_connection(catalog), "connect");
        must(verify_message_index(db), "verify");
        // Segments left in the index (the id of a data row holds its segment above bit 37).
        state.counters["segments"] = static_cast<double>(must(
            query_row(
                db, "SELECT count(DISTINCT id >> 37) FROM messages_fts_data WHERE id >> 37 > 0",
                [](Statement&) {}, [](Statement& s) { return s.integer(0); }),
            "segments"));
        // Searches on the index as the build left it (warm, as BM_SearchIndexed).
        std::vector<double> millis;
        for (const auto& q : queries()) {
            benchmark::DoNotOptimize(find_message_sessions(db, q));
            const auto begin = Clock::now();
            must(find_message_sessions(db, q), "search");
            millis.push_back(Ms(Clock::now() - begin).count());
        }
        state.counters["search_p50_ms"] = percentile(millis, 0.5);
        state.counters["search_p95_ms"] = percentile(millis, 0.95);
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_SearchIndexed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingWithMessageQuery)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPlainScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionMapFirstRead)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexSize)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneChanged)
    ->Arg(static_cast<int>(SaveKind::INDEXED))
    ->Arg(static_cast<int>(SaveKind::WITHOUT_INDEX))
    ->Arg(static_cast<int>(SaveKind::FULL_REWRITE_WITHOUT_INDEX))
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackgroundBuild)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

// With VELMO_SEARCH_BENCH_PRINT_QUERIES set: makes the search catalogue when it is missing,
// prints its path and then the queries, one a line, and runs nothing (for the window's
// listing benchmark, listing_window.bench.mjs).
int main(int argc, char** argv) {
    if (std::getenv("VELMO_SEARCH_BENCH_PRINT_QUERIES") != nullptr) {
        std::printf("%s\n", search_catalog().state.database_path.c_str());
        for (const auto& q : queries()) std::printf("%s\n", q.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
