// Converting another tool's server definition into the entry the agent's mcp.json stores.
#include <algorithm>

#include "mcp/mcp.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {

namespace {

Result<ConvertedMcpServer> refuse(std::string_view text) {
    return std::unexpected(std::string(text));
}

// Present with a value other than null and false: an empty object or text still counts.
bool carries_value(const Value& object, std::string_view key) {
    // Example: {"env": {}} carries a value, while {"auth": false}, {"auth": null} and a missing
    // key do not.
    const Value* value = contract::member_of(object, key);
    return value != nullptr && !value->is_null() && !(value->is_boolean() && !value->get<bool>());
}

bool starts_http(const Value* url) {
    if (url == nullptr || !url->is_string()) return false;
    const auto& text = url->get_ref<const std::string&>();
    return text.starts_with("http://") || text.starts_with("https://");
}

// Lower-cases ASCII letters only; every other byte, including UTF-8 sequences, passes through
// unchanged.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

Value object_of(const std::map<std::string, std::string>& pairs) {
    Value object = Value::object();
    for (const auto& [key, value] : pairs) object[key] = value;
    return object;
}

// The environment must stay a list of NAME=value strings a child can be given.
bool is_safe_env_entry(std::string_view name, std::string_view value) {
    // The name must be non-empty and hold neither '=' nor NUL, and the value must hold no NUL. The
    // explicit length 2 keeps the NUL inside the searched set.
    return !name.empty() &&
           name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos &&
           value.find('\0') == std::string_view::npos;
}

}  // namespace

bool definition_has_credentials(const Value& definition) {
    // Any of these keys with a value sets the flag, whether or not the conversion later uses that
    // key.
    return std::ranges::any_of(
        std::initializer_list<std::string_view>{"env", "headers", "http_headers", "auth", "oauth",
                                                "bearer_token_env_var"},
        [&](std::string_view key) { return carries_value(definition, key); });
}

Result<ConvertedMcpServer> convert_external_mcp_server(const Value& definition) {
    if (!definition.is_object()) return refuse(DEFINITION_NOT_OBJECT_TEXT);
    const Value* enabled = contract::member_of(definition, "enabled");
    // When enabled is present it must be a boolean; it is copied into the entry unchanged at the
    // end.
    if (enabled != nullptr && !enabled->is_boolean()) return refuse(ENABLED_NOT_BOOLEAN_TEXT);

    std::optional<std::uint64_t> timeout_ms;
    const Value* startup = contract::member_of(definition, "startup_timeout_sec");
    if (startup != nullptr) {
        // Only unsigned integers pass, so negative or fractional seconds are refused.
        if (!startup->is_number_unsigned()) return refuse(STARTUP_TIMEOUT_INVALID_TEXT);
        std::uint64_t seconds = startup->get<std::uint64_t>();
        // The cap is checked before multiplying, so the milliseconds stay within
        // STARTUP_TIMEOUT_SEC_MAX * 1000. For example, 30 seconds gives 30000.
        if (seconds > STARTUP_TIMEOUT_SEC_MAX) return refuse(STARTUP_TIMEOUT_TOO_LARGE_TEXT);
        timeout_ms = seconds * 1000;
    }
    const Value* timeout = contract::member_of(definition, "timeout");
    if (timeout != nullptr) {
        if (!timeout->is_number_unsigned()) return refuse(TIMEOUT_INVALID_TEXT);
        // When both keys are set, startup_timeout_sec wins and timeout is only type-checked.
        // Example: startup 10 with timeout 5000 gives 10000. A lone timeout is taken as
        // milliseconds as it stands.
        if (!timeout_ms) timeout_ms = timeout->get<std::uint64_t>();
    }

    ConvertedMcpServer out;
    out.has_credentials = definition_has_credentials(definition);
    Value entry = Value::object();

    const Value* url = contract::member_of(definition, "url");
    const Value* command = contract::member_of(definition, "command");
    // An http(s) url takes precedence: a definition with both url and command becomes a remote
    // entry, and its command is ignored.
    if (starts_http(url)) {
        const Value* type = contract::member_of(definition, "type");
        // The type is compared case-insensitively, so "SSE" selects sse; any other type, or none,
        // gives http.
        bool sse =
            type != nullptr && type->is_string() && ascii_lower(type->get<std::string>()) == "sse";
        out.transport = sse ? "sse" : "http";
        const Value* headers_value = contract::member_of(definition, "headers");
        // When headers is present it is read and http_headers is ignored.
        if (headers_value == nullptr)
            headers_value = contract::member_of(definition, "http_headers");
        auto headers = read_string_map(headers_value, HTTP_HEADERS_LABEL);
        if (!headers) return std::unexpected(std::move(headers.error()));
        if (const Value* bearer = contract::member_of(definition, "bearer_token_env_var");
            bearer != nullptr) {
            std::string_view name =
                bearer->is_string() ? text::trim_white_space(bearer->get_ref<const std::string&>())
                                    : std::string_view();
            // White space around the name is trimmed; a non-string or invalid name refuses the
            // whole definition. Example: " TOKEN " gives "Bearer ${TOKEN}", replacing a header
            // keyed exactly "Authorization".
            if (!is_env_var_name(name)) return refuse(BEARER_VARIABLE_INVALID_TEXT);
            (*headers)["Authorization"] = "Bearer ${" + std::string(name) + "}";
        }
        // The presence of this key, with any value, refuses the definition.
        if (contract::member_of(definition, "http_headers_env_var") != nullptr)
            return refuse(HEADERS_ENV_VAR_TEXT);
        // Runs after the bearer header is added, so that header is validated too.
        bool safe = std::ranges::all_of(*headers, [](const auto& header) {
            return is_valid_http_header(header.first, header.second);
        });
        if (!safe) return refuse(IMPORTED_HEADER_INVALID_TEXT);
        entry["type"] = out.transport;
        entry["url"] = *url;
        if (!headers->empty()) entry["headers"] = object_of(*headers);
    } else if (command != nullptr && command->is_string() &&
               !text::is_blank(command->get_ref<const std::string&>())) {
        out.transport = "stdio";
        entry["type"] = out.transport;
        entry["command"] = *command;
        if (const Value* args = contract::member_of(definition, "args"); args != nullptr) {
            // args must be an array of strings; an empty array passes and is stored.
            bool texts = args->is_array() && std::ranges::all_of(*args, [](const Value& arg) {
                             return arg.is_string();
                         });
            if (!texts) return refuse(ARGS_INVALID_TEXT);
            entry["args"] = *args;
        }
        // A null cwd counts as absent; any other value that is not a string refuses the
        // definition.
        if (const Value* cwd = contract::member_of(definition, "cwd");
            cwd != nullptr && !cwd->is_null()) {
            if (!cwd->is_string()) return refuse(CWD_INVALID_TEXT);
            entry["cwd"] = *cwd;
        }
        // Unlike headers, env entries are checked as NAME=value pairs for a child process.
        auto env = read_string_map(contract::member_of(definition, "env"), ENV_LABEL);
        if (!env) return std::unexpected(std::move(env.error()));
        bool safe = std::ranges::all_of(*env, [](const auto& variable) {
            return is_safe_env_entry(variable.first, variable.second);
        });
        if (!safe) return refuse(IMPORTED_ENV_INVALID_TEXT);
        if (!env->empty()) entry["env"] = object_of(*env);
    } else {
        // Reached when there is neither an http(s) url nor a non-blank command.
        return refuse(NO_COMPATIBLE_TRANSPORT_TEXT);
    }

    // The timeout is written in milliseconds under "timeout" for both transports.
    if (timeout_ms) entry["timeout"] = *timeout_ms;
    if (enabled != nullptr) entry["enabled"] = *enabled;
    out.entry = std::move(entry);
    return out;
}

}  // namespace velmo::mcp
