/*
 * Shared fixtures for the router tests. RouterHome builds a scratch tree with data, run, home and
 * cache folders, plus an environment snapshot that points the XDG variables and HOME at them.
 * install_agent then adds RUVO_BINARY to that snapshot, and agent_calls reads the fake agent's log
 * back. StandIn pairs a test certificate with a loopback HTTPS server and builds settings that
 * reach it. The free helpers normalise a decision for comparison, read and write raw bytes, and
 * ask the platform whether a pid still runs.
 */
#include "router_test_support.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "contract/json.hpp"
#include "platform/process.hpp"

namespace velmo::auto_router::testing {

RouterHome::RouterHome() {
    const fs::path root = scratch.path();
    // create_directories leaves the umask's mode, so the runtime folder is then narrowed to
    // owner-only, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    for (const char* name : {"data", "run", "home", "cache"}) fs::create_directories(root / name);
    ::chmod((root / "run").c_str(), 0700);
    // The snapshot starts from an empty map, so nothing from the caller's environment leaks in,
    // and PATH is fixed rather than inherited.
    env = platform::Environment(platform::Environment::Map{
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"HOME", (root / "home").string()},
        {"PATH", "/usr/bin:/bin"},
    });
}

fs::path RouterHome::install_agent(const json& scenario) {
    agent = velmo::testing::install_fake_ruvo(scratch.path() / "agent", scenario);
    // env is reassigned, so a context taken after this call carries the fake agent's path in
    // RUVO_BINARY.
    env = env.with_changes({{"RUVO_BINARY", agent.string()}}, {});
    return agent;
}

std::vector<json> RouterHome::agent_calls() const {
    std::vector<json> calls;
    // Before install_agent there is no log to read, so the list is empty.
    if (agent.empty()) return calls;
    for (json& line : velmo::testing::read_fake_ruvo_log(agent)) {
        // Only entries whose args are exactly ["--version"] are dropped; --version alongside other
        // arguments is kept.
        if (line["args"] != json::array({"--version"})) calls.push_back(std::move(line));
    }
    return calls;
}

// cert_ is declared before server_, so it is built first and its address is valid when handed to
// the server.
StandIn::StandIn(const fs::path& dir, const json& routes)
    : cert_(velmo::testing::make_test_certificate(dir)),
      server_(std::make_unique<velmo::testing::TestHttpServer>(dir, routes, &cert_)) {}

RouterConfig StandIn::config(const std::string& prefix) const {
    RouterConfig config = RouterConfig::from_build();
    // The prefix is appended as is: an empty prefix leaves the bare origin, and "/case1" yields
    // origin + "/case1".
    config.origin = server_->origin() + prefix;
    config.ca_file = cert_.cert.string();
    // Bounds against a hang only: a test that wants a limit to run out sets its own.
    config.classify_head_limit = std::chrono::minutes(2);
    config.classify_body_limit = std::chrono::minutes(2);
    config.rankings_head_limit = std::chrono::minutes(2);
    config.rankings_body_limit = std::chrono::minutes(2);
    return config;
}

json decision_json(const AutoRouteDecision& decision) {
    json written = json::parse(contract::to_compact_json(decision));
    // Zeroing the measured duration lets two decisions compare equal however long each took.
    written["durationMs"] = 0;
    return written;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, both iterators start at end of stream, so the result is empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool process_alive(int pid) {
    return platform::process_is_running(pid, std::nullopt);
}

}  // namespace velmo::auto_router::testing
