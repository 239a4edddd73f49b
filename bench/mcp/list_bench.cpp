// The MCP listing with all six files present (20 servers each): collect_mcp_servers asks the
// fake agent for its configuration folder and reads every file. The reference is one
// `run_ruvo_cli(config path)` of the same fake agent alone. Each run reports "reference_ms" and
// "ratio" = total listing time / total reference time, both measured in the same iterations.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fake_ruvo_support.hpp"
#include "mcp/mcp.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Temporary root, the installed fake agent and the system it is run through, kept alive for the
// whole benchmark.
struct World {
    fs::path root;
    std::string binary;
    velmo::ruvo::RuvoSystem system;

    World() {
        std::string pattern = (fs::temp_directory_path() / "velmo-mcp-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        fs::path config = root / "agent-config";
        fs::path project = root / "project";
        // The scenario makes the fake agent report this folder as its configuration folder.
        nlohmann::json scenario = {{"config", {{"dir", config.string()}}}};
        fs::create_directories(root / "bin");
        binary = velmo::testing::install_fake_ruvo(root / "bin", scenario).string();
        // The environment holds only PATH; the agent is always invoked by the full path kept in
        // binary.
        system = velmo::ruvo::RuvoSystem{velmo::platform::Environment(
            velmo::platform::Environment::Map{{"PATH", "/usr/bin:/bin"}})};
        // Six files: two in the agent's configuration folder and four in three places of the
        // project.
        for (const fs::path& file :
             {config / "mcp.json", config / ".mcp.json", project / ".ruvo" / "mcp.json",
              project / ".ruvo" / ".mcp.json", project / "mcp.json", project / ".mcp.json"}) {
            nlohmann::json servers = nlohmann::json::object();
            // Every file uses the same 20 server names; the check below expects 6 × 20 = 120
            // servers, so entries with the same name in different files are all counted.
            for (int i = 0; i < 20; ++i)
                servers["server-" + std::to_string(i)] = {{"type", "stdio"},
                                                          {"command", "/usr/bin/node"},
                                                          {"args", {"a", "b"}},
                                                          {"env", {{"TOKEN", "x"}}}};
            fs::create_directories(file.parent_path());
            std::ofstream(file) << nlohmann::json{{"mcpServers", servers}}.dump(2);
        }
    }
    ~World() { fs::remove_all(root); }
};

void BM_ListMcpServers(benchmark::State& state) {
    World world;
    velmo::contract::ListMcpServersRequest request{world.binary, (world.root / "project").string()};
    // Totals over all iterations for both sides.
    Clock::duration listing{}, reference{};
    for (auto _ : state) {
        // The listing and then the reference, in that fixed order, in each iteration.
        auto start = Clock::now();
        auto listed = velmo::mcp::collect_mcp_servers(world.system, request);
        auto middle = Clock::now();
        auto config = velmo::ruvo::run_ruvo_cli(world.system, world.binary, {"config", "path"});
        auto end = Clock::now();
        // The first failure of either side stops the benchmark with an error instead of reporting
        // a timing.
        if (!listed || listed->servers.size() != 120 || !config) {
            state.SkipWithError("the listing or the reference failed");
            return;
        }
        listing += middle - start;
        reference += end - middle;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    // The mean reference time per iteration.
    state.counters["reference_ms"] =
        Ms(reference).count() / static_cast<double>(state.iterations());
    // A ratio of totals: for example, 300 ms of listing against 100 ms of reference gives 3.0.
    state.counters["ratio"] = Ms(listing).count() / Ms(reference).count();
}
// The library keeps adding iterations until at least 2 s have been spent.
BENCHMARK(BM_ListMcpServers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
