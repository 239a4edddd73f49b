#pragma once
// What the router's tests share: a scratch home whose environment snapshot points the key
// folder, the private temporary folder and the agent at it, and a loopback HTTPS stand-in for
// OpenRouter with the settings that reach it.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "auto_router/auto_router.hpp"
#include "fake_ruvo_support.hpp"
#include "http_test_server.hpp"
#include "platform/clock.hpp"

namespace velmo::auto_router::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// A scratch folder with data, runtime and home folders; `env` names them (PATH /usr/bin:/bin).
struct RouterHome {
    RouterHome();
    fs::path folder() const { return scratch.path() / "data" / "Ruvo Roruvo"; }
    fs::path cache_file() const { return folder() / "auto-router-benchmarks.json"; }
    // Installs the fake agent with `scenario` and points RUVO_BINARY at it.
    fs::path install_agent(const json& scenario);
    // The fake agent's calls other than its version probes.
    std::vector<json> agent_calls() const;
    // A context reaching `config` with this home's environment and `clock`.
    RouterContext context(RouterConfig config, const platform::Clock& clock) const {
        return RouterContext{env, std::move(config), &clock};
    }

    velmo::testing::ScratchDir scratch;
    platform::Environment env;
    fs::path agent;
};

// A TLS stand-in on 127.0.0.1 with `routes` (tests/http/test_server.mjs).
class StandIn {
  public:
    StandIn(const fs::path& dir, const json& routes);
    // Settings whose origin is the stand-in's followed by `prefix` (a path that selects one
    // case's routes), trusting its certificate, with short phase limits.
    RouterConfig config(const std::string& prefix = "") const;
    velmo::testing::TestHttpServer& server() { return *server_; }

  private:
    velmo::testing::TestCertificate cert_;
    std::unique_ptr<velmo::testing::TestHttpServer> server_;
};

// The compact JSON of a decision with `durationMs` set to 0, for comparisons.
json decision_json(const AutoRouteDecision& decision);

// A file's bytes ("" when unreadable) / writes them, making the parent folders.
std::string file_bytes(const fs::path& path);
void put_bytes(const fs::path& path, std::string_view bytes);

// Whether a process with this pid still exists (a zombie counts as gone).
bool process_alive(int pid);

}  // namespace velmo::auto_router::testing
