// The MCP commands as the bridge calls them: JSON arguments in object and array form, compact
// replies, argument errors, and two processes saving into one file at once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>

#include "mcp_command_test.hpp"

// `environ` is handed to posix_spawn, so each child runs with this test process's environment.
extern char** environ;

namespace velmo::mcp {
namespace {

namespace fs = std::filesystem;
using testing::McpTree;

using harness::Answer;

// The base fixture supplies the tree `t` and `invoke`, which calls a command by name with its JSON
// argument text and answers with `ok` and the reply text.
class McpCommands : public testing::McpCommandTest {};

TEST_F(McpCommands, AnswerInTheirJsonShapes) {
    const std::string binary = t.agent.binary;
    const std::string project = fs::canonical(t.project()).string();
    // In the object form every field is named. A successful save replies with only the written
    // file's path, in compact JSON with no spaces.
    auto saved = invoke(
        "save_mcp_server",
        R"({"request":{"binary":")" + binary + R"(","scope":"project","projectPath":")" + project +
            R"(","name":"web","transport":"http","url":"https://h/x","timeout":5}})");
    ASSERT_TRUE(saved.ok) << saved.text;
    // The project path was canonicalized above, so this expected path matches the one the command
    // reports.
    const std::string file = project + "/.ruvo/mcp.json";
    EXPECT_EQ(saved.text, R"({"configPath":")" + file + R"("})");

    // Array form: binary, scope, projectPath, name, transport, command, args, cwd, env, url,
    // headers, timeout.
    auto stdio =
        invoke("save_mcp_server",
               R"({"request":[")" + binary +
                   R"(","user",null,"local","stdio","/bin/srv",["a"],null,"K=v",null,null,null]})");
    ASSERT_TRUE(stdio.ok) << stdio.text;

    auto listed = invoke("list_mcp_servers", R"({"request":{"binary":")" + binary +
                                                 R"(","projectPath":")" + project + R"("}})");
    ASSERT_TRUE(listed.ok) << listed.text;
    const std::string user_file = t.user_file().string();
    EXPECT_EQ(
        listed.text,
        R"({"servers":[{"name":"local","scope":"user","sourceKey":"user","sourceLabel":"Ruvo · usuário","transport":"stdio","enabled":true,"manageable":true,"executable":"srv","endpointHost":null,"hasCredentials":true},)"
        R"({"name":"web","scope":"project","sourceKey":"project","sourceLabel":"Ruvo · projeto","transport":"http","enabled":true,"manageable":true,"executable":null,"endpointHost":"h","hasCredentials":false}],"warnings":[],"userConfigPath":")" +
            user_file + R"("})");

    // Action form: binary, scope, projectPath, name, enabled.
    auto off = invoke("set_mcp_server_enabled", R"({"request":[")" + binary + R"(","project",")" +
                                                    project + R"(","web",false]})");
    // Only success is checked here. The project entry is left in the file, switched off.
    ASSERT_TRUE(off.ok) << off.text;
    // A user-scope removal needs no projectPath. The reply names the user file it rewrote.
    auto removed = invoke("remove_mcp_server", R"({"request":{"binary":")" + binary +
                                                   R"(","scope":"user","name":"local"}})");
    ASSERT_TRUE(removed.ok) << removed.text;
    EXPECT_EQ(removed.text, R"({"configPath":")" + user_file + R"("})");
}

TEST_F(McpCommands, ArgumentErrorsAreTheHostsTexts) {
    // The texts here come from argument decoding, before any command code runs, so only the quoted
    // part is looked for.
    auto missing = invoke("set_mcp_server_enabled", R"({"request":{"scope":"user"}})");
    ASSERT_FALSE(missing.ok);
    EXPECT_TRUE(missing.text.find("missing field `name`") != std::string::npos) << missing.text;
    // A timeout must be a plain non-negative integer literal. A fraction, a negative value or
    // exponent notation each fails argument decoding with an "invalid args" text.
    for (const char* timeout : {"1.5", "-1", "1e3"}) {
        auto bad = invoke(
            "save_mcp_server",
            std::string(R"({"request":{"scope":"user","name":"a","transport":"stdio","timeout":)") +
                timeout + "}}");
        ASSERT_FALSE(bad.ok) << timeout;
        EXPECT_TRUE(bad.text.starts_with("invalid args")) << bad.text;
    }
    // A scope outside the accepted ones gives STATE_REQUIRED_TEXT. Only the text is compared.
    auto state = invoke("set_mcp_server_enabled", R"({"request":{"scope":"nope","name":"a"}})");
    EXPECT_EQ(state.text, STATE_REQUIRED_TEXT);
}

// Each child runs the save tool on the same project with its own prefix and the count 50. Ending
// with 100 entries shows that no child's save overwrote the other's.
TEST(McpCrossProcess, TwoProcessesSavingIntoOneFileLoseNothing) {
    McpTree t;
    const std::string tool = MCP_SAVE_TOOL;
    const std::string project = t.project().string();
    std::vector<pid_t> pids;
    for (const char* prefix : {"a", "b"}) {
        std::vector<std::string> args = {tool, project, prefix, "50"};
        std::vector<char*> argv;
        // `argv` points into the strings in `args`, which must stay alive until the spawn call.
        // `data()` gives the non-const `char*` that posix_spawn takes.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        pids.push_back(pid);
    }
    // Both children are waited for before the file is read, so the read sees the final state. Each
    // child must exit normally with status 0.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto document = read_mcp_config(t.project_file());
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ((*document)["mcpServers"].size(), 100u);
    // After both writers finish, no temporary file or lock may remain in the config folder.
    EXPECT_TRUE(testing::leftovers(t.project() / ".ruvo").empty());
}

}  // namespace
}  // namespace velmo::mcp
