#pragma once
// The agent's configuration as this application uses it: one key read with
// `config get KEY --json` and written with `config set KEY VALUE`, every write proved by
// reading the key back; the memory backend with its two marker files and one-time default;
// the memory server's address, its normal form and its readiness test; the model list.
// Every operation is blocking and runs on a pool thread; failures are the Portuguese texts.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "contract/json.hpp"
#include "contract/records/runtime_records.hpp"
#include "lib/command_table.hpp"
#include "ruvo/commands.hpp"  // the face
#include "ruvo/discovery.hpp"

namespace velmo {
class CommandTable;
}

namespace velmo::ruvo {

inline constexpr std::array<std::string_view, 5> MEMORY_BACKENDS = {"off", "local", "dovaded",
                                                                    "hindsight", "sharpshooter"};
inline constexpr std::string_view EXPLICIT_OFF_MARKER = "ruvo-studio-memory-explicit-off";
inline constexpr std::string_view INITIALIZED_MARKER = "ruvo-studio-memory-initialized";

// The memory server's time limit for the readiness request.
inline constexpr std::chrono::seconds HINDSIGHT_TIMEOUT_SECS{5};

// ---------------------------------------------------------------- configuration values

// The value in the agent's answer to `config get KEY --json`: the "value" member when the
// answer is a JSON object holding a string there (unchanged, maybe empty); otherwise the
// answer's first line, trimmed, when not blank. Failure: CONFIG_VALUE_MISSING_TEXT. Any
// thread.
std::expected<std::string, std::string> read_config_value(std::string_view answer);

// One of MEMORY_BACKENDS read as read_config_value does. Failure: BACKEND_MISSING_TEXT,
// BACKEND_UNKNOWN_TEXT (the value read). Any thread.
std::expected<std::string, std::string> parse_memory_backend(std::string_view answer);

// `config set memory.backend B`, then reads it back. Failure: the runner's texts, the texts of
// parse_memory_backend, BACKEND_NOT_CONFIRMED_TEXT (confirmed, requested). Blocking.
std::expected<std::string, std::string> set_memory_backend_via_cli(
    const RuvoSystem& system, const std::optional<std::string>& binary, const std::string& backend);

// Whether anything exists at the marker's path in the agent's configuration folder (a failure
// to look counts as no). Failure: the path lookup's text. Blocking.
std::expected<bool, std::string> memory_marker_exists(const RuvoSystem& system,
                                                      const std::optional<std::string>& binary,
                                                      std::string_view marker);

// Creates the marker (and missing folders) exclusively: true when made now, false when it
// existed. Failure: the path lookup's text, MARKER_FOLDER_FAILED_TEXT or MARKER_WRITE_FAILED_TEXT
// (the system's text). Blocking.
std::expected<bool, std::string> write_memory_marker(const RuvoSystem& system,
                                                     const std::optional<std::string>& binary,
                                                     std::string_view marker);

// The memory server's address in normal form: trimmed, parsed by the URL Standard, http or
// https with a host and without credentials, query or fragment, trailing slashes removed from
// the path and from the whole text. Failure: HINDSIGHT_URL_INVALID_TEXT,
// HINDSIGHT_URL_NOT_ALLOWED_TEXT. Any thread.
std::expected<std::string, std::string> validate_hindsight_url(std::string_view address);

// The body of get_ruvo_memory_settings: the backend (switched once from "off" to "local" on a
// fresh configuration folder unless `legacy_explicit_choice`), the initialized marker, and the
// effective server address (HINDSIGHT_API_URL over the configured one). An address that
// validate_hindsight_url refuses fails the reading with its text only under the "hindsight"
// backend; under any other it reads DEFAULT_HINDSIGHT_URL. Blocking.
std::expected<contract::MemorySettings, std::string> load_memory_settings(
    const RuvoSystem& system, const std::optional<std::string>& binary,
    bool legacy_explicit_choice);

// The body of set_ruvo_memory_backend: the backend the agent confirmed. Failure:
// BACKEND_INVALID_TEXT before any agent run for a value outside MEMORY_BACKENDS, the path
// lookup's text, the marker's and set_memory_backend_via_cli's texts. Blocking.
std::expected<std::string, std::string> save_memory_backend(
    const RuvoSystem& system, const std::optional<std::string>& binary, const std::string& backend);

// ---------------------------------------------------------------- memory server

// The body of set_ruvo_hindsight_url: stores the normal form and proves it by reading it back.
// Failure: HINDSIGHT_URL_FROM_ENV_TEXT while HINDSIGHT_API_URL is set and not blank (nothing
// run), the texts of validate_hindsight_url and of the runner, HINDSIGHT_URL_NOT_CONFIRMED_TEXT
// when the stored address differs. Blocking.
std::expected<std::string, std::string> save_hindsight_url(const RuvoSystem& system,
                                                           const std::optional<std::string>& binary,
                                                           std::string_view address);

// Reply of test_ruvo_hindsight.
struct HindsightReadiness {
    bool ok = true;
    std::int64_t status = 0;
    std::string url;
};
constexpr auto json_record(std::type_identity<HindsightReadiness>) {
    using R = HindsightReadiness;
    return contract::record<R>("HindsightReadiness", contract::required_field("ok", &R::ok),
                               contract::required_field("status", &R::status),
                               contract::required_field("url", &R::url));
}

struct HindsightProbeOptions {
    std::chrono::milliseconds time_limit = HINDSIGHT_TIMEOUT_SECS;
    std::optional<std::string> ca_file;  // trusted instead of the system's bundle (tests)
};

// The body of test_ruvo_hindsight: GET <normal form>/health/ready within the time limit,
// redirects not followed. The token (HINDSIGHT_API_TOKEN, else the agent's hindsight.apiToken)
// is sent only when the tested address has the origin of the configured one
// (HINDSIGHT_API_URL, else hindsight.apiUrl), so a typed address never receives it. Failure:
// the texts of validate_hindsight_url, HINDSIGHT_READY_URL_INVALID_TEXT,
// HINDSIGHT_CLIENT_FAILED_TEXT (cause), HINDSIGHT_TIMED_OUT_TEXT, HINDSIGHT_UNREACHABLE_TEXT
// (cause), HINDSIGHT_STATUS_TEXT (an answer outside 200–299). Blocking.
std::expected<HindsightReadiness, std::string> test_hindsight_ready(
    const RuvoSystem& system, const std::optional<std::string>& binary, std::string_view address,
    const HindsightProbeOptions& options = {});

// ---------------------------------------------------------------- model list

// The agent's `models --json` answer exactly as printed, after checking that it is valid UTF-8
// holding one JSON object with a "models" array. Failure: the discovery text,
// MODELS_RUN_FAILED_TEXT (cause), CLI_TIMED_OUT_TEXT, MODELS_EXIT_CODE_TEXT (code),
// MODELS_NOT_UTF8_TEXT, MODELS_INVALID_JSON_TEXT, MODELS_NO_LIST_TEXT. Blocking.
std::expected<std::string, std::string> load_ruvo_model_catalog(
    const RuvoSystem& system, const std::optional<std::string>& binary);

// agent_config_commands is in the face, ruvo/commands.hpp.

// ---------------------------------------------------------------- texts

// read_config_value.
inline constexpr std::string_view CONFIG_VALUE_MISSING_TEXT =
    "o Ruvo não informou o valor solicitado";

// parse_memory_backend.
inline constexpr std::string_view BACKEND_MISSING_TEXT = "o Ruvo não informou o backend de memória";
inline constexpr std::string_view BACKEND_UNKNOWN_TEXT = "backend de memória desconhecido: {}";

// set_memory_backend_via_cli.
inline constexpr std::string_view BACKEND_NOT_CONFIRMED_TEXT =
    "O Ruvo confirmou {}, mas foi solicitado {}.";

// write_memory_marker.
inline constexpr std::string_view MARKER_FOLDER_FAILED_TEXT =
    "não foi possível preparar a preferência de memória: {}";
inline constexpr std::string_view MARKER_WRITE_FAILED_TEXT =
    "não foi possível persistir a preferência de memória: {}";

// The Hindsight address load_memory_settings answers when another backend is in force and the
// configured address cannot be used.
inline constexpr std::string_view DEFAULT_HINDSIGHT_URL = "http://127.0.0.1:8888";

// validate_hindsight_url.
inline constexpr std::string_view HINDSIGHT_URL_INVALID_TEXT =
    "Informe uma URL válida para o servidor Hindsight.";
inline constexpr std::string_view HINDSIGHT_URL_NOT_ALLOWED_TEXT =
    "A URL do Hindsight deve usar HTTP/HTTPS e não pode conter credenciais, query ou fragmento.";

// save_memory_backend.
inline constexpr std::string_view BACKEND_INVALID_TEXT = "backend de memória inválido";

// save_hindsight_url.
inline constexpr std::string_view HINDSIGHT_URL_FROM_ENV_TEXT =
    "HINDSIGHT_API_URL está definida e tem precedência; altere essa variável para mudar o "
    "endpoint efetivo.";
inline constexpr std::string_view HINDSIGHT_URL_NOT_CONFIRMED_TEXT =
    "O Ruvo não confirmou a URL informada para o Hindsight.";

// test_hindsight_ready. The time-out text names the user's limit, HINDSIGHT_TIMEOUT_SECS.
inline constexpr std::string_view HINDSIGHT_READY_URL_INVALID_TEXT =
    "URL de prontidão do Hindsight inválida.";
inline constexpr std::string_view HINDSIGHT_CLIENT_FAILED_TEXT =
    "não foi possível iniciar o teste HTTP do Hindsight: {}";
inline constexpr std::string_view HINDSIGHT_TIMED_OUT_TEXT =
    "Tempo esgotado ao verificar o Hindsight (5 s). Confira URL e servidor.";
inline constexpr std::string_view HINDSIGHT_UNREACHABLE_TEXT =
    "Não foi possível alcançar o Hindsight: {}";
inline constexpr std::string_view HINDSIGHT_STATUS_TEXT =
    "Hindsight respondeu HTTP {}. Confira endpoint, token e prontidão do banco.";

// load_ruvo_model_catalog.
inline constexpr std::string_view MODELS_RUN_FAILED_TEXT =
    "não foi possível listar os modelos do Ruvo: {}";
inline constexpr std::string_view MODELS_EXIT_CODE_TEXT =
    "o catálogo de modelos do Ruvo encerrou com código {}";
inline constexpr std::string_view MODELS_NOT_UTF8_TEXT =
    "o catálogo de modelos do Ruvo não está em UTF-8 válido";
inline constexpr std::string_view MODELS_INVALID_JSON_TEXT =
    "o Ruvo devolveu JSON inválido para o catálogo de modelos";
inline constexpr std::string_view MODELS_NO_LIST_TEXT = "o Ruvo não devolveu uma lista de modelos";

// list_ruvo_models: followed by the description of the abnormal end.
inline constexpr std::string_view MODELS_TASK_FAILED_PREFIX =
    "não foi possível listar modelos em segundo plano: ";

}  // namespace velmo::ruvo
