#pragma once
// Starting an agent session: checks, the goal extension modules, resume and fork, the child
// process in RPC mode, its registration under a new runtimeGeneration and its three threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ruvo/process_state.hpp"

namespace velmo::ruvo {

// The start request's fields (read from StartSessionRequest by the command).
struct StartRequest {
    std::string cwd;
    std::optional<std::string> binary;
    std::optional<std::string> request_id;
    std::optional<std::string> resume_session_file;
    std::optional<std::string> fork_session_file;
    std::optional<std::string> fork_entry_id;
};

struct ExtensionModule {
    std::string_view file_name;
    std::string_view label;  // how failure texts name it
    std::string_view bytes;
};

// The embedded modules in the order they are written (scripts/extensions' list in
// src/ruvo/CMakeLists.txt): each after the modules it imports, the last the `--extension` the
// agent loads, so an agent never loads an entry whose siblings are not yet in place. Any thread.
std::span<const ExtensionModule> extension_modules();

// Writes `bytes` to `path` only when the file's bytes differ (platform::write_file_if_changed:
// a temporary sibling "<name>.<uuid>.tmp" renamed over the target, so it never goes missing).
// Failure: MODULE_WRITE_FAILED_TEXT or MODULE_ACTIVATE_FAILED_TEXT (label, cause); a failed
// rename leaves the temporary file. Any thread.
std::expected<void, std::string> write_file_if_changed(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       std::string_view label);

// Seams for tests to act between the steps of a start (both run on the starting thread).
struct StartHooks {
    std::function<void()> before_pending_check;  // before the first pending check
    std::function<void()> before_registration;   // after the process started, before register
};

// The command task's part: begins the opening of window page `page` (0: none known) under the
// openings lock. Failure: OPENINGS_UNAVAILABLE_TEXT, the texts of begin_session_opening. Any
// thread.
std::expected<SessionOpening, std::string> begin_start(RuvoRegistry& registry,
                                                       const std::optional<std::string>& request_id,
                                                       std::uint64_t page = 0);

// The blocking body: every step of a start up to the registered runtime and its threads;
// answers the new runtimeGeneration. Emits "starting" once the generation is taken. Failure, in
// the order of the steps: PROJECT_FOLDER_MISSING_TEXT, PROJECT_FOLDER_FAILED_TEXT (cause), the
// discovery text, DATA_FOLDER_FAILED_TEXT (cause), EXTENSIONS_FOLDER_FAILED_TEXT (cause), the
// texts of write_file_if_changed; for a fork SESSION_FILE_GONE_TEXT, FORK_READ_FAILED_TEXT
// (cause), FORK_SOURCE_TOO_LARGE_TEXT (limit), FORK_SOURCE_NOT_UTF8_TEXT,
// FORK_SOURCE_INVALID_JSON_TEXT (parser's text), FORK_ENTRY_GONE_TEXT, FORK_FILE_FAILED_TEXT
// (cause); SESSION_FILE_GONE_TEXT for a resumed or forked file that is gone,
// OPENINGS_UNAVAILABLE_TEXT, OPENING_REPLACED_TEXT (nothing started), SPAWN_FAILED_TEXT (cause),
// NO_STDOUT_TEXT, NO_STDERR_TEXT, RUNTIMES_UNAVAILABLE_TEXT, START_CANCELLED_TEXT (the process
// started is stopped). Blocking; pool thread.
std::expected<std::uint64_t, std::string> start_ruvo_runtime(
    const std::shared_ptr<RuvoRegistry>& registry, const StartRequest& request,
    const SessionOpening& opening, const StartHooks& hooks = {});

// ---------------------------------------------------------------- texts

// extension_modules: how failure texts name each module.
inline constexpr std::string_view LIMITS_MODULE_LABEL = "os limites compartilhados";
inline constexpr std::string_view GOAL_VALIDATOR_LABEL = "o verificador de objetivos";
inline constexpr std::string_view PIPELINES_MODULE_LABEL = "o módulo de pipelines";
inline constexpr std::string_view GOAL_EXTENSION_LABEL = "a extensão de objetivos";

// write_file_if_changed.
inline constexpr std::string_view MODULE_WRITE_FAILED_TEXT = "não foi possível gravar {}: {}";
inline constexpr std::string_view MODULE_ACTIVATE_FAILED_TEXT = "não foi possível ativar {}: {}";

// start_ruvo_runtime.
inline constexpr std::string_view PROJECT_FOLDER_MISSING_TEXT =
    "A pasta do projeto não existe ou não é um diretório.";
inline constexpr std::string_view PROJECT_FOLDER_FAILED_TEXT =
    "não foi possível abrir a pasta do projeto: {}";
inline constexpr std::string_view DATA_FOLDER_FAILED_TEXT =
    "não foi possível localizar os dados do Ruvo Roruvo: {}";
inline constexpr std::string_view EXTENSIONS_FOLDER_FAILED_TEXT =
    "não foi possível preparar a extensão de objetivos do Roruvo: {}";
inline constexpr std::string_view SESSION_FILE_GONE_TEXT =
    "O arquivo da sessão Ruvo não existe mais.";
inline constexpr std::string_view FORK_READ_FAILED_TEXT =
    "não foi possível ler a sessão para criar o fork: {}";
inline constexpr std::string_view FORK_SOURCE_TOO_LARGE_TEXT =
    "não foi possível ler a sessão para criar o fork: o arquivo passa de {} bytes";
inline constexpr std::string_view FORK_SOURCE_NOT_UTF8_TEXT =
    "não foi possível ler a sessão para criar o fork: o arquivo não está em UTF-8 válido";
inline constexpr std::string_view FORK_SOURCE_INVALID_JSON_TEXT =
    "a sessão Ruvo contém JSON inválido: {}";
inline constexpr std::string_view FORK_ENTRY_GONE_TEXT =
    "A mensagem escolhida não existe mais na sessão Ruvo.";
inline constexpr std::string_view FORK_FILE_FAILED_TEXT =
    "não foi possível preparar o histórico do fork: {}";
inline constexpr std::string_view OPENING_REPLACED_TEXT =
    "A inicialização desta sessão foi substituída por outra solicitação.";
inline constexpr std::string_view SPAWN_FAILED_TEXT =
    "não foi possível iniciar o Ruvo em modo RPC: {}";
inline constexpr std::string_view NO_STDOUT_TEXT = "o processo Ruvo não abriu stdout";
inline constexpr std::string_view NO_STDERR_TEXT = "o processo Ruvo não abriu stderr";
inline constexpr std::string_view START_CANCELLED_TEXT =
    "A inicialização desta sessão foi cancelada.";

}  // namespace velmo::ruvo
