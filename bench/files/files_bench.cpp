// Project files against their bare work, A and B alternating in one run:
// - listing a folder of 100,000 entries (list_project_directory: guard, one enumeration, at most
//   500 sizes, lower-cased sort) against reading the folder with readdir and sorting the names;
// - previewing a 50 MiB file (read_project_file's work: the checked read and the compact JSON
//   reply with the Base64 written into it) against reading
//   the file and Base64-encoding it alone.
// Counters: "ratio" is the total wall time of A / that of B, "reference_ms" B's mean.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/files.hpp"
#include "lib/base64.hpp"
#include "platform/filesystem.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Split one in ten as folders and the rest as empty files.
constexpr int ENTRY_COUNT = 100'000;
// 50 × 1024 × 1024 = 52,428,800 bytes, a multiple of 8, which the fill loop relies on.
constexpr std::size_t FILE_BYTES = 50u * 1024u * 1024u;
// Each iteration runs this many A/B pairs.
constexpr int ROUNDS = 5;

// Aborting instead of skipping ends the whole run, since a broken tree would make every later
// measurement meaningless.
void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

struct Tree {
    fs::path dir;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "velmo-files-bench-XXXXXX").string();
        // mkdtemp writes the random suffix into the string in place, so pattern holds the real
        // folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
        dir = pattern;
        fs::create_directories(dir / "big");
        for (int i = 0; i < ENTRY_COUNT; ++i) {
            // For example, i = 10 makes the folder "Pasta-10" and i = 7 the empty file
            // "arquivo-7.txt": 10,000 folders and 90,000 files in all.
            const std::string name = (i % 10 == 0 ? "Pasta-" : "arquivo-") + std::to_string(i);
            if (i % 10 == 0) {
                fs::create_directory(dir / "big" / name);
            } else {
                int fd = ::open((dir / "big" / (name + ".txt")).c_str(),
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0) die("create");
                ::close(fd);
            }
        }
        std::string bytes(FILE_BYTES, '\0');
        // The fixed seed gives the same incompressible content on every run.
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        // The temporary stream is flushed and closed at the end of the statement, before any
        // benchmark reads the file.
        std::ofstream(dir / "doc.pdf", std::ios::binary) << bytes;
    }
    ~Tree() { (void)velmo::platform::remove_tree(dir); }
};

// The function-local static builds the tree once, on first use, and deletes it at program exit;
// each benchmark calls this before timing so setup is never measured.
Tree& tree() {
    static Tree instance;
    return instance;
}

template <class F>
double seconds_of(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void bare_listing() {
    // readdir also yields "." and "..", so names ends up with 100,002 entries.
    DIR* d = ::opendir((tree().dir / "big").c_str());
    if (d == nullptr) die("opendir");
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    // A plain byte-order sort, with no lower-casing.
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
}

void project_listing() {
    auto listing = velmo::files::list_project_directory(tree().dir.string(), "big");
    // The listing of 100,000 entries must come back holding exactly MAX_LISTING_ENTRIES; any other
    // count counts as a failure.
    if (!listing || listing->entries.size() != velmo::files::MAX_LISTING_ENTRIES)
        die("listing failed");
    // Serialising is part of the timed work, so A includes building the reply text.
    benchmark::DoNotOptimize(velmo::contract::to_compact_json(*listing));
}

void bare_preview() {
    auto read = velmo::platform::read_regular_file(tree().dir / "doc.pdf", FILE_BYTES);
    if (!read) die(read.error());
    std::string encoded = velmo::encode_base64_standard(read->bytes);
    benchmark::DoNotOptimize(encoded.data());
}

void project_preview() {
    auto content = velmo::files::read_preview_content(tree().dir.string(), "doc.pdf");
    if (!content) die(content.error());
    std::string reply = velmo::files::preview_reply_json(std::move(*content));
    benchmark::DoNotOptimize(reply.data());
}

template <class A, class B>
void alternate(benchmark::State& state, A&& measured, B&& reference) {
    double a = 0;
    double b = 0;
    // With Iterations(1) this body runs once; in each round the reference goes first.
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            b += seconds_of(reference);
            a += seconds_of(measured);
        }
        // The mean of A over the rounds, for example 1.5 s over 5 rounds gives 300 ms.
        state.SetIterationTime(a / ROUNDS);
    }
    state.counters["reference_ms"] = b / ROUNDS * 1e3;
    // Totals, not per-round ratios: a = 1.5 s and b = 1.0 s give 1.5.
    state.counters["ratio"] = a / b;
}

void BM_ListFolderOf100kEntries(benchmark::State& state) {
    tree();
    alternate(state, project_listing, bare_listing);
}
BENCHMARK(BM_ListFolderOf100kEntries)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Preview50MiBFile(benchmark::State& state) {
    tree();
    alternate(state, project_preview, bare_preview);
}
BENCHMARK(BM_Preview50MiBFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
