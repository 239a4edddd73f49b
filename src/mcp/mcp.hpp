// MCP configuration: the agent's MCP server files of the user scope (<agent config>/mcp.json and
// .mcp.json) and the project scope (<project>/.ruvo/mcp.json and .mcp.json, <project>/mcp.json
// and .mcp.json). This header is the area's interface: where each file lives, reading and
// writing a configuration document, the lock folder other processes honour, the name rule, the
// listing of all six files, saving, enabling and removing a server, the import of servers from
// other tools' JSON and TOML files, and the registration of the commands.
//
// Every operation is blocking and runs on a pool thread while its command holds MCP_TASK_LOCK
// (the command table's rows take it). Only <agent config>/mcp.json and <project>/.ruvo/mcp.json
// are ever written, each under its lock folder, through a temporary sibling moved over it.
// Failures are the Portuguese texts below; "{}" stands for the system's error text or the value
// named beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "background/poison_mutex.hpp"
#include "contract/json.hpp"
#include "contract/records/mcp_records.hpp"
#include "contract/result.hpp"
#include "lib/command_table.hpp"
#include "platform/fd.hpp"
#include "platform/http_client.hpp"
#include "ruvo/discovery.hpp"
#include "scope/scope.hpp"

namespace velmo {
// The MCP area lock: two MCP operations never overlap (taken through the area's command rows).
// Unlocked and unpoisoned at start; a poisoned one stays so.
inline PoisonMutex MCP_TASK_LOCK;
}  // namespace velmo

namespace velmo::mcp {

using contract::Result;

using contract::ExternalMcpCandidate;
using contract::ExternalMcpImportRequest;
using contract::ExternalMcpImportResult;
using contract::ExternalMcpPreview;
using contract::ExternalMcpPreviewRequest;
using contract::ListMcpServersRequest;
using contract::McpConfigResult;
using contract::McpServerActionRequest;
using contract::McpServerList;
using contract::McpServerSummary;
using contract::McpSource;
using contract::SaveMcpServerRequest;
using contract::Value;

// ---------------------------------------------------------------- names and limits

inline constexpr std::string_view MCP_CONFIG_FILE = "mcp.json";
inline constexpr std::string_view MCP_COMPAT_FILE = ".mcp.json";
inline constexpr std::string_view PROJECT_CONFIG_FOLDER = scope::PROJECT_CONFIG_FOLDER;
inline constexpr std::string_view MCP_LOCK_SUFFIX = ".lock";
inline constexpr std::string_view MCP_CONFIG_SCHEMA_URL =
    "https://raw.githubusercontent.com/ruvoline/zu-coding-agent/main/packages/agent/schema/v1/"
    "mcp-schema.json";

inline constexpr int MCP_LOCK_ATTEMPTS = 40;
inline constexpr std::chrono::milliseconds MCP_LOCK_RETRY_DELAY{50};
inline constexpr std::size_t MCP_NAME_MAX_LEN = 100;
// Larger files are refused, so a huge or endless file cannot hold the area lock.
inline constexpr std::uint64_t MAX_MCP_CONFIG_BYTES = 16u * 1024u * 1024u;

// ---------------------------------------------------------------- failure texts

inline constexpr std::string_view PROJECT_REQUIRED_TEXT =
    scope::area_text<scope::PROJECT_REQUIRED, "cadastrar um MCP local">;
inline constexpr std::string_view INVALID_SCOPE_TEXT =
    scope::area_text<scope::INVALID_SCOPE, "configuração MCP">;
inline constexpr std::string_view PROJECT_INVALID_TEXT = scope::PROJECT_INVALID_TEXT;
inline constexpr std::string_view PROJECT_MISSING_TEXT =
    "a pasta do projeto selecionada não existe";
inline constexpr std::string_view PROJECT_CONFIG_UNSAFE_TEXT =
    scope::area_text<scope::PROJECT_UNSAFE, ".ruvo">;
inline constexpr scope::ScopeTexts MCP_SCOPE_TEXTS{
    scope::scope_project_texts(PROJECT_REQUIRED_TEXT, PROJECT_MISSING_TEXT), INVALID_SCOPE_TEXT,
    PROJECT_CONFIG_UNSAFE_TEXT};
inline constexpr std::string_view READ_FAILED_TEXT = "não foi possível ler configuração MCP: {}";
inline constexpr std::string_view INVALID_JSON_TEXT = "JSON MCP inválido (linha {}, coluna {})";
inline constexpr std::string_view NO_SERVERS_OBJECT_TEXT =
    "o arquivo MCP precisa conter um objeto `mcpServers`";
inline constexpr std::string_view INVALID_PATH_TEXT = "caminho da configuração MCP inválido";
inline constexpr std::string_view CREATE_FOLDER_FAILED_TEXT =
    "não foi possível criar a pasta de configuração MCP: {}";
inline constexpr std::string_view PREPARE_FAILED_TEXT =
    "não foi possível preparar a configuração MCP: {}";
inline constexpr std::string_view WRITE_FAILED_TEXT =
    "não foi possível gravar configuração MCP: {}";
inline constexpr std::string_view APPLY_FAILED_TEXT =
    "não foi possível aplicar configuração MCP: {}";
inline constexpr std::string_view LOCK_FAILED_TEXT =
    "não foi possível bloquear a configuração MCP: {}";
inline constexpr std::string_view LOCK_BUSY_TEXT =
    "a configuração MCP está sendo alterada por outro processo; tente novamente";
inline constexpr std::string_view INVALID_NAME_TEXT =
    "use um nome de MCP com 1–100 caracteres: letras, números, ponto, dois-pontos, hífen ou "
    "sublinhado";
inline constexpr std::string_view MAP_NOT_OBJECT_TEXT = "{} precisa ser um objeto de texto";
inline constexpr std::string_view MAP_VALUE_NOT_TEXT = "{} contém um valor que não é texto";

inline constexpr std::string_view USER_FILE_WARNING_PREFIX = "Configuração global: ";

inline constexpr std::string_view ENV_LABEL = "Variáveis de ambiente";
inline constexpr std::string_view HEADERS_LABEL = "Cabeçalhos";
inline constexpr std::string_view LINE_FORMAT_TEXT = "{}: use CHAVE=valor (linha {})";
inline constexpr std::string_view LINE_EMPTY_PART_TEXT =
    "{}: chave e valor são obrigatórios (linha {})";
inline constexpr std::string_view LINE_ENV_NAME_TEXT = "{}: nome de variável inválido (linha {})";
inline constexpr std::string_view LINE_HEADER_TEXT = "{}: cabeçalho HTTP inválido (linha {})";
inline constexpr std::string_view LINE_DUPLICATE_TEXT = "{}: chave duplicada `{}`";
inline constexpr std::string_view URL_SCHEME_TEXT =
    "a URL MCP precisa começar com http:// ou https://";
inline constexpr std::string_view COMMAND_REQUIRED_TEXT = "informe o comando do servidor stdio";
inline constexpr std::string_view INVALID_TRANSPORT_TEXT = "transporte MCP inválido";
inline constexpr std::string_view NAME_EXISTS_TEXT = "já existe um MCP chamado `{}` neste escopo";

inline constexpr std::string_view STATE_REQUIRED_TEXT = "informe o novo estado do MCP";
inline constexpr std::string_view NOT_FOUND_TEXT = "MCP `{}` não encontrado neste escopo";
inline constexpr std::string_view ENTRY_NOT_OBJECT_TEXT = "a configuração do MCP não é um objeto";

// ---------------------------------------------------------------- files

// The pause between two attempts of lock_mcp_config; tests pass their own. Empty: sleep.
using LockPause = std::function<void(std::chrono::milliseconds)>;

// None when `project_path` is absent or blank after trimming Unicode white space; else its
// canonical form, which must be a folder. Failure: PROJECT_INVALID_TEXT (a NUL byte included),
// PROJECT_MISSING_TEXT. Any thread.
Result<std::optional<std::filesystem::path>> validate_project_folder(
    const std::optional<std::string>& project_path);

// The writable file of a scope and, for the project scope, the canonical project folder;
// `agent` holds the project folder open for the writes beneath it.
struct McpConfigTarget {
    std::filesystem::path file;
    std::optional<std::filesystem::path> project_dir;
    scope::AgentScope agent;
};

// `scope` compared byte for byte (scope::resolve_agent_scope): "user" asks the agent for its
// configuration folder (runs `<agent> config path` with `binary`) and gives <folder>/mcp.json;
// "project" opens the project folder and gives <canonical project>/.ruvo/mcp.json. Creates
// nothing. Failure: the agent's text, the texts of validate_project_folder,
// PROJECT_REQUIRED_TEXT, INVALID_SCOPE_TEXT.
Result<McpConfigTarget> mcp_config_path_for_scope(const ruvo::RuvoSystem& system,
                                                  const std::optional<std::string>& binary,
                                                  std::string_view scope,
                                                  const std::optional<std::string>& project_path);

// The folder of the target's file, opened (and made when missing) for a writer: in the project
// scope .ruvo is reached beneath the project's descriptor (scope::open_scope_folder), so one
// that leads out of the project (a cloned project can ship it as a link), or is no folder, is
// refused. Failure: PROJECT_CONFIG_UNSAFE_TEXT, CREATE_FOLDER_FAILED_TEXT (project scope),
// PREPARE_FAILED_TEXT (user scope).
Result<platform::UniqueFd> open_config_folder(const McpConfigTarget& target);

// {"$schema": MCP_CONFIG_SCHEMA_URL, "mcpServers": {}}: what a missing file reads as.
Value new_mcp_config();

// The document at `file`, links followed: a new document when the file cannot be stat'ed
// (nothing is created). Only a regular file of at most MAX_MCP_CONFIG_BYTES is read (a FIFO
// never blocks). Failure: READ_FAILED_TEXT (also for invalid UTF-8), INVALID_JSON_TEXT with the
// JSON reader's line and column, NO_SERVERS_OBJECT_TEXT.
Result<Value> read_mcp_config(const std::filesystem::path& file);
// read_mcp_config of `name` in the open folder `dir_fd`.
Result<Value> read_mcp_config_at(int dir_fd, std::string_view name);

// Writes `document` (two-space indented, keys ascending by bytes, one final line feed) to a new
// ".mcp-<uuid>.tmp" beside `file`, syncs it and moves it over `file`. A replaced regular file
// keeps its mode, a new one is 0600 (entries can hold tokens). Failure: INVALID_PATH_TEXT,
// CREATE_FOLDER_FAILED_TEXT, PREPARE_FAILED_TEXT, WRITE_FAILED_TEXT, APPLY_FAILED_TEXT; the old
// file is then whole and no temporary file stays.
Result<void> write_mcp_config(const std::filesystem::path& file, const Value& document);
// write_mcp_config of `name` in the open folder `dir_fd` (no folder is made). Failure:
// PREPARE_FAILED_TEXT, WRITE_FAILED_TEXT, APPLY_FAILED_TEXT.
Result<void> write_mcp_config_at(int dir_fd, std::string_view name, const Value& document);

// The held lock folder "<file>.lock" in an open folder; releasing it removes that folder (only
// when empty, never its content) and ignores a failure. The folder's descriptor must outlive
// the lock. Move-only.
class McpConfigLock {
  public:
    McpConfigLock(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
    McpConfigLock(McpConfigLock&& other) noexcept;
    McpConfigLock& operator=(McpConfigLock&&) = delete;
    McpConfigLock(const McpConfigLock&) = delete;
    McpConfigLock& operator=(const McpConfigLock&) = delete;
    ~McpConfigLock();

  private:
    int dir_fd_;
    std::string name_;  // empty once moved from
};

// The writers' sequence on a resolved target: open_config_folder, then lock, read, `edit` on
// the document's mcpServers object and write, each through that folder's descriptor (never the
// path again); the lock folder goes on every way out. Failure: the folder, lock and read texts,
// edit's own text (nothing is written then), the write texts.
Result<void> update_mcp_config(const McpConfigTarget& target, const LockPause& pause,
                               const std::function<Result<void>(Value& servers)>& edit);

// Makes "<name>.lock" in the open folder `dir_fd` (AT_FDCWD with a path: relative to the
// current folder) with one mkdir; when something is already there (a folder or anything else),
// pauses MCP_LOCK_RETRY_DELAY and tries again, MCP_LOCK_ATTEMPTS times in all. A lock folder is
// never judged by its age. Failure: LOCK_FAILED_TEXT, LOCK_BUSY_TEXT.
Result<McpConfigLock> lock_mcp_config_at(int dir_fd, std::string_view name,
                                         const LockPause& pause = {});

// Creates the parent folders of `file`, then lock_mcp_config_at on its path. Failure:
// INVALID_PATH_TEXT, PREPARE_FAILED_TEXT, LOCK_FAILED_TEXT, LOCK_BUSY_TEXT.
Result<McpConfigLock> lock_mcp_config(const std::filesystem::path& file,
                                      const LockPause& pause = {});

// The name without surrounding Unicode white space: 1 to MCP_NAME_MAX_LEN bytes of ASCII
// letters, digits, ".", "_", ":" and "-". Failure: INVALID_NAME_TEXT. Any thread.
Result<std::string> validate_mcp_server_name(std::string_view name);

// A JSON object of texts as a map (keys and values exact); absent: empty. Failure:
// MAP_NOT_OBJECT_TEXT or MAP_VALUE_NOT_TEXT with `label`. Any thread.
Result<std::map<std::string, std::string>> read_string_map(const Value* value,
                                                           std::string_view label);

// Non-empty, an ASCII letter or "_" first, then ASCII letters, digits and "_". Any thread.
bool is_env_var_name(std::string_view text);

// ---------------------------------------------------------------- listing

// The display path of a file's path (the text replies carry). Any thread.
std::string config_path_text(const std::filesystem::path& file);

// One listed server. `disabled` holds the user file's disabledServers texts. Any thread.
McpServerSummary summarize_mcp_server(const std::string& name, const Value& entry,
                                      const McpSource& source,
                                      const std::set<std::string>& disabled);

// The host of a URL text: after the first "://", up to "/", "?" or "#", after the last "@";
// none for a non-text, no "://", an empty host or one holding CR or LF. Any thread.
std::optional<std::string> endpoint_host(const Value* url);

// The last "/"-separated component of a trimmed command text ("\" is a name byte on Linux);
// none for a non-text, a blank text or a path without a last name ("x/.."). Any thread.
std::optional<std::string> command_file_name(const Value* command);

// Every server of the six files, grouped by file in the sources' order and stably sorted by
// name with compare_names_case_insensitive inside one file; unreadable files become warnings
// (a broken user file gives two: "Configuração global: …" and then its label's). Reads
// without lock folders. Failure: the agent's text, the texts of validate_project_folder.
Result<McpServerList> collect_mcp_servers(const ruvo::RuvoSystem& system,
                                          const ListMcpServersRequest& request);

// ---------------------------------------------------------------- saving

// Pairs "KEY=value", one per line (LF or CRLF; blank lines skipped but counted), split at the
// first "=", both parts trimmed, as a map. Environment names: ASCII letters, digits, "_", "-",
// "."; header names: RFC 9110 token characters, values without CR or LF. Failure: the LINE_*
// texts with `label` and the line number (or the key). Any thread.
Result<std::map<std::string, std::string>> parse_key_value_lines(
    const std::optional<std::string>& text, std::string_view label, bool headers);

// The entry a save writes: type and, for stdio, command, args, cwd, env; for http and sse, url
// and headers; timeout for any transport. Failure: URL_SCHEME_TEXT, COMMAND_REQUIRED_TEXT,
// INVALID_TRANSPORT_TEXT, the LINE_* texts. Any thread.
Result<Value> build_mcp_server_entry(const SaveMcpServerRequest& request);

// Adds one server to the scope's file; every form check runs before .ruvo or the lock folder
// is made. Failure: the name, scope, entry, folder, lock, read and write texts, NAME_EXISTS_TEXT;
// the file is then as it was and the lock folder gone.
Result<McpConfigResult> store_mcp_server(const ruvo::RuvoSystem& system,
                                         const SaveMcpServerRequest& request,
                                         const LockPause& pause = {});

// ---------------------------------------------------------------- enabling and removing

// Sets `enabled` of the entry named exactly `name` (the name rule checks the trimmed form).
// disabledServers is neither read nor written. Failure: INVALID_NAME_TEXT, STATE_REQUIRED_TEXT
// (before the scope), the scope, folder, lock and read texts, NOT_FOUND_TEXT,
// ENTRY_NOT_OBJECT_TEXT, the write texts; nothing is written then.
Result<McpConfigResult> toggle_mcp_server(const ruvo::RuvoSystem& system,
                                          const McpServerActionRequest& request,
                                          const LockPause& pause = {});

// Removes the entry named exactly `name`, whatever its value. Failure: as toggle_mcp_server
// without the state and entry-kind texts.
Result<McpConfigResult> delete_mcp_server(const ruvo::RuvoSystem& system,
                                          const McpServerActionRequest& request,
                                          const LockPause& pause = {});

// ---------------------------------------------------------------- import from other tools

// Another tool's file is read only up to this size (a file of exactly this size is read).
inline constexpr std::uint64_t EXTERNAL_MCP_FILE_MAX_BYTES = 2'097'152;
// The largest `startup_timeout_sec`: its milliseconds stay below 2^53.
inline constexpr std::uint64_t STARTUP_TIMEOUT_SEC_MAX = 9'007'199'254'740;

inline constexpr std::string_view PREVIEW_SOURCE_PATH_TEXT =
    "não foi possível validar o caminho do arquivo: {}";
inline constexpr std::string_view IMPORT_SOURCE_PATH_TEXT =
    "não foi possível validar o arquivo MCP escolhido: {}";
inline constexpr std::string_view SOURCE_METADATA_TEXT =
    "não foi possível ler o arquivo escolhido: {}";
inline constexpr std::string_view SOURCE_TOO_LARGE_TEXT = "escolha um arquivo MCP de até 2 MB";
inline constexpr std::string_view SOURCE_IS_FOLDER_TEXT =
    "o caminho escolhido é uma pasta; escolha um arquivo MCP";
// A FIFO, socket or device (such as /dev/zero): never read.
inline constexpr std::string_view SOURCE_NOT_REGULAR_TEXT =
    "o caminho escolhido não é um arquivo comum; escolha um arquivo MCP";
inline constexpr std::string_view SOURCE_READ_TEXT = "não foi possível abrir o arquivo MCP: {}";
inline constexpr std::string_view SOURCE_INVALID_TOML_TEXT =
    "TOML inválido: {} (linha {}, coluna {})";
inline constexpr std::string_view SOURCE_INVALID_JSON_TEXT = "JSON inválido: {}";
inline constexpr std::string_view SOURCE_NOT_OBJECT_TEXT =
    "o arquivo precisa conter um objeto JSON ou TOML";
inline constexpr std::string_view SOURCE_NO_SERVERS_TEXT =
    "não encontrei `mcpServers` (Claude) ou `mcp_servers` (Codex) no arquivo escolhido";
inline constexpr std::string_view TARGET_READ_TEXT =
    "não foi possível ler a configuração MCP de destino: {}";
inline constexpr std::string_view TARGET_INVALID_JSON_TEXT =
    "a configuração MCP de destino contém JSON inválido: {}";
inline constexpr std::string_view TARGET_NO_SERVERS_TEXT =
    "a configuração MCP de destino não contém um objeto `mcpServers`";
inline constexpr std::string_view NAMES_REQUIRED_TEXT = "selecione ao menos um servidor compatível";
inline constexpr std::string_view SOURCE_SERVER_GONE_TEXT =
    "o servidor `{}` não está mais no arquivo de origem";
inline constexpr std::string_view SERVER_REFUSED_TEXT = "`{}`: {}";
// A JSON source that gives one server name twice: which definition was meant is unknown.
inline constexpr std::string_view SOURCE_NAME_REPEATED_TEXT =
    "o nome deste servidor aparece mais de uma vez no arquivo de origem";

inline constexpr std::string_view DEFINITION_NOT_OBJECT_TEXT =
    "a configuração do servidor MCP não é um objeto";
inline constexpr std::string_view ENABLED_NOT_BOOLEAN_TEXT = "`enabled` precisa ser booleano";
inline constexpr std::string_view STARTUP_TIMEOUT_INVALID_TEXT =
    "`startup_timeout_sec` precisa ser um inteiro não negativo";
inline constexpr std::string_view STARTUP_TIMEOUT_TOO_LARGE_TEXT =
    "`startup_timeout_sec` excede o maior valor compatível";
inline constexpr std::string_view TIMEOUT_INVALID_TEXT =
    "`timeout` precisa ser um inteiro não negativo em milissegundos";
inline constexpr std::string_view HTTP_HEADERS_LABEL = "Cabeçalhos HTTP";
inline constexpr std::string_view BEARER_VARIABLE_INVALID_TEXT =
    "`bearer_token_env_var` precisa conter um nome de variável válido";
inline constexpr std::string_view HEADERS_ENV_VAR_TEXT =
    "`http_headers_env_var` do Codex não pode ser convertido com segurança; configure os "
    "cabeçalhos no Ruvo usando referências de ambiente";
inline constexpr std::string_view ARGS_INVALID_TEXT = "`args` precisa ser uma lista de textos";
inline constexpr std::string_view CWD_INVALID_TEXT = "`cwd` precisa ser texto";
inline constexpr std::string_view NO_COMPATIBLE_TRANSPORT_TEXT =
    "servidor sem `command` ou URL HTTP compatível";
// An imported header or variable reaches the agent's requests and child environments.
inline constexpr std::string_view IMPORTED_HEADER_INVALID_TEXT =
    "Cabeçalhos HTTP contém um nome ou valor inválido";
inline constexpr std::string_view IMPORTED_ENV_INVALID_TEXT =
    "Variáveis de ambiente contém um nome ou valor inválido";

// A header as the agent may send it: the same rule as the application's own requests.
using platform::is_valid_http_header;

// The top-level object of another tool's file at a canonical path: TOML when the last extension
// of the file name, ASCII-lower-cased, is "toml", JSON otherwise. Only a regular file of at
// most EXTERNAL_MCP_FILE_MAX_BYTES is read, judged on its opened descriptor (a FIFO or socket
// never blocks). TOML values map to JSON: integers keep their sign, NaN and infinities become
// null, a date or time becomes {"toml": "<its TOML text>"}. Failure: SOURCE_METADATA_TEXT,
// SOURCE_IS_FOLDER_TEXT, SOURCE_NOT_REGULAR_TEXT, SOURCE_TOO_LARGE_TEXT, SOURCE_READ_TEXT,
// SOURCE_INVALID_TOML_TEXT (toml++'s description and position), SOURCE_INVALID_JSON_TEXT,
// SOURCE_NOT_OBJECT_TEXT. Any thread.
Result<Value> read_external_mcp_file(const std::filesystem::path& canonical_file);

// The server table of a source's top level: `mcpServers` whenever that key exists (null
// included), else `mcp_servers`. Failure: SOURCE_NO_SERVERS_TEXT when neither is an object
// there. Any thread.
Result<const Value*> detect_external_mcp_servers(const Value& top_level);

// One definition converted into the entry the agent's mcp.json stores.
struct ConvertedMcpServer {
    std::string transport;  // "stdio", "http" or "sse"
    Value entry;
    bool has_credentials = false;
};

// Converts another tool's server definition: only type, command, args, cwd, env, url, headers
// (or http_headers, plus an Authorization bearer reference), timeout (milliseconds) and enabled
// pass; every header and environment entry must be safe to send or pass on. Pure. Failure: the
// first refusal among DEFINITION_NOT_OBJECT_TEXT, ENABLED_NOT_BOOLEAN_TEXT,
// STARTUP_TIMEOUT_*_TEXT, TIMEOUT_INVALID_TEXT, the map texts with HTTP_HEADERS_LABEL or
// ENV_LABEL, BEARER_VARIABLE_INVALID_TEXT, HEADERS_ENV_VAR_TEXT, IMPORTED_HEADER_INVALID_TEXT,
// ARGS_INVALID_TEXT, CWD_INVALID_TEXT, IMPORTED_ENV_INVALID_TEXT, NO_COMPATIBLE_TRANSPORT_TEXT.
// Any thread.
Result<ConvertedMcpServer> convert_external_mcp_server(const Value& definition);

// Whether a source definition names credentials: env, headers, http_headers, auth, oauth or
// bearer_token_env_var with a value other than null and false, whether it converts or not. Pure.
bool definition_has_credentials(const Value& definition);

// The candidate of one source server: compatible with its transport, or "incompatível" with the
// refusal as `warning`; either way with its credentials flag; `alreadyExists` compares names
// byte for byte.
// Never fails. Any thread.
ExternalMcpCandidate build_external_mcp_candidate(const std::string& name, const Value& definition,
                                                  const std::set<std::string>& target_names);

// Lists every server of the source file against the scope's target, which is read directly
// without the lock folder (a missing target has no names). A server the import would refuse by
// its name (INVALID_NAME_TEXT, or SOURCE_NAME_REPEATED_TEXT for a name a JSON file gives twice)
// is listed as incompatible with that reason. Candidates are stably sorted with
// compare_names_case_insensitive. Writes nothing. Failure: PREVIEW_SOURCE_PATH_TEXT, the scope
// texts, the texts of read_external_mcp_file and detect_external_mcp_servers, TARGET_READ_TEXT,
// TARGET_INVALID_JSON_TEXT, TARGET_NO_SERVERS_TEXT.
Result<ExternalMcpPreview> preview_external_mcp(const ruvo::RuvoSystem& system,
                                                const ExternalMcpPreviewRequest& request);

// Adds the named servers of the source file (read again) to the scope's target in one write
// under its lock folder; a name the target has (also one added earlier in the call) is skipped,
// never overwritten, and the file is rewritten even when every name was skipped. Failure:
// NAMES_REQUIRED_TEXT (before anything else), IMPORT_SOURCE_PATH_TEXT, the source and scope
// texts, the folder, lock and read texts, INVALID_NAME_TEXT, SOURCE_SERVER_GONE_TEXT,
// SERVER_REFUSED_TEXT with the conversion's refusal or SOURCE_NAME_REPEATED_TEXT, the write
// texts; the target is then as it was.
Result<ExternalMcpImportResult> import_external_mcp(const ruvo::RuvoSystem& system,
                                                    const ExternalMcpImportRequest& request,
                                                    const LockPause& pause = {});

// ---------------------------------------------------------------- commands

// `list_mcp_servers`, `save_mcp_server`, `set_mcp_server_enabled`, `remove_mcp_server`,
// `preview_external_mcp_import` and `import_external_mcp_servers`, for
// add_commands: each reads `request` (an argument error takes no lock), then runs under
// MCP_TASK_LOCK, the area lock of its row. Any thread.
std::span<const CommandSpec> mcp_commands();

}  // namespace velmo::mcp
