// Start-up of the real window (exec to the first frame with content on the screen, exec to the
// page's load finished, and exec to the first frame showing the session's real state) and the
// memory of the whole process tree (WebKit's processes included), proportional (PSS) and resident
// (RSS), each against a minimal WebKitGTK window measured in the same run. Every sample is one
// start of each window, each with a HOME and data folders of its own, the two started in
// alternating order; each sample's figures and PSS per process go to stderr and the counters are
// medians.
//
// For memory the two windows run at once and their trees are read back to back (see
// measure_memory). Memory is read twice: once the screen and the memory first hold still
// ("settled"), and at idle, once the web process's engine helper threads have retired. Its script
// compiler and collector threads keep the memory of their finished work in per-thread caches
// until they exit, 10 s after their last job; the settled reading falls inside that window, the
// idle one after it.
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
// Idle: at least this long after exec (the helper threads' 10 s after the start-up's last compile),
// then the same screen and tree PSS within SETTLED_SHARE over IDLE_INTERVAL.
constexpr auto IDLE_AFTER = std::chrono::seconds(16);
constexpr auto IDLE_INTERVAL = std::chrono::seconds(2);
constexpr auto IDLE_LIMIT = std::chrono::seconds(40);

// What one start waits for before the window is stopped.
enum class Wait {
    FirstFrame,  // the first frame with content and the page's loaded line
    Memory,      // the page's loaded line only (the memory is read by measure_memory)
    RealState,   // the first frame and the test build's line of the session's real state
};

struct Tree {
    double rss_mib = 0;
    double pss_mib = 0;
    std::string breakdown;  // "name PSS MiB (anonymous MiB)" per process
};

struct Sample {
    double first_frame_s = 0;
    double real_state_s = 0;  // only when asked for
    double loaded_s = 0;
    Tree settled;  // only when asked for
    Tree idle;     // only when asked for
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
void measure_tree(pid_t root, Tree& tree) {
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
        const long anonymous = proc_kib(proc / "smaps_rollup", "Anonymous:");
        rss_kib += proc_kib(proc / "status", "VmRSS:");
        pss_kib += pss;
        std::string comm;
        std::getline(std::ifstream(proc / "comm"), comm);
        char mib[64];
        std::snprintf(mib, sizeof mib, "%.1f MiB (anon %.1f)", static_cast<double>(pss) / 1024.0,
                      static_cast<double>(anonymous) / 1024.0);
        breakdown << " " << comm << " " << mib << ";";
    }
    tree.rss_mib = static_cast<double>(rss_kib) / 1024.0;
    tree.pss_mib = static_cast<double>(pss_kib) / 1024.0;
    tree.breakdown = breakdown.str();
}

// Reads the trees of `pids` back to back every `interval` until the screen and every tree's PSS
// hold still over one interval, or until `limit`; `earliest` is the soonest a reading may count.
void wait_still(const std::vector<pid_t>& pids, Display* display, Clock::duration interval,
                Clock::time_point earliest, Clock::time_point limit, std::vector<Tree>& trees) {
    trees.assign(pids.size(), Tree{});
    Screen before = grab(display);
    for (std::size_t i = 0; i < pids.size(); ++i) measure_tree(pids[i], trees[i]);
    for (;;) {
        std::this_thread::sleep_for(interval);
        const Screen now = grab(display);
        bool still = now.digest == before.digest;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const double pss_before = trees[i].pss_mib;
            measure_tree(pids[i], trees[i]);
            still = still && std::abs(trees[i].pss_mib - pss_before) <
                                 SETTLED_SHARE * std::max(trees[i].pss_mib, 1.0);
        }
        before = now;
        if ((still && Clock::now() >= earliest) || Clock::now() > limit) break;
    }
}

// One started window: its process, its output and what has been seen of it.
struct Started {
    pid_t pid = 0;
    int out = -1;
    fs::path sandbox;
    Clock::time_point start;
    std::string seen;
    Sample sample;
};

// Starts `binary` with a HOME and data folders of its own under `sandbox`; pid 0 on failure.
Started start_window(const std::string& binary, const fs::path& sandbox,
                     const std::vector<std::string>& extra_env) {
    Started window;
    window.sandbox = sandbox;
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
    if (pipe(out) != 0) return window;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    window.start = Clock::now();
    const int spawned =
        posix_spawn(&window.pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        window.pid = 0;
        close(out[0]);
        return window;
    }
    window.out = out[0];
    return window;
}

// Reads the window's output, and the screen for its first frame unless `wait` is Memory (another
// window may already show content then), until it has shown what `wait` asks or 60 s passed.
// True when it did.
bool wait_ready(Started& window, Display* display, Wait wait) {
    if (window.pid == 0) return false;
    Sample& sample = window.sample;
    const bool frame = wait != Wait::Memory;
    const bool real_state = wait == Wait::RealState;
    const auto limit = window.start + std::chrono::seconds(60);
    const auto seconds_since_start = [&] {
        return std::chrono::duration<double>(Clock::now() - window.start).count();
    };
    const auto waiting = [&] {
        return sample.loaded_s == 0 || (frame && sample.first_frame_s == 0) ||
               (real_state && sample.real_state_s == 0);
    };
    while (waiting() && Clock::now() < limit) {
        const bool grabbing = frame && sample.first_frame_s == 0;
        if (grabbing) {
            const double at = seconds_since_start();
            if (grab(display).colours > CONTENT_COLOURS) sample.first_frame_s = at;
        }
        pollfd p{window.out, POLLIN, 0};
        const int timeout_ms = grabbing ? static_cast<int>(GRAB_INTERVAL.count()) : 1000;
        if (poll(&p, 1, timeout_ms) <= 0) continue;
        char buf[512];
        const ssize_t n = read(window.out, buf, sizeof buf);
        if (n <= 0) break;
        window.seen.append(buf, static_cast<std::size_t>(n));
        if (sample.loaded_s == 0 && window.seen.find(LOADED_LINE) != std::string::npos) {
            sample.loaded_s = seconds_since_start();
        }
        if (real_state && sample.real_state_s == 0 &&
            window.seen.find(REAL_STATE_LINE) != std::string::npos) {
            sample.real_state_s = seconds_since_start();
        }
    }
    return !waiting();
}

void stop_window(Started& window) {
    if (window.pid != 0) {
        kill(window.pid, SIGTERM);
        int status = 0;
        waitpid(window.pid, &status, 0);
    }
    if (window.out >= 0) close(window.out);
    fs::remove_all(window.sandbox);
}

// One start of `binary`, alone on the screen, until it has shown what `wait` asks (not Memory).
Sample measure(const std::string& binary, const fs::path& sandbox, Display* display, Wait wait,
               const std::vector<std::string>& extra_env = {}) {
    Started window = start_window(binary, sandbox, extra_env);
    window.sample.ok = wait_ready(window, display, wait);
    stop_window(window);
    return window.sample;
}

// Memory of the app's and the minimal window's trees, both running at once and read back to back:
// each tree's PSS splits the pages it shares with every other process on the machine, and what
// else runs moves that split within seconds, so readings taken apart compare different splits.
// The two start one after the other (the first ready before the second starts), in the order
// `app_first` gives; read once settled, then at idle (IDLE_AFTER since the later start).
std::pair<Sample, Sample> measure_memory(Display* display, const fs::path& sandbox,
                                         bool app_first) {
    const std::string first_binary = app_first ? VELMO_BINARY : MINIMAL_WINDOW_BINARY;
    const std::string second_binary = app_first ? MINIMAL_WINDOW_BINARY : VELMO_BINARY;
    Started first = start_window(first_binary, sandbox / "first", {});
    const bool first_ready = wait_ready(first, display, Wait::Memory);
    Started second = start_window(second_binary, sandbox / "second", {});
    const bool ready = first_ready && wait_ready(second, display, Wait::Memory);
    if (ready) {
        const std::vector<pid_t> pids = {first.pid, second.pid};
        std::vector<Tree> trees;
        wait_still(pids, display, SETTLE_INTERVAL, Clock::now(), Clock::now() + SETTLE_LIMIT,
                   trees);
        first.sample.settled = trees[0];
        second.sample.settled = trees[1];
        wait_still(pids, display, IDLE_INTERVAL, second.start + IDLE_AFTER,
                   second.start + IDLE_LIMIT, trees);
        first.sample.idle = trees[0];
        second.sample.idle = trees[1];
        first.sample.ok = second.sample.ok = true;
    }
    stop_window(second);
    stop_window(first);
    fs::remove_all(sandbox);
    return app_first ? std::pair{first.sample, second.sample}
                     : std::pair{second.sample, first.sample};
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Opens the X display the windows show on; null (and the benchmark skipped) without a 24-bit one.
Display* open_screen(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("needs an X display: run under xvfb-run -a");
        return nullptr;
    }
    if (DefaultDepth(display, DefaultScreen(display)) < 24) {
        XCloseDisplay(display);
        state.SkipWithError("needs a 24-bit screen: xvfb-run -a -s \"-screen 0 1920x1080x24\"");
        return nullptr;
    }
    return display;
}

// One start of the app and one of the minimal window, in the order `app_first` gives.
std::pair<Sample, Sample> measure_pair(Display* display, const fs::path& sandbox, Wait wait,
                                       bool app_first,
                                       const std::vector<std::string>& app_env = {}) {
    Sample app, ref;
    // The minimal window has no real-state line: its first frame is the reference.
    const Wait ref_wait = wait == Wait::RealState ? Wait::FirstFrame : wait;
    if (app_first) {
        app = measure(VELMO_BINARY, sandbox, display, wait, app_env);
        ref = measure(MINIMAL_WINDOW_BINARY, sandbox, display, ref_wait);
    } else {
        ref = measure(MINIMAL_WINDOW_BINARY, sandbox, display, ref_wait);
        app = measure(VELMO_BINARY, sandbox, display, wait, app_env);
    }
    return {app, ref};
}

using Figures = std::map<std::string, std::vector<double>>;

// Runs a benchmark's alternated samples: `pair(display, sandbox, app_first)` measures one start of
// each window, `record(number, app, ref, figures)` prints the sample, keeps its figures and
// returns the iteration's time in seconds; the counters are the figures' medians.
template <typename Pair, typename Record>
void run_samples(benchmark::State& state, std::string_view failure, Pair pair, Record record) {
    Display* display = open_screen(state);
    if (display == nullptr) return;
    const fs::path sandbox =
        fs::temp_directory_path() / ("velmo-bench-" + std::to_string(getpid()));
    Figures figures;
    bool app_first = true;
    int sample_number = 0;
    for (auto _ : state) {
        const auto [app, ref] = pair(display, sandbox, app_first);
        app_first = !app_first;
        if (!app.ok || !ref.ok) {
            XCloseDisplay(display);
            state.SkipWithError(std::string(failure).c_str());
            return;
        }
        state.SetIterationTime(record(++sample_number, app, ref, figures));
    }
    XCloseDisplay(display);
    for (auto& [name, values] : figures) state.counters[name] = median(values);
}

constexpr std::string_view NOT_LOADED = "a window did not show its page or report it loaded";

// Exec to the first frame with content, against the minimal window's: many short alternated
// starts, since one start's figure moves with the machine's load.
void BM_WindowFirstFrame(benchmark::State& state) {
    run_samples(
        state, NOT_LOADED,
        [](Display* display, const fs::path& sandbox, bool app_first) {
            return measure_pair(display, sandbox, Wait::FirstFrame, app_first);
        },
        [](int number, const Sample& app, const Sample& ref, Figures& figures) {
            std::fprintf(
                stderr, "sample %d: first frame %.0f/%.0f ms (%.2fx), loaded %.0f/%.0f ms\n",
                number, 1000 * app.first_frame_s, 1000 * ref.first_frame_s,
                app.first_frame_s / ref.first_frame_s, 1000 * app.loaded_s, 1000 * ref.loaded_s);
            figures["first_frame_ms"].push_back(1000 * app.first_frame_s);
            figures["minimal_first_frame_ms"].push_back(1000 * ref.first_frame_s);
            figures["first_frame_ratio"].push_back(app.first_frame_s / ref.first_frame_s);
            figures["loaded_ratio"].push_back(app.loaded_s / ref.loaded_s);
            return app.first_frame_s;
        });
}
BENCHMARK(BM_WindowFirstFrame)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// The process tree's memory once settled and at idle, against the minimal window's. Whichever
// window starts first runs under the other, and its own process can hold some MiB more at idle
// than it would alone: the ratios come from pairs of samples, one of each order.
void BM_WindowMemory(benchmark::State& state) {
    Sample previous_app, previous_ref;
    run_samples(
        state, NOT_LOADED, measure_memory,
        [&](int number, const Sample& app, const Sample& ref, Figures& figures) {
            std::fprintf(stderr,
                         "sample %d: settled PSS %.1f/%.1f MiB (%.2fx), idle PSS %.1f/%.1f "
                         "MiB (%.2fx)\napp idle:%s\nminimal idle:%s\n",
                         number, app.settled.pss_mib, ref.settled.pss_mib,
                         app.settled.pss_mib / ref.settled.pss_mib, app.idle.pss_mib,
                         ref.idle.pss_mib, app.idle.pss_mib / ref.idle.pss_mib,
                         app.idle.breakdown.c_str(), ref.idle.breakdown.c_str());
            figures["settled_pss_mib"].push_back(app.settled.pss_mib);
            figures["minimal_settled_pss_mib"].push_back(ref.settled.pss_mib);
            figures["idle_pss_mib"].push_back(app.idle.pss_mib);
            figures["minimal_idle_pss_mib"].push_back(ref.idle.pss_mib);
            if (number % 2 == 0) {
                const auto pair_ratio = [&](const Tree Sample::*tree, double Tree::*field) {
                    return ((app.*tree).*field + (previous_app.*tree).*field) /
                           ((ref.*tree).*field + (previous_ref.*tree).*field);
                };
                figures["pss_ratio"].push_back(pair_ratio(&Sample::settled, &Tree::pss_mib));
                figures["idle_pss_ratio"].push_back(pair_ratio(&Sample::idle, &Tree::pss_mib));
                figures["idle_rss_ratio"].push_back(pair_ratio(&Sample::idle, &Tree::rss_mib));
            }
            previous_app = app;
            previous_ref = ref;
            return app.loaded_s;
        });
}
BENCHMARK(BM_WindowMemory)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// Exec to the first frame that shows the session's real state on a machine without the agent
// (the empty state's actions), against the minimal window's exec to its first frame: with no
// agent to start, the two differ only by what the app does before it can tell the truth.
void BM_FirstRealStateWithoutAgent(benchmark::State& state) {
    run_samples(
        state, "a window did not report its real state or show its page",
        [](Display* display, const fs::path& sandbox, bool app_first) {
            const std::vector<std::string> no_agent = {"RUVO_BINARY=" +
                                                       (sandbox / "sem-ruvo").string()};
            return measure_pair(display, sandbox, Wait::RealState, app_first, no_agent);
        },
        [](int, const Sample& app, const Sample& ref, Figures& figures) {
            figures["real_state_ms"].push_back(1000 * app.real_state_s);
            figures["minimal_first_frame_ms"].push_back(1000 * ref.first_frame_s);
            figures["real_state_ratio"].push_back(app.real_state_s / ref.first_frame_s);
            return app.real_state_s;
        });
}
BENCHMARK(BM_FirstRealStateWithoutAgent)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
