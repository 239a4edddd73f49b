// scan_skill_tree of a skill at the import limits (256 files, 20 MiB) against the same reads and
// hashes done with plain system calls and OpenSSL alone. The reference does the hashing work the
// digests need: one SHA-256 per file and one running SHA-256 over every file's content, so the
// ratio shows what the walk adds (listing, kind and device checks, ordering, records, the file
// map). A second counter, "ratio_one_hash", compares against reading and hashing each file once.
// Both are measured in the same iterations, A and B alternating, over all iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "skills/skills.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 256;

struct Skill {
    fs::path root;
    std::vector<fs::path> files;

    Skill() {
        char pattern[] = "/tmp/velmo-skills-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::mt19937_64 random(42);
        const std::string skill_md = "---\nname: bench\ndescription: d\n---\n";
        const std::uint64_t each = (velmo::skills::MAX_SKILL_BYTES - skill_md.size()) / (FILES - 1);
        files.push_back(root / "SKILL.md");
        std::ofstream(files.back(), std::ios::binary) << skill_md;
        std::string content(each, '\0');
        for (int i = 1; i < FILES; ++i) {
            for (auto& c : content) c = static_cast<char>(random());
            fs::path file = root / ("part-" + std::to_string(i / 32)) / ("f" + std::to_string(i));
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << content;
            files.push_back(file);
        }
    }
    ~Skill() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void read_whole(const fs::path& path, std::string& into) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open failed");
    into.resize(static_cast<std::size_t>(fs::file_size(path)));
    std::size_t done = 0;
    while (done < into.size()) {
        ssize_t n = ::read(fd, into.data() + done, into.size() - done);
        if (n <= 0) throw std::runtime_error("read failed");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void digest(EVP_MD_CTX* context, const std::string& bytes, unsigned char* out) {
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
    EVP_DigestFinal_ex(context, out, nullptr);
}

// Reads every file and hashes it; with `running`, also feeds a running hash as the tree does.
double reference_seconds(const Skill& skill, bool running) {
    EVP_MD_CTX* file_context = EVP_MD_CTX_new();
    EVP_MD_CTX* tree_context = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    std::string buffer;
    auto start = Clock::now();
    EVP_DigestInit_ex(tree_context, EVP_sha256(), nullptr);
    for (const auto& file : skill.files) {
        read_whole(file, buffer);
        digest(file_context, buffer, out);
        if (running) EVP_DigestUpdate(tree_context, buffer.data(), buffer.size());
    }
    EVP_DigestFinal_ex(tree_context, out, nullptr);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(out);
    EVP_MD_CTX_free(file_context);
    EVP_MD_CTX_free(tree_context);
    return seconds;
}

double scan_seconds(const Skill& skill) {
    auto start = Clock::now();
    auto scan = velmo::skills::scan_skill_tree(skill.root);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!scan || scan->files.size() != FILES) throw std::runtime_error("scan failed");
    benchmark::DoNotOptimize(scan);
    return seconds;
}

void BM_ScanSkillTree(benchmark::State& state) {
    Skill skill;
    (void)scan_seconds(skill);  // page cache warm for both sides
    double scan_total = 0;
    double reference_total = 0;
    double one_hash_total = 0;
    bool scan_first = false;
    for (auto _ : state) {
        scan_first = !scan_first;
        double scan = 0;
        if (scan_first) scan = scan_seconds(skill);
        reference_total += reference_seconds(skill, true);
        one_hash_total += reference_seconds(skill, false);
        if (!scan_first) scan = scan_seconds(skill);
        state.SetIterationTime(scan);
        scan_total += scan;
    }
    state.counters["ratio"] = scan_total / reference_total;
    state.counters["ratio_one_hash"] = scan_total / one_hash_total;
    state.counters["reference_ms"] =
        reference_total * 1e3 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(velmo::skills::MAX_SKILL_BYTES) *
                            state.iterations());
}

BENCHMARK(BM_ScanSkillTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
