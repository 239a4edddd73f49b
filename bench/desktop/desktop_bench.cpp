// Start-up of the real window (exec to the first painted frame of the rendered page, and exec to
// the page's load finished) and the memory of the whole process tree (WebKit's processes
// included) once idle, proportional (PSS) and resident (RSS), each against a minimal WebKitGTK
// window measured in the same run, the two started in alternating order. Each sample's PSS per
// process goes to stderr. Needs an X display: run under `xvfb-run -a`.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/first_frame.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view LOADED_LINE = "velmo-test: page loaded";
using velmo::desktop::FIRST_FRAME_LINE;

struct Sample {
    double first_frame_s = 0;
    double loaded_s = 0;
    double rss_mib = 0;
    double pss_mib = 0;
    std::string breakdown;  // "name PSS MiB" per process
    bool ok = false;
};

// The value of `key` (in KiB) in a /proc file of "Key: value kB" lines, or 0.
long proc_kib(const fs::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key)) continue;
        std::istringstream fields(line.substr(key.size()));
        long value = 0;
        fields >> value;
        return value;
    }
    return 0;
}

// Resident and proportional memory of `root` and every descendant, from /proc.
void measure_tree(pid_t root, Sample& sample) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto ppid = proc_kib(entry.path() / "status", "PPid:");
        parent[std::stoi(name)] = static_cast<pid_t>(ppid);
    }
    long rss_kib = 0, pss_kib = 0;
    std::ostringstream breakdown;
    for (const auto& [pid, ppid] : parent) {
        bool inside = false;
        for (pid_t p = pid; p > 1 && !inside; p = parent.count(p) ? parent[p] : 0) {
            inside = p == root;
        }
        if (!inside) continue;
        const fs::path proc = fs::path("/proc") / std::to_string(pid);
        const long pss = proc_kib(proc / "smaps_rollup", "Pss:");
        rss_kib += proc_kib(proc / "status", "VmRSS:");
        pss_kib += pss;
        std::string comm;
        std::getline(std::ifstream(proc / "comm"), comm);
        char mib[32];
        std::snprintf(mib, sizeof mib, "%.1f", static_cast<double>(pss) / 1024.0);
        breakdown << " " << comm << " " << mib << " MiB;";
    }
    sample.rss_mib = static_cast<double>(rss_kib) / 1024.0;
    sample.pss_mib = static_cast<double>(pss_kib) / 1024.0;
    sample.breakdown = breakdown.str();
}

// Starts `binary`, waits for its readiness line, lets it settle, measures, then stops it.
Sample measure(const std::string& binary, const fs::path& sandbox) {
    Sample sample;
    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("RUVO_RORUVO_DATA_DIR=" + (sandbox / "data").string());
    env_text.push_back("XDG_CACHE_HOME=" + (sandbox / "cache").string());
    env_text.push_back("NO_AT_BRIDGE=1");
    env_text.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return sample;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return sample;
    }
    std::string seen;
    const auto limit = start + std::chrono::seconds(60);
    const auto seconds_since_start = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    while ((sample.loaded_s == 0 || sample.first_frame_s == 0) && Clock::now() < limit) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (sample.loaded_s == 0 && seen.find(LOADED_LINE) != std::string::npos) {
            sample.loaded_s = seconds_since_start();
        }
        if (sample.first_frame_s == 0 && seen.find(FIRST_FRAME_LINE) != std::string::npos) {
            sample.first_frame_s = seconds_since_start();
        }
    }
    if (sample.loaded_s > 0 && sample.first_frame_s > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));  // idle: let the page settle
        measure_tree(pid, sample);
        sample.ok = true;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    fs::remove_all(sandbox);
    return sample;
}

void BM_WindowStartupAndMemory(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        state.SkipWithError("needs an X display: run under xvfb-run -a");
        return;
    }
    const fs::path sandbox =
        fs::temp_directory_path() / ("velmo-bench-" + std::to_string(getpid()));
    Sample app_sum, ref_sum;
    bool app_first = true;
    for (auto _ : state) {
        Sample app, ref;
        if (app_first) {
            app = measure(VELMO_BINARY, sandbox);
            ref = measure(MINIMAL_WINDOW_BINARY, sandbox);
        } else {
            ref = measure(MINIMAL_WINDOW_BINARY, sandbox);
            app = measure(VELMO_BINARY, sandbox);
        }
        app_first = !app_first;
        if (!app.ok || !ref.ok) {
            state.SkipWithError("a window did not report its page loaded and its first frame");
            return;
        }
        std::fprintf(stderr, "app PSS:%s\nminimal PSS:%s\n", app.breakdown.c_str(),
                     ref.breakdown.c_str());
        state.SetIterationTime(app.first_frame_s);
        for (auto [sum, one] : {std::pair{&app_sum, &app}, std::pair{&ref_sum, &ref}}) {
            sum->first_frame_s += one->first_frame_s;
            sum->loaded_s += one->loaded_s;
            sum->rss_mib += one->rss_mib;
            sum->pss_mib += one->pss_mib;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_frame_ms"] = 1000 * app_sum.first_frame_s / n;
    state.counters["minimal_first_frame_ms"] = 1000 * ref_sum.first_frame_s / n;
    state.counters["first_frame_ratio"] = app_sum.first_frame_s / ref_sum.first_frame_s;
    state.counters["loaded_ratio"] = app_sum.loaded_s / ref_sum.loaded_s;
    state.counters["idle_pss_mib"] = app_sum.pss_mib / n;
    state.counters["minimal_idle_pss_mib"] = ref_sum.pss_mib / n;
    state.counters["pss_ratio"] = app_sum.pss_mib / ref_sum.pss_mib;
    state.counters["rss_ratio"] = app_sum.rss_mib / ref_sum.rss_mib;
}
BENCHMARK(BM_WindowStartupAndMemory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
