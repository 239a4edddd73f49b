// MCP inside the area: the names and limits of the configuration files, and the Portuguese
// failure texts of every MCP operation ("{}" stands for the system's error text or the value
// named beside it).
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
#include "mcp/commands.hpp"
#include "platform/fd.hpp"
#include "platform/http_client.hpp"
#include "ruvo/discovery.hpp"
#include "scope/scope.hpp"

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
// Both names are joined to the agent config folder and, for a project, to its root and to its
// PROJECT_CONFIG_FOLDER, giving the six listed paths.
inline constexpr std::string_view MCP_COMPAT_FILE = ".mcp.json";
// Taken from the scope area, so MCP project paths and the scope checks name the same folder.
inline constexpr std::string_view PROJECT_CONFIG_FOLDER = scope::PROJECT_CONFIG_FOLDER;
inline constexpr std::string_view MCP_LOCK_SUFFIX = ".lock";
inline constexpr std::string_view MCP_CONFIG_SCHEMA_URL =
    "https://raw.githubusercontent.com/ruvoline/zu-coding-agent/main/packages/agent/schema/v1/"
    "mcp-schema.json";

// If each failed attempt waits one MCP_LOCK_RETRY_DELAY, 40 attempts at 50 ms amount to about 2000
// ms of waiting.
inline constexpr int MCP_LOCK_ATTEMPTS = 40;
inline constexpr std::chrono::milliseconds MCP_LOCK_RETRY_DELAY{50};
// Keep this equal to the upper bound quoted in INVALID_NAME_TEXT ("1–100"), which is the form of
// the rule users read.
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
// Groups the project-required, project-missing, invalid-scope and unsafe-folder texts into the one
// set the scope checks take, so their failures use MCP wording.
inline constexpr scope::ScopeTexts MCP_SCOPE_TEXTS{
    scope::scope_project_texts(PROJECT_REQUIRED_TEXT, PROJECT_MISSING_TEXT), INVALID_SCOPE_TEXT,
    PROJECT_CONFIG_UNSAFE_TEXT};
// Each "{}" is replaced in order by text::fill's arguments. READ_FAILED_TEXT takes one (the
// system's error text); INVALID_JSON_TEXT takes two (the line, then the column).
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
// The quoted range and character list describe the name rule to the user, so keep them in step
// with MCP_NAME_MAX_LEN and the name check.
inline constexpr std::string_view INVALID_NAME_TEXT =
    "use um nome de MCP com 1–100 caracteres: letras, números, ponto, dois-pontos, hífen ou "
    "sublinhado";
// Both texts take the field's label as their only placeholder.
inline constexpr std::string_view MAP_NOT_OBJECT_TEXT = "{} precisa ser um objeto de texto";
inline constexpr std::string_view MAP_VALUE_NOT_TEXT = "{} contém um valor que não é texto";

// Put before the user file's read error in collect_mcp_servers. The same failure is reported again
// under its source label by the listing loop.
inline constexpr std::string_view USER_FILE_WARNING_PREFIX = "Configuração global: ";

// Passed as `label` to parse_key_value_lines, so these words open every line error from the env
// and headers boxes.
inline constexpr std::string_view ENV_LABEL = "Variáveis de ambiente";
inline constexpr std::string_view HEADERS_LABEL = "Cabeçalhos";
// The four line texts take the label and then the 1-based line number, which counts blank lines.
// The duplicate text takes the label and the trimmed key instead.
inline constexpr std::string_view LINE_FORMAT_TEXT = "{}: use CHAVE=valor (linha {})";
inline constexpr std::string_view LINE_EMPTY_PART_TEXT =
    "{}: chave e valor são obrigatórios (linha {})";
inline constexpr std::string_view LINE_ENV_NAME_TEXT = "{}: nome de variável inválido (linha {})";
inline constexpr std::string_view LINE_HEADER_TEXT = "{}: cabeçalho HTTP inválido (linha {})";
inline constexpr std::string_view LINE_DUPLICATE_TEXT = "{}: chave duplicada `{}`";
// Must name the same two prefixes that build_mcp_server_entry accepts. That check runs on the
// trimmed URL and is case-sensitive.
inline constexpr std::string_view URL_SCHEME_TEXT =
    "a URL MCP precisa começar com http:// ou https://";
inline constexpr std::string_view COMMAND_REQUIRED_TEXT = "informe o comando do servidor stdio";
inline constexpr std::string_view INVALID_TRANSPORT_TEXT = "transporte MCP inválido";
// Filled with the validated name by store_mcp_server when the scope's mcpServers already holds
// that name.
inline constexpr std::string_view NAME_EXISTS_TEXT = "já existe um MCP chamado `{}` neste escopo";

inline constexpr std::string_view STATE_REQUIRED_TEXT = "informe o novo estado do MCP";
inline constexpr std::string_view NOT_FOUND_TEXT = "MCP `{}` não encontrado neste escopo";
inline constexpr std::string_view ENTRY_NOT_OBJECT_TEXT = "a configuração do MCP não é um objeto";

}  // namespace velmo::mcp
