#pragma once

// JSON shapes of the six MCP configuration commands: their requests (read
// from the argument `request`) and their compact replies.
//
// Fields in the declared order below, the element order of the array form;
// optional fields absent or null give no value and are written as null.
// Plain values: any thread, no locks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.hpp"

namespace velmo::contract {

// ---------------------------------------------------------------- requests

// `list_mcp_servers`. A blank `projectPath` lists the user scope only.
struct ListMcpServersRequest {
    std::optional<std::string> binary;
    std::optional<std::string> projectPath;
};
constexpr auto json_record(std::type_identity<ListMcpServersRequest>) {
    using R = ListMcpServersRequest;
    return record<R>("ListMcpServersRequest", optional_field("binary", &R::binary),
                     optional_field("projectPath", &R::projectPath));
}

// `save_mcp_server`. `env` and `headers` are the dialog's texts (one
// KEY=value per line), not objects; the save operation checks their lines,
// the name, transport, command and URL.
struct SaveMcpServerRequest {
    std::optional<std::string> binary;
    std::string scope;
    std::optional<std::string> projectPath;
    std::string name;
    std::string transport;
    std::optional<std::string> command;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> cwd;
    std::optional<std::string> env;
    std::optional<std::string> url;
    std::optional<std::string> headers;
    std::optional<std::uint64_t> timeout;  // milliseconds
};
constexpr auto json_record(std::type_identity<SaveMcpServerRequest>) {
    using R = SaveMcpServerRequest;
    return record<R>("SaveMcpServerRequest", optional_field("binary", &R::binary),
                     required_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath),
                     required_field("name", &R::name), required_field("transport", &R::transport),
                     optional_field("command", &R::command), optional_field("args", &R::args),
                     optional_field("cwd", &R::cwd), optional_field("env", &R::env),
                     optional_field("url", &R::url), optional_field("headers", &R::headers),
                     optional_field("timeout", &R::timeout));
}

// `set_mcp_server_enabled` and `remove_mcp_server`; only the first uses
// `enabled` (and refuses it missing itself).
struct McpServerActionRequest {
    std::optional<std::string> binary;
    std::string scope;
    std::optional<std::string> projectPath;
    std::string name;
    std::optional<bool> enabled;
};
constexpr auto json_record(std::type_identity<McpServerActionRequest>) {
    using R = McpServerActionRequest;
    return record<R>("McpServerActionRequest", optional_field("binary", &R::binary),
                     required_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath),
                     required_field("name", &R::name), optional_field("enabled", &R::enabled));
}

// `preview_external_mcp_import`.
struct ExternalMcpPreviewRequest {
    std::string sourcePath;
    std::optional<std::string> binary;
    std::string scope;
    std::optional<std::string> projectPath;
};
constexpr auto json_record(std::type_identity<ExternalMcpPreviewRequest>) {
    using R = ExternalMcpPreviewRequest;
    return record<R>("ExternalMcpPreviewRequest", required_field("sourcePath", &R::sourcePath),
                     optional_field("binary", &R::binary), required_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath));
}

// `import_external_mcp_servers`. An empty `names` passes the reader; the
// import refuses it.
struct ExternalMcpImportRequest {
    std::string sourcePath;
    std::optional<std::string> binary;
    std::string scope;
    std::optional<std::string> projectPath;
    std::vector<std::string> names;
};
constexpr auto json_record(std::type_identity<ExternalMcpImportRequest>) {
    using R = ExternalMcpImportRequest;
    return record<R>("ExternalMcpImportRequest", required_field("sourcePath", &R::sourcePath),
                     optional_field("binary", &R::binary), required_field("scope", &R::scope),
                     optional_field("projectPath", &R::projectPath),
                     required_field("names", &R::names));
}

// ---------------------------------------------------------------- replies

// One server of the list.
struct McpServerSummary {
    std::string name;
    std::string scope;
    std::string sourceKey;
    std::string sourceLabel;
    std::string transport;
    bool enabled = true;
    bool manageable = false;
    std::optional<std::string> executable;
    std::optional<std::string> endpointHost;
    bool hasCredentials = false;
};
constexpr auto json_record(std::type_identity<McpServerSummary>) {
    using R = McpServerSummary;
    return record<R>(
        "McpServerSummary", required_field("name", &R::name), required_field("scope", &R::scope),
        required_field("sourceKey", &R::sourceKey), required_field("sourceLabel", &R::sourceLabel),
        required_field("transport", &R::transport), required_field("enabled", &R::enabled),
        required_field("manageable", &R::manageable), optional_field("executable", &R::executable),
        optional_field("endpointHost", &R::endpointHost),
        required_field("hasCredentials", &R::hasCredentials));
}

// The source files a listing reads, in reading order, with the key, label,
// scope and manageability their servers carry.
struct McpSource {
    std::string_view sourceKey;
    std::string_view sourceLabel;
    std::string_view scope;
    bool manageable;
};
inline constexpr std::array<McpSource, 6> MCP_SOURCES{{
    {"user", "Ruvo · usuário", "user", true},
    {"user-compat", "Ruvo · usuário (compatibilidade)", "user", false},
    {"project", "Ruvo · projeto", "project", true},
    {"project-compat", "Ruvo · projeto (compatibilidade)", "project", false},
    {"project-fallback", "mcp.json · raiz do projeto", "project", false},
    {"project-fallback-hidden", ".mcp.json · raiz do projeto", "project", false},
}};

// Reply of `list_mcp_servers`.
struct McpServerList {
    std::vector<McpServerSummary> servers;
    std::vector<std::string> warnings;
    std::string userConfigPath;
};
constexpr auto json_record(std::type_identity<McpServerList>) {
    using R = McpServerList;
    return record<R>("McpServerList", required_field("servers", &R::servers),
                     required_field("warnings", &R::warnings),
                     required_field("userConfigPath", &R::userConfigPath));
}

// Reply of `save_mcp_server`, `set_mcp_server_enabled`, `remove_mcp_server`.
struct McpConfigResult {
    std::string configPath;
};
constexpr auto json_record(std::type_identity<McpConfigResult>) {
    using R = McpConfigResult;
    return record<R>("McpConfigResult", required_field("configPath", &R::configPath));
}

// The `transport` of a candidate that cannot be converted.
inline constexpr std::string_view MCP_TRANSPORT_INCOMPATIBLE = "incompatível";

// One server found in another tool's file.
struct ExternalMcpCandidate {
    std::string name;
    std::string transport;  // "incompatível" when it cannot be converted
    bool hasCredentials = false;
    bool compatible = false;
    std::optional<std::string> warning;
    bool alreadyExists = false;
};
constexpr auto json_record(std::type_identity<ExternalMcpCandidate>) {
    using R = ExternalMcpCandidate;
    return record<R>("ExternalMcpCandidate", required_field("name", &R::name),
                     required_field("transport", &R::transport),
                     required_field("hasCredentials", &R::hasCredentials),
                     required_field("compatible", &R::compatible),
                     optional_field("warning", &R::warning),
                     required_field("alreadyExists", &R::alreadyExists));
}

// Reply of `preview_external_mcp_import`.
struct ExternalMcpPreview {
    std::string sourcePath;
    std::string targetPath;
    std::vector<ExternalMcpCandidate> candidates;
};
constexpr auto json_record(std::type_identity<ExternalMcpPreview>) {
    using R = ExternalMcpPreview;
    return record<R>("ExternalMcpPreview", required_field("sourcePath", &R::sourcePath),
                     required_field("targetPath", &R::targetPath),
                     required_field("candidates", &R::candidates));
}

// Reply of `import_external_mcp_servers`.
struct ExternalMcpImportResult {
    std::vector<std::string> imported;
    std::vector<std::string> skipped;
    std::string configPath;
};
constexpr auto json_record(std::type_identity<ExternalMcpImportResult>) {
    using R = ExternalMcpImportResult;
    return record<R>("ExternalMcpImportResult", required_field("imported", &R::imported),
                     required_field("skipped", &R::skipped),
                     required_field("configPath", &R::configPath));
}

}  // namespace velmo::contract
