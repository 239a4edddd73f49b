// Frame relay: a fake agent writes N frames; the runtime's stdout reader parses each line, adds
// runtimeGeneration, serialises it and hands it to a counting event sink. The reference reads
// and parses the same lines from the same program alone. Each run reports the relay time,
// "reference_ms" and "ratio" = total relay time / total reference time, both measured in the
// same iterations.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "contract/json.hpp"
#include "fake_ruvo_support.hpp"
#include "platform/process.hpp"
#include "ruvo/process_state.hpp"
#include "ruvo/session_start.hpp"
#include "ruvo/session_stop.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Counts frames and wakes the waiter when the agent's last frame arrives.
class CountingSink final : public velmo::EventEmitter {
  public:
    std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
        if (event == "ruvo://frame") {
            frames_.fetch_add(1, std::memory_order_relaxed);
            // The size test comes first, so the 4 MB frames are never searched; only a short frame
            // naming "done" ends the wait.
            if (payload.size() < 64 && payload.find("\"done\"") != std::string::npos) {
                // Setting done_ under the mutex ensures that wait_done's predicate check cannot
                // miss the notification.
                std::lock_guard lock(mutex_);
                done_ = true;
                cv_.notify_all();
            }
        }
        return {};
    }
    // Returns only after the done frame has arrived; the caller then reads the count.
    void wait_done() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
    }
    std::size_t frames() const { return frames_.load(); }

  private:
    // Atomic because emit runs on a different thread than the one that waits and reads the count.
    std::atomic<std::size_t> frames_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

struct World {
    fs::path root;
    fs::path agent;
    velmo::platform::Environment env;

    World(const std::string& line, std::int64_t count) {
        // The temporary folder's name is built in a local buffer, and the root path is taken from
        // what mkdtemp returns.
        char tmpl[] = "/tmp/velmo-relay-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "project");
        fs::create_directories(root / "run");
        // The runtime folder is restricted to its owner (0700), as the XDG rules require for
        // XDG_RUNTIME_DIR.
        fs::permissions(root / "run", fs::perms::owner_all);
        // The agent's script: a ready frame, then the line repeated count times, then a done
        // frame, for count + 2 frames in all.
        json script = json::array({{{"ready", true}},
                                   {{"stdoutRepeat", {{"line", line}, {"count", count}}}},
                                   {{"frame", {{"type", "done"}}}}});
        agent = velmo::testing::install_fake_ruvo(root / "bin", {{"rpc", {{"script", script}}}});
        // HOME and the XDG folders point inside root so nothing leaks into the user's own folders,
        // and the fake bin comes first on PATH.
        env = velmo::platform::Environment(
            velmo::platform::Environment::Map{{"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
                                              {"HOME", root.string()},
                                              {"XDG_DATA_HOME", (root / "data").string()},
                                              {"XDG_RUNTIME_DIR", (root / "run").string()}});
    }
    ~World() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Reading and parsing alone: the same program, its stdout read line by line and parsed.
double reference_seconds(const World& world) {
    // The same program and mode as the runtime starts, but spawned directly, with nothing relayed.
    velmo::platform::Command command;
    command.program = world.agent.string();
    command.args = {"--mode", "rpc-ui"};
    command.env = world.env;
    command.stdin_mode = velmo::platform::Stdio::PIPED;
    // Timing starts before the spawn, as on the relay side, so both include process start.
    auto start = Clock::now();
    auto child = velmo::platform::spawn(command);
    if (!child) throw std::runtime_error(child.error());
    auto out = (*child)->take_stdout();
    for (;;) {
        // SIZE_MAX places no length limit on a line, so each 4 MB line is read whole.
        auto line = out.read_line(SIZE_MAX);
        // Stops on a read error or at end of stream, where the line is empty.
        if (!line || !*line) break;
        auto value = velmo::contract::parse_json_text((*line)->text);
        benchmark::DoNotOptimize(value);
        // The same test for the done frame as the sink's.
        if ((*line)->text.size() < 64 && (*line)->text.find("\"done\"") != std::string::npos) break;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)(*child)->kill_tree();
    return seconds;
}

double relay_seconds(const World& world, std::size_t expected_frames) {
    CountingSink sink;
    // Each call builds a fresh state and sink, so no counts carry over from one iteration to the
    // next.
    velmo::ruvo::RuvoProcessState state(sink, velmo::ruvo::RuvoSystem{world.env});
    auto registry = state.registry();
    auto opening = velmo::ruvo::begin_start(*registry, std::nullopt);
    velmo::ruvo::StartRequest request{(world.root / "project").string(),
                                      world.agent.string(),
                                      std::nullopt,
                                      std::nullopt,
                                      std::nullopt,
                                      std::nullopt};
    // The clock runs from the runtime's start until the done frame reaches the sink.
    auto start = Clock::now();
    auto generation = velmo::ruvo::start_ruvo_runtime(registry, request, *opening);
    if (!generation) throw std::runtime_error(generation.error());
    sink.wait_done();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Checked after timing: for example, 100 repeated lines must arrive as 102 frames.
    if (sink.frames() != expected_frames) throw std::runtime_error("frames were lost");
    (void)velmo::ruvo::stop_ruvo_runtime(*registry, *generation);
    return seconds;
}

void run(benchmark::State& state, const std::string& line, std::int64_t count) {
    World world(line, count);
    double relay_total = 0;
    double reference_total = 0;
    for (auto _ : state) {
        double reference = reference_seconds(world);
        double relay = relay_seconds(world, static_cast<std::size_t>(count) + 2);  // + ready, done
        // The manual time is the relay alone; the reference only feeds the counters.
        state.SetIterationTime(relay);
        relay_total += relay;
        reference_total += reference;
    }
    // Over all iterations, so one disturbed run on a busy machine weighs less.
    state.counters["ratio"] = relay_total / reference_total;
    state.counters["reference_ms"] =
        reference_total * 1e3 / static_cast<double>(state.iterations());
    // Counts only the repeated frames, for example 1,000,000 × 3 iterations, and kIsRate divides
    // them by the elapsed time.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
    // The line plus its newline: the large line is 4,000,034 characters, so 100 copies are
    // 400,003,500 bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(line.size() + 1) * count *
                            state.iterations());
}

void BM_RelaySmallFrames(benchmark::State& state) {
    run(state,
        R"({"type":"message_update","id":"m-1","delta":{"text":"hello there, one more token"}})",
        1'000'000);
}

void BM_RelayLargeFrames(benchmark::State& state) {
    run(state, R"({"type":"messages_page","data":")" + std::string(4'000'000, 'x') + R"("})", 100);
}

// Three iterations each, since a single iteration already relays a million frames or 400 MB.
BENCHMARK(BM_RelaySmallFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RelayLargeFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
