// Start-up of the real window (exec to the page's load finished) and the resident memory of the
// whole process tree (WebKit's processes included) once idle, each against a minimal WebKitGTK
// window measured in the same run. Needs an X display: run under `xvfb-run -a`.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
    double seconds = 0;
    double rss_mib = 0;
    bool ok = false;
};

// Resident memory of `root` and every descendant, from /proc.
double tree_rss_mib(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss_kib;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream in(line);
            std::string key;
            long value = 0;
            in >> key >> value;
            if (key == "PPid:") parent[pid] = static_cast<pid_t>(value);
            if (key == "VmRSS:") rss_kib[pid] = value;
        }
    }
    double total = 0;
    for (const auto& [pid, kib] : rss_kib) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                total += static_cast<double>(kib);
                break;
            }
        }
    }
    return total / 1024.0;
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
    while (seen.find("page loaded") == std::string::npos && Clock::now() < limit) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    if (seen.find("page loaded") != std::string::npos) {
        sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::seconds(2));  // idle: let the page settle
        sample.rss_mib = tree_rss_mib(pid);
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
    double app_s = 0, ref_s = 0, app_rss = 0, ref_rss = 0;
    for (auto _ : state) {
        const Sample app = measure(VELMO_BINARY, sandbox);
        const Sample ref = measure(MINIMAL_WINDOW_BINARY, sandbox);
        if (!app.ok || !ref.ok) {
            state.SkipWithError("a window did not report its page loaded");
            return;
        }
        state.SetIterationTime(app.seconds);
        app_s += app.seconds;
        ref_s += ref.seconds;
        app_rss += app.rss_mib;
        ref_rss += ref.rss_mib;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["startup_ms"] = 1000 * app_s / n;
    state.counters["minimal_startup_ms"] = 1000 * ref_s / n;
    state.counters["startup_ratio"] = app_s / ref_s;
    state.counters["idle_rss_mib"] = app_rss / n;
    state.counters["minimal_idle_rss_mib"] = ref_rss / n;
    state.counters["rss_ratio"] = app_rss / ref_rss;
}
BENCHMARK(BM_WindowStartupAndMemory)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
