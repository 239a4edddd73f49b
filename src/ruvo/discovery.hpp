#pragma once
// Which agent executable the system talks to, its version probe and its command-line calls.
// Nothing is cached: every call resolves the executable again.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace velmo::ruvo {

// Our bounds on the agent's command-line calls; on timeout the whole tree is killed.
inline constexpr std::chrono::seconds VERSION_PROBE_TIME_LIMIT{30};
inline constexpr std::chrono::seconds CLI_CALL_TIME_LIMIT{120};

// What the agent runtime reads from outside: the environment snapshot (RUVO_BINARY, PATH, the
// home and data folders) and the time limits of its command-line calls.
struct RuvoSystem {
    platform::Environment env;
    std::chrono::milliseconds version_probe_limit = VERSION_PROBE_TIME_LIMIT;
    std::chrono::milliseconds cli_call_limit = CLI_CALL_TIME_LIMIT;
};

// A time limit as the whole seconds a message names (rounded up).
inline long long whole_seconds(std::chrono::milliseconds limit) {
    return (limit.count() + 999) / 1000;
}

struct ResolvedRuvoBinary {
    std::string binary;   // the candidate exactly as it was run
    std::string version;  // trimmed, never empty
};

// The candidates in the order they are tried, equal neighbours merged: the explicit executable
// (trimmed, when not blank), RUVO_BINARY (untrimmed, when not blank), "ruvo" (found on PATH),
// the managed copy <local data>/tools/ruvo/ruvo (when the data folder is known), and
// <USERPROFILE or HOME>/.bun/bin/ruvo. Any thread.
std::vector<std::string> ruvo_candidates(const RuvoSystem& system,
                                         const std::optional<std::string>& explicit_binary);

// Runs `candidate --version`. Failure: VERSION_RUN_FAILED_TEXT (candidate, cause),
// VERSION_EXIT_CODE_TEXT (candidate, code; a signal death counts as 128 + signal),
// VERSION_MISSING_TEXT (candidate) or, past the time limit, VERSION_TIMED_OUT_TEXT (candidate,
// whole seconds). Blocking; any thread.
std::expected<std::string, std::string> probe_ruvo_version(const RuvoSystem& system,
                                                           const std::string& candidate);

// The first candidate whose version probe succeeds, or RUVO_NOT_FOUND_TEXT followed by every
// failure joined with " | ". Blocking; any thread.
std::expected<ResolvedRuvoBinary, std::string> find_ruvo_binary(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary);

// Resolves the executable and runs it with `args` (stdin /dev/null). Exit 0: the trimmed stdout
// (may be empty). Other exits: the trimmed stderr as the failure (may be empty). Failures of
// its own: the discovery text; CLI_START_FAILED_TEXT (cause) when the start fails;
// CLI_TIMED_OUT_TEXT (whole seconds) past the time limit. Blocking; any thread.
std::expected<std::string, std::string> run_ruvo_cli(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary,
    const std::vector<std::string>& args);

// `config path`, trimmed, surrounding double quotes removed, which must be an absolute path.
// Failure: the runner's text, CONFIG_DIR_MISSING_TEXT for an empty answer,
// CONFIG_DIR_INVALID_TEXT for a relative one ("~" included). Blocking.
std::expected<std::string, std::string> agent_config_dir(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary);

// `config path`, trimmed, surrounding single and double quotes removed, which must be an
// absolute path, joined with `file_name`. Failure: the runner's text, CONFIG_DIR_INVALID_TEXT.
// Blocking.
std::expected<std::string, std::string> ruvo_config_file_path(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary,
    const std::string& file_name);

// ---------------------------------------------------------------- texts

// probe_ruvo_version.
inline constexpr std::string_view VERSION_RUN_FAILED_TEXT = "não foi possível executar {}: {}";
inline constexpr std::string_view VERSION_TIMED_OUT_TEXT = "{} não respondeu em {} s";
inline constexpr std::string_view VERSION_EXIT_CODE_TEXT = "{} respondeu com o código {}";
inline constexpr std::string_view VERSION_MISSING_TEXT = "{} não informou a versão";

// find_ruvo_binary: followed by every candidate's failure.
inline constexpr std::string_view RUVO_NOT_FOUND_TEXT =
    "Ruvo não encontrado. Instale @ruvoline/zu-coding-agent ou informe o caminho do binário. ";

// run_ruvo_cli.
inline constexpr std::string_view CLI_START_FAILED_TEXT =
    "não foi possível consultar a configuração do Ruvo: {}";
inline constexpr std::string_view CLI_TIMED_OUT_TEXT = "o Ruvo não respondeu em {} s";

// agent_config_dir and ruvo_config_file_path.
inline constexpr std::string_view CONFIG_DIR_MISSING_TEXT =
    "o Ruvo não informou a pasta de configuração do usuário";
inline constexpr std::string_view CONFIG_DIR_INVALID_TEXT =
    "O Ruvo retornou um diretório de configuração inválido.";

}  // namespace velmo::ruvo
