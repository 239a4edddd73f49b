// save_session_messages and load_session_messages on one session of 100, 1,000 and 10,000
// messages of about 2 KB, each timed against the bare SQLite work it stands for:
// - an unchanged save against the bare SELECT of what it reads (each row's id, ordinal and
//   payload, through the same index, the payload read in place);
// - a load up to the reply's JSON text (what opening a session costs) against the bare SELECT
//   of the stored payloads, each copied out;
// - a save with one message appended against the bare DELETE + INSERT of the new list in one
//   transaction (same prepared INSERT, payload texts already made).
// Counters: "ratio" is the operation's wall time / the bare wall time, "cpu_ratio" the same for
// the thread's CPU time (steadier on a loaded machine; leaves out waits for the disk). The
// unchanged save and the load run in turns with their bare SELECT and compare medians; the
// appended save (whose bare work writes) compares its mean with the best of three bare runs.
// BM_LoadFirstCall times the load and the bare SELECT each as the first call of a fresh process
// (first_call.hpp): the user's first open of a long session after a start; "faults" counts the
// page faults of the load's call (the reply's fresh pages), "bare_faults" the bare SELECT's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/sessions.hpp"
#include "contract/json.hpp"
#include "first_call.hpp"
#include "platform/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using velmo::catalog::CatalogState;
using velmo::catalog::Connection;
using velmo::contract::Value;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TEXT_BYTES = 2000;

Value message(long index) {
    std::string text;
    while (text.size() < TEXT_BYTES)
        text += "linha de código com função e sessão " + std::to_string(index) + "; ";
    return Value{{"content", text},
                 {"role", index % 2 == 0 ? "user" : "assistant"},
                 {"timestamp", 1'700'000'000'000 + index}};
}

void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// A fresh catalogue with one session holding `count` messages; `short_first`: the first is a
// one-line question, as conversations usually open.
struct Fixture {
    fs::path dir;
    CatalogState state;
    Connection db;
    std::vector<Value> messages;

    explicit Fixture(long count, bool short_first = false) {
        std::string pattern = (fs::temp_directory_path() / "velmo-sessions-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
        dir = pattern;
        auto opened = velmo::catalog::open_catalog_state_in(dir);
        if (!opened) die(opened.error());
        state = *opened;
        auto conn = velmo::catalog::open_catalog_connection(state);
        if (!conn) die(conn.error());
        db = std::move(*conn);
        if (auto done = db.execute_batch("INSERT INTO projects (id, name, folder_path, created_at, "
                                         "updated_at, last_opened_at) "
                                         "VALUES ('p', 'p', '/p', 0, 0, 0);"
                                         "INSERT INTO sessions (id, project_id, title, created_at, "
                                         "updated_at, last_opened_at) "
                                         "VALUES ('s', 'p', 's', 0, 0, 0);");
            !done) {
            die(done.error());
        }
        for (long i = 0; i < count; ++i) messages.push_back(message(i));
        if (short_first && count > 0) messages[0]["content"] = "Como rodo os testes?";
        save(messages);
    }
    ~Fixture() {
        db = Connection();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void save(const std::vector<Value>& list) {
        if (auto done = velmo::catalog::catalog_save_messages(db, "s", list, 1); !done)
            die(done.error());
    }
};

double cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Times {
    double wall = 1e30;
    double cpu = 1e30;
};

// The best of three runs of `work`.
Times seconds_of(const std::function<void()>& work) {
    Times best;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        const double cpu_start = cpu_now();
        work();
        best.cpu = std::min(best.cpu, cpu_now() - cpu_start);
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void bare_select(Connection& db) {
    auto stmt =
        db.prepare("SELECT payload FROM messages WHERE session_id = ?1 ORDER BY ordinal ASC");
    if (!stmt) die(stmt.error());
    stmt->bind(1, "s");
    std::size_t bytes = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) die(row.error());
        if (!*row) break;
        auto payload = stmt->text(0);
        if (!payload) die(payload.error());
        bytes += payload->size();
    }
    benchmark::DoNotOptimize(bytes);
}

// What an unchanged save must read: every row of the session through the same index, each
// row's id, ordinal and payload (a view of SQLite's buffer, as the save compares it in place).
void bare_select_rows(Connection& db) {
    auto stmt = db.prepare(
        "SELECT rowid, ordinal, payload FROM messages WHERE session_id = ?1 ORDER BY ordinal ASC");
    if (!stmt) die(stmt.error());
    stmt->bind(1, "s");
    std::int64_t sum = 0;
    std::size_t bytes = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) die(row.error());
        if (!*row) break;
        auto rowid = stmt->integer(0);
        auto ordinal = stmt->integer(1);
        auto payload = stmt->text_view(2);
        if (!rowid || !ordinal || !payload) die("row");
        sum += *rowid + *ordinal;
        bytes += payload->size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(bytes);
}

void bare_replace(Connection& db, const std::vector<std::string>& payloads) {
    if (!db.execute_batch("BEGIN DEFERRED; DELETE FROM messages WHERE session_id = 's'"))
        die("delete");
    auto stmt = db.prepare(
        "INSERT INTO messages (id, session_id, ordinal, payload, created_at) VALUES (?1, 's', ?2, "
        "?3, 1)");
    if (!stmt) die(stmt.error());
    std::int64_t ordinal = 0;
    for (const auto& payload : payloads) {
        stmt->reset();
        stmt->bind(1, velmo::platform::uuid_v4()).bind(2, ordinal++).bind(3, payload);
        if (!stmt->run()) die("insert");
    }
    stmt = velmo::catalog::Statement();
    if (!db.execute_batch("COMMIT")) die("commit");
}

// Runs `operation` in the benchmark loop and reports its mean time against `bare_seconds`.
void run_against(benchmark::State& state, Times bare, const std::function<void()>& operation) {
    std::int64_t runs = 0;
    auto start = Clock::now();
    const double cpu_start = cpu_now();
    for (auto _ : state) {
        operation();
        ++runs;
    }
    const double cpu = (cpu_now() - cpu_start) / static_cast<double>(runs);
    const double wall =
        std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(runs);
    state.counters["bare_ms"] = bare.wall * 1e3;
    state.counters["ratio"] = wall / bare.wall;
    state.counters["cpu_ratio"] = cpu / bare.cpu;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `bare` and `operation` in turns, so that both meet the same load of a shared machine,
// and reports the median of the operation against the median of the bare work. Which goes
// first swaps every round, so neither always finds the caches as the other left them. Only for
// bare work that leaves the catalogue as it found it.
void run_alternating(benchmark::State& state, const std::function<void()>& bare,
                     const std::function<void()>& operation) {
    std::vector<double> bare_wall, bare_cpu, wall, cpu;
    auto time = [](const std::function<void()>& work, std::vector<double>& walls,
                   std::vector<double>& cpus) {
        auto start = Clock::now();
        const double cpu_start = cpu_now();
        work();
        cpus.push_back(cpu_now() - cpu_start);
        walls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    };
    bool bare_first = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (bare_first) time(bare, bare_wall, bare_cpu);
        state.ResumeTiming();
        time(operation, wall, cpu);
        state.PauseTiming();
        if (!bare_first) time(bare, bare_wall, bare_cpu);
        state.ResumeTiming();
        bare_first = !bare_first;
    }
    state.counters["bare_ms"] = median(bare_wall) * 1e3;
    state.counters["ratio"] = median(wall) / median(bare_wall);
    state.counters["cpu_ratio"] = median(cpu) / median(bare_cpu);
}

void BM_SaveUnchanged(benchmark::State& state) {
    Fixture f(state.range(0));
    const int changes = ::sqlite3_total_changes(f.db.handle());
    run_alternating(
        state, [&] { bare_select_rows(f.db); }, [&] { f.save(f.messages); });
    if (::sqlite3_total_changes(f.db.handle()) != changes)
        state.SkipWithError("unchanged save wrote rows");
}

void BM_SaveAppended(benchmark::State& state) {
    Fixture f(state.range(0));
    // Alternate between the stored list plus one and the stored list, so every save changes.
    std::vector<Value> longer = f.messages;
    longer.push_back(message(state.range(0)));
    std::vector<std::string> payloads;
    for (const auto& m : longer) payloads.push_back(velmo::contract::to_compact(m));
    const Times bare = seconds_of([&] { bare_replace(f.db, payloads); });
    f.save(f.messages);
    bool grow = true;
    run_against(state, bare, [&] {
        f.save(grow ? longer : f.messages);
        grow = !grow;
    });
}

void load_reply(Connection& db) {
    auto reply = velmo::catalog::catalog_load_messages_text(db, "s");
    if (!reply) die(reply.error());
    benchmark::DoNotOptimize(reply->data());
}

void BM_Load(benchmark::State& state) {
    Fixture f(state.range(0));
    run_alternating(
        state, [&] { bare_select(f.db); }, [&] { load_reply(f.db); });
}

void BM_LoadFirstCall(benchmark::State& state) {
    Fixture f(state.range(0), state.range(1) != 0);
    velmo::bench::run_first_calls(state, {"bare", f.dir.string()}, {"load", f.dir.string()});
}

// The child of BM_LoadFirstCall: opens the catalogue in `dir` untimed, then times one call.
int first_call_main(std::string_view kind, const fs::path& dir) {
    auto opened = velmo::catalog::open_catalog_state_in(dir);
    if (!opened) die(opened.error());
    auto db = velmo::catalog::open_catalog_connection(*opened);
    if (!db) die(db.error());
    if (kind == "bare") return velmo::bench::print_first_call([&] { bare_select(*db); });
    if (kind == "load") return velmo::bench::print_first_call([&] { load_reply(*db); });
    die("unknown first call");
    return 1;
}

BENCHMARK(BM_SaveUnchanged)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAppended)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
// Second argument 1: the session opens with a short question.
BENCHMARK(BM_LoadFirstCall)
    ->Args({1'000, 0})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && argv[1] == velmo::bench::FIRST_CALL_FLAG)
        return first_call_main(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
