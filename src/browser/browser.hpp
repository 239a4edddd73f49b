// The managed browser: one headless browser per project, run by a Node.js host (scripts/browser)
// that this area writes into the data folder, starts on demand and reaches over the host's
// loopback HTTP interface with its bearer token. The reply carries the command line of the
// browser-control MCP server, so the agent can act on the same page. The area is seen from
// outside through its face, browser/commands.hpp (the command, the lock, the state and its stop);
// this header is its inside, for the area's own sources and its tests.
//
// Every call is blocking and runs on a pool thread. MANAGED_BROWSER_LOCK (process-wide) is
// taken only by run_managed_browser_action, from reaching a host until the reply. Hosts outlive
// the call: ManagedBrowserState holds each started one until it ends and reaps it then; a host
// also ends by itself once this process is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "browser/commands.hpp"  // the face
#include "contract/json.hpp"
#include "contract/records/browser_records.hpp"
#include "contract/result.hpp"
#include "lib/app_context.hpp"
#include "lib/command_table.hpp"
#include "platform/child_reaper.hpp"
#include "platform/environment.hpp"
#include "platform/http_client.hpp"

namespace velmo::browser {

using contract::Result;
using contract::Value;

// ---------------------------------------------------------------- layout and limits

// Below the local data folder: the shared scripts and one runtime folder per project key.
inline constexpr std::string_view BROWSERS_FOLDER = "browsers";
inline constexpr std::string_view SCRIPTS_FOLDER = "scripts";
inline constexpr std::string_view RUNTIME_FILE = "runtime.json";
inline constexpr std::string_view DRIVER_SCRIPT = "managedBrowser.mjs";
inline constexpr std::string_view HOST_SCRIPT = "browserHost.mjs";
inline constexpr std::string_view MCP_SCRIPT = "browserMcp.mjs";
// Hex digits of the SHA-256 of the canonical project path kept as its key.
inline constexpr std::size_t PROJECT_KEY_DIGITS = 24;

inline constexpr std::chrono::seconds NODE_PROBE_TIME_LIMIT{10};
inline constexpr std::chrono::seconds HOST_CONNECT_TIME_LIMIT{2};
inline constexpr std::chrono::seconds HOST_REQUEST_TIME_LIMIT{35};
inline constexpr int HOST_START_ATTEMPTS = 60;
inline constexpr std::chrono::milliseconds HOST_START_INTERVAL{100};
inline constexpr std::size_t RUNTIME_MAX_BYTES = 64 * 1024;
// A snapshot is a screenshot of some hundred kilobytes and at most 8,000 characters of text.
inline constexpr std::size_t HOST_REPLY_MAX_BYTES = 64 * 1024 * 1024;
inline constexpr std::string_view NODE_DOWNLOAD_URL = "https://nodejs.org/en/download";

// ---------------------------------------------------------------- failure texts

inline constexpr std::string_view PROJECT_MISSING_TEXT = "Abra uma pasta de projeto existente.";
inline constexpr std::string_view PROJECT_NOT_FOLDER_TEXT = "A pasta do projeto é inválida.";
inline constexpr std::string_view NODE_MISSING_TEXT =
    "O browser gerenciado precisa do Node.js 22 ou superior. Instale em "
    "https://nodejs.org/en/download e reabra o Velmo.";
inline constexpr std::string_view NODE_TOO_OLD_TEXT =
    "Atualize o Node.js para a versão 22 ou superior para usar o browser gerenciado.";
inline constexpr std::string_view LOCK_UNAVAILABLE_TEXT = "Não foi possível preparar o browser.";
inline constexpr std::string_view HOST_START_FAILED_PREFIX = "Não foi possível iniciar o browser: ";
inline constexpr std::string_view HOST_ENDED_TEXT =
    "O processo de browser encerrou durante a inicialização.";
inline constexpr std::string_view HOST_TIMEOUT_TEXT = "O browser não iniciou dentro do prazo.";
inline constexpr std::string_view RUNTIME_INVALID_TEXT = "Runtime do browser inválido.";
inline constexpr std::string_view REPLY_INVALID_TEXT = "Resposta do browser inválida.";
inline constexpr std::string_view ACTION_FAILED_TEXT = "A interação com o browser falhou.";

// ---------------------------------------------------------------- state

// The hosts this process started, each held until it ends (then reaped at once).
struct ManagedBrowserState {
    platform::ChildReaper hosts;
};

// ---------------------------------------------------------------- the launcher

// The bytes of the script `name` (DRIVER_SCRIPT, HOST_SCRIPT, MCP_SCRIPT) as embedded; empty
// for another name.
std::string_view embedded_browser_script(std::string_view name);

// The project key: the first PROJECT_KEY_DIGITS lower-case hex digits of the SHA-256 of the
// canonical path's bytes, as they are (two folders differing in letter case are two projects).
std::string project_key(const std::filesystem::path& canonical_project);

// Writes `bytes` to `path` only when the file's bytes differ, through a temporary sibling
// renamed over it (a host never loads a half-written script). Failure: the system's text alone.
// Any thread.
Result<void> write_browser_script_if_changed(const std::filesystem::path& path,
                                             std::string_view bytes);

// Sets `mcpCommand` (`node`) and `mcpArgs` ([`mcp_script`, "--runtime", `runtime`]) in the object
// `reply`, replacing members of those names. Any thread.
void attach_browser_mcp_entry(Value& reply, const std::filesystem::path& node,
                              const std::filesystem::path& mcp_script,
                              const std::filesystem::path& runtime);

// The request did not complete (refused, timed out, or answered 401/403 with an empty body,
// which only another host does: its port was reused), so the caller starts a host or waits.
struct HostUnreachable {};
// The host's JSON reply, a final failure text, or unreachable.
using HostOutcome = std::variant<Value, std::string, HostUnreachable>;

// Checks the runtime record (a 64-hex-digit `token`, a `url` of scheme http, host exactly
// 127.0.0.1 and path exactly "/action"; else RUNTIME_INVALID_TEXT), then POSTs
// {action, args} with the bearer token through `client`. A reply that is not JSON:
// REPLY_INVALID_TEXT; a status outside 2xx: its `error` text, else ACTION_FAILED_TEXT.
// Blocking; any thread.
HostOutcome send_browser_action(platform::HttpClient& client, const Value& runtime,
                                std::string_view action, const Value& args);

// What a launch needs from the application.
struct BrowserLaunch {
    const platform::Environment& environment;
    ManagedBrowserState& state;
};

// Runs `action` with `args` (nullopt: an empty object) on the managed browser of the project
// folder `root`: prepares the folders (0700) and scripts, probes Node.js 22, then under
// MANAGED_BROWSER_LOCK reuses the recorded host or starts one and waits for it, and answers the
// host's reply with the MCP entry attached. Failure: the texts above, the system's text for
// folders and scripts, the host's own `error`. Blocking; a pool thread.
Result<Value> run_managed_browser_action(const BrowserLaunch& launch, std::string_view root,
                                         std::string_view action, const std::optional<Value>& args);

}  // namespace velmo::browser
