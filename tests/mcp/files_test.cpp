// The configuration files on real folders: reading and its refusals, the written form and mode,
// the lock folder, failed writes through the fault seam, the scope texts, the name rule and the
// project's .ruvo when it leads out of the project.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "mcp_tree.hpp"
#include "platform/sha256.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {
namespace {

namespace fs = std::filesystem;
using testing::leftovers;
using testing::McpTree;
using testing::permission_bits;
using testing::read_bytes;
using testing::snapshot;

// A missing file is not an error. The read gives a fresh document with `$schema` and an empty
// server map, and reading never creates the config folder.
TEST(McpFiles, AMissingFileReadsAsANewDocumentAndNothingIsCreated) {
    McpTree t;
    auto read = read_mcp_config(t.project_file());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(contract::to_compact(*read),
              R"({"$schema":")" + std::string(MCP_CONFIG_SCHEMA_URL) + R"(","mcpServers":{}})");
    // The schema constant's length is pinned, so any edit to it shows up here.
    EXPECT_EQ(MCP_CONFIG_SCHEMA_URL.size(), 104u);
    EXPECT_FALSE(fs::exists(t.project() / ".ruvo"));
}

// A top-level value that is not an object, or an `mcpServers` that is absent or not an object,
// gives one shared text. Syntax errors report a position, and bytes that are not UTF-8 (0xFF
// inside a key) get their own text.
TEST(McpFiles, RefusesFilesThatAreNotAConfiguration) {
    McpTree t;
    const std::string no_servers(NO_SERVERS_OBJECT_TEXT);
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"[]", no_servers},
        {"{}", no_servers},
        {R"({"mcpServers":[]})", no_servers},
        {"\"text\"", no_servers},
        {"{\n  \"mcpServers\": {\n    \"a\": {} x\n  }\n}",
         "JSON MCP inválido (linha 3, coluna 13)"},
        {"{\"mcpServers\":{\"\xff\":1}}",
         "não foi possível ler configuração MCP: o arquivo não é texto UTF-8 válido"},
    };
    for (const auto& c : cases) {
        // The position is the one the JSON reader itself reports.
        if (auto parsed = contract::parse_json_text(c.bytes);
            !parsed && c.text.starts_with("JSON")) {
            if (auto at = contract::error_position(parsed.error())) {
                EXPECT_EQ(c.text, text::fill(INVALID_JSON_TEXT, at->line, at->column))
                    << parsed.error();
            }
        }
        // Every case rewrites the same file, so nothing carries over from the case before.
        t.tree.file("project/case.json", c.bytes);
        auto read = read_mcp_config(t.project() / "case.json");
        ASSERT_FALSE(read) << c.bytes;
        EXPECT_EQ(read.error(), c.text) << c.bytes;
    }
}

// A FIFO, a folder and an oversized file must each be refused rather than read. The read runs on
// another thread with a watchdog: a future from std::async blocks in its destructor, so a stuck
// read can only end the run with abort.
TEST(McpFiles, RefusesSpecialAndHugeFilesWithoutHanging) {
    McpTree t;
    t.tree.fifo("project/fifo.json").folder("project/folder.json");
    // The file is sparse, so it reports 17 MiB without taking that much disk space.
    t.tree.sparse("project/huge.json", 17u * 1024u * 1024u);
    for (const char* name : {"fifo.json", "folder.json", "huge.json"}) {
        fs::path file = t.project() / name;
        auto reading = std::async(std::launch::async, [file] { return read_mcp_config(file); });
        if (reading.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << name << " blocked the reader";
            std::abort();
        }
        auto read = reading.get();
        ASSERT_FALSE(read) << name;
        EXPECT_TRUE(read.error().starts_with("não foi possível ler configuração MCP: "))
            << read.error();
    }
}

// A read and rewrite sorts keys at every level, indents by two spaces and ends with a line feed.
// Unknown keys survive, and numbers keep their spelling: 1.0 stays 1.0, 1e-6 stays 1e-6, and the
// largest unsigned 64-bit value is not rounded.
TEST(McpFiles, WritesSortedIndentedWithAFinalLineFeedKeepingUnknownKeysAndNumbers) {
    McpTree t;
    t.tree.file(
        "project/.ruvo/mcp.json",
        R"({"zeta":{"b":1,"a":[1.0,1e-6,18446744073709551615,-3]},"mcpServers":{"s":{"url":"u","custom":true,"type":"http"}},"$schema":"x"})");
    ::chmod(t.project_file().c_str(), 0644);
    // The mode was set to 0644 before the read, and the check below shows that a rewrite keeps an
    // existing file's permission bits.
    auto document = read_mcp_config(t.project_file());
    ASSERT_TRUE(document) << document.error();
    ASSERT_TRUE(write_mcp_config(t.project_file(), *document));
    EXPECT_EQ(read_bytes(t.project_file()), R"({
  "$schema": "x",
  "mcpServers": {
    "s": {
      "custom": true,
      "type": "http",
      "url": "u"
    }
  },
  "zeta": {
    "a": [
      1.0,
      1e-6,
      18446744073709551615,
      -3
    ],
    "b": 1
  }
}
)");
    EXPECT_EQ(permission_bits(t.project_file()), 0644u);
    EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty());
}

// Writing over a symbolic link puts a regular file where the link was and leaves the link's target
// byte for byte. With no earlier regular file to copy a mode from, the new file gets 0600.
TEST(McpFiles, ALinkInTheFilesPlaceIsReplacedNotFollowed) {
    McpTree t;
    t.tree.file("elsewhere.json", R"({"mcpServers":{}})").folder("project/.ruvo");
    t.tree.link("project/.ruvo/mcp.json", t.tree / "elsewhere.json");
    ASSERT_TRUE(write_mcp_config(t.project_file(), new_mcp_config()));
    EXPECT_EQ(read_bytes(t.tree / "elsewhere.json"), R"({"mcpServers":{}})");
    EXPECT_FALSE(fs::is_symlink(t.project_file()));
    EXPECT_EQ(permission_bits(t.project_file()), 0600u);
}

// The lock is a folder named after the file plus ".lock". Nothing in this test creates "deep", so
// taking the lock makes the parent folder as well.
TEST(McpFiles, TheLockFolderIsExclusiveAndOnlyItsOwnIsRemoved) {
    McpTree t;
    const fs::path file = t.project() / "deep" / "mcp.json";
    int pauses = 0;
    // The pause stands in for the wait between attempts. It counts the calls and checks that each
    // one asks for MCP_LOCK_RETRY_DELAY, and it does not sleep.
    LockPause count = [&](std::chrono::milliseconds delay) {
        EXPECT_EQ(delay, MCP_LOCK_RETRY_DELAY);
        ++pauses;
    };
    {
        auto held = lock_mcp_config(file, count);
        ASSERT_TRUE(held) << held.error();
        EXPECT_TRUE(fs::is_directory(t.project() / "deep" / "mcp.json.lock"));
        // While the first lock is held, a second attempt fails busy after exactly
        // MCP_LOCK_ATTEMPTS pauses.
        auto second = lock_mcp_config(file, count);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), LOCK_BUSY_TEXT);
        EXPECT_EQ(pauses, MCP_LOCK_ATTEMPTS);
    }
    // `held` went out of scope at the closing brace, and that removed its lock folder.
    EXPECT_FALSE(fs::exists(t.project() / "deep" / "mcp.json.lock"));

    // A foreign lock, a folder with content or a file in its place, is waited on and left alone.
    t.tree.file("project/deep/mcp.json.lock/owner", "other process");
    // `pauses` is not reset, so the later calls are checked only by their texts. A lock folder
    // that holds a file is not removed, and its content is untouched.
    EXPECT_EQ(lock_mcp_config(file, count).error(), LOCK_BUSY_TEXT);
    EXPECT_EQ(read_bytes(t.project() / "deep/mcp.json.lock/owner"), "other process");
    t.tree.file("project/other.json.lock", "");
    // A plain file in the lock's place counts as busy too.
    EXPECT_EQ(lock_mcp_config(t.project() / "other.json", count).error(), LOCK_BUSY_TEXT);

#if VELMO_TEST_HOOKS
    // The first mkdir fails with EACCES. That error is reported with the system's text, not as
    // busy.
    platform::fault_seam::fail_nth("mkdir", 1, EACCES);
    auto refused = lock_mcp_config(t.project() / "third.json", count);
    platform::fault_seam::reset();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("não foi possível bloquear a configuração MCP: ") +
                                   text::system_error_text(EACCES));
#endif
}

// A scope must be exactly "user" or "project": "User" and " user" are refused. A project path made
// only of white space, including the ideographic space U+3000, counts as absent. A plain file is
// refused as missing. A nonexistent path gives the system's ENOENT text after the path.
TEST(McpFiles, ScopesAndProjectFoldersGiveTheirTexts) {
    McpTree t;
    t.tree.file("plain", "x");
    struct Case {
        std::string scope;
        std::optional<std::string> project;
        std::string text;
    } cases[] = {
        {"User", std::nullopt, std::string(INVALID_SCOPE_TEXT)},
        {" user", std::nullopt, std::string(INVALID_SCOPE_TEXT)},
        {"project", std::nullopt, std::string(PROJECT_REQUIRED_TEXT)},
        {"project", " \t\u3000", std::string(PROJECT_REQUIRED_TEXT)},
        {"project", (t.tree / "plain").string(), std::string(PROJECT_MISSING_TEXT)},
        {"project", (t.tree / "missing").string(),
         "não foi possível validar a pasta do projeto: " + (t.tree / "missing").string() + ": " +
             text::system_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        auto target = mcp_config_path_for_scope(t.agent.system, t.agent.binary, c.scope, c.project);
        ASSERT_FALSE(target) << c.scope;
        EXPECT_EQ(target.error(), c.text) << c.scope << " " << c.project.value_or("-");
    }
    // The user file's place comes from the agent's system and binary.
    auto user = mcp_config_path_for_scope(t.agent.system, t.agent.binary, "user", std::nullopt);
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->file, t.user_file());
    // The project path is trimmed and canonicalized, so " <project>/./ " leads to the canonical
    // <project>/.ruvo/mcp.json. The project scope needs no binary.
    auto project = mcp_config_path_for_scope(t.agent.system, std::nullopt, "project",
                                             " " + t.project().string() + "/./ ");
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(project->file, fs::canonical(t.project()) / ".ruvo" / "mcp.json");
}

// A valid name is checked after trimming, and the trimmed form is returned. The allowed length is
// 1 to 100 characters, and the allowed characters are ASCII letters, digits, '.', ':', '-' and
// '_'. A space inside, a slash, a non-ASCII letter ("café") or 101 characters is refused.
TEST(McpFiles, NamesAndEnvironmentNamesFollowTheirRules) {
    for (std::string good :
         std::vector<std::string>{"a", std::string(100, 'x'), "my.server_1:v-2", "  padded\t"}) {
        auto name = validate_mcp_server_name(good);
        ASSERT_TRUE(name) << good;
        EXPECT_EQ(*name, std::string(text::trim_white_space(good)));
    }
    for (std::string bad :
         std::vector<std::string>{"", "   ", std::string(101, 'x'), "two words", "a/b", "café"}) {
        auto name = validate_mcp_server_name(bad);
        ASSERT_FALSE(name) << bad;
        EXPECT_EQ(name.error(), INVALID_NAME_TEXT);
    }
    // Environment names start with an ASCII letter or underscore and go on with letters, digits or
    // underscores: "9A", "A-B", an empty name and "ÇA" are refused.
    EXPECT_TRUE(is_env_var_name("_Token9"));
    for (const char* bad : {"9A", "A-B", "", "ÇA"}) EXPECT_FALSE(is_env_var_name(bad)) << bad;
}

TEST(McpFiles, StringMapsTakeTextsOnly) {
    Value good = Value::parse(R"({"B":" 2 ","A":"1"})");
    auto map = read_string_map(&good, "Cabeçalhos HTTP");
    ASSERT_TRUE(map);
    // Values are kept untrimmed (" 2 "), and the result is a std::map, ordered by key.
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"A", "1"}, {"B", " 2 "}}));
    // A null pointer stands for an absent field and reads as an empty map, not an error.
    EXPECT_TRUE(read_string_map(nullptr, "x")->empty());
    Value list = Value::array();
    // The label is put at the front of each refusal text.
    EXPECT_EQ(read_string_map(&list, "Env").error(), "Env precisa ser um objeto de texto");
    Value number = Value::parse(R"({"A":1})");
    EXPECT_EQ(read_string_map(&number, "Env").error(), "Env contém um valor que não é texto");
}

// A project .ruvo that is a link leading outside the project blocks saving and deleting with one
// text, and leaves the outside folder unchanged. Listing still reads through the link.
TEST(McpFiles, AProjectRuvoLeadingOutsideIsRefusedForWritesButListed) {
    McpTree t;
    t.tree.file("outside/mcp.json", R"({"mcpServers":{"far":{"command":"x"}}})");
    t.tree.link("project/.ruvo", t.tree / "outside");
    auto before = snapshot(t.tree / "outside");

    auto saved = store_mcp_server(t.agent.system, t.save("near"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), PROJECT_CONFIG_UNSAFE_TEXT);
    auto removed = delete_mcp_server(t.agent.system, t.action("far", std::nullopt));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), PROJECT_CONFIG_UNSAFE_TEXT);
    EXPECT_EQ(snapshot(t.tree / "outside"), before);

    // The listing shows the outside file's one server, "far".
    auto listed = collect_mcp_servers(t.agent.system, {t.agent.binary, t.project().string()});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->servers.size(), 1u);
    EXPECT_EQ(listed->servers[0].name, "far");

    // A .ruvo that is a link to a folder inside the project is still local.
    fs::remove(t.project() / ".ruvo");
    t.tree.folder("project/config");
    // The link target "config" is relative to the link's folder, so it resolves inside the project
    // and the save writes through it.
    t.tree.link("project/.ruvo", "config");
    ASSERT_TRUE(store_mcp_server(t.agent.system, t.save("near")));
    EXPECT_TRUE(fs::exists(t.project() / "config" / "mcp.json"));
}

#if VELMO_TEST_HOOKS
// The first save must succeed so that there is a file to compare against. Then each write step
// fails in turn. The wording names the step that failed, the old bytes stay, and no temporary file
// is left.
TEST(McpFiles, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
    McpTree t;
    ASSERT_TRUE(store_mcp_server(t.agent.system, t.save("first")));
    const std::string before = read_bytes(t.project_file());
    const std::string cause = text::system_error_text(EIO);
    struct Case {
        const char* operation;
        std::string text;
    } cases[] = {
        {"create", "não foi possível preparar a configuração MCP: " + cause},
        {"write", "não foi possível gravar configuração MCP: " + cause},
        {"sync", "não foi possível gravar configuração MCP: " + cause},
        {"rename", "não foi possível aplicar configuração MCP: " + cause},
    };
    for (const auto& c : cases) {
        platform::fault_seam::fail_nth(c.operation, 1, EIO);
        auto saved = store_mcp_server(t.agent.system, t.save("second"));
        platform::fault_seam::reset();
        ASSERT_FALSE(saved) << c.operation;
        EXPECT_EQ(saved.error(), c.text);
        EXPECT_EQ(read_bytes(t.project_file()), before) << c.operation;
        EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty()) << c.operation;
    }
}
#endif

}  // namespace
}  // namespace velmo::mcp
