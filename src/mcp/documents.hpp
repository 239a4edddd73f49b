// MCP inside the area: where each scope's files live, reading and writing a configuration
// document, the lock folder other processes honour and the server name rule.
#pragma once

#include "mcp/names.hpp"

namespace velmo::mcp {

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

}  // namespace velmo::mcp
