// Configuration values read through the agent, the memory backend, its marker files and the
// one-time default.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/fd.hpp"
#include "ruvo/agent_config.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

namespace {

// Exact, case-sensitive match against MEMORY_BACKENDS.
bool is_memory_backend(std::string_view value) {
    return std::find(MEMORY_BACKENDS.begin(), MEMORY_BACKENDS.end(), value) !=
           MEMORY_BACKENDS.end();
}

// The value read_config_value finds, or nullopt.
std::optional<std::string> find_config_value(std::string_view answer) {
    // A JSON object whose "value" is a string wins, e.g. {"value":"local"} gives "local". Any
    // other answer falls through to its first line, so {"value":3} yields that whole text.
    if (auto parsed = contract::parse_json_text(answer); parsed && parsed->is_object()) {
        auto found = parsed->find("value");
        if (found != parsed->end() && found->is_string()) return found->get<std::string>();
    }
    // With no line feed, find gives npos and substr keeps the whole answer. A trailing CR is
    // dropped, so "local\r\nmore" gives "local".
    std::string_view first = answer.substr(0, answer.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    first = text::trim_white_space(first);
    // Only the first line counts: "\nlocal" gives nullopt even though a later line has text.
    if (first.empty()) return std::nullopt;
    return std::string(first);
}

}  // namespace

std::expected<std::string, std::string> read_config_value(std::string_view answer) {
    auto value = find_config_value(answer);
    if (!value) return std::unexpected(std::string(CONFIG_VALUE_MISSING_TEXT));
    return *value;
}

std::expected<std::string, std::string> parse_memory_backend(std::string_view answer) {
    auto value = find_config_value(answer);
    if (!value) return std::unexpected(std::string(BACKEND_MISSING_TEXT));
    if (!is_memory_backend(*value))
        return std::unexpected(text::fill(BACKEND_UNKNOWN_TEXT, *value));
    return *value;
}

// Sets the backend, then reads it back. If the agent reports something else, e.g. "off" after
// asking for "local", the failure text names both.
std::expected<std::string, std::string> set_memory_backend_via_cli(
    const RuvoSystem& system, const std::optional<std::string>& binary,
    const std::string& backend) {
    auto set = run_ruvo_cli(system, binary, {"config", "set", "memory.backend", backend});
    if (!set) return set;
    auto answer = run_ruvo_cli(system, binary, {"config", "get", "memory.backend", "--json"});
    if (!answer) return answer;
    auto confirmed = parse_memory_backend(*answer);
    if (!confirmed) return confirmed;
    if (*confirmed != backend) {
        return std::unexpected(text::fill(BACKEND_NOT_CONFIRMED_TEXT, *confirmed, backend));
    }
    return confirmed;
}

// Only a failure to resolve the path is reported. A filesystem error while checking counts as the
// marker being absent.
std::expected<bool, std::string> memory_marker_exists(const RuvoSystem& system,
                                                      const std::optional<std::string>& binary,
                                                      std::string_view marker) {
    auto path = ruvo_config_file_path(system, binary, std::string(marker));
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    return std::filesystem::exists(*path, ec) && !ec;
}

std::expected<bool, std::string> write_memory_marker(const RuvoSystem& system,
                                                     const std::optional<std::string>& binary,
                                                     std::string_view marker) {
    auto path = ruvo_config_file_path(system, binary, std::string(marker));
    if (!path) return std::unexpected(path.error());
    std::filesystem::path file(*path);
    std::error_code ec;
    // Creating folders that already exist is not an error.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        return std::unexpected(text::fill(MARKER_FOLDER_FAILED_TEXT, text::system_error_text(ec)));
    }
    // O_EXCL makes creation atomic: true only for the call that created the file, false when it
    // already exists. The file stays empty, since only its presence matters, and UniqueFd closes
    // it on return.
    const int raw = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // errno is captured at once so that nothing run before the check can change it.
    const int error = errno;
    platform::UniqueFd fd(raw);
    if (!fd) {
        if (error == EEXIST) return false;
        return std::unexpected(
            text::fill(MARKER_WRITE_FAILED_TEXT, text::system_error_text(error)));
    }
    return true;
}

std::expected<contract::MemorySettings, std::string> load_memory_settings(
    const RuvoSystem& system, const std::optional<std::string>& binary,
    bool legacy_explicit_choice) {
    auto answer = run_ruvo_cli(system, binary, {"config", "get", "memory.backend", "--json"});
    if (!answer) return std::unexpected(answer.error());
    auto backend = parse_memory_backend(*answer);
    if (!backend) return std::unexpected(backend.error());

    // Both markers are read before the one-time default may change the backend.
    auto explicit_off = memory_marker_exists(system, binary, EXPLICIT_OFF_MARKER);
    if (!explicit_off) return std::unexpected(explicit_off.error());
    auto initialized = memory_marker_exists(system, binary, INITIALIZED_MARKER);
    if (!initialized) return std::unexpected(initialized.error());

    // A fresh agent starts with memory off; the first look turns it on once, unless the user
    // had already chosen.
    if (*backend == "off" && !*explicit_off && !*initialized && !legacy_explicit_choice) {
        auto confirmed = set_memory_backend_via_cli(system, binary, "local");
        if (!confirmed) return std::unexpected(confirmed.error());
        backend = std::move(confirmed);
    }
    // The initialized marker is written on every load, so the default can apply at most once. A
    // false result (marker already present) is not a failure.
    if (auto written = write_memory_marker(system, binary, INITIALIZED_MARKER); !written) {
        return std::unexpected(written.error());
    }

    auto url_answer = run_ruvo_cli(system, binary, {"config", "get", "hindsight.apiUrl", "--json"});
    if (!url_answer) return std::unexpected(url_answer.error());
    auto configured = read_config_value(*url_answer);
    if (!configured) return std::unexpected(configured.error());
    // The environment's address overrides the configured one under the same test env_value uses:
    // valid UTF-8 and not blank.
    std::string address = *configured;
    if (auto env = system.env.get("HINDSIGHT_API_URL");
        env && text::is_valid_utf8(*env) && !text::trim_white_space(*env).empty()) {
        address = *env;
    }
    auto normal = validate_hindsight_url(address);
    if (normal) return contract::MemorySettings{*backend, *normal};
    // Only the Hindsight backend reads the address: for any other, an unusable one must not
    // hide the backend in force, and the field starts at the default address.
    if (*backend == "hindsight") return std::unexpected(normal.error());
    return contract::MemorySettings{*backend, std::string(DEFAULT_HINDSIGHT_URL)};
}

// Order of steps: validate the name, resolve the off-marker path, write the explicit-off marker
// when turning memory off, set and confirm the backend, write the initialized marker, and for any
// other backend remove the explicit-off marker. Resolving the path first means a path failure
// stops the save before anything changes.
std::expected<std::string, std::string> save_memory_backend(
    const RuvoSystem& system, const std::optional<std::string>& binary,
    const std::string& backend) {
    if (!is_memory_backend(backend)) return std::unexpected(std::string(BACKEND_INVALID_TEXT));
    auto explicit_off_path =
        ruvo_config_file_path(system, binary, std::string(EXPLICIT_OFF_MARKER));
    if (!explicit_off_path) return explicit_off_path;
    if (backend == "off") {
        if (auto written = write_memory_marker(system, binary, EXPLICIT_OFF_MARKER); !written) {
            return std::unexpected(written.error());
        }
    }
    auto confirmed = set_memory_backend_via_cli(system, binary, backend);
    if (!confirmed) return confirmed;
    if (auto written = write_memory_marker(system, binary, INITIALIZED_MARKER); !written) {
        return std::unexpected(written.error());
    }
    if (backend != "off") {
        std::error_code ec;
        // An error while checking returns false and skips removal. The unlink result is ignored,
        // so a marker that remains is not reported.
        if (std::filesystem::exists(*explicit_off_path, ec)) {
            (void)::unlink(explicit_off_path->c_str());
        }
    }
    return confirmed;
}

}  // namespace velmo::ruvo
