#pragma once

// Requests of the auto router (`BenchmarkRequest`, `ClassifyRequest`,
// `RouterKeyRequest`, read from the argument `request`), the reply of its key
// commands and the reply of the provider-login commands. Plain values: any
// thread, no locks.

#include <cstdint>
#include <optional>
#include <string>

#include "contract/json.hpp"

namespace velmo::contract {

// `get_auto_router_benchmarks`. `refresh` keeps any value as given (null is
// no value); the command acts on true, "force" and "if-stale" only.
struct BenchmarkRequest {
    std::optional<Value> refresh;
};
constexpr auto json_record(std::type_identity<BenchmarkRequest>) {
    using R = BenchmarkRequest;
    return record<R>("BenchmarkRequest", optional_field("refresh", &R::refresh));
}

// The argument `request` of `get_auto_router_benchmarks`, which may be
// absent (nullptr) or null: both give no request. Failure: the reader's text.
// Any thread.
Result<std::optional<BenchmarkRequest>> read_benchmark_argument(const Value* argument);

// `classify_auto_prompt`. Without `confidenceThreshold` the command uses 0.62.
struct ClassifyRequest {
    std::string prompt;
    std::optional<double> confidenceThreshold;
    std::optional<std::string> fallbackModel;
};
constexpr auto json_record(std::type_identity<ClassifyRequest>) {
    using R = ClassifyRequest;
    return record<R>("ClassifyRequest", required_field("prompt", &R::prompt),
                     optional_field("confidenceThreshold", &R::confidenceThreshold),
                     optional_field("fallbackModel", &R::fallbackModel));
}

// The argument object of `get_auto_router_benchmarks`: `request` absent or null is no request.
struct BenchmarkArguments {
    std::optional<BenchmarkRequest> request;
};
constexpr auto json_record(std::type_identity<BenchmarkArguments>) {
    using R = BenchmarkArguments;
    return record<R>("", optional_field("request", &R::request));
}

// Reply of `get_auto_router_benchmarks`: the catalog (the cache as parsed, or the one a refresh
// just built; null when there is none), its staleness, and `error`, always null (a failure
// rejects the command instead).
struct BenchmarkReply {
    std::optional<Value> catalog;
    std::optional<std::string> error;
    bool stale = false;
};
constexpr auto json_record(std::type_identity<BenchmarkReply>) {
    using R = BenchmarkReply;
    return record<R>("BenchmarkReply", optional_field("catalog", &R::catalog),
                     optional_field("error", &R::error), required_field("stale", &R::stale));
}

// Reply of `classify_auto_prompt` and `test_auto_router`: a prompt's tier as one classifier
// decided it. The three optional members are written as null when absent.
struct AutoRouteDecision {
    std::string tier;          // "light", "standard", "complex" or "uncertain"
    std::string proposedTier;  // the classifier's own choice, before the confidence test
    std::string benchmarkCategory;
    std::optional<double> confidence;
    std::optional<std::uint64_t> inputTokens;
    std::optional<double> costUsd;
    std::uint64_t durationMs = 0;
    std::string model;
    std::string source;  // "vav" or "ruvo-fallback"
};
constexpr auto json_record(std::type_identity<AutoRouteDecision>) {
    using R = AutoRouteDecision;
    return record<R>("AutoRouteDecision", required_field("tier", &R::tier),
                     required_field("proposedTier", &R::proposedTier),
                     required_field("benchmarkCategory", &R::benchmarkCategory),
                     optional_field("confidence", &R::confidence),
                     optional_field("inputTokens", &R::inputTokens),
                     optional_field("costUsd", &R::costUsd),
                     required_field("durationMs", &R::durationMs),
                     required_field("model", &R::model), required_field("source", &R::source));
}

// `save_auto_router_key`: the key exactly as sent, not trimmed.
struct RouterKeyRequest {
    std::string key;
};
constexpr auto json_record(std::type_identity<RouterKeyRequest>) {
    using R = RouterKeyRequest;
    return record<R>("RouterKeyRequest", required_field("key", &R::key));
}

// Reply of `get_auto_router_status`, `save_auto_router_key` and
// `remove_auto_router_key`. It never carries the key: two flags and where a
// stored key is kept (`source`, null when none is).
struct AutoRouterStatus {
    bool configured = false;
    std::optional<std::string> source;
    bool storageAvailable = false;
};
constexpr auto json_record(std::type_identity<AutoRouterStatus>) {
    using R = AutoRouterStatus;
    return record<R>("AutoRouterStatus", required_field("configured", &R::configured),
                     optional_field("source", &R::source),
                     required_field("storageAvailable", &R::storageAvailable));
}

// Reply of `start_provider_login`, `provider_login_input` and
// `provider_login_status`. `success` only once ended with exit code 0.
struct ProviderLoginStatus {
    std::string id;
    std::string output;
    bool done = false;
    bool success = false;
};
constexpr auto json_record(std::type_identity<ProviderLoginStatus>) {
    using R = ProviderLoginStatus;
    return record<R>("ProviderLoginStatus", required_field("id", &R::id),
                     required_field("output", &R::output), required_field("done", &R::done),
                     required_field("success", &R::success));
}

// ---------------------------------------------------------------- arguments
// The argument objects of the login commands (top-level keys).

// `start_provider_login`.
struct StartLoginArguments {
    std::optional<std::string> binary;
    std::string provider;
};
constexpr auto json_record(std::type_identity<StartLoginArguments>) {
    using R = StartLoginArguments;
    return record<R>("StartLoginArguments", optional_field("binary", &R::binary),
                     required_field("provider", &R::provider));
}

// `provider_login_input`.
struct LoginInputArguments {
    std::string id;
    std::string value;
};
constexpr auto json_record(std::type_identity<LoginInputArguments>) {
    using R = LoginInputArguments;
    return record<R>("LoginInputArguments", required_field("id", &R::id),
                     required_field("value", &R::value));
}

// `provider_login_status`, `cancel_provider_login`.
struct LoginIdArguments {
    std::string id;
};
constexpr auto json_record(std::type_identity<LoginIdArguments>) {
    using R = LoginIdArguments;
    return record<R>("LoginIdArguments", required_field("id", &R::id));
}

}  // namespace velmo::contract
