// Import of 20,000 generated session files (50 working folders, about 6 KB and 24 lines each),
// timed against walking the same tree and reading every file alone (the reference, measured in
// the same run):
// - cold: `sync_all_ruvo_sessions` into an empty catalogue (every file read, a few
//   statements each, grouped into transactions), with the schema as it is and with an index on
//   the agent's session id (which the import no longer needs: it looks that id up in memory);
// - warm: the same again once everything is recorded (one metadata read per file during the
//   walk and a lookup in the cache rows read at the start), against a bare stat walk of the
//   same tree (plain POSIX listing and metadata reads, nothing kept), with the walk + read
//   figure beside it.
// Counters: "ratio" is the import's wall time / the reference's ("reference_ms" for the cold
// runs; "stat_walk_ms" for the warm ones, whose "walk_read_ratio" compares with walk + read).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/session_import.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmo::catalog;
using Clock = std::chrono::steady_clock;

constexpr int FILE_COUNT = 20'000;
constexpr int FOLDER_COUNT = 50;
constexpr int LINES_PER_FILE = 24;

void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::string session_text(int index) {
    std::string text = R"({"type":"session","id":"agent-)" + std::to_string(index) +
                       R"(","cwd":"/bench/work/folder-)" + std::to_string(index % FOLDER_COUNT) +
                       R"(","timestamp":"2024-05-01T10:00:00.250Z","title":"Sessão )" +
                       std::to_string(index) + "\"}\n";
    std::string body;
    while (body.size() < 200) body += "texto da conversa com acentuação e código; ";
    for (int line = 1; line < LINES_PER_FILE; ++line) {
        if (line % 8 == 0) {
            text += R"({"type":"title","title":"Título )" + std::to_string(line) + "\"}\n";
        } else {
            text += R"({"type":"message","id":"m)" + std::to_string(line) +
                    R"(","message":{"role":"assistant","content":[{"type":"text","text":")" + body +
                    R"("}]},"usage":{"input":120,"output":48}})" + "\n";
        }
    }
    return text;
}

// The generated tree, made once for the whole run and removed at exit.
struct Tree {
    fs::path dir;
    fs::path home;
    velmo::platform::Environment env;

    Tree() {
        std::string pattern = (fs::temp_directory_path() / "velmo-import-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
        dir = pattern;
        home = dir / "home";
        env = velmo::platform::Environment(
            velmo::platform::Environment::Map{{"HOME", home.string()}});
        const fs::path sessions = home / ".ruvo/agent/sessions";
        for (int i = 0; i < FILE_COUNT; ++i) {
            fs::path folder = sessions / ("--bench-work-folder-" + std::to_string(i % 200) + "--");
            if (i < 200) fs::create_directories(folder);
            std::ofstream(folder / ("session-" + std::to_string(i) + ".jsonl")) << session_text(i);
        }
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Tree& tree() {
    static Tree instance;
    return instance;
}

// Walks the tree and reads every file, as the import does, without the catalogue.
double reference_seconds() {
    auto start = Clock::now();
    auto list = collect_ruvo_session_files(tree().env, tree().home, {});
    std::size_t read = 0;
    for (const auto& found : list.files) {
        const fs::path path(found.path);
        auto fingerprint = session_file_fingerprint(path);
        auto file = read_ruvo_session_file(path);
        benchmark::DoNotOptimize(session_path_text(path));
        if (!fingerprint || !file) continue;
        benchmark::DoNotOptimize(path_match_key(file->cwd));
        ++read;
    }
    if (read != FILE_COUNT) die("reference read " + std::to_string(read) + " files");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The least a warm import must do: list every folder of the tree and read each file's
// metadata relative to its open folder (plain POSIX calls, nothing kept). Returns the files.
std::size_t bare_stat_walk(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("openat");
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) die("fdopendir");
    std::size_t files = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (entry->d_type == DT_DIR) {
            files += bare_stat_walk(::dirfd(dir), entry->d_name);
        } else {
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) ++files;
        }
    }
    ::closedir(dir);
    return files;
}

double bare_stat_walk_seconds() {
    auto start = Clock::now();
    const fs::path sessions = tree().home / ".ruvo/agent/sessions";
    if (bare_stat_walk(AT_FDCWD, sessions.c_str()) != FILE_COUNT) die("bare walk");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

CatalogState fresh_catalog(const fs::path& data) {
    std::error_code ec;
    fs::remove_all(data, ec);
    auto state = open_catalog_state_in(data);
    if (!state) die(state.error());
    return *state;
}

void check(const Result<SessionImportSummary>& summary, std::uint64_t imported) {
    if (!summary) die(summary.error());
    if (summary->imported != imported || summary->matched != FILE_COUNT) {
        die("unexpected summary " + velmo::contract::to_compact_json(*summary));
    }
}

// Argument 1 adds an index on the agent's session id, which the schema lacks. A lookup through
// SQL without it would scan the whole sessions table for every new file (a cold import growing
// with the square of the number of files); the two arguments should now take about as long.
void BM_ImportCold(benchmark::State& state) {
    const fs::path data = tree().dir / "data-cold";
    double total = 0;
    for (auto _ : state) {
        CatalogState catalog = fresh_catalog(data);
        if (state.range(0) == 1) {
            auto db = open_catalog_connection(catalog);
            if (!db) die(db.error());
            auto made = db->execute_batch(
                "CREATE INDEX bench_sessions_ruvo_id ON sessions(ruvo_session_id)");
            if (!made) die(made.error());
        }
        auto start = Clock::now();
        auto summary = catalog_sync_all_sessions(catalog, tree().env, std::nullopt);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        check(summary, FILE_COUNT);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    double reference = reference_seconds();
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["ratio"] = total / static_cast<double>(state.iterations()) / reference;
}
BENCHMARK(BM_ImportCold)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Run in turns with the bare stat walk and with the walk + read reference, so that all three
// meet the same load; medians of each.
void BM_ImportWarm(benchmark::State& state) {
    CatalogState catalog = fresh_catalog(tree().dir / "data-warm");
    check(catalog_sync_all_sessions(catalog, tree().env, std::nullopt), FILE_COUNT);
    std::vector<double> warm, walk, walk_read;
    for (auto _ : state) {
        state.PauseTiming();
        walk.push_back(bare_stat_walk_seconds());
        walk_read.push_back(reference_seconds());
        state.ResumeTiming();
        auto start = Clock::now();
        auto summary = catalog_sync_all_sessions(catalog, tree().env, std::nullopt);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        check(summary, 0);
        state.SetIterationTime(seconds);
        warm.push_back(seconds);
    }
    state.counters["stat_walk_ms"] = median(walk) * 1e3;
    state.counters["ratio"] = median(warm) / median(walk);
    state.counters["walk_read_ms"] = median(walk_read) * 1e3;
    state.counters["walk_read_ratio"] = median(warm) / median(walk_read);
}
BENCHMARK(BM_ImportWarm)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_WalkAndReadAlone(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(reference_seconds());
}
BENCHMARK(BM_WalkAndReadAlone)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
