// The listing of every server of the six configuration files, with the warnings of files that
// cannot be read.
#include <fcntl.h>

#include <algorithm>
#include <array>

#include "lib/path_helpers.hpp"
#include "mcp/mcp.hpp"
#include "platform/filesystem.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {

namespace fs = std::filesystem;

namespace {

// True only for a present, non-empty JSON object; an empty {} or a value given as a string or
// array does not count as credentials.
bool non_empty_object(const Value* value) {
    return value != nullptr && value->is_object() && !value->empty();
}

}  // namespace

McpServerSummary summarize_mcp_server(const std::string& name, const Value& entry,
                                      const McpSource& source,
                                      const std::set<std::string>& disabled) {
    McpServerSummary summary;
    summary.name = name;
    summary.scope = source.scope;
    summary.sourceKey = source.sourceKey;
    summary.sourceLabel = source.sourceLabel;
    // The transport is chosen in order: a text type, lowercased ("SSE" becomes "sse"); otherwise
    // any text url means "http"; otherwise "stdio". A non-text type such as 3 is ignored, so
    // {"type":3,"url":"…"} lists as http.
    const Value* type = contract::member_of(entry, "type");
    const Value* url = contract::member_of(entry, "url");
    if (type != nullptr && type->is_string())
        summary.transport = text::unicode_lower(type->get_ref<const std::string&>());
    else if (url != nullptr && url->is_string())
        summary.transport = "http";
    else
        summary.transport = "stdio";
    const Value* enabled = contract::member_of(entry, "enabled");
    // Only a real boolean false switches a server off, so "enabled":"no" or 0 leaves it on. That
    // switch, or the name appearing in the user file's disabledServers, gives enabled=false.
    bool switched_off = enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>();
    summary.enabled = !switched_off && !disabled.contains(name);
    summary.manageable = source.manageable;
    summary.executable = command_file_name(contract::member_of(entry, "command"));
    summary.endpointHost = endpoint_host(url);
    // Credentials are reported when any of env, headers, auth or oauth is a non-empty object.
    // Their contents are not copied into the summary.
    summary.hasCredentials = non_empty_object(contract::member_of(entry, "env")) ||
                             non_empty_object(contract::member_of(entry, "headers")) ||
                             non_empty_object(contract::member_of(entry, "auth")) ||
                             non_empty_object(contract::member_of(entry, "oauth"));
    return summary;
}

std::optional<std::string> endpoint_host(const Value* url) {
    if (url == nullptr || !url->is_string()) return std::nullopt;
    std::string_view text = text::trim_white_space(url->get_ref<const std::string&>());
    std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // The CR/LF check runs on the cut host only, so a line break that appears only in the path
    // does not reject the URL.
    if (rest.empty() || rest.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    return std::string(rest);
}

std::optional<std::string> command_file_name(const Value* command) {
    if (command == nullptr || !command->is_string()) return std::nullopt;
    std::string_view text = text::trim_white_space(command->get_ref<const std::string&>());
    // The last named component; "." components count as nothing and ".." names no file.
    std::string_view last;
    // Walks components from the end. "/usr/bin/" skips the trailing empty part and yields "bin";
    // "tool/./" skips "" and "." and yields "tool"; a text made only of slashes and dots ends with
    // nothing.
    while (!text.empty()) {
        std::size_t slash = text.rfind('/');
        std::string_view part = slash == std::string_view::npos ? text : text.substr(slash + 1);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
        if (part.empty() || part == ".") continue;
        last = part;
        break;
    }
    // ".." stops the walk instead of being skipped, so "x/.." gives none rather than "x".
    if (last.empty() || last == "..") return std::nullopt;
    return std::string(last);
}

Result<McpServerList> collect_mcp_servers(const ruvo::RuvoSystem& system,
                                          const ListMcpServersRequest& request) {
    // Either check fails the whole listing before any file is read, whereas an unreadable file
    // later only adds a warning.
    auto config = ruvo::agent_config_dir(system, request.binary);
    if (!config) return std::unexpected(std::move(config.error()));
    auto project = validate_project_folder(request.projectPath);
    if (!project) return std::unexpected(std::move(project.error()));

    const fs::path config_dir(*config);
    // Index 0 must stay the user mcp.json, because the disabledServers read and userConfigPath
    // below both take sources[0].
    std::vector<std::pair<const McpSource*, fs::path>> sources = {
        {&contract::MCP_SOURCES[0], config_dir / MCP_CONFIG_FILE},
        {&contract::MCP_SOURCES[1], config_dir / MCP_COMPAT_FILE},
    };
    // Without a project folder only the two user-scope files are listed; otherwise the four
    // project paths follow in the order of MCP_SOURCES[2] to [5].
    if (*project) {
        const fs::path& root = **project;
        sources.emplace_back(&contract::MCP_SOURCES[2],
                             root / PROJECT_CONFIG_FOLDER / MCP_CONFIG_FILE);
        sources.emplace_back(&contract::MCP_SOURCES[3],
                             root / PROJECT_CONFIG_FOLDER / MCP_COMPAT_FILE);
        sources.emplace_back(&contract::MCP_SOURCES[4], root / MCP_CONFIG_FILE);
        sources.emplace_back(&contract::MCP_SOURCES[5], root / MCP_COMPAT_FILE);
    }

    McpServerList list;
    std::set<std::string> disabled;
    // The user file is read here only for disabledServers, before the loop, so the set also
    // applies to servers from project files. Non-text array items are skipped.
    if (auto user = read_mcp_config(sources[0].second); !user) {
        list.warnings.push_back(std::string(USER_FILE_WARNING_PREFIX) + user.error());
    } else if (const Value* names = contract::member_of(*user, "disabledServers");
               names != nullptr && names->is_array()) {
        for (const auto& name : *names)
            if (name.is_string()) disabled.insert(name.get<std::string>());
    }

    for (const auto& [source, path] : sources) {
        // A path whose status cannot be taken is skipped with no warning, so an absent file adds
        // neither servers nor warnings.
        if (!platform::status_at(AT_FDCWD, path.native(), true)) continue;
        auto document = read_mcp_config(path);
        if (!document) {
            list.warnings.push_back(std::string(source->sourceLabel) + ": " + document.error());
            continue;
        }
        std::vector<McpServerSummary> found;
        // Each file's servers are sorted separately and then appended, so groups keep the sources'
        // order. The stable sort keeps names that compare equal in their order within the file.
        for (const auto& [name, entry] : (*document)["mcpServers"].items())
            found.push_back(summarize_mcp_server(name, entry, *source, disabled));
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return compare_names_case_insensitive(a.name, b.name);
        });
        std::move(found.begin(), found.end(), std::back_inserter(list.servers));
    }
    list.userConfigPath = config_path_text(sources[0].second);
    return list;
}

}  // namespace velmo::mcp
