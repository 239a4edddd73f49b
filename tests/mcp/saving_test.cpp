// Saving, enabling and removing servers on real folders: the entry a form gives, the key=value
// text boxes, refusals that touch nothing, and the changes that keep the rest of the file.
#include <gtest/gtest.h>

#include "mcp_tree.hpp"
#include "platform/sha256.hpp"

namespace velmo::mcp {
namespace {

namespace fs = std::filesystem;
using testing::leftovers;
using testing::McpTree;
using testing::permission_bits;
using testing::read_bytes;
using testing::snapshot;

TEST(McpSaving, AFirstSaveIntoAProjectWithoutRuvoWritesTheGoldenFile) {
    McpTree t;
    // The padded name, the blank cwd, the url given for stdio and the env text with blank and CRLF
    // lines are all fixed by the golden file's bytes.
    auto request = t.save("  files ");
    request.command = "  npx ";
    request.args = std::vector<std::string>{"-y", "server files"};
    request.cwd = "   ";
    request.env = "\nB = x=y\r\nA=1\r\n";
    request.url = "https://ignored";
    request.timeout = 30000;
    auto saved = store_mcp_server(t.agent.system, request);
    ASSERT_TRUE(saved) << saved.error();
    // The reported path is built from the canonical project folder, so it matches even when the
    // temporary tree's path is not canonical.
    const fs::path canonical = fs::canonical(t.project()) / ".ruvo" / "mcp.json";
    EXPECT_EQ(saved->configPath, canonical.string());
    EXPECT_EQ(read_bytes(t.project_file()),
              read_bytes(fs::path(VELMO_MCP_GOLDEN_DIR) / "first_save.json"));
    // A newly created file gets mode 0600.
    EXPECT_EQ(permission_bits(t.project_file()), 0600u);
    // A successful save leaves no .tmp file or .lock folder behind.
    EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty());
}

TEST(McpSaving, BuildsHttpEntriesAndRefusesBadForms) {
    SaveMcpServerRequest http;
    http.transport = "sse";
    http.url = " https:// ";
    // Each line splits at its first '=' with spaces trimmed around the key and value, so
    // "Authorization = Bearer a b=c" keeps "b=c" inside the value.
    http.headers = "Authorization = Bearer a b=c\nX-Trace=1";
    http.command = "ignored";
    http.timeout = 0;
    auto entry = build_mcp_server_entry(http);
    ASSERT_TRUE(entry) << entry.error();
    // The url is trimmed and accepted even with an empty host. For sse the command is dropped, a
    // zero timeout is kept, and keys come out sorted.
    EXPECT_EQ(
        contract::to_compact(*entry),
        R"({"headers":{"Authorization":"Bearer a b=c","X-Trace":"1"},"timeout":0,"type":"sse","url":"https://"})");

    struct Case {
        std::string transport;
        std::optional<std::string> command, url, env, headers;
        std::string text;
    } cases[] = {
        {"HTTP", {}, "https://x", {}, {}, "transporte MCP inválido"},
        {"http", {}, "HTTPS://x", {}, {}, "a URL MCP precisa começar com http:// ou https://"},
        {"http", {}, {}, {}, {}, "a URL MCP precisa começar com http:// ou https://"},
        {"stdio", "  ", {}, {}, {}, "informe o comando do servidor stdio"},
        {"http", {}, "http://x", {}, "Bad Name=1", "Cabeçalhos: cabeçalho HTTP inválido (linha 1)"},
        {"http", {}, "http://x", {}, "\nAuthorization: x", "Cabeçalhos: use CHAVE=valor (linha 2)"},
        {"stdio",
         "c",
         {},
         "\n\nA B=1",
         {},
         "Variáveis de ambiente: nome de variável inválido (linha 3)"},
        {"stdio",
         "c",
         {},
         "=v",
         {},
         "Variáveis de ambiente: chave e valor são obrigatórios (linha 1)"},
        {"stdio",
         "c",
         {},
         "A=",
         {},
         "Variáveis de ambiente: chave e valor são obrigatórios (linha 1)"},
        {"stdio", "c", {}, "A=1\r\nA=2", {}, "Variáveis de ambiente: chave duplicada `A`"},
    };
    // A fresh request per case sets only the listed fields, and ASSERT_FALSE stops at the first
    // form that is wrongly accepted.
    for (const auto& c : cases) {
        SaveMcpServerRequest r;
        r.transport = c.transport;
        r.command = c.command;
        r.url = c.url;
        r.env = c.env;
        r.headers = c.headers;
        auto built = build_mcp_server_entry(r);
        ASSERT_FALSE(built) << c.text;
        EXPECT_EQ(built.error(), c.text);
    }
}

TEST(McpSaving, KeyValueLinesReadCrlfAndKeepCaseDistinctKeys) {
    auto lf = parse_key_value_lines("a=1\nA=2\n9.x-y_z=3\n", ENV_LABEL, false);
    auto crlf = parse_key_value_lines("a=1\r\nA=2\r\n9.x-y_z=3\r\n", ENV_LABEL, false);
    ASSERT_TRUE(lf && crlf);
    EXPECT_EQ(*lf, *crlf);
    // Keys are case-sensitive, so "a" and "A" both survive. The map orders them as digit, upper
    // case, then lower case.
    EXPECT_EQ(*lf, (std::map<std::string, std::string>{{"9.x-y_z", "3"}, {"A", "2"}, {"a", "1"}}));
    EXPECT_TRUE(parse_key_value_lines(" \n ", HEADERS_LABEL, true)->empty());
    // Every token character allowed in an HTTP header name is accepted as a key.
    EXPECT_TRUE(parse_key_value_lines("!#$%&'*+-.^_`|~=v", HEADERS_LABEL, true));
}

TEST(McpSaving, RefusedFormsAndDuplicatesTouchNothing) {
    McpTree t;
    auto before = snapshot(t.project());
    // A name with a space and the scope "Project" are both refused, since scope matching is
    // case-sensitive.
    for (auto bad : {t.save("two words"), t.save("ok", "Project")}) {
        auto saved = store_mcp_server(t.agent.system, bad);
        ASSERT_FALSE(saved);
    }
    auto bad_env = t.save("ok");
    // "NOPE" has no '=', so the env text is refused before anything reaches disk.
    bad_env.env = "NOPE";
    EXPECT_FALSE(store_mcp_server(t.agent.system, bad_env));
    EXPECT_EQ(snapshot(t.project()), before);  // neither .ruvo nor a lock folder

    ASSERT_TRUE(store_mcp_server(t.agent.system, t.save("Same")));
    // The hash proves that the refused duplicate leaves the file byte-for-byte unchanged.
    const std::string sum = platform::sha256_hex(read_bytes(t.project_file()));
    // The duplicate check uses the trimmed name, so " Same " collides with "Same", while "same"
    // differs in case and is accepted.
    auto again = store_mcp_server(t.agent.system, t.save(" Same "));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "já existe um MCP chamado `Same` neste escopo");
    EXPECT_EQ(platform::sha256_hex(read_bytes(t.project_file())), sum);
    EXPECT_TRUE(store_mcp_server(t.agent.system, t.save("same")));
    EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty());

    // The user scope goes through the agent's configuration folder.
    auto user = store_mcp_server(t.agent.system, t.save("u", "user"));
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->configPath, t.user_file().string());
}

TEST(McpChanging, TogglingKeepsTheKeyAndRemovingTakesAnyValue) {
    McpTree t;
    t.tree.file("project/.ruvo/mcp.json",
                R"({"other":1,"mcpServers":{"s":{"x":[1]}," pad":{},"text":"v"}})");
    t.tree.file("agent-config/mcp.json", R"({"disabledServers":["s"],"mcpServers":{}})");
    ::chmod(t.project_file().c_str(), 0644);

    ASSERT_TRUE(toggle_mcp_server(t.agent.system, t.action("s", false)));
    // A raw text search shows that the written file is spaced as `"enabled": false`.
    EXPECT_EQ(read_bytes(t.project_file()).find(R"("enabled": false)") != std::string::npos, true);
    ASSERT_TRUE(toggle_mcp_server(t.agent.system, t.action("s", true)));
    auto document = read_mcp_config(t.project_file());
    ASSERT_TRUE(document);
    // The toggle sets `enabled` inside the entry and leaves sibling keys, other servers and
    // top-level keys intact.
    EXPECT_EQ(contract::to_compact(*document),
              R"({"mcpServers":{" pad":{},"s":{"enabled":true,"x":[1]},"text":"v"},"other":1})");
    EXPECT_EQ(permission_bits(t.project_file()), 0644u);
    // disabledServers is not the toggle's: the server stays listed as disabled.
    auto listed = collect_mcp_servers(t.agent.system, {t.agent.binary, t.project().string()});
    ASSERT_TRUE(listed);
    // Index 1 is "s", because " pad" sorts first: a space precedes letters.
    EXPECT_FALSE(listed->servers.at(1).enabled);

    // The name rule looks at the trimmed form, the lookup at the name as sent.
    EXPECT_TRUE(toggle_mcp_server(t.agent.system, t.action(" pad", false)));
    EXPECT_EQ(toggle_mcp_server(t.agent.system, t.action("pad ", false)).error(),
              "MCP `pad ` não encontrado neste escopo");
    // A non-object entry cannot be toggled, but deletion removes it whatever its value.
    EXPECT_EQ(toggle_mcp_server(t.agent.system, t.action("text", true)).error(),
              ENTRY_NOT_OBJECT_TEXT);
    EXPECT_TRUE(delete_mcp_server(t.agent.system, t.action("text", std::nullopt)));
    // A second delete of the same name answers not found.
    EXPECT_EQ(delete_mcp_server(t.agent.system, t.action("text", std::nullopt)).error(),
              "MCP `text` não encontrado neste escopo");
    EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty());
}

TEST(McpChanging, RefusalsComeInOrderAndWriteNothing) {
    McpTree t;
    // The name is checked first, so a bad name wins over every other fault; a 101-character name
    // is refused too.
    EXPECT_EQ(toggle_mcp_server(t.agent.system, t.action("a/b", true)).error(), INVALID_NAME_TEXT);
    EXPECT_EQ(delete_mcp_server(t.agent.system, t.action(std::string(101, 'x'), {})).error(),
              INVALID_NAME_TEXT);
    // A missing state is reported before the invalid scope "nope".
    EXPECT_EQ(toggle_mcp_server(t.agent.system, t.action("a", std::nullopt, "nope")).error(),
              STATE_REQUIRED_TEXT);
    EXPECT_EQ(toggle_mcp_server(t.agent.system, t.action("a", true, "nope")).error(),
              INVALID_SCOPE_TEXT);
    // A missing file answers not found and no file is written.
    EXPECT_EQ(toggle_mcp_server(t.agent.system, t.action("a", true)).error(),
              "MCP `a` não encontrado neste escopo");
    // The user scope with no file also answers not found.
    EXPECT_EQ(delete_mcp_server(t.agent.system, t.action("a", {}, "user")).error(),
              "MCP `a` não encontrado neste escopo");
    // Neither scope's file is created by a failed change.
    EXPECT_FALSE(fs::exists(t.project_file()));
    EXPECT_FALSE(fs::exists(t.user_file()));
    EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty());
}

}  // namespace
}  // namespace velmo::mcp
