#pragma once
// Inside the auto router: where OpenRouter is reached, the time limits, and what a call works
// with.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auto_router/commands.hpp"
#include "contract/records/provider_records.hpp"
#include "contract/result.hpp"
#include "lib/app_context.hpp"
#include "lib/command_table.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "ruvo/discovery.hpp"

namespace velmo::auto_router {

using contract::AutoRouteDecision;
using contract::AutoRouterStatus;
using contract::BenchmarkReply;
using contract::ClassifyRequest;

using contract::Result;

inline constexpr std::chrono::milliseconds CLASSIFY_PHASE_LIMIT{12'000};
inline constexpr std::chrono::milliseconds RANKINGS_PHASE_LIMIT{25'000};
inline constexpr std::chrono::milliseconds FALLBACK_TIME_LIMIT{45'000};

// Where OpenRouter is reached and the time limits of the calls. Requests always speak HTTPS and
// follow no redirect (the bearer key must reach no other host).
struct RouterConfig {
    // "https://<host>[:port]" without a path; the paths and queries are fixed here.
    std::string origin;
    std::optional<std::string> ca_file;  // trusted instead of the system's bundle
    // The classifier's two phases (status and headers, then the body), each counted afresh.
    std::chrono::milliseconds classify_head_limit = CLASSIFY_PHASE_LIMIT;
    std::chrono::milliseconds classify_body_limit = CLASSIFY_PHASE_LIMIT;
    // The same for each rankings request.
    std::chrono::milliseconds rankings_head_limit = RANKINGS_PHASE_LIMIT;
    std::chrono::milliseconds rankings_body_limit = RANKINGS_PHASE_LIMIT;
    // The agent's run in the fallback classifier.
    std::chrono::milliseconds fallback_time_limit = FALLBACK_TIME_LIMIT;

    // The build-time origin (CMake cache variable VELMO_OPENROUTER_ORIGIN). Any thread.
    static RouterConfig from_build();
    // The build-time settings with a local stand-in's origin: accepted only for
    // "https://127.0.0.1[:port]", so no setting can send the key off the machine. Failure: an
    // English text naming the refused origin. Any thread.
    static Result<RouterConfig> with_test_origin(std::string_view origin,
                                                 std::optional<std::string> ca_file);
};

// The settings the application's commands use (a managed state); from_build() until a test
// build's hooks replace them. Any thread.
class RouterSettings {
  public:
    RouterConfig get() const;
    void set(RouterConfig config);

  private:
    mutable std::mutex mutex_;
    RouterConfig config_ = RouterConfig::from_build();
};

// What a classification or a rankings call works with: the environment snapshot (key folder,
// agent discovery, proxies), the settings and the clock (rankings' staleness).
struct RouterContext {
    platform::Environment env;
    RouterConfig config;
    const platform::Clock* clock = nullptr;
};

}  // namespace velmo::auto_router
