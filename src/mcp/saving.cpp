// Saving one new server: the form's checks, the entry it writes and the key=value text boxes.
#include <algorithm>

#include "mcp/mcp.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {

namespace {

// Uses plain ASCII ranges, so the result does not depend on the locale or on char's signedness.
// The bytes of non-ASCII UTF-8 letters are rejected.
bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_env_key_char(char c) {
    return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.';
}

}  // namespace

Result<std::map<std::string, std::string>> parse_key_value_lines(
    const std::optional<std::string>& text, std::string_view label, bool headers) {
    std::map<std::string, std::string> pairs;
    // A missing or all-blank box yields an empty map rather than an error, so the caller writes no
    // env or headers key.
    if (!text || text::trim_white_space(*text).empty()) return pairs;
    std::string_view rest = *text;
    for (std::size_t number = 1; !rest.empty(); ++number) {
        std::size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        // A CR is dropped only when an LF follows it, so CRLF text parses the same as LF text.
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (text::trim_white_space(line).empty()) continue;
        // The split is at the first "=": "TOKEN=a=b" gives key TOKEN and value "a=b".
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::unexpected(text::fill(LINE_FORMAT_TEXT, label, number));
        std::string_view key = text::trim_white_space(line.substr(0, equals));
        std::string_view value = text::trim_white_space(line.substr(equals + 1));
        if (key.empty() || value.empty())
            return std::unexpected(text::fill(LINE_EMPTY_PART_TEXT, label, number));
        if (headers) {
            if (!is_valid_http_header(key, value))
                return std::unexpected(text::fill(LINE_HEADER_TEXT, label, number));
        } else if (!std::all_of(key.begin(), key.end(), is_env_key_char)) {
            return std::unexpected(text::fill(LINE_ENV_NAME_TEXT, label, number));
        }
        // Keys are compared after trimming, so " K =1" followed by "K=2" is a duplicate, and
        // parsing stops at the first error found.
        if (!pairs.emplace(std::string(key), std::string(value)).second)
            return std::unexpected(text::fill(LINE_DUPLICATE_TEXT, label, key));
    }
    return pairs;
}

Result<Value> build_mcp_server_entry(const SaveMcpServerRequest& request) {
    Value entry = Value::object();
    auto map_value = [](const std::map<std::string, std::string>& pairs) {
        Value object = Value::object();
        for (const auto& [key, value] : pairs) object[key] = value;
        return object;
    };
    // Transport names are compared exactly, so "HTTP" falls through to INVALID_TRANSPORT_TEXT.
    if (request.transport == "http" || request.transport == "sse") {
        // The optional is copied into a named string so that the trimmed string_view keeps
        // pointing at live storage.
        const std::string url_text = request.url.value_or("");
        std::string_view url = text::trim_white_space(url_text);
        if (!url.starts_with("https://") && !url.starts_with("http://"))
            return std::unexpected(std::string(URL_SCHEME_TEXT));
        entry["type"] = request.transport;
        entry["url"] = std::string(url);
        auto headers = parse_key_value_lines(request.headers, HEADERS_LABEL, true);
        if (!headers) return std::unexpected(std::move(headers.error()));
        if (!headers->empty()) entry["headers"] = map_value(*headers);
    } else if (request.transport == "stdio") {
        const std::string command_text = request.command.value_or("");
        std::string_view command = text::trim_white_space(command_text);
        if (command.empty()) return std::unexpected(std::string(COMMAND_REQUIRED_TEXT));
        entry["type"] = "stdio";
        entry["command"] = std::string(command);
        // Empty args and a blank cwd are left out of the entry rather than written empty.
        if (request.args && !request.args->empty()) entry["args"] = *request.args;
        if (request.cwd) {
            std::string_view cwd = text::trim_white_space(*request.cwd);
            if (!cwd.empty()) entry["cwd"] = std::string(cwd);
        }
        auto env = parse_key_value_lines(request.env, ENV_LABEL, false);
        if (!env) return std::unexpected(std::move(env.error()));
        if (!env->empty()) entry["env"] = map_value(*env);
    } else {
        return std::unexpected(std::string(INVALID_TRANSPORT_TEXT));
    }
    // timeout is written for every transport, after the transport-specific keys.
    if (request.timeout) entry["timeout"] = *request.timeout;
    return entry;
}

Result<McpConfigResult> store_mcp_server(const ruvo::RuvoSystem& system,
                                         const SaveMcpServerRequest& request,
                                         const LockPause& pause) {
    // Name, scope and entry are all checked before update_mcp_config, so a bad form never creates
    // .ruvo or takes the lock folder.
    auto name = validate_mcp_server_name(request.name);
    if (!name) return std::unexpected(std::move(name.error()));
    auto target =
        mcp_config_path_for_scope(system, request.binary, request.scope, request.projectPath);
    if (!target) return std::unexpected(std::move(target.error()));
    auto entry = build_mcp_server_entry(request);
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto updated = update_mcp_config(*target, pause, [&](Value& servers) -> Result<void> {
        // Runs on the file's mcpServers object. An existing name is refused rather than replaced,
        // so a save never overwrites another server.
        if (servers.contains(*name)) return std::unexpected(text::fill(NAME_EXISTS_TEXT, *name));
        servers[*name] = std::move(*entry);
        return {};
    });
    if (!updated) return std::unexpected(std::move(updated.error()));
    return McpConfigResult{config_path_text(target->file)};
}

}  // namespace velmo::mcp
