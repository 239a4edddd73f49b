// The memory server's address (validation and normal form), its storage in the agent's
// configuration, and its readiness test.
#include "platform/http_client.hpp"
#include "platform/url.hpp"
#include "ruvo/agent_config.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

namespace {

// HINDSIGHT_API_URL (or _TOKEN) when set, valid UTF-8 and not blank; the value untrimmed.
std::optional<std::string> env_value(const RuvoSystem& system, std::string_view name) {
    auto value = system.env.get(name);
    if (!value || !text::is_valid_utf8(*value) || text::trim_white_space(*value).empty())
        return std::nullopt;
    return value;
}

// The agent's value for `key`, or nullopt on any failure (the lookups of the readiness test
// are never reported).
std::optional<std::string> agent_value(const RuvoSystem& system,
                                       const std::optional<std::string>& binary,
                                       const std::string& key) {
    auto answer = run_ruvo_cli(system, binary, {"config", "get", key, "--json"});
    if (!answer) return std::nullopt;
    auto value = read_config_value(*answer);
    if (!value) return std::nullopt;
    return *value;
}

std::string origin_of(std::string_view normal_form) {
    auto url = platform::parse_url(normal_form);
    return url ? url->origin() : std::string();
}

}  // namespace

std::expected<std::string, std::string> validate_hindsight_url(std::string_view address) {
    auto url = platform::parse_url(text::trim_white_space(address));
    if (!url) return std::unexpected(std::string(HINDSIGHT_URL_INVALID_TEXT));
    if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty() ||
        !url->username.empty() || !url->password.empty() || url->query || url->fragment) {
        return std::unexpected(std::string(HINDSIGHT_URL_NOT_ALLOWED_TEXT));
    }
    std::string path = url->pathname();
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::string out = url->scheme + "://" + *url->host;
    if (url->port) out += ":" + std::to_string(*url->port);
    out += path;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::expected<std::string, std::string> save_hindsight_url(const RuvoSystem& system,
                                                           const std::optional<std::string>& binary,
                                                           std::string_view address) {
    // The environment's address takes precedence over the stored one when the settings are loaded,
    // so a saved value would not take effect while it is set.
    if (env_value(system, "HINDSIGHT_API_URL")) {
        return std::unexpected(std::string(HINDSIGHT_URL_FROM_ENV_TEXT));
    }
    auto normal = validate_hindsight_url(address);
    if (!normal) return normal;
    // The normal form is stored, then read back and normalised again. A mismatch means the agent
    // did not keep what was written.
    if (auto set = run_ruvo_cli(system, binary, {"config", "set", "hindsight.apiUrl", *normal});
        !set) {
        return set;
    }
    auto answer = run_ruvo_cli(system, binary, {"config", "get", "hindsight.apiUrl", "--json"});
    if (!answer) return answer;
    auto stored = read_config_value(*answer);
    if (!stored) return stored;
    auto stored_normal = validate_hindsight_url(*stored);
    if (!stored_normal) return stored_normal;
    // Normal forms are compared, so a stored value that differs only in surrounding space or
    // trailing slashes still confirms.
    if (*stored_normal != *normal) {
        return std::unexpected(std::string(HINDSIGHT_URL_NOT_CONFIRMED_TEXT));
    }
    return normal;
}

std::expected<HindsightReadiness, std::string> test_hindsight_ready(
    const RuvoSystem& system, const std::optional<std::string>& binary, std::string_view address,
    const HindsightProbeOptions& options) {
    // The address passed in is the one tested, which need not be the configured one.
    auto normal = validate_hindsight_url(address);
    if (!normal) return std::unexpected(normal.error());
    auto readiness = platform::parse_url(*normal + "/health/ready");
    if (!readiness) return std::unexpected(std::string(HINDSIGHT_READY_URL_INVALID_TEXT));

    // The environment's token wins. Otherwise the agent's hindsight.apiToken is used, and an
    // all-blank one counts as none.
    std::optional<std::string> token = env_value(system, "HINDSIGHT_API_TOKEN");
    if (!token) {
        token = agent_value(system, binary, "hindsight.apiToken");
        if (token && text::trim_white_space(*token).empty()) token.reset();
    }
    if (token) {
        // The token belongs to the configured server: any other address is tested without it.
        std::optional<std::string> configured = env_value(system, "HINDSIGHT_API_URL");
        // The configured address is taken as the settings load it: the environment first, then the
        // agent's value.
        if (!configured) configured = agent_value(system, binary, "hindsight.apiUrl");
        std::optional<std::string> configured_normal;
        if (configured) {
            if (auto n = validate_hindsight_url(*configured)) configured_normal = *n;
        }
        if (!configured_normal || origin_of(*configured_normal) != readiness->origin()) {
            token.reset();
        }
    }

    platform::HttpClientOptions client_options;
    client_options.user_agent = "Ruvo-Roruvo";
    // The limit covers the whole request, not only the connection.
    client_options.total_timeout = options.time_limit;
    client_options.ca_file = options.ca_file;
    client_options.environment = system.env;
    auto client = platform::HttpClient::create(std::move(client_options));
    if (!client) {
        return std::unexpected(text::fill(HINDSIGHT_CLIENT_FAILED_TEXT, client.error()));
    }
    platform::HttpRequest request;
    request.url = readiness->href();
    request.bearer_token = token;
    // The answer's body is not read: the head decides.
    auto head = client->stream(
        request,
        [](const platform::HttpHead&) -> std::expected<bool, std::string> { return false; },
        [](std::string_view) -> std::expected<void, std::string> { return {}; });
    if (!head) {
        // A timeout gets its own text; every other failure reports the client's message.
        if (head.error().kind == platform::HttpErrorKind::TIMEOUT) {
            return std::unexpected(std::string(HINDSIGHT_TIMED_OUT_TEXT));
        }
        return std::unexpected(text::fill(HINDSIGHT_UNREACHABLE_TEXT, head.error().message));
    }
    // Any status outside 200–299 fails, with the status number in the text.
    if (head->status < 200 || head->status > 299) {
        return std::unexpected(text::fill(HINDSIGHT_STATUS_TEXT, head->status));
    }
    // The result names the exact URL that was probed.
    return HindsightReadiness{true, head->status, readiness->href()};
}

}  // namespace velmo::ruvo
