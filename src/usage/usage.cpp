// The usage query: cache, refresh lock, the agent run and the report's conversion.
#include "usage/usage.hpp"

#include <algorithm>

#include "lib/app_context.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velmo::usage {

namespace {

// Clamps a wall-clock reading before the epoch to 0, the same floor to_vendor_usage_reports
// applies to fetchedLocallyAt, so cache ages are always compared on one scale.
std::int64_t wall_millis(const platform::Clock& clock) {
    return std::max<std::int64_t>(0, clock.wall_now_millis());
}

// Age is a signed difference. Stored at 1,000 ms: at now 60,999 the age is 59,999 and the result
// is fresh; at 61,000 it is stale. A stamp later than now gives a negative age and stays fresh.
bool is_fresh(const VendorUsageResult& result, std::int64_t now) {
    return now - result.fetchedLocallyAt < USAGE_CACHE_FRESH_MS;
}

// A copy of the cached result. Failure: USAGE_CACHE_UNAVAILABLE_TEXT.
Result<std::optional<VendorUsageResult>> read_cache(const UsageState& state) {
    // The guard is empty when the cache lock cannot be had. The value is copied out, so the cache
    // lock is released before the caller goes on to wait for the refresh lock.
    auto cache = state.cache->lock();
    if (!cache) return std::unexpected(std::string(USAGE_CACHE_UNAVAILABLE_TEXT));
    return **cache;
}

// Keys are tried in the order given, and a key whose value is not a string is passed over. With
// {"accountId": 5, "orgId": "o1"}, the list accountId, orgId gives "o1".
std::optional<std::string> first_text(const std::map<std::string, contract::Value>& metadata,
                                      std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        auto found = metadata.find(std::string(key));
        if (found != metadata.end() && found->second.is_string())
            return found->second.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

// The same shared pointer is registered with `app` and returned, so both name one state object.
std::shared_ptr<UsageState> manage_usage_state(AppContext& app) {
    auto state = std::make_shared<UsageState>();
    app.manage(state);
    return state;
}

// The key prefers ids and the label prefers the email. {"email":"e","orgName":"n"} gives key "e"
// and label "e"; {"orgName":"n"} alone gives no key and label "n".
AccountIdentity derive_account_identity(const std::map<std::string, contract::Value>& metadata) {
    return {first_text(metadata, {"accountId", "orgId", "email"}),
            first_text(metadata, {"email", "accountId", "orgName"})};
}

// `raw` is taken by value so its strings, metadata, limits and notes can be moved into the result
// instead of copied.
VendorUsageResult to_vendor_usage_reports(RawUsage raw, std::int64_t now_millis) {
    const std::int64_t now = std::max<std::int64_t>(0, now_millis);
    VendorUsageResult result;
    // A report without its own generation time takes the local time: generatedAt absent, now 5,000
    // gives 5,000.
    result.generatedAt = raw.generatedAt.value_or(now);
    result.fetchedLocallyAt = now;
    result.reports.reserve(raw.reports.size());
    // The loop goes by reference, so the moves empty raw's entries. Nothing reads them afterwards;
    // only fetchedAt is copied.
    for (auto& report : raw.reports) {
        AccountIdentity identity = derive_account_identity(report.metadata);
        result.reports.push_back({std::move(report.provider), std::move(identity.key),
                                  std::move(identity.label), std::move(report.metadata),
                                  report.fetchedAt, std::move(report.limits),
                                  std::move(report.notes)});
    }
    result.accountsWithoutUsage = std::move(raw.accountsWithoutUsage);
    return result;
}

Result<RawUsage> run_usage_agent(const UsageSystem& system,
                                 const std::optional<std::string>& binary) {
    // A discovery failure is returned with its own text, and no process is started.
    auto found = ruvo::find_ruvo_binary(system.ruvo, binary);
    if (!found) return std::unexpected(std::move(found.error()));

    platform::Command command;
    command.program = found->binary;
    command.args = {"usage", "--json", "--redact"};
    command.env = system.ruvo.env;
    platform::CaptureLimits limits;
    limits.time_limit = USAGE_QUERY_TIMEOUT;
    limits.max_stdout_bytes = USAGE_STDOUT_MAX_BYTES;
    limits.max_stderr_bytes = USAGE_STDERR_MAX_BYTES;
    limits.end_with_child = true;
    limits.clock = &system.clock;
    limits.check_interval = USAGE_POLL_INTERVAL;
    // Each failed stage has its own text, with the platform's message filled into its {} slot.
    auto run = platform::run_capture_staged(command, limits);
    if (!run) {
        switch (run.error().stage) {
            case platform::CaptureStage::START:
                return std::unexpected(text::fill(USAGE_START_FAILED_TEXT, run.error().text));
            case platform::CaptureStage::WATCH:
                return std::unexpected(text::fill(USAGE_WATCH_FAILED_TEXT, run.error().text));
            case platform::CaptureStage::READ:
                return std::unexpected(text::fill(USAGE_READ_FAILED_TEXT, run.error().text));
        }
    }
    // The timeout is checked before overflow and exit status. A run stopped at the limit therefore
    // reports USAGE_TIMEOUT_TEXT, not the exit status caused by stopping it.
    if (run->timed_out) return std::unexpected(std::string(USAGE_TIMEOUT_TEXT));
    // The sizes written in these two texts are fixed wording; they are not computed from
    // USAGE_STDOUT_MAX_BYTES or USAGE_STDERR_MAX_BYTES.
    if (run->overflow == platform::CaptureStream::STDOUT)
        return std::unexpected(text::fill(USAGE_READ_FAILED_TEXT, "a saída passou de 16 MiB"));
    if (run->overflow == platform::CaptureStream::STDERR)
        return std::unexpected(
            text::fill(USAGE_READ_FAILED_TEXT, "a saída de erro passou de 1 MiB"));
    // A failing exit reports the agent's own standard error, made valid UTF-8 and trimmed. Only
    // when nothing is left, for example stderr of spaces, does the exit code or signal text
    // appear.
    if (!run->status.success()) {
        std::string message(text::trim_white_space(text::to_valid_utf8(run->stderr_text)));
        if (!message.empty()) return std::unexpected(std::move(message));
        return std::unexpected(text::fill(USAGE_EXIT_CODE_TEXT, run->status.code_or_signal()));
    }
    // Standard output is parsed only after a clean exit; a parse error is wrapped in
    // USAGE_INVALID_TEXT.
    auto report = contract::read_raw_usage(run->stdout_text);
    if (!report) return std::unexpected(text::fill(USAGE_INVALID_TEXT, report.error()));
    return report;
}

Result<VendorUsageResult> query_vendor_usage(const UsageState& state, const UsageSystem& system,
                                             const std::optional<std::string>& binary, bool force) {
    // Taken before any lock, so a forced query can accept a result another query stored while this
    // one waited.
    const std::int64_t started = wall_millis(system.clock);
    auto snapshot = read_cache(state);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // This path takes no refresh lock, so a fresh cached result is served without waiting behind a
    // running agent query.
    if (!force && *snapshot && is_fresh(**snapshot, wall_millis(system.clock))) return **snapshot;

    // Holding this lock lets only one agent run happen at a time. The cache lock is taken only
    // inside read_cache and at the store below, never while waiting here.
    auto refresh = state.refresh->lock();
    if (!refresh) return std::unexpected(std::string(USAGE_REFRESH_UNAVAILABLE_TEXT));
    // The cache is read again under the refresh lock because the earlier copy may predate a result
    // stored by the query that held the lock.
    auto latest = read_cache(state);
    if (!latest) return std::unexpected(std::move(latest.error()));
    if (*latest) {
        // Another query may have finished while this one waited for the refresh lock.
        bool usable = force ? (*latest)->fetchedLocallyAt >= started
                            : is_fresh(**latest, wall_millis(system.clock));
        // For a forced query started at 10,000, a result stored at 10,400 is reused, while one
        // stored at 9,900 sends the query on to the agent.
        if (usable) return **latest;
    }

    // The refresh lock stays held across the whole run, up to USAGE_QUERY_TIMEOUT.
    auto raw = run_usage_agent(system, binary);
    if (!raw) {
        // The stale answer comes from the first snapshot; if that read found nothing, the run's
        // error text is the reply.
        if (!*snapshot) return std::unexpected(std::move(raw.error()));
        // The move takes from the local copy, not the cache. The cache keeps only successful
        // results, with stale false.
        VendorUsageResult stale = std::move(**snapshot);
        stale.stale = true;
        stale.error = std::move(raw.error());
        return stale;
    }
    // fetchedLocallyAt is stamped after the run, so the minute of freshness counts from when the
    // run ended.
    VendorUsageResult result = to_vendor_usage_reports(std::move(*raw), wall_millis(system.clock));
    // The cache lock is taken while the refresh lock is still held, which keeps the order refresh
    // first, then cache.
    auto cache = state.cache->lock();
    if (!cache) return std::unexpected(std::string(USAGE_CACHE_UNAVAILABLE_TEXT));
    **cache = result;
    return result;
}

}  // namespace velmo::usage
