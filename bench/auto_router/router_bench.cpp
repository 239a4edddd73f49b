// The auto router's two hot commands against their floors, A and B alternating in every
// iteration (the order flips each time), with the machine's load average printed beside them:
// - classify_auto_prompt with a stored key against the loopback HTTPS stand-in, against one
//   bare HttpClient::fetch POST of the same body with the same bearer to the same server (a new
//   client each time, as the classifier makes one per call). Goal: ratio <= 1.2.
// - get_auto_router_benchmarks answered from a fresh cache of 4 x 1,500 entries, against
//   reading that file and parsing it alone. Goal: ratio <= 1.5.
// Run under with_keyring.sh (target bench_auto_router).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "auto_router/auto_router.hpp"
#include "background/blocking_pool.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "platform/filesystem.hpp"
#include "platform/http_client.hpp"
#include "router_test_support.hpp"
#include "support/command_harness.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace velmo;

const std::string KEY = "sk-or-v1-bench-0123456789abcdef";
const std::string PROMPT = "Corrija o teste que falha ao salvar a sessão e explique a causa.";

double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Runs `a` and `b` once per iteration, their order flipping each time, and reports the mean
// time of each and the ratio a / b, with the machine's load average.
template <class A, class B>
void alternate(benchmark::State& state, const A& a, const B& b, const char* a_name,
               const char* b_name) {
    Clock::duration a_total{}, b_total{};
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        for (int step = 0; step < 2; ++step) {
            const bool run_a = (step == 0) == flip;
            const auto start = Clock::now();
            const bool ok = run_a ? a() : b();
            (run_a ? a_total : b_total) += Clock::now() - start;
            if (!ok) {
                state.SkipWithError("a call failed");
                return;
            }
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters[a_name] = Ms(a_total).count() / iterations;
    state.counters[b_name] = Ms(b_total).count() / iterations;
    state.counters["ratio"] = Ms(a_total).count() / Ms(b_total).count();
    state.counters["load1"] = load_average();
}

struct World {
    auto_router::testing::RouterHome home;
    std::unique_ptr<auto_router::testing::StandIn> stand_in;
    BlockingPool pool;
    RecordingEventEmitter events;
    std::unique_ptr<AppContext> app;

    World() {
        const std::string answer = json{
            {"answers",
             {{"complexity", {{"choice", "standard"}, {"confidence", 0.8}}},
              {"benchmark", {{"choice", "coding"}}}}},
            {"usage", {{"input_tokens", 812}, {"cost", 0.00021}}},
            {"model",
             "typesafe/vav-1.13"}}.dump();
        stand_in = std::make_unique<auto_router::testing::StandIn>(
            home.scratch.path(), json{{"/api/alpha/decisions", {{"body", answer}}}});
        app = std::make_unique<AppContext>(pool, events, home.env, platform::system_clock());
        auto_router::manage_router_settings(*app)->set(stand_in->config());
        if (!add_commands(app->commands(), auto_router::classification_commands()))
            throw std::runtime_error("commands");
        if (!auto_router::save_router_key(home.env, KEY))
            throw std::runtime_error("no keyring: run under with_keyring.sh");
    }
    ~World() { pool.shutdown(); }
};

void BM_ClassifyAutoPrompt(benchmark::State& state) {
    World world;
    const std::string args = json{{"request", {{"prompt", PROMPT}}}}.dump();
    const auto_router::RouterConfig config = world.stand_in->config();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = config.origin + std::string(auto_router::DECISIONS_PATH);
    request.bearer_token = KEY;
    request.json_body = auto_router::decision_request_body(PROMPT);
    const auto command = [&] {
        return harness::invoke(*world.app, "classify_auto_prompt", args).ok;
    };
    const auto bare = [&] {
        platform::HttpClientOptions options;
        options.protocols = "https";
        options.ca_file = config.ca_file;
        auto client = platform::HttpClient::create(options);
        auto response = client->fetch(request, 1 << 20);
        return response && response->head.status == 200;
    };
    alternate(state, command, bare, "command_ms", "bare_post_ms");
    // What the command adds: the key's unsealing through the Secret Service on every call.
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) (void)auto_router::read_router_key(world.home.env);
    state.counters["key_read_ms"] = Ms(Clock::now() - start).count() / 100;
}
BENCHMARK(BM_ClassifyAutoPrompt)->Unit(benchmark::kMillisecond)->MinTime(3.0);

json big_catalog() {
    json benchmarks = json::object();
    for (const auto& category : auto_router::BENCHMARK_CATEGORIES) {
        json ranked = json::array();
        for (int i = 1; i <= 1500; ++i) {
            ranked.push_back({{"canonicalSlug", "vendor/model-" + std::to_string(i) + "-2025-06"},
                              {"completionUsdPerToken", 0.000015},
                              {"contextLength", 200000},
                              {"id", "vendor/model-" + std::to_string(i)},
                              {"name", "Vendor: Model " + std::to_string(i) + " (preview)"},
                              {"promptUsdPerToken", 3e-6},
                              {"rank", i},
                              {"reasoning", i % 2 == 0},
                              {"sort", category.sort}});
        }
        benchmarks[std::string(category.name)] = std::move(ranked);
    }
    return {{"benchmarks", benchmarks},
            {"schemaVersion", 1},
            {"source", auto_router::BENCHMARK_SOURCE},
            {"updatedAt", static_cast<std::uint64_t>(platform::system_clock().wall_now_millis())}};
}

void BM_BenchmarksFromCache(benchmark::State& state) {
    World world;
    auto_router::testing::put_bytes(world.home.cache_file(), contract::to_compact(big_catalog()));
    const auto command = [&] {
        auto answer = harness::invoke(*world.app, "get_auto_router_benchmarks", "{}");
        return answer.ok && answer.text.ends_with(R"("stale":false})");
    };
    const auto alone = [&] {
        auto bytes = platform::read_regular_file(world.home.cache_file(), 64 << 20);
        return bytes && contract::parse_json_text(bytes->bytes).has_value();
    };
    alternate(state, command, alone, "command_ms", "read_parse_ms");
}
BENCHMARK(BM_BenchmarksFromCache)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
