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
#include "text/unicode.hpp"

namespace velmo::mcp {

namespace fs = std::filesystem;

Result<std::optional<fs::path>> validate_project_folder(
    const std::optional<std::string>& project_path) {
    std::string_view trimmed =
        project_path ? text::trim_white_space(*project_path) : std::string_view();
    if (trimmed.empty()) return std::optional<fs::path>();
    auto canonical = platform::canonical_path(fs::path(std::string(trimmed)));
    if (!canonical) return std::unexpected(text::fill(PROJECT_INVALID_TEXT, canonical.error()));
    auto status = platform::status_at(AT_FDCWD, canonical->native(), true);
    if (!status || status->kind != platform::FileKind::FOLDER)
        return std::unexpected(std::string(PROJECT_MISSING_TEXT));
    return std::optional<fs::path>(std::move(*canonical));
}

Result<McpConfigTarget> mcp_config_path_for_scope(const ruvo::RuvoSystem& system,
                                                  const std::optional<std::string>& binary,
                                                  std::string_view scope,
                                                  const std::optional<std::string>& project_path) {
    if (scope == SCOPE_USER) {
        auto config = ruvo::agent_config_dir(system, binary);
        if (!config) return std::unexpected(std::move(config.error()));
        return McpConfigTarget{fs::path(*config) / MCP_CONFIG_FILE, std::nullopt};
    }
    if (scope == SCOPE_PROJECT) {
        auto project = validate_project_folder(project_path);
        if (!project) return std::unexpected(std::move(project.error()));
        if (!*project) return std::unexpected(std::string(PROJECT_REQUIRED_TEXT));
        fs::path file = **project / PROJECT_CONFIG_FOLDER / MCP_CONFIG_FILE;
        return McpConfigTarget{std::move(file), std::move(**project)};
    }
    return std::unexpected(std::string(INVALID_SCOPE_TEXT));
}

Result<void> prepare_project_config_folder(const McpConfigTarget& target) {
    if (!target.project_dir) return {};
    const fs::path& project = *target.project_dir;
    auto unsafe = [] { return std::unexpected(std::string(PROJECT_CONFIG_UNSAFE_TEXT)); };
    auto project_fd = platform::open_dir_at(AT_FDCWD, project.native(), true);
    if (!project_fd)
        return std::unexpected(text::fill(CREATE_FOLDER_FAILED_TEXT, project_fd.error().text));
    auto status = platform::status_at(project_fd->get(), PROJECT_CONFIG_FOLDER, false);
    if (!status && status.error().missing()) {
        auto made = platform::make_dir_at(project_fd->get(), PROJECT_CONFIG_FOLDER);
        if (made) return {};
        if (made.error().code != EEXIST)
            return std::unexpected(text::fill(CREATE_FOLDER_FAILED_TEXT, made.error().text));
        // Another writer made it meanwhile: judge what is there now.
    } else if (!status) {
        return unsafe();
    }
    fs::path folder = project / PROJECT_CONFIG_FOLDER;
    auto resolved = platform::canonical_path(folder);
    if (!resolved || !is_path_within(*resolved, project)) return unsafe();
    auto kind = platform::status_at(AT_FDCWD, resolved->native(), false);
    if (!kind || kind->kind != platform::FileKind::FOLDER) return unsafe();
    return {};
}

Value new_mcp_config() {
    Value document = Value::object();
    document["$schema"] = std::string(MCP_CONFIG_SCHEMA_URL);
    document["mcpServers"] = Value::object();
    return document;
}

Result<Value> read_mcp_config(const fs::path& file) {
    if (!platform::status_at(AT_FDCWD, file.native(), true)) return new_mcp_config();
    auto read = platform::read_regular_file_at(AT_FDCWD, file.native(), MAX_MCP_CONFIG_BYTES, true);
    if (!read) return std::unexpected(text::fill(READ_FAILED_TEXT, read.error().text));
    if (read->truncated)
        return std::unexpected(text::fill(READ_FAILED_TEXT, platform::detail::errno_text(EFBIG)));
    if (!text::is_valid_utf8(read->bytes))
        return std::unexpected(text::fill(READ_FAILED_TEXT, "o arquivo não é texto UTF-8 válido"));
    auto parsed = contract::parse_json_text(read->bytes);
    if (!parsed) {
        auto at = contract::error_position(parsed.error());
        if (!at) return std::unexpected(text::fill(READ_FAILED_TEXT, parsed.error()));
        return std::unexpected(text::fill(INVALID_JSON_TEXT, at->line, at->column));
    }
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
    if (parent.empty() || !file.has_filename())
        return std::unexpected(std::string(INVALID_PATH_TEXT));
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::unexpected(text::fill(failure_text, error.message()));
    return parent;
}

}  // namespace

Result<void> write_mcp_config(const fs::path& file, const Value& document) {
    auto parent = make_parent(file, CREATE_FOLDER_FAILED_TEXT);
    if (!parent) return std::unexpected(std::move(parent.error()));
    std::string content = contract::to_indented(document);
    content.push_back('\n');
    platform::AtomicWriteOptions options;
    options.temp_name = ".mcp-" + platform::uuid_v4() + ".tmp";
    options.mode = 0600;
    options.keep_mode = true;
    auto written = platform::write_file_atomic_steps(file, content, options);
    if (written) return {};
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

McpConfigLock::McpConfigLock(McpConfigLock&& other) noexcept : folder_(std::move(other.folder_)) {
    other.folder_.clear();
}

McpConfigLock::~McpConfigLock() {
    // Only an empty folder goes: a lock that somehow holds something is left for a person.
    if (!folder_.empty()) (void)platform::remove_empty_dir_at(AT_FDCWD, folder_.native());
}

Result<McpConfigLock> lock_mcp_config(const fs::path& file, const LockPause& pause) {
    auto parent = make_parent(file, PREPARE_FAILED_TEXT);
    if (!parent) return std::unexpected(std::move(parent.error()));
    fs::path folder = file;
    folder += MCP_LOCK_SUFFIX;
    for (int attempt = 0; attempt < MCP_LOCK_ATTEMPTS; ++attempt) {
        auto made = platform::make_dir_at(AT_FDCWD, folder.native(), 0700);
        if (made) return McpConfigLock(std::move(folder));
        if (made.error().code != EEXIST)
            return std::unexpected(text::fill(LOCK_FAILED_TEXT, made.error().text));
        if (pause)
            pause(MCP_LOCK_RETRY_DELAY);
        else
            std::this_thread::sleep_for(MCP_LOCK_RETRY_DELAY);
    }
    return std::unexpected(std::string(LOCK_BUSY_TEXT));
}

Result<void> update_mcp_config(const McpConfigTarget& target, const LockPause& pause,
                               const std::function<Result<void>(Value& servers)>& edit) {
    if (auto ready = prepare_project_config_folder(target); !ready) return ready;
    auto lock = lock_mcp_config(target.file, pause);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto document = read_mcp_config(target.file);
    if (!document) return std::unexpected(std::move(document.error()));
    if (auto edited = edit((*document)["mcpServers"]); !edited) return edited;
    return write_mcp_config(target.file, *document);
}

Result<std::string> validate_mcp_server_name(std::string_view name) {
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
    if (value == nullptr) return out;
    if (!value->is_object()) return std::unexpected(text::fill(MAP_NOT_OBJECT_TEXT, label));
    for (const auto& [key, item] : value->items()) {
        if (!item.is_string()) return std::unexpected(text::fill(MAP_VALUE_NOT_TEXT, label));
        out.emplace(key, item.get<std::string>());
    }
    return out;
}

bool is_env_var_name(std::string_view text) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (text.empty() || !(letter(text[0]) || text[0] == '_')) return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

std::string config_path_text(const fs::path& file) {
    return display_path(file);
}

}  // namespace velmo::mcp
