// The agent's command-line calls and the configuration folder it reports.
#include <chrono>
#include <filesystem>

#include "platform/process.hpp"
#include "ruvo/discovery.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

namespace {

// Drops every character found in `chars` from both ends, one at a time; with a double quote,
// "/etc/ruvo" in quotes becomes /etc/ruvo, and a text made only of quotes becomes empty.
std::string_view strip_chars(std::string_view text, std::string_view chars) {
    while (!text.empty() && chars.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && chars.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Resolves the binary anew on each call and runs it with the system's environment and call limit.
// Output is made valid UTF-8 before trimming, and a nonzero exit fails with the agent's trimmed
// standard error.
std::expected<std::string, std::string> run_ruvo_cli(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary,
    const std::vector<std::string>& args) {
    auto resolved = find_ruvo_binary(system, explicit_binary);
    if (!resolved) return std::unexpected(resolved.error());
    platform::Command command;
    command.program = resolved->binary;
    command.args = args;
    command.env = system.env;
    platform::CaptureLimits limits;
    limits.time_limit = system.cli_call_limit;
    auto run = platform::run_capture(command, limits);
    if (!run) return std::unexpected(text::fill(CLI_START_FAILED_TEXT, run.error()));
    // The time-out is checked before the exit status, so a child stopped at the limit is reported
    // as CLI_TIMED_OUT_TEXT in whole seconds rather than by its status.
    if (run->timed_out) {
        return std::unexpected(
            text::fill(CLI_TIMED_OUT_TEXT, whole_seconds(system.cli_call_limit)));
    }
    if (!run->status.success()) {
        return std::unexpected(
            std::string(text::trim_white_space(text::to_valid_utf8(run->stderr_text))));
    }
    return std::string(text::trim_white_space(text::to_valid_utf8(run->stdout_text)));
}

std::expected<std::string, std::string> agent_config_dir(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary) {
    auto answer = run_ruvo_cli(system, explicit_binary, {"config", "path"});
    if (!answer) return answer;
    // Only double quotes are stripped here, and a blank answer gets CONFIG_DIR_MISSING_TEXT;
    // ruvo_config_file_path treats both points differently.
    std::string_view folder = strip_chars(text::trim_white_space(*answer), "\"");
    if (folder.empty()) return std::unexpected(std::string(CONFIG_DIR_MISSING_TEXT));
    // A relative answer ("~", "config") would be taken from whatever folder the caller runs in.
    if (folder.front() != '/') return std::unexpected(std::string(CONFIG_DIR_INVALID_TEXT));
    return std::string(folder);
}

std::expected<std::string, std::string> ruvo_config_file_path(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary,
    const std::string& file_name) {
    auto answer = run_ruvo_cli(system, explicit_binary, {"config", "path"});
    if (!answer) return answer;
    // Single quotes are stripped as well here, and blank or relative answers both give
    // CONFIG_DIR_INVALID_TEXT; an answer of '/cfg' with file name x gives /cfg/x.
    std::string_view folder = strip_chars(text::trim_white_space(*answer), "\"'");
    if (folder.empty() || folder.front() != '/') {
        return std::unexpected(std::string(CONFIG_DIR_INVALID_TEXT));
    }
    return (std::filesystem::path(folder) / file_name).string();
}

}  // namespace velmo::ruvo
