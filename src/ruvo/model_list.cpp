// The agent's model list: one `models --json` run, checked and handed over as printed.
#include "platform/process.hpp"
#include "ruvo/agent_config.hpp"
#include "text/unicode.hpp"

namespace velmo::ruvo {

// Resolves the binary and runs `models --json` with the system environment under the CLI call
// limit. Failures are checked in this order: launch, timeout, exit status, UTF-8, JSON, list.
std::expected<std::string, std::string> load_ruvo_model_catalog(
    const RuvoSystem& system, const std::optional<std::string>& binary) {
    auto resolved = find_ruvo_binary(system, binary);
    if (!resolved) return std::unexpected(resolved.error());
    platform::Command command;
    command.program = resolved->binary;
    command.args = {"models", "--json"};
    command.env = system.env;
    platform::CaptureLimits limits;
    limits.time_limit = system.cli_call_limit;
    auto run = platform::run_capture(command, limits);
    if (!run) return std::unexpected(text::fill(MODELS_RUN_FAILED_TEXT, run.error()));
    if (run->timed_out) {
        // The timeout text gives the limit in whole seconds.
        return std::unexpected(
            text::fill(CLI_TIMED_OUT_TEXT, whole_seconds(system.cli_call_limit)));
    }
    if (!run->status.success()) {
        return std::unexpected(text::fill(MODELS_EXIT_CODE_TEXT, run->status.code_or_signal()));
    }
    if (!text::is_valid_utf8(run->stdout_text)) {
        return std::unexpected(std::string(MODELS_NOT_UTF8_TEXT));
    }
    auto parsed = contract::parse_json_text(run->stdout_text);
    if (!parsed) return std::unexpected(std::string(MODELS_INVALID_JSON_TEXT));
    // Only the presence of an array named "models" is checked; its entries are not examined.
    auto models = parsed->is_object() ? parsed->find("models") : parsed->end();
    if (!parsed->is_object() || models == parsed->end() || !models->is_array()) {
        return std::unexpected(std::string(MODELS_NO_LIST_TEXT));
    }
    // The printed text itself is returned; the parsed value only served the check.
    return std::move(run->stdout_text);
}

}  // namespace velmo::ruvo
