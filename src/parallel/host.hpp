// The Builder host: its scripts installed in the host folder, one run of the host entry under
// Node.js with the round on its stdin, and the redaction of what the host says on failure.
//
// Failures are the Portuguese texts below; "{}" stands for the system's error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "contract/json.hpp"
#include "contract/result.hpp"
#include "parallel/commands.hpp"
#include "platform/environment.hpp"

namespace velmo::parallel {

using contract::Result;
using contract::Value;

inline constexpr std::string_view HOST_FOLDER = "parallel-host";
inline constexpr std::string_view HOST_ENTRY = "desktopParallelHost.mjs";
inline constexpr std::string_view CANCEL_MARKER_CONTENT = "cancel";

// Redaction (the key prefixes are the face's SECRET_KEY_PREFIXES): the marker and the cut.
inline constexpr std::string_view SECRET_MARK = "[segredo oculto]";
inline constexpr std::string_view BEARER_PREFIX = "Bearer ";
inline constexpr std::size_t REDACTED_MAX_CHARS = 800;

// The Node.js probe's time limit (platform::probe_node22).
inline constexpr std::chrono::seconds NODE_PROBE_TIME_LIMIT{30};

inline constexpr std::string_view DATA_FOLDER_FAILED_TEXT =
    "não foi possível acessar os dados locais do Velmo: {}";
inline constexpr std::string_view SCRIPT_PREPARE_FAILED_TEXT =
    "não foi possível preparar o executor do Builder: {}";
inline constexpr std::string_view SCRIPT_UPDATE_FAILED_TEXT =
    "não foi possível atualizar o executor do Builder: {}";
inline constexpr std::string_view SCRIPT_ACTIVATE_FAILED_TEXT =
    "não foi possível ativar o executor do Builder: {}";
inline constexpr std::string_view NODE_MISSING_TEXT =
    "O Builder precisa do Node.js 22 ou superior. Instale o Node.js e reabra o Velmo.";
inline constexpr std::string_view NODE_PROBE_FAILED_TEXT =
    "Não foi possível consultar o Node.js para executar o Builder.";
inline constexpr std::string_view NODE_TOO_OLD_TEXT =
    "Atualize o Node.js para a versão 22 ou superior para executar o Builder.";
inline constexpr std::string_view HOST_START_FAILED_TEXT =
    "não foi possível iniciar o executor do Builder: {}";
inline constexpr std::string_view HOST_SEND_FAILED_TEXT =
    "não foi possível enviar a rodada ao executor: {}";
inline constexpr std::string_view HOST_WAIT_FAILED_TEXT =
    "o executor do Builder encerrou com erro: {}";
inline constexpr std::string_view HOST_REPLY_INVALID_TEXT =
    "O executor do Builder devolveu uma resposta inválida.";
inline constexpr std::string_view HOST_NO_RESULT_TEXT =
    "o executor do Builder encerrou sem resultado: {}";

// The per-user local data folder (platform::AppPaths::local_data_dir); not created. Fails with
// the path resolver's text. Any thread.
Result<std::filesystem::path> local_data_folder(const platform::Environment& env);

// ---------------------------------------------------------------- host scripts

struct HostScript {
    std::string_view name;   // file name in the host folder
    std::string_view bytes;  // written unchanged
};

// The embedded modules of scripts/parallel-host, in the order they are installed: each after the
// modules it imports, the host entry last. Any thread.
std::span<const HostScript> builder_host_scripts();

// Writes `bytes` to `path` (mode 0600) only when the file's bytes differ, through a temporary
// sibling "<name>.<uuid>.tmp" renamed over it (platform::write_file_if_changed). Failure:
// SCRIPT_PREPARE_FAILED_TEXT (writing) or SCRIPT_ACTIVATE_FAILED_TEXT (renaming). Any thread.
Result<void> write_host_script_if_changed(const std::filesystem::path& path,
                                          std::string_view bytes);

// Creates the host folder (mode 0700) below the local data folder and writes `scripts` into it
// in order; the first failure ends it. Returns the host folder. Failure:
// DATA_FOLDER_FAILED_TEXT, SCRIPT_PREPARE_FAILED_TEXT (also for a file where the folder must
// be) or write_host_script_if_changed's texts. Blocking; any thread.
Result<std::filesystem::path> install_builder_host_scripts(const platform::Environment& env,
                                                           std::span<const HostScript> scripts);

// ---------------------------------------------------------------- host process

// Finds `node` on the PATH of `env`, probes it for version 22 or later, and runs
// `<node> <host_dir>/desktopParallelHost.mjs <marker>` in `project` with `env`, writing the
// compact `request` to its stdin and reading stdout and stderr together until it ends (no time
// limit). Exit 0 must print one JSON object. Failure: NODE_MISSING_TEXT, NODE_PROBE_FAILED_TEXT,
// NODE_TOO_OLD_TEXT, HOST_START_FAILED_TEXT, HOST_SEND_FAILED_TEXT (the tree killed),
// HOST_WAIT_FAILED_TEXT, HOST_REPLY_INVALID_TEXT, HOST_NO_RESULT_TEXT with the redacted stderr.
// Blocking for the whole round; holds no lock; any thread.
Result<Value> run_builder_host(const platform::Environment& env,
                               const std::filesystem::path& host_dir,
                               const std::filesystem::path& marker,
                               const std::filesystem::path& project, const Value& request);

// `text` (decoded lossily as UTF-8) on one line (CR and LF become spaces), with each "Bearer "
// value and each token from a SECRET_KEY_PREFIXES prefix (matched anywhere, case-sensitively)
// up to the next Unicode White_Space replaced by SECRET_MARK, cut to REDACTED_MAX_CHARS scalar
// values. Any thread.
std::string redact_builder_secrets(std::string_view text);

}  // namespace velmo::parallel
