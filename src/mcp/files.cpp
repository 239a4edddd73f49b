// The configuration files: where each scope's writable file lives, the project's .ruvo check,
// reading and writing a document, the lock folder, the name rule and the two small validators.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "lib/path_helpers.hpp"
#include "mcp/mcp.hpp"
#include "platform/errors.hpp"
#include "platform/filesystem.hpp"
#include "platform/uuid.hpp"
#include "scope/scope.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {

namespace fs = std::filesystem;

Result<std::optional<fs::path>> validate_project_folder(
    const std::optional<std::string>& project_path) {
    // A missing or blank path, such as "  ", gives an empty optional rather than an error, so the
    // caller decides whether a project is required; any other text must open as a project.
    if (!project_path || text::trim_white_space(*project_path).empty())
        return std::optional<fs::path>();
    auto project = scope::open_project(*project_path, MCP_SCOPE_TEXTS.project);
    if (!project) return std::unexpected(std::move(project.error()));
    return std::optional<fs::path>(std::move(project->path));
}

Result<McpConfigTarget> mcp_config_path_for_scope(const ruvo::RuvoSystem& system,
                                                  const std::optional<std::string>& binary,
                                                  std::string_view scope,
                                                  const std::optional<std::string>& project_path) {
    // The user folder is handed over as a callable, so the agent's configuration command runs only
    // if resolve_agent_scope calls it.
    auto user_folder = [&]() -> Result<fs::path> {
        auto config = ruvo::agent_config_dir(system, binary);
        if (!config) return std::unexpected(std::move(config.error()));
        return fs::path(*config);
    };
    auto agent = scope::resolve_agent_scope(scope, project_path, PROJECT_CONFIG_FOLDER,
                                            MCP_SCOPE_TEXTS, user_folder);
    if (!agent) return std::unexpected(std::move(agent.error()));
    McpConfigTarget target;
    target.file = agent->folder / MCP_CONFIG_FILE;
    // The project path is copied before the move below, which would otherwise leave agent->project
    // moved from.
    if (agent->project) target.project_dir = agent->project->path;
    target.agent = std::move(*agent);
    return target;
}

Result<platform::UniqueFd> open_config_folder(const McpConfigTarget& target) {
    auto folder = scope::open_scope_folder(target.agent, "", true);
    if (folder) return std::move(*folder);
    // Without a project folder the target is the user scope, where every failure reads as a
    // preparation failure.
    if (!target.project_dir)
        return std::unexpected(text::fill(PREPARE_FAILED_TEXT, folder.error().text));
    // In the project scope, a folder that resolves outside the project or an entry that is not a
    // folder (ENOTDIR) is reported as unsafe without the system text; other errors keep it.
    if (scope::leads_out(folder.error()) || folder.error().code == ENOTDIR)
        return std::unexpected(std::string(PROJECT_CONFIG_UNSAFE_TEXT));
    return std::unexpected(text::fill(CREATE_FOLDER_FAILED_TEXT, folder.error().text));
}

Value new_mcp_config() {
    Value document = Value::object();
    document["$schema"] = std::string(MCP_CONFIG_SCHEMA_URL);
    document["mcpServers"] = Value::object();
    return document;
}

Result<Value> read_mcp_config(const fs::path& file) {
    return read_mcp_config_at(AT_FDCWD, file.native());
}

Result<Value> read_mcp_config_at(int dir_fd, std::string_view name) {
    // Any stat failure, not only a missing file, reads as a fresh document; in update_mcp_config
    // the later write then creates the file.
    if (!platform::status_at(dir_fd, name, true)) return new_mcp_config();
    auto read = platform::read_regular_file_at(dir_fd, name, MAX_MCP_CONFIG_BYTES, true);
    if (!read) return std::unexpected(text::fill(READ_FAILED_TEXT, read.error().text));
    // A file longer than MAX_MCP_CONFIG_BYTES comes back truncated and is refused with the
    // system's EFBIG text rather than being parsed in part.
    if (read->truncated)
        return std::unexpected(text::fill(READ_FAILED_TEXT, platform::detail::errno_text(EFBIG)));
    if (!text::is_valid_utf8(read->bytes))
        return std::unexpected(text::fill(READ_FAILED_TEXT, "o arquivo não é texto UTF-8 válido"));
    auto parsed = contract::parse_json_text(read->bytes);
    if (!parsed) {
        // When the parser's message carries no position, its own text is shown instead of the line
        // and column form.
        auto at = contract::error_position(parsed.error());
        if (!at) return std::unexpected(text::fill(READ_FAILED_TEXT, parsed.error()));
        return std::unexpected(text::fill(INVALID_JSON_TEXT, at->line, at->column));
    }
    // A top level that is not an object and one without an object under mcpServers share one
    // message; other keys such as $schema are kept as they are, unchecked.
    if (!parsed->is_object()) return std::unexpected(std::string(NO_SERVERS_OBJECT_TEXT));
    auto servers = parsed->find("mcpServers");
    if (servers == parsed->end() || !servers->is_object())
        return std::unexpected(std::string(NO_SERVERS_OBJECT_TEXT));
    return std::move(*parsed);
}

namespace {

// The parent folder of a configuration file, created with its missing ancestors.
Result<fs::path> make_parent(const fs::path& file, std::string_view failure_text) {
    fs::path parent = file.parent_path();
    // A bare "mcp.json" has an empty parent and a path ending in a separator has no file name;
    // both are refused before anything is created.
    if (parent.empty() || !file.has_filename())
        return std::unexpected(std::string(INVALID_PATH_TEXT));
    std::error_code error;
    // create_directories reports no error when every folder already exists.
    fs::create_directories(parent, error);
    if (error) return std::unexpected(text::fill(failure_text, text::system_error_text(error)));
    return parent;
}

}  // namespace

Result<void> write_mcp_config(const fs::path& file, const Value& document) {
    auto parent = make_parent(file, CREATE_FOLDER_FAILED_TEXT);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto dir = platform::open_dir(*parent);
    if (!dir) return std::unexpected(text::fill(PREPARE_FAILED_TEXT, dir.error().text));
    // The write goes through the opened folder's descriptor, so only the file name is passed on.
    return write_mcp_config_at(dir->get(), file.filename().native(), document);
}

Result<void> write_mcp_config_at(int dir_fd, std::string_view name, const Value& document) {
    std::string content = contract::to_indented(document);
    content.push_back('\n');
    platform::AtomicWriteOptions options;
    // A fresh random name per write keeps two writers in the same folder from sharing one
    // temporary file.
    options.temp_name = ".mcp-" + platform::uuid_v4() + ".tmp";
    options.mode = 0600;
    options.keep_mode = true;
    auto written = platform::write_file_atomic_steps_at(dir_fd, name, content, options);
    if (written) return {};
    // Each failing step has its own text; RENAME falls through to APPLY_FAILED_TEXT below.
    switch (written.error().step) {
        case platform::AtomicWriteStep::CREATE:
            return std::unexpected(text::fill(PREPARE_FAILED_TEXT, written.error().cause));
        case platform::AtomicWriteStep::WRITE:
            return std::unexpected(text::fill(WRITE_FAILED_TEXT, written.error().cause));
        case platform::AtomicWriteStep::RENAME:
            break;
    }
    return std::unexpected(text::fill(APPLY_FAILED_TEXT, written.error().cause));
}

McpConfigLock::McpConfigLock(McpConfigLock&& other) noexcept
    : dir_fd_(other.dir_fd_), name_(std::move(other.name_)) {
    // The string is cleared explicitly because a moved-from std::string is not guaranteed empty,
    // and only an empty name stops the moved-from destructor from removing the lock folder.
    other.name_.clear();
}

McpConfigLock::~McpConfigLock() {
    // Only an empty folder goes: a lock that somehow holds something is left for a person.
    if (!name_.empty()) (void)platform::remove_empty_dir_at(dir_fd_, name_);
}

Result<McpConfigLock> lock_mcp_config_at(int dir_fd, std::string_view name,
                                         const LockPause& pause) {
    // For "mcp.json" the folder is "mcp.json" plus MCP_LOCK_SUFFIX; mkdir fails with EEXIST for
    // every racing process but one, which makes it the lock.
    std::string folder = std::string(name) + std::string(MCP_LOCK_SUFFIX);
    for (int attempt = 0; attempt < MCP_LOCK_ATTEMPTS; ++attempt) {
        auto made = platform::make_dir_at(dir_fd, folder, 0700);
        if (made) return McpConfigLock(dir_fd, std::move(folder));
        // Only EEXIST means someone else holds the lock; any other error, such as a missing folder
        // or no permission, fails at once without retrying.
        if (made.error().code != EEXIST)
            return std::unexpected(text::fill(LOCK_FAILED_TEXT, made.error().text));
        // The pause also runs after the last failed attempt, before LOCK_BUSY_TEXT is returned.
        if (pause)
            pause(MCP_LOCK_RETRY_DELAY);
        else
            std::this_thread::sleep_for(MCP_LOCK_RETRY_DELAY);
    }
    return std::unexpected(std::string(LOCK_BUSY_TEXT));
}

Result<McpConfigLock> lock_mcp_config(const fs::path& file, const LockPause& pause) {
    auto parent = make_parent(file, PREPARE_FAILED_TEXT);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // With AT_FDCWD a relative path puts the lock folder relative to the current folder.
    return lock_mcp_config_at(AT_FDCWD, file.native(), pause);
}

Result<void> update_mcp_config(const McpConfigTarget& target, const LockPause& pause,
                               const std::function<Result<void>(Value& servers)>& edit) {
    auto folder = open_config_folder(target);
    if (!folder) return std::unexpected(std::move(folder.error()));
    const std::string name = target.file.filename().native();
    // The lock is declared after the folder, so it is destroyed first and the descriptor outlives
    // it, as McpConfigLock requires; every return below releases it.
    auto lock = lock_mcp_config_at(folder->get(), name, pause);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // Reading only after the lock is held means a concurrent writer's finished change is read and
    // not overwritten.
    auto document = read_mcp_config_at(folder->get(), name);
    if (!document) return std::unexpected(std::move(document.error()));
    // The edit works on a reference into the document, so its changes reach the write; when it
    // fails the function returns before writing.
    if (auto edited = edit((*document)["mcpServers"]); !edited) return edited;
    return write_mcp_config_at(folder->get(), name, *document);
}

Result<std::string> validate_mcp_server_name(std::string_view name) {
    // "  my-server " gives "my-server"; "a b" fails on the inner space; the length limit counts
    // bytes after trimming.
    std::string_view trimmed = text::trim_white_space(name);
    bool valid = !trimmed.empty() && trimmed.size() <= MCP_NAME_MAX_LEN &&
                 std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                     return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' || c == '-';
                 });
    if (!valid) return std::unexpected(std::string(INVALID_NAME_TEXT));
    return std::string(trimmed);
}

Result<std::map<std::string, std::string>> read_string_map(const Value* value,
                                                           std::string_view label) {
    std::map<std::string, std::string> out;
    // A null pointer means the key was absent and yields an empty map, not an error.
    if (value == nullptr) return out;
    if (!value->is_object()) return std::unexpected(text::fill(MAP_NOT_OBJECT_TEXT, label));
    for (const auto& [key, item] : value->items()) {
        // The first value that is not text fails the whole map; `label` names the map in the
        // message.
        if (!item.is_string()) return std::unexpected(text::fill(MAP_VALUE_NOT_TEXT, label));
        out.emplace(key, item.get<std::string>());
    }
    return out;
}

bool is_env_var_name(std::string_view text) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // "_PATH1" passes while "1PATH" and "" fail; only ASCII letters, digits and "_" count.
    if (text.empty() || !(letter(text[0]) || text[0] == '_')) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

std::string config_path_text(const fs::path& file) {
    return display_path(file);
}

}  // namespace velmo::mcp
