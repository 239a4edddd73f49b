// prepare_brivo_skill_pack against plain file work on the same carried files, A and B
// alternating in the same iterations:
// - reuse (a cache that verifies, every call after the first) against reading and hashing the
//   cached files alone (open, read, SHA-256, close): goal ratio at most 1.3;
// - first call (the cache written) against writing the same files with plain writes (parent
//   folders made, open, write, close): goal ratio at most 1.5.
// The label carries the machine's load (/proc/loadavg) at the end of the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "skills/skills.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first three fields of /proc/loadavg are the 1-, 5- and 15-minute averages; if the file
// cannot be read, the three strings stay empty.
std::string machine_load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

struct Scratch {
    fs::path root;
    Scratch() {
        char pattern[] = "/tmp/velmo-brivo-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

double prepare_seconds(const fs::path& base) {
    auto start = Clock::now();
    // Only the call itself is inside the timed span.
    auto prepared = velmo::skills::prepare_brivo_skill_pack(base, velmo_brivo_pack_files());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The time is taken before the result is checked, so a failure still throws and stops the
    // benchmark.
    if (!prepared) throw std::runtime_error(prepared.error());
    benchmark::DoNotOptimize(prepared);
    return seconds;
}

// Reads and hashes every carried file's cached copy below `folder`.
double read_and_hash_seconds(const fs::path& folder) {
    // One context serves every file and is initialised again for each digest.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    std::string buffer;
    auto start = Clock::now();
    // Each carried file's path is joined below folder, so this reads the copies the cache holds.
    for (const auto& file : velmo_brivo_pack_files()) {
        const fs::path path = folder / std::string(file.path);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("open failed");
        // The buffer takes the carried file's size, so a cached copy shorter than it makes read
        // return 0 and throw.
        buffer.resize(file.bytes.size());
        std::size_t done = 0;
        while (done < buffer.size()) {
            ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n <= 0) throw std::runtime_error("read failed");
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        EVP_DigestUpdate(context, buffer.data(), buffer.size());
        // The digest is overwritten file after file; only the time of the work matters.
        EVP_DigestFinal_ex(context, out, nullptr);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(out);
    EVP_MD_CTX_free(context);
    return seconds;
}

double plain_write_seconds(const fs::path& folder) {
    auto start = Clock::now();
    for (const auto& file : velmo_brivo_pack_files()) {
        const fs::path path = folder / std::string(file.path);
        fs::create_directories(path.parent_path());
        // O_EXCL fails when the file already exists, so each call needs an empty folder; the
        // first-call benchmark gives every round its own.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("create failed");
        // Everything goes in one write; a short write counts as a failure.
        if (::write(fd, file.bytes.data(), file.bytes.size()) !=
            static_cast<ssize_t>(file.bytes.size()))
            throw std::runtime_error("write failed");
        ::close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_BrivoPackReuse(benchmark::State& state) {
    Scratch scratch;
    const fs::path base = scratch.root / "cache";
    (void)prepare_seconds(base);  // the first call writes; every timed call reuses
    // The folder where the first call wrote the cached copies, which the reference reads back.
    const fs::path cache =
        base / velmo::skills::BRIVO_PACKS_FOLDER / std::string(velmo::skills::BRIVO_CACHE_FOLDER);
    double prepare_total = 0, reference_total = 0;
    // Flipped at the start of each iteration, so the first iteration times prepare first and the
    // next times the reference first, and so on.
    bool prepare_first = false;
    for (auto _ : state) {
        prepare_first = !prepare_first;
        double prepare = 0;
        if (prepare_first) prepare = prepare_seconds(base);
        reference_total += read_and_hash_seconds(cache);
        if (!prepare_first) prepare = prepare_seconds(base);
        // The manual time is the prepare call alone; the reference only feeds the counters.
        state.SetIterationTime(prepare);
        prepare_total += prepare;
    }
    state.counters["ratio"] = prepare_total / reference_total;
    state.counters["reference_ms"] =
        reference_total * 1e3 / static_cast<double>(state.iterations());
    state.SetLabel(machine_load());
}

void BM_BrivoPackFirstCall(benchmark::State& state) {
    Scratch scratch;
    double prepare_total = 0, reference_total = 0;
    bool prepare_first = false;
    int round = 0;
    for (auto _ : state) {
        prepare_first = !prepare_first;
        // A new numbered folder per iteration (0, 1, 2 and so on), so both sides write into
        // folders that do not exist yet.
        const fs::path run = scratch.root / std::to_string(round++);
        double prepare = 0;
        if (prepare_first) prepare = prepare_seconds(run / "cache");
        reference_total += plain_write_seconds(run / "plain");
        if (!prepare_first) prepare = prepare_seconds(run / "cache");
        state.SetIterationTime(prepare);
        prepare_total += prepare;
        // The round's folder is deleted outside the timed span.
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(run, ignored);
        state.ResumeTiming();
    }
    // A ratio of totals, compared against the goal of at most 1.5: for example, 150 ms of prepare
    // against 100 ms of plain writes meets it exactly.
    state.counters["ratio"] = prepare_total / reference_total;
    state.counters["reference_ms"] =
        reference_total * 1e3 / static_cast<double>(state.iterations());
    state.SetLabel(machine_load());
}

// Reuse runs 200 iterations and the first call 100, each iteration with one call of each side.
BENCHMARK(BM_BrivoPackReuse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_BrivoPackFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
