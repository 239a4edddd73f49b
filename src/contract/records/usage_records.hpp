#pragma once

// Vendor usage: the raw report the agent prints for `usage --json --redact`
// (`RawUsage`, `RawVendorReport`), the reply of `get_vendor_usage`
// (`VendorUsageResult`, `VendorUsageReport`), and the records read from the
// agent and written into the reply with the same fields (`VendorLimit`,
// `UsageWindow`, `UsageAmount`, `AccountWithoutUsage`).
//
// Times are whole numbers (signed 64-bit milliseconds): a float, even 1.0 or
// 2e3, fails. Amounts are doubles, written with a fraction part ("5.0").
// Unknown members are dropped everywhere except inside `UsageAmount`, which
// keeps them in `extra`. Maps are written in ascending key order. Plain
// values: any thread, no locks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// The period a quota counts over; every field optional.
struct UsageWindow {
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> resetsAt;  // milliseconds since the Unix epoch
};
constexpr auto json_record(std::type_identity<UsageWindow>) {
    using R = UsageWindow;
    return record<R>(
        "UsageWindow", optional_field("id", &R::id), optional_field("label", &R::label),
        optional_field("durationMs", &R::durationMs), optional_field("resetsAt", &R::resetsAt));
}

// How much of a quota is used. Object form only; each named member at most
// once; every other member kept in `extra` (a repeated one: the later value)
// and written after `unit`.
struct UsageAmount {
    std::optional<double> used;
    std::optional<double> limit;
    std::optional<double> remaining;
    std::optional<double> usedFraction;
    std::optional<double> remainingFraction;
    std::optional<std::string> unit;  // "percent": a percentage in `used`
    std::map<std::string, Value> extra;
};
constexpr auto json_record(std::type_identity<UsageAmount>) {
    using R = UsageAmount;
    return record<R>("UsageAmount", optional_field("used", &R::used),
                     optional_field("limit", &R::limit), optional_field("remaining", &R::remaining),
                     optional_field("usedFraction", &R::usedFraction),
                     optional_field("remainingFraction", &R::remainingFraction),
                     optional_field("unit", &R::unit), catch_all(&R::extra));
}

// One quota of a provider account.
struct VendorLimit {
    std::string id;
    std::string label;
    std::optional<UsageWindow> window;
    UsageAmount amount;
    std::optional<std::string> status;  // "exhausted": used up
};
constexpr auto json_record(std::type_identity<VendorLimit>) {
    using R = VendorLimit;
    return record<R>("VendorLimit", required_field("id", &R::id),
                     required_field("label", &R::label), optional_field("window", &R::window),
                     required_field("amount", &R::amount), optional_field("status", &R::status));
}

// An account the agent knows without usage data. The reply keeps the
// agent's key `type` for the credential kind.
struct AccountWithoutUsage {
    std::string provider;
    std::optional<std::string> type;
};
constexpr auto json_record(std::type_identity<AccountWithoutUsage>) {
    using R = AccountWithoutUsage;
    return record<R>("AccountWithoutUsage", required_field("provider", &R::provider),
                     optional_field("type", &R::type));
}

// One provider account of the raw report.
struct RawVendorReport {
    std::string provider;
    std::optional<std::int64_t> fetchedAt;
    std::vector<VendorLimit> limits;
    std::vector<std::string> notes;
    std::map<std::string, Value> metadata;
};
constexpr auto json_record(std::type_identity<RawVendorReport>) {
    using R = RawVendorReport;
    return record<R>("RawVendorReport", required_field("provider", &R::provider),
                     optional_field("fetchedAt", &R::fetchedAt),
                     defaulted_field("limits", &R::limits), defaulted_field("notes", &R::notes),
                     defaulted_field("metadata", &R::metadata));
}

// The whole raw report.
struct RawUsage {
    std::optional<std::int64_t> generatedAt;
    std::vector<RawVendorReport> reports;
    std::vector<AccountWithoutUsage> accountsWithoutUsage;
};
constexpr auto json_record(std::type_identity<RawUsage>) {
    using R = RawUsage;
    return record<R>("RawUsage", optional_field("generatedAt", &R::generatedAt),
                     defaulted_field("reports", &R::reports),
                     defaulted_field("accountsWithoutUsage", &R::accountsWithoutUsage));
}

// One element of the reply's `reports`.
struct VendorUsageReport {
    std::string provider;
    std::optional<std::string> accountKey;
    std::optional<std::string> accountLabel;
    std::map<std::string, Value> metadata;
    std::optional<std::int64_t> fetchedAt;
    std::vector<VendorLimit> limits;
    std::vector<std::string> notes;
};
constexpr auto json_record(std::type_identity<VendorUsageReport>) {
    using R = VendorUsageReport;
    return record<R>("VendorUsageReport", required_field("provider", &R::provider),
                     optional_field("accountKey", &R::accountKey),
                     optional_field("accountLabel", &R::accountLabel),
                     required_field("metadata", &R::metadata),
                     optional_field("fetchedAt", &R::fetchedAt),
                     required_field("limits", &R::limits), required_field("notes", &R::notes));
}

// Reply of `get_vendor_usage` and the last result kept in memory.
struct VendorUsageResult {
    std::int64_t generatedAt = 0;
    std::int64_t fetchedLocallyAt = 0;
    bool stale = false;
    std::optional<std::string> error;
    std::vector<VendorUsageReport> reports;
    std::vector<AccountWithoutUsage> accountsWithoutUsage;
};
constexpr auto json_record(std::type_identity<VendorUsageResult>) {
    using R = VendorUsageResult;
    return record<R>("VendorUsageResult", required_field("generatedAt", &R::generatedAt),
                     required_field("fetchedLocallyAt", &R::fetchedLocallyAt),
                     required_field("stale", &R::stale), optional_field("error", &R::error),
                     required_field("reports", &R::reports),
                     required_field("accountsWithoutUsage", &R::accountsWithoutUsage));
}

// Reads one whole-number time (`generatedAt`, `fetchedAt`, `durationMs`,
// `resetsAt`): absent or null no value; an integer beyond i64 fails with the
// invalid-value text, a float or any other kind with the wrong-kind text,
// both expecting i64. Any thread.
Result<std::optional<std::int64_t>> read_optional_usage_time(JsonReader& reader);

// Read the lists `reports` and `accountsWithoutUsage`: a JSON array (null
// fails) of records, in order. Any thread.
Result<std::vector<RawVendorReport>> read_vendor_reports(JsonReader& reader);
Result<std::vector<AccountWithoutUsage>> read_accounts_without_usage(JsonReader& reader);

// Reads the agent's whole usage output: one JSON value with white space only
// around it. Failure: the reader's positioned text; no partial report. Any
// thread.
Result<RawUsage> read_raw_usage(std::string_view output);

// ---------------------------------------------------------------- arguments

// `get_vendor_usage`: the explicit choice of the agent, and whether a cached result may answer.
struct VendorUsageArguments {
    std::optional<std::string> binary;
    std::optional<bool> force;
};
constexpr auto json_record(std::type_identity<VendorUsageArguments>) {
    using R = VendorUsageArguments;
    return record<R>("VendorUsageArguments", optional_field("binary", &R::binary),
                     optional_field("force", &R::force));
}

}  // namespace velmo::contract
