// The cost of the typed command row, each side alternated with its reference in every
// iteration (so both see the same machine load), the "ratio" counter being row / reference:
//
// - SmallCommand: a row taking `{request: RenameSessionRequest}` and answering a SessionRecord
//   (its body answers a ready record), run by its handler as the dispatch runs it, the pool
//   hand-off left out; against reading the same argument text and writing the same reply with
//   the JSON engine alone.
// - ListCatalog: the registered list_catalog row over a catalogue of 200 projects and 20,000
//   sessions; against the bare work the row wraps (catalog_list under the catalogue lock and the
//   reply written).
//
// The catalogue is generated once into $TMPDIR/velmo-rows-bench and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "background/blocking_pool.hpp"
#include "catalog/catalog.hpp"
#include "contract/records/catalog_records.hpp"
#include "lib/event_emitter.hpp"
#include "lib/typed_command.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"

namespace {

using namespace velmo;
using contract::RenameSessionRequest;
using contract::SessionRecord;
using Clock = std::chrono::steady_clock;

// Each emit accepts the event and returns success without doing anything, so a row that emits
// events costs only the virtual call.
class NoEvents final : public EventEmitter {
  public:
    std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

// The pool, emitter, environment and clock are declared before `context`, which is built from
// them; members are constructed in declaration order, so they exist by the time `context` is
// initialised.
struct App {
    BlockingPool pool;
    NoEvents events;
    platform::Environment environment;
    platform::SystemClock clock;
    AppContext context{pool, events, environment, clock};
};

// A function-local static, built on the first call; every later call returns the same object, so
// the handler's body does no building per call.
const SessionRecord& ready_record() {
    static const SessionRecord record{"session-000123",
                                      "project-007",
                                      "Migração do banco",
                                      "sess-abc",
                                      "/h/.ruvo/s.jsonl",
                                      "ruvo",
                                      std::nullopt,
                                      1'700'000'000'000,
                                      1'700'000'100'000,
                                      1'700'000'200'000,
                                      42,
                                      std::nullopt};
    return record;
}

// The row's body: DoNotOptimize on the title keeps the read request from being dropped as unused,
// and every call answers the same ready record.
contract::Result<SessionRecord> answer_record(const RenameSessionRequest& request) {
    benchmark::DoNotOptimize(request.title.data());
    return ready_record();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each iteration times the reference half and then the row half, adding each to its own sum. The
// counters divide those sums, for example a 0.004 s reference sum over 2,000 iterations gives
// reference_us = 2. App is static, so its pool is built once and not per benchmark run.
void SmallCommand(benchmark::State& state) {
    static App app;
    const CommandSpec row = request_row<answer_record>("rename_session", CommandArea<NoState>());
    const std::string args =
        R"({"request":{"sessionId":"session-000123","title":"Migração do banco de dados"}})";
    double typed = 0;
    double reference = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The reference reads the argument text into the same InRequest wrapper the row takes,
        // then writes the reply with the JSON engine alone; the read is dereferenced unchecked
        // because `args` is a fixed literal.
        auto read = contract::read_json_text<InRequest<RenameSessionRequest>>(args);
        std::string reply = contract::to_compact_json(*answer_record(read->request));
        benchmark::DoNotOptimize(reply.data());
        reference += seconds_since(start);

        start = Clock::now();
        // The row half builds a CommandCall over the shared context and calls the handler
        // directly, so no pool hand-off is timed.
        CommandCall call(app.context, "rename_session", IpcPayload::json(args));
        CommandReply answered = row.handler(call);
        benchmark::DoNotOptimize(answered->data());
        typed += seconds_since(start);
    }
    state.counters["ratio"] = typed / reference;
    state.counters["reference_us"] = reference * 1e6 / static_cast<double>(state.iterations());
    state.counters["row_us"] = typed * 1e6 / static_cast<double>(state.iterations());
}

// SQLITE_DONE is accepted alongside SQLITE_OK; any other code prints the connection's error
// message and aborts.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// 200 projects of 100 sessions each, no messages (the listing reads none without a query).
const catalog::CatalogState& bench_catalog() {
    // Built once per process. The `complete` marker is written only after the COMMIT succeeds, so
    // a run that stopped partway leaves no marker and the next run deletes the directory and
    // builds it again.
    static catalog::CatalogState state = [] {
        auto dir = std::filesystem::temp_directory_path() / "velmo-rows-bench";
        const bool fresh = !std::filesystem::exists(dir / "complete");
        if (fresh) std::filesystem::remove_all(dir);
        auto opened = catalog::open_catalog_state_in(dir);
        if (!opened) std::abort();
        if (fresh) {
            sqlite3* db = nullptr;
            check(sqlite3_open(opened->database_path.c_str(), &db), db);
            std::string sql = "BEGIN;";
            // One script inside one transaction; every value is generated digits or fixed text, so
            // no quoting is needed. created_at scatters through (n × 7919) mod 1,000,000: for n =
            // 1 it is 1,700,000,007,919, and for n = 200 it is 1,700,000,583,800.
            for (int p = 0; p < 200; ++p) {
                const std::string pid = "project-" + std::to_string(p);
                sql +=
                    "INSERT INTO projects (id, name, folder_path, created_at, updated_at, "
                    "last_opened_at) VALUES ('" +
                    pid + "', 'projeto " + std::to_string(p) + "', '/tmp/velmo-rows-bench/" + pid +
                    "', " + std::to_string(1'700'000'000'000 + p) + ", 0, 0);";
                for (int s = 0; s < 100; ++s) {
                    const int n = p * 100 + s;
                    sql +=
                        "INSERT INTO sessions (id, project_id, title, created_at, updated_at, "
                        "last_opened_at) VALUES ('session-" +
                        std::to_string(n) + "', '" + pid + "', 'Conversa " + std::to_string(n) +
                        "', " + std::to_string(1'700'000'000'000 + (n * 7919L) % 1'000'000) +
                        ", 0, 0);";
                }
            }
            sql += "COMMIT;";
            check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
            sqlite3_close(db);
            std::FILE* done = std::fopen((dir / "complete").c_str(), "w");
            if (done) std::fclose(done);
        }
        return *opened;
    }();
    return state;
}

void ListCatalog(benchmark::State& state) {
    static App app;
    // The static bool hands the catalogue to the context exactly once, however many times the
    // benchmark runs.
    static const bool managed =
        app.context.manage(std::make_shared<catalog::CatalogState>(bench_catalog()));
    benchmark::DoNotOptimize(managed);
    const CommandSpec* row = nullptr;
    for (const CommandSpec& spec : catalog::catalog_commands()) {
        if (spec.name == "list_catalog") row = &spec;
    }
    const std::string args = R"({"request":{"includeArchived":true}})";
    const catalog::CatalogState& catalogue = bench_catalog();
    double typed = 0;
    double reference = 0;
    std::size_t sessions = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        contract::ListCatalogRequest request;
        request.includeArchived = true;
        // Each reference listing takes a fresh ticket and runs catalog_list inside
        // run_catalog_operation, then writes the reply, as the bare work the row wraps.
        const std::uint64_t ticket = catalog::announce_listing(catalogue);
        auto listing = catalog::run_catalog_operation(
            catalogue, [&] { return catalog::catalog_list(catalogue, request, ticket); });
        std::string reply = contract::to_compact_json(*listing);
        benchmark::DoNotOptimize(reply.data());
        reference += seconds_since(start);
        // The sessions counter keeps the last iteration's sessionCount, so the output shows how
        // many sessions were listed.
        sessions = static_cast<std::size_t>(listing->sessionCount);

        start = Clock::now();
        CommandCall call(app.context, "list_catalog", IpcPayload::json(args));
        CommandReply answered = row->handler(call);
        // Aborting on a failed reply keeps an error answer from being timed as a fast listing.
        if (!answered) std::abort();
        benchmark::DoNotOptimize(answered->data());
        typed += seconds_since(start);
    }
    state.counters["ratio"] = typed / reference;
    state.counters["sessions"] = static_cast<double>(sessions);
    state.counters["reference_ms"] = reference * 1e3 / static_cast<double>(state.iterations());
    state.counters["row_ms"] = typed * 1e3 / static_cast<double>(state.iterations());
}

}  // namespace

// SmallCommand iterations take microseconds, so it runs for at least two seconds; ListCatalog runs
// a fixed 40 listings.
BENCHMARK(SmallCommand)->MinTime(2.0);
BENCHMARK(ListCatalog)->Iterations(40)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
