// Vendor usage reports: the agent's `usage --json --redact` run at most once at a time, its
// report converted into the reply of `get_vendor_usage`, and the last good result kept in
// memory for a minute and served, marked stale, when a later query fails.
//
// Locks: the refresh lock is held for one whole agent query; the cache lock only to copy or
// replace the result, never while waiting for the refresh lock (which is taken first when both
// are needed). Nothing is written to disk. The area is seen from outside through its face,
// usage/commands.hpp; this header is its inside, for the area's own sources and its tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "background/poison_mutex.hpp"
#include "contract/records/usage_records.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "platform/clock.hpp"
#include "ruvo/discovery.hpp"
#include "usage/commands.hpp"  // the face

namespace velmo::usage {

using contract::RawUsage;
using contract::VendorUsageResult;

// A cached result younger than this (a signed difference, so one from the future counts as
// young) is served without a query.
inline constexpr std::int64_t USAGE_CACHE_FRESH_MS = 60'000;
// One agent run, measured on the monotonic clock from its start; then its whole tree is killed.
inline constexpr std::chrono::seconds USAGE_QUERY_TIMEOUT{10};
// How often a running query looks at the clock.
inline constexpr std::chrono::milliseconds USAGE_POLL_INTERVAL{50};
// What is read of the agent's streams; beyond either the run fails as unreadable.
inline constexpr std::size_t USAGE_STDOUT_MAX_BYTES = 16u * 1024u * 1024u;
inline constexpr std::size_t USAGE_STDERR_MAX_BYTES = 1024u * 1024u;

inline constexpr std::string_view USAGE_START_FAILED_TEXT =
    "não foi possível consultar o uso do Ruvo: {}";
inline constexpr std::string_view USAGE_WATCH_FAILED_TEXT =
    "não foi possível acompanhar a consulta de uso: {}";
inline constexpr std::string_view USAGE_READ_FAILED_TEXT = "não foi possível ler o uso do Ruvo: {}";
inline constexpr std::string_view USAGE_TIMEOUT_TEXT =
    "a consulta de uso do Ruvo excedeu 10 segundos";
inline constexpr std::string_view USAGE_EXIT_CODE_TEXT = "Ruvo usage encerrou com o código {}";
inline constexpr std::string_view USAGE_INVALID_TEXT =
    "o Ruvo devolveu uso em formato inválido: {}";
inline constexpr std::string_view USAGE_CACHE_UNAVAILABLE_TEXT =
    "o cache de uso ficou indisponível";
inline constexpr std::string_view USAGE_REFRESH_UNAVAILABLE_TEXT =
    "o bloqueio de atualização de uso ficou indisponível";
// Prefix of the command's own task failure, followed by the cause.
inline constexpr std::string_view USAGE_TASK_FAILED_PREFIX =
    "não foi possível concluir a consulta de cotas: ";

using contract::Result;

// The shared state: the last successful result (stale false, error null) and the lock that lets
// one query run at a time. Both members are shared so that running work can keep them.
struct UsageState {
    std::shared_ptr<PoisonGuarded<std::optional<VendorUsageResult>>> cache =
        std::make_shared<PoisonGuarded<std::optional<VendorUsageResult>>>();
    std::shared_ptr<PoisonMutex> refresh = std::make_shared<PoisonMutex>();
};

// What a query reads from outside: the agent's discovery and the clocks (wall time for the
// cache's dates, monotonic time for the run's limit).
struct UsageSystem {
    ruvo::RuvoSystem ruvo;
    const platform::Clock& clock;
};

// The result to answer: a fresh cached one, else the result of one agent run (stored in the
// cache), else, when the run failed and a result was cached, that result with `stale` true and
// the failure in `error`. With `force` a cached result counts only when it was fetched at or
// after this call began (another query finished meanwhile). Failure: the run's text when
// nothing was cached, USAGE_CACHE_UNAVAILABLE_TEXT, USAGE_REFRESH_UNAVAILABLE_TEXT. Blocking.
Result<VendorUsageResult> query_vendor_usage(const UsageState& state, const UsageSystem& system,
                                             const std::optional<std::string>& binary, bool force);

// Finds the agent (`binary` first) and runs `usage --json --redact`, reading both streams
// while it runs; the run ends with the agent (what it left behind is killed). Failure: the
// discovery's text, USAGE_START_FAILED_TEXT, USAGE_WATCH_FAILED_TEXT, USAGE_READ_FAILED_TEXT
// (also past USAGE_STDOUT_MAX_BYTES or USAGE_STDERR_MAX_BYTES), USAGE_TIMEOUT_TEXT, the
// trimmed standard error or USAGE_EXIT_CODE_TEXT for an exit other than 0, USAGE_INVALID_TEXT.
// Blocking.
Result<RawUsage> run_usage_agent(const UsageSystem& system,
                                 const std::optional<std::string>& binary);

// A fresh result (stale false, error null) of `raw`, converted at wall time `now_millis`
// (clamped at 0): `generatedAt` is the report's or now, `fetchedLocallyAt` now. Any thread.
VendorUsageResult to_vendor_usage_reports(RawUsage raw, std::int64_t now_millis);

struct AccountIdentity {
    std::optional<std::string> key;    // accountId, orgId, email: the first that is a text
    std::optional<std::string> label;  // email, accountId, orgName: the first that is a text
};

// The account key and label named by a report's metadata. Any thread.
AccountIdentity derive_account_identity(const std::map<std::string, contract::Value>& metadata);

}  // namespace velmo::usage
