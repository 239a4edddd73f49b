// Start-up of the real window (exec to the first frame with content on the screen, exec to the
// page's load finished, and exec to the first frame showing the session's real state) and the
// memory of the whole process tree (WebKit's processes included) once the screen and the memory
// have settled, proportional (PSS) and resident (RSS), each against a minimal WebKitGTK window
// measured in the same run. Every sample is one start of each window, each with a HOME and data
// folders of its own, the two started in alternating order; each sample's figures and PSS per
// process go to stderr and the counters are medians.
//
// The first frame is read from the X screen, not from the page: the first grab in which the
// window shows content (more distinct colours than the flat backgrounds a window shows before
// its page paints). Needs a 24-bit X display: run under
// `xvfb-run -a -s "-screen 0 1920x1080x24"`.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
using velmo::desktop::REAL_STATE_LINE;
// More distinct colours than this on a sampled grid of the screen means a page has painted text
// or controls: an empty window, a flat background and WebKit's blank view show one to three.
constexpr std::size_t CONTENT_COLOURS = 6;
constexpr auto GRAB_INTERVAL = std::chrono::milliseconds(4);
// Settled: two readings this far apart whose tree PSS differs by less than SETTLED_SHARE, and the
// same screen between them.
constexpr auto SETTLE_INTERVAL = std::chrono::milliseconds(500);
constexpr double SETTLED_SHARE = 0.01;
constexpr auto SETTLE_LIMIT = std::chrono::seconds(15);

struct Sample {
    double first_frame_s = 0;
    double real_state_s = 0;  // only when asked for
    double loaded_s = 0;
    double rss_mib = 0;
    double pss_mib = 0;
    std::string breakdown;  // "name PSS MiB" per process
    bool ok = false;
};

// Distinct colours on a grid of every 2nd pixel of the screen (fine enough to meet the glyphs of
// one short line of text), and a digest of the grid.
struct Screen {
    std::size_t colours = 0;
    std::size_t digest = 0;
};

Screen grab(Display* display) {
    Screen out;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, root, &attributes) == 0) return out;
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    std::set<unsigned long> colours;
    const bool packed = image->bits_per_pixel == 32;
    for (int y = 0; y < attributes.height; y += 2) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < attributes.width; x += 2) {
            const unsigned long pixel = packed ? (row[x] & 0xffffffu) : XGetPixel(image, x, y);
            colours.insert(pixel);
            out.digest = out.digest * 1000003u ^ pixel;
        }
    }
    XDestroyImage(image);
    out.colours = colours.size();
    return out;
}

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

// Starts `binary` with a HOME of its own, reads its first frame from the screen, waits for its
// page loaded line and for the screen and memory to settle, measures, then stops it.
// With `real_state` it also waits for the test build's line of the first frame showing the
// session's real state.
Sample measure(const std::string& binary, const fs::path& sandbox, Display* display,
               const std::vector<std::string>& extra_env = {}, bool real_state = false) {
    Sample sample;
    fs::remove_all(sandbox);
    fs::create_directories(sandbox / "home");
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
        env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + (sandbox / "home").string());
    env_text.push_back("RUVO_RORUVO_DATA_DIR=" + (sandbox / "data").string());
    env_text.push_back("XDG_DATA_HOME=" + (sandbox / "share").string());
    env_text.push_back("XDG_CONFIG_HOME=" + (sandbox / "config").string());
    env_text.push_back("XDG_CACHE_HOME=" + (sandbox / "cache").string());
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        env_text.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    }
    env_text.push_back("NO_AT_BRIDGE=1");
    env_text.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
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
    const auto waiting = [&] {
        return sample.loaded_s == 0 || sample.first_frame_s == 0 ||
               (real_state && sample.real_state_s == 0);
    };
    while (waiting() && Clock::now() < limit) {
        if (sample.first_frame_s == 0) {
            const double at = seconds_since_start();
            if (grab(display).colours > CONTENT_COLOURS) sample.first_frame_s = at;
        }
        pollfd p{out[0], POLLIN, 0};
        const int timeout_ms =
            sample.first_frame_s == 0 ? static_cast<int>(GRAB_INTERVAL.count()) : 1000;
        if (poll(&p, 1, timeout_ms) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (sample.loaded_s == 0 && seen.find(LOADED_LINE) != std::string::npos) {
            sample.loaded_s = seconds_since_start();
        }
        if (real_state && sample.real_state_s == 0 &&
            seen.find(REAL_STATE_LINE) != std::string::npos) {
            sample.real_state_s = seconds_since_start();
        }
    }
    if (!waiting()) {
        // Idle: the same screen and nearly the same memory twice in a row.
        Screen before = grab(display);
        measure_tree(pid, sample);
        const auto settle_limit = Clock::now() + SETTLE_LIMIT;
        for (;;) {
            std::this_thread::sleep_for(SETTLE_INTERVAL);
            const double pss_before = sample.pss_mib;
            const Screen now = grab(display);
            measure_tree(pid, sample);
            const bool settled =
                now.digest == before.digest && std::abs(sample.pss_mib - pss_before) <
                                                   SETTLED_SHARE * std::max(sample.pss_mib, 1.0);
            before = now;
            if (settled || Clock::now() > settle_limit) break;
        }
        sample.ok = true;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    fs::remove_all(sandbox);
    return sample;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void BM_WindowStartupAndMemory(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("needs an X display: run under xvfb-run -a");
        return;
    }
    if (DefaultDepth(display, DefaultScreen(display)) < 24) {
        XCloseDisplay(display);
        state.SkipWithError("needs a 24-bit screen: xvfb-run -a -s \"-screen 0 1920x1080x24\"");
        return;
    }
    const fs::path sandbox =
        fs::temp_directory_path() / ("velmo-bench-" + std::to_string(getpid()));
    std::map<std::string, std::vector<double>> figures;
    bool app_first = true;
    int sample_number = 0;
    for (auto _ : state) {
        Sample app, ref;
        if (app_first) {
            app = measure(VELMO_BINARY, sandbox, display);
            ref = measure(MINIMAL_WINDOW_BINARY, sandbox, display);
        } else {
            ref = measure(MINIMAL_WINDOW_BINARY, sandbox, display);
            app = measure(VELMO_BINARY, sandbox, display);
        }
        app_first = !app_first;
        if (!app.ok || !ref.ok) {
            XCloseDisplay(display);
            state.SkipWithError("a window did not show its page or report it loaded");
            return;
        }
        std::fprintf(stderr,
                     "sample %d: first frame %.0f/%.0f ms (%.2fx), loaded %.0f/%.0f ms, "
                     "PSS %.1f/%.1f MiB (%.2fx)\napp PSS:%s\nminimal PSS:%s\n",
                     ++sample_number, 1000 * app.first_frame_s, 1000 * ref.first_frame_s,
                     app.first_frame_s / ref.first_frame_s, 1000 * app.loaded_s,
                     1000 * ref.loaded_s, app.pss_mib, ref.pss_mib, app.pss_mib / ref.pss_mib,
                     app.breakdown.c_str(), ref.breakdown.c_str());
        state.SetIterationTime(app.first_frame_s);
        figures["first_frame_ms"].push_back(1000 * app.first_frame_s);
        figures["minimal_first_frame_ms"].push_back(1000 * ref.first_frame_s);
        figures["first_frame_ratio"].push_back(app.first_frame_s / ref.first_frame_s);
        figures["loaded_ratio"].push_back(app.loaded_s / ref.loaded_s);
        figures["idle_pss_mib"].push_back(app.pss_mib);
        figures["minimal_idle_pss_mib"].push_back(ref.pss_mib);
        figures["pss_ratio"].push_back(app.pss_mib / ref.pss_mib);
        figures["rss_ratio"].push_back(app.rss_mib / ref.rss_mib);
    }
    XCloseDisplay(display);
    for (auto& [name, values] : figures) state.counters[name] = median(values);
}
BENCHMARK(BM_WindowStartupAndMemory)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// Exec to the first frame that shows the session's real state on a machine without the agent
// (the empty state's actions), against the minimal window's exec to its first frame: with no
// agent to start, the two differ only by what the app does before it can tell the truth.
void BM_FirstRealStateWithoutAgent(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("needs an X display: run under xvfb-run -a");
        return;
    }
    const fs::path sandbox =
        fs::temp_directory_path() / ("velmo-bench-real-" + std::to_string(getpid()));
    const std::vector<std::string> no_agent = {"RUVO_BINARY=" + (sandbox / "sem-ruvo").string()};
    std::map<std::string, std::vector<double>> figures;
    bool app_first = true;
    for (auto _ : state) {
        Sample app, ref;
        if (app_first) {
            app = measure(VELMO_BINARY, sandbox, display, no_agent, true);
            ref = measure(MINIMAL_WINDOW_BINARY, sandbox, display);
        } else {
            ref = measure(MINIMAL_WINDOW_BINARY, sandbox, display);
            app = measure(VELMO_BINARY, sandbox, display, no_agent, true);
        }
        app_first = !app_first;
        if (!app.ok || !ref.ok) {
            XCloseDisplay(display);
            state.SkipWithError("a window did not report its real state or show its page");
            return;
        }
        state.SetIterationTime(app.real_state_s);
        figures["real_state_ms"].push_back(1000 * app.real_state_s);
        figures["minimal_first_frame_ms"].push_back(1000 * ref.first_frame_s);
        figures["real_state_ratio"].push_back(app.real_state_s / ref.first_frame_s);
    }
    XCloseDisplay(display);
    for (auto& [name, values] : figures) state.counters[name] = median(values);
}
BENCHMARK(BM_FirstRealStateWithoutAgent)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
