#pragma once
// Which agent executable the system talks to, its version probe and its command-line calls.
// Nothing is cached: every call resolves the executable again.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.hpp"

namespace velmo::ruvo {

// Our bounds on the agent's command-line calls; on timeout the whole tree is killed.
inline constexpr std::chrono::seconds VERSION_PROBE_TIME_LIMIT{30};
inline constexpr std::chrono::seconds CLI_CALL_TIME_LIMIT{120};

inline constexpr std::string_view RUVO_NOT_FOUND_TEXT =
    "Ruvo não encontrado. Instale @ruvoline/zu-coding-agent ou informe o caminho do binário. ";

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

// Runs `candidate --version`. Fails with "não foi possível executar {}: {}",
// "{} respondeu com o código {}" (a signal death counts as 128 + signal), "{} não informou a
// versão" or, past the time limit, "{} não respondeu em {} s". Blocking; any thread.
std::expected<std::string, std::string> probe_ruvo_version(const RuvoSystem& system,
                                                           const std::string& candidate);

// The first candidate whose version probe succeeds, or RUVO_NOT_FOUND_TEXT followed by every
// failure joined with " | ". Blocking; any thread.
std::expected<ResolvedRuvoBinary, std::string> find_ruvo_binary(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary);

// Resolves the executable and runs it with `args` (stdin /dev/null). Exit 0: the trimmed stdout
// (may be empty). Other exits: the trimmed stderr as the failure (may be empty). Failures of
// its own: the discovery text; "não foi possível consultar a configuração do Ruvo: {}" when the
// start fails; "o Ruvo não respondeu em {} s" past the time limit. Blocking; any thread.
std::expected<std::string, std::string> run_ruvo_cli(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary,
    const std::vector<std::string>& args);

// `config path`, trimmed, surrounding double quotes removed; fails with the runner's text or
// "o Ruvo não informou a pasta de configuração do usuário" for an empty answer. Blocking.
std::expected<std::string, std::string> agent_config_dir(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary);

// `config path`, trimmed, surrounding single and double quotes removed, which must be an
// absolute path ("O Ruvo retornou um diretório de configuração inválido."), joined with
// `file_name`. Blocking.
std::expected<std::string, std::string> ruvo_config_file_path(
    const RuvoSystem& system, const std::optional<std::string>& explicit_binary,
    const std::string& file_name);

}  // namespace velmo::ruvo
