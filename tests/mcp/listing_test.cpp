// The listing of all six files: order inside and across files, disabled names, the summary's
// fields, and the warnings of unreadable files.
#include <gtest/gtest.h>

#include "mcp_tree.hpp"

namespace velmo::mcp {
namespace {

namespace fs = std::filesystem;
using testing::McpTree;

// Joins source key and name and appends " off" for a disabled server, so a single string
// comparison checks the source, the name and the state of each entry.
std::string row(const McpServerSummary& s) {
    return s.sourceKey + "/" + s.name + (s.enabled ? "" : " off");
}

// Keeps the list's own order, so comparing against a vector also checks the ordering.
std::vector<std::string> rows(const McpServerList& list) {
    std::vector<std::string> out;
    for (const auto& s : list.servers) out.push_back(row(s));
    return out;
}

TEST(McpListing, OrdersByFileThenNameAndAppliesDisabledNames) {
    McpTree t;
    t.tree
        .file("agent-config/mcp.json",
              R"({"disabledServers":["alpha",7,"gone"],"mcpServers":{"zeta":{"command":"z"}}})")
        .file("agent-config/.mcp.json", R"({"mcpServers":{"compat":{}}})")
        .file("project/.ruvo/mcp.json",
              R"({"mcpServers":{"beta":{},"alpha":{"enabled":true},"Alpha":{"enabled":false}}})")
        .file("project/.ruvo/.mcp.json", R"({"mcpServers":{"pc":{"enabled":"no"}}})")
        .file("project/mcp.json", R"({"mcpServers":{"zeta":{}}})")
        .file("project/.mcp.json", R"({"mcpServers":{"hidden":{}}})");
    // The user scope is the fake agent's configuration folder, and the project is passed as a
    // plain path string.
    auto listed = collect_mcp_servers(t.agent.system, {t.agent.binary, t.project().string()});
    ASSERT_TRUE(listed) << listed.error();
    // Files come in reading order: user, user-compat, project, project-compat, project-fallback,
    // then project-fallback-hidden. Within a file, names sort byte-wise, so "Alpha" precedes
    // "alpha" and "beta". "alpha" is off despite `"enabled":true` because the user file's
    // disabledServers names it. "pc" with `"enabled":"no"` stays on. The two "zeta" entries in
    // different files are both listed.
    EXPECT_EQ(rows(*listed), (std::vector<std::string>{
                                 "user/zeta", "user-compat/compat", "project/Alpha off",
                                 "project/alpha off", "project/beta", "project-compat/pc",
                                 "project-fallback/zeta", "project-fallback-hidden/hidden"}));
    // The non-string 7 and the unmatched "gone" in disabledServers produce no warning.
    EXPECT_TRUE(listed->warnings.empty());
    EXPECT_EQ(listed->userConfigPath, t.user_file().string());
    // Entry 1 comes from the user folder's .mcp.json: it reports the user scope but cannot be
    // managed, while entry 2, from the project's .ruvo/mcp.json, can.
    const auto& compat = listed->servers[1];
    EXPECT_EQ(compat.scope, "user");
    EXPECT_EQ(compat.sourceLabel, "Ruvo · usuário (compatibilidade)");
    EXPECT_FALSE(compat.manageable);
    EXPECT_TRUE(listed->servers[2].manageable);
    // Entry 7 is the one read from project/.mcp.json.
    EXPECT_EQ(listed->servers[7].sourceLabel, ".mcp.json · raiz do projeto");
}

TEST(McpListing, SummarisesTransportHostExecutableAndCredentials) {
    // The empty last argument below leaves every case enabled, which the loop asserts.
    const McpSource& source = contract::MCP_SOURCES[2];
    struct Case {
        const char* entry;
        const char* transport;
        std::optional<std::string> executable;
        std::optional<std::string> host;
        bool credentials;
    } cases[] = {
        {R"({"type":"SSE","url":"https://u:p@a@host:8443/path?q=1#f"})",
         "sse",
         {},
         "host:8443",
         false},
        {R"({"type":"ÀB"})", "àb", {}, {}, false},
        {R"({"url":"http://x.example"})", "http", {}, "x.example", false},
        {R"({"url":"x.example/path"})", "http", {}, {}, false},
        {R"({"url":"https:///path"})", "http", {}, {}, false},
        {R"({"url":" https://h\r\nx/ "})", "http", {}, {}, false},
        {R"({"command":"  /usr/local/bin/node  "})", "stdio", "node", {}, false},
        {R"({"command":"C:\\tools\\srv.exe"})", "stdio", "C:\\tools\\srv.exe", {}, false},
        {R"({"command":"bin/.."})", "stdio", {}, {}, false},
        {R"({"command":"   "})", "stdio", {}, {}, false},
        {R"({"command":5})", "stdio", {}, {}, false},
        {R"({"env":{},"headers":"x","auth":[1]})", "stdio", {}, {}, false},
        {R"({"env":{},"auth":{"k":"v"}})", "stdio", {}, {}, true},
        {R"({"headers":{"Authorization":"x"}})", "stdio", {}, {}, true},
        {R"("just text")", "stdio", {}, {}, false},
    };
    // Each expectation streams the entry text, so a failure names the case that broke.
    for (const auto& c : cases) {
        auto s = summarize_mcp_server("n", Value::parse(c.entry), source, {});
        EXPECT_EQ(s.transport, c.transport) << c.entry;
        EXPECT_EQ(s.executable, c.executable) << c.entry;
        EXPECT_EQ(s.endpointHost, c.host) << c.entry;
        EXPECT_EQ(s.hasCredentials, c.credentials) << c.entry;
        EXPECT_TRUE(s.enabled) << c.entry;
    }
}

// The truncated text `{"mcpServers":` is 14 characters long, so column 14 is where it ends.
// Warnings carry source labels rather than paths, and a bad file does not stop the rest from being
// read.
TEST(McpListing, UnreadableFilesBecomeWarningsInReadingOrder) {
    McpTree t;
    t.tree.file("agent-config/mcp.json", "{\"mcpServers\":")
        .file("agent-config/.mcp.json", R"({"mcpServers":{"kept":{}}})")
        .file("project/mcp.json", "[]");
    auto listed = collect_mcp_servers(t.agent.system, {t.agent.binary, t.project().string()});
    ASSERT_TRUE(listed) << listed.error();
    // Only the valid compat file contributes a server; "[]" parses as JSON but lacks `mcpServers`.
    EXPECT_EQ(rows(*listed), std::vector<std::string>{"user-compat/kept"});
    EXPECT_EQ(
        listed->warnings,
        (std::vector<std::string>{
            "Configuração global: JSON MCP inválido (linha 1, coluna 14)",
            "Ruvo · usuário: JSON MCP inválido (linha 1, coluna 14)",
            "mcp.json · raiz do projeto: o arquivo MCP precisa conter um objeto `mcpServers`"}));
}

// A whitespace-only project path counts as no project rather than an error, and the user path is
// still reported though no file exists.
TEST(McpListing, NoProjectAndNoFilesGiveAnEmptyListWithTheUserPath) {
    McpTree t;
    auto listed = collect_mcp_servers(t.agent.system, {t.agent.binary, std::string("  ")});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->servers.empty());
    EXPECT_TRUE(listed->warnings.empty());
    EXPECT_EQ(listed->userConfigPath, t.user_file().string());

    // A project folder that does not exist fails the whole call instead of becoming a warning.
    auto missing =
        collect_mcp_servers(t.agent.system, {t.agent.binary, (t.tree / "nope").string()});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("não foi possível validar a pasta do projeto: "));
}

}  // namespace
}  // namespace velmo::mcp
