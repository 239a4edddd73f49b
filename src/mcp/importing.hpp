// MCP inside the area: the import of servers from other tools' JSON and TOML files.
#pragma once

#include "mcp/servers.hpp"

namespace velmo::mcp {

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

}  // namespace velmo::mcp
