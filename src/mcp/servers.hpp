// MCP inside the area: the listing of all six files, saving, enabling and removing a server.
#pragma once

#include "mcp/documents.hpp"

namespace velmo::mcp {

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

}  // namespace velmo::mcp
