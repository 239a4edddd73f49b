// Importing servers from other tools' files on real folders: reading JSON and TOML sources of
// every kind, the preview's reply, and imports that add every chosen server or none.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "mcp_command_test.hpp"
#include "platform/sha256.hpp"
#include "text/unicode.hpp"

namespace velmo::mcp {
namespace {

namespace fs = std::filesystem;
using testing::leftovers;
using testing::McpTree;
using testing::read_bytes;

// The folder is given at build time; `copy` reads source files from it.
const fs::path FIXTURES = VELMO_MCP_FIXTURE_DIR;

// A Unix socket bound at `path`, closed at the end (the socket file stays).
struct BoundSocket {
    // The socket file exists on disk once bound, and is used to check that a socket path is
    // refused as not a regular file.
    explicit BoundSocket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string text = path.string();
        // The path must fit in sun_path with room for a final NUL. The address was
        // zero-initialized, so the copy needs no terminator of its own.
        if (fd < 0 || text.size() >= sizeof address.sun_path) throw std::runtime_error("no socket");
        text.copy(address.sun_path, text.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + text);
    }
    ~BoundSocket() { ::close(fd); }
    int fd = -1;
};

// Reads under a watchdog: a reader that blocks on a FIFO or socket fails the run, not hangs it.
Result<Value> read_watched(const fs::path& file) {
    // As in the config-file test, abort is the only way out of a stuck read, because the future's
    // destructor would wait for it.
    auto reading = std::async(std::launch::async, [file] { return read_external_mcp_file(file); });
    if (reading.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << file << " did not end";
        std::abort();
    }
    return reading.get();
}

// Pads with spaces, which JSON ignores, to reach an exact byte size. The base text is 36 bytes,
// and a smaller size would cut it.
std::string padded_json(std::size_t size) {
    std::string text = R"({"mcpServers":{"a":{"command":"x"}}})";
    text.resize(size, ' ');
    return text;
}

// The format comes from the last extension only, compared without case: "upper.TOML" and
// "double.json.Toml" are TOML, and everything else is JSON. A file named just ".toml" has no
// extension, since a leading dot belongs to the file name, so it is read as JSON. It fails at
// column 2, where the TOML text's "m" follows "[".
TEST(McpImportSource, ReadsOnlyBoundedRegularFilesAndChoosesTheFormatByName) {
    McpTree t;
    const std::string toml = "[mcp_servers.a]\ncommand = \"x\"\n";
    t.tree.file("exact.json", padded_json(EXTERNAL_MCP_FILE_MAX_BYTES))
        .file("over.json", padded_json(EXTERNAL_MCP_FILE_MAX_BYTES + 1))
        .fifo("pipe.json")
        .folder("folder.toml")
        .file("upper.TOML", toml)
        .file("double.json.Toml", toml)
        .file("servers.jsonc", R"({"mcpServers":{}})")
        .file("no-extension", R"({"mcpServers":{}})")
        .file("toml-as-json.jsonc", toml)
        .file(".toml", toml)
        .file("list.json", "[1]")
        .file("bad.json", R"({"mcpServers":)")
        .file("latin\xE9.json", R"({"mcp_servers":{}})")
        .file("bad.toml", "[mcp_servers.a]\ncommand = \"x\"\ncommand = \"y\"\n")
        .file("date.toml", "when = 1979-05-27T07:32:00Z\n");
    // Bound after the tree's files are made; it stays bound until the test ends.
    BoundSocket socket(t.tree / "socket.json");

    const std::string too_large(SOURCE_TOO_LARGE_TEXT);
    struct Case {
        std::string name;
        std::string expected;  // the object's compact JSON, or the refusal
    };
    const Case cases[] = {
        {"exact.json", R"({"mcpServers":{"a":{"command":"x"}}})"},
        {"over.json", too_large},
        {"pipe.json", std::string(SOURCE_NOT_REGULAR_TEXT)},
        {"socket.json", std::string(SOURCE_NOT_REGULAR_TEXT)},
        {"folder.toml", std::string(SOURCE_IS_FOLDER_TEXT)},
        {"/dev/zero", std::string(SOURCE_NOT_REGULAR_TEXT)},
        {"upper.TOML", R"({"mcp_servers":{"a":{"command":"x"}}})"},
        {"double.json.Toml", R"({"mcp_servers":{"a":{"command":"x"}}})"},
        {"servers.jsonc", R"({"mcpServers":{}})"},
        {"no-extension", R"({"mcpServers":{}})"},
        {"latin\xE9.json", R"({"mcp_servers":{}})"},
        {"toml-as-json.jsonc", "JSON inválido: expected value at line 1 column 2"},
        {".toml", "JSON inválido: expected value at line 1 column 2"},
        {"list.json", std::string(SOURCE_NOT_OBJECT_TEXT)},
        {"bad.toml",
         "TOML inválido: Error while parsing key-value pair: cannot redefine existing string "
         "'command' (linha 3, coluna 11)"},
        {"date.toml", R"({"when":{"toml":"1979-05-27T07:32:00Z"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names that start with '/' are absolute paths such as /dev/zero, a character device; the
        // rest are placed under the tree.
        auto read = read_watched(c.name.starts_with('/') ? fs::path(c.name) : t.tree / c.name);
        if (read)
            EXPECT_EQ(contract::to_compact(*read), c.expected);
        else
            EXPECT_EQ(read.error(), c.expected);
    }
    // Only the prefix is checked, because the JSON reader's own wording follows it.
    auto bad = read_external_mcp_file(t.tree / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("JSON inválido: ")) << bad.error();
    auto missing = read_external_mcp_file(t.tree / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("não foi possível ler o arquivo escolhido: "))
        << missing.error();
}

// `mcpServers` wins whenever it is present. If it is not an object (an array or null), the source
// is refused even though `mcp_servers` is valid. `mcp_servers` is used only when `mcpServers` is
// absent, and it too must be an object. No other key is looked for.
TEST(McpImportSource, FindsTheServerTableUnderEitherKey) {
    struct Case {
        const char* top_level;
        const char* expected;  // the table's compact JSON, or empty for the refusal
    };
    const Case cases[] = {
        {R"({"mcpServers":[1],"mcp_servers":{"a":{}}})", ""},
        {R"({"mcpServers":null,"mcp_servers":{"a":{}}})", ""},
        {R"({"mcpServers":{"b":{}},"mcp_servers":{"a":{}}})", R"({"b":{}})"},
        {R"({"mcp_servers":{"a":{}}})", R"({"a":{}})"},
        {R"({"mcp_servers":"a"})", ""},
        {R"({"servers":{}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top_level);
        const Value top_level = *contract::parse_json_text(c.top_level);
        auto found = detect_external_mcp_servers(top_level);
        if (std::string_view(c.expected).empty()) {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), SOURCE_NO_SERVERS_TEXT);
        } else {
            ASSERT_TRUE(found) << found.error();
            // `found` holds a pointer into `top_level`, so `**found` reads the table in place.
            // `top_level` must outlive it.
            EXPECT_EQ(contract::to_compact(**found), c.expected);
        }
    }
}

class McpImport : public testing::McpCommandTest {
  protected:
    // The command's argument for a project-scope request, with `names` when given.
    std::string request(const fs::path& source, std::string_view names = {}) const {
        std::string text = R"({"request":{"sourcePath":)" + json(source.string()) +
                           R"(,"scope":"project","projectPath":)" + json(t.project().string());
        if (!names.empty()) text += R"(,"names":)" + std::string(names);
        return text + "}}";
    }
    // Quotes text through the library's writer, so paths are escaped the same way the replies
    // escape them.
    static std::string json(const std::string& text) { return contract::to_compact(Value(text)); }
    fs::path copy(const std::string& fixture, const std::string& name) {
        t.tree.file(name, read_bytes(FIXTURES / fixture));
        return t.tree / name;
    }
    void target(const std::string& bytes) { t.tree.file("project/.ruvo/mcp.json", bytes); }
    // A digest of the whole file lets a check show that a failed command left the target byte for
    // byte.
    std::string target_digest() const { return platform::sha256_hex(read_bytes(t.project_file())); }
    std::string target_path() const {
        // Canonical, because the commands report canonical paths.
        return (fs::canonical(t.project()) / ".ruvo/mcp.json").string();
    }
};

TEST_F(McpImport, PreviewListsAJsonFileAgainstTheTarget) {
    fs::path source = copy("claude.json", "claude.json");
    target(R"({"mcpServers":{"github":{"command":"gh"},"b":{"command":"old"}}})");
    auto answer = invoke("preview_external_mcp_import", request(source));
    ASSERT_TRUE(answer.ok) << answer.text;
    // Candidates come in case-insensitive name order, "A" before "a". `alreadyExists` needs an
    // exact match: "b" is found, "GitHub" is not, though the target holds "github". A refused
    // server gets the transport "incompatível" and its reason in `warning`.
    EXPECT_EQ(
        answer.text,
        R"({"sourcePath":)" + json(fs::canonical(source).string()) + R"(,"targetPath":)" +
            json(target_path()) +
            R"(,"candidates":[)"
            R"({"name":"A","transport":"sse","hasCredentials":false,"compatible":true,"warning":null,"alreadyExists":false},)"
            R"({"name":"a","transport":"http","hasCredentials":true,"compatible":true,"warning":null,"alreadyExists":false},)"
            R"({"name":"b","transport":"stdio","hasCredentials":true,"compatible":true,"warning":null,"alreadyExists":true},)"
            R"({"name":"ftp","transport":"incompatível","hasCredentials":false,"compatible":false,"warning":"servidor sem `command` ou URL HTTP compatível","alreadyExists":false},)"
            R"({"name":"GitHub","transport":"stdio","hasCredentials":false,"compatible":true,"warning":null,"alreadyExists":false},)"
            R"({"name":"injected","transport":"incompatível","hasCredentials":true,"compatible":false,"warning":"Cabeçalhos HTTP contém um nome ou valor inválido","alreadyExists":false},)"
            R"({"name":"web/search","transport":"incompatível","hasCredentials":false,"compatible":false,"warning":"use um nome de MCP com 1–100 caracteres: letras, números, ponto, dois-pontos, hífen ou sublinhado","alreadyExists":false}]})");
}

TEST_F(McpImport, PreviewListsATomlFileWithoutATarget) {
    copy("codex.toml", "home/.codex/config.TOML");
    // "~" expands to the home under the test tree, as the canonical `source` below shows.
    auto answer = invoke("preview_external_mcp_import", request("~/.codex/config.TOML"));
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string source = fs::canonical(t.tree / "home/.codex/config.TOML").string();
    EXPECT_EQ(
        answer.text,
        R"({"sourcePath":)" + json(source) + R"(,"targetPath":)" + json(target_path()) +
            R"(,"candidates":[)"
            R"({"name":"dated","transport":"incompatível","hasCredentials":false,"compatible":false,"warning":"`cwd` precisa ser texto","alreadyExists":false},)"
            R"({"name":"docs","transport":"stdio","hasCredentials":true,"compatible":true,"warning":null,"alreadyExists":false},)"
            R"({"name":"headers","transport":"incompatível","hasCredentials":false,"compatible":false,"warning":"`http_headers_env_var` do Codex não pode ser convertido com segurança; configure os cabeçalhos no Ruvo usando referências de ambiente","alreadyExists":false},)"
            R"({"name":"inline","transport":"stdio","hasCredentials":false,"compatible":true,"warning":null,"alreadyExists":false},)"
            R"({"name":"listed","transport":"incompatível","hasCredentials":true,"compatible":false,"warning":"Variáveis de ambiente precisa ser um objeto de texto","alreadyExists":false},)"
            R"({"name":"remote","transport":"http","hasCredentials":true,"compatible":true,"warning":null,"alreadyExists":false},)"
            R"({"name":"slow","transport":"incompatível","hasCredentials":false,"compatible":false,"warning":"`timeout` precisa ser um inteiro não negativo em milissegundos","alreadyExists":false}]})");
    // A preview reports the target path even when no target exists, and it creates no folder.
    EXPECT_FALSE(fs::exists(t.project() / ".ruvo"));
}

TEST_F(McpImport, PreviewAnswersAnEmptyTableAndRefusesABrokenTargetOrSource) {
    t.tree.file("empty.toml", "[mcp_servers]\n");
    auto empty = invoke("preview_external_mcp_import", request(t.tree / "empty.toml"));
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_TRUE(empty.text.ends_with(R"("candidates":[]})")) << empty.text;

    // A broken target refuses the preview too, even with nothing to import.
    target(R"({"mcpServers":)");
    auto broken = invoke("preview_external_mcp_import", request(t.tree / "empty.toml"));
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.text.starts_with("a configuração MCP de destino contém JSON inválido: "))
        << broken.text;
    target(R"({"mcpServers":[]})");
    EXPECT_EQ(invoke("preview_external_mcp_import", request(t.tree / "empty.toml")),
              (harness::Answer{false, std::string(TARGET_NO_SERVERS_TEXT)}));

    // The system's cause reads in the user's words, not the C library's English.
    const std::string nowhere = (t.tree / "nowhere.json").string();
    EXPECT_EQ(invoke("preview_external_mcp_import", request(t.tree / "nowhere.json")),
              (harness::Answer{false, "não foi possível validar o caminho do arquivo: " + nowhere +
                                          ": arquivo ou pasta não encontrado"}));
    // The import words a missing source differently from the preview.
    EXPECT_EQ(invoke("import_external_mcp_servers", request(t.tree / "nowhere.json", R"(["a"])")),
              (harness::Answer{false, "não foi possível validar o arquivo MCP escolhido: " +
                                          nowhere + ": arquivo ou pasta não encontrado"}));
    // An empty `names` list is refused before the source is looked at, since this source does not
    // exist either.
    EXPECT_EQ(invoke("import_external_mcp_servers", request(t.tree / "nowhere.json", "[]")),
              (harness::Answer{false, std::string(NAMES_REQUIRED_TEXT)}));
}

// Each bad source gets the same text from the preview and from the import.
TEST_F(McpImport, PreviewNamesWhatIsWrongWithTheSource) {
    t.tree.folder("servers.json")
        .fifo("pipe.json")
        .file("big.json", padded_json(EXTERNAL_MCP_FILE_MAX_BYTES + 1));
    struct Case {
        fs::path source;
        std::string_view expected;
    };
    const Case cases[] = {
        {t.tree / "servers.json", SOURCE_IS_FOLDER_TEXT},
        {t.tree / "pipe.json", SOURCE_NOT_REGULAR_TEXT},
        {"/dev/zero", SOURCE_NOT_REGULAR_TEXT},
        {t.tree / "big.json", SOURCE_TOO_LARGE_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(invoke("preview_external_mcp_import", request(c.source)),
                  (harness::Answer{false, std::string(c.expected)}));
        EXPECT_EQ(invoke("import_external_mcp_servers", request(c.source, R"(["a"])")),
                  (harness::Answer{false, std::string(c.expected)}));
    }
}

// The preview refuses what the import refuses, each with the import's reason, so that the
// servers a user can accept are the servers that get written.
TEST_F(McpImport, PreviewRefusesWhatTheImportRefuses) {
    // 5000 characters, far past the name rule's 100.
    const std::string long_name(5000, 'n');
    t.tree.file(
        "names.json",
        R"({"mcpServers":{)"
        R"("":{"command":"x"},)"
        R"("../../evil":{"command":"x","env":{"TOKEN":"y"}},)"
        R"("a/b":{"command":"x"},)"
        R"("nul\u0000":{"command":"x"},)"
        R"(")" +
            long_name +
            R"(":{"command":"x"},)"
            R"("dup":{"command":"first"},"ok":{"command":"x"},"d\u0075p":{"url":"https://d.example/mcp"},)"
            R"("spaced ":{"command":"x"}},)"
            R"("mcp_servers":{"dup":{},"dup":{}}})");
    const fs::path source = t.tree / "names.json";
    target(R"({"mcpServers":{"kept":{"command":"k"}}})");

    auto answer = invoke("preview_external_mcp_import", request(source));
    ASSERT_TRUE(answer.ok) << answer.text;
    auto preview = contract::parse_json_text(answer.text);
    ASSERT_TRUE(preview) << preview.error();
    // Keyed by name, so a repeated name appears once; the size check below counts the distinct
    // names.
    std::map<std::string, std::pair<bool, Value>> listed;  // name → compatible, warning
    std::map<std::string, bool> credentials;
    for (const Value& candidate : (*preview)["candidates"]) {
        listed[candidate["name"]] = {candidate["compatible"], candidate["warning"]};
        credentials[candidate["name"]] = candidate["hasCredentials"];
    }
    // A refused server still says that it names credentials.
    EXPECT_TRUE(credentials["../../evil"]);
    EXPECT_FALSE(credentials["a/b"]);

    const std::string repeated = text::fill(SERVER_REFUSED_TEXT, "dup", SOURCE_NAME_REPEATED_TEXT);
    struct Case {
        std::string name;
        std::optional<std::string_view> warning;  // the preview's; none: compatible
        std::string import_refusal;               // the import's; empty: imported
    };
    const Case cases[] = {
        {"", INVALID_NAME_TEXT, std::string(INVALID_NAME_TEXT)},
        {"../../evil", INVALID_NAME_TEXT, std::string(INVALID_NAME_TEXT)},
        {"a/b", INVALID_NAME_TEXT, std::string(INVALID_NAME_TEXT)},
        {std::string("nul\0", 4), INVALID_NAME_TEXT, std::string(INVALID_NAME_TEXT)},
        {long_name, INVALID_NAME_TEXT, std::string(INVALID_NAME_TEXT)},
        {"dup", SOURCE_NAME_REPEATED_TEXT, repeated},
        {"spaced ", std::nullopt, ""},
        {"ok", std::nullopt, ""},
    };
    EXPECT_EQ(listed.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        ASSERT_TRUE(listed.contains(c.name));
        // A candidate is compatible exactly when it has no warning, and then its warning is JSON
        // null.
        EXPECT_EQ(listed[c.name].first, !c.warning);
        EXPECT_EQ(listed[c.name].second, c.warning ? Value(std::string(*c.warning)) : Value());
        const std::string names = contract::to_compact(Value::array({c.name}));
        // Each name is imported alone, so the successful ones add up in the target.
        auto imported = invoke("import_external_mcp_servers", request(source, names));
        if (c.import_refusal.empty()) {
            EXPECT_TRUE(imported.ok) << imported.text;
        } else {
            EXPECT_EQ(imported, (harness::Answer{false, c.import_refusal}));
        }
    }
    auto written = contract::parse_json_text(read_bytes(t.project_file()));
    ASSERT_TRUE(written);
    // Entries gain "type":"stdio". The source name "spaced " keeps its trailing space as its key.
    EXPECT_EQ(
        contract::to_compact((*written)["mcpServers"]),
        R"({"kept":{"command":"k"},"ok":{"command":"x","type":"stdio"},"spaced ":{"command":"x","type":"stdio"}})");

    // A TOML file cannot give a name twice: it is refused whole, by both, with the place.
    t.tree.file("twice.toml",
                "[mcp_servers.dup]\ncommand = \"a\"\n[mcp_servers.dup]\ncommand = \"b\"\n");
    auto toml = invoke("preview_external_mcp_import", request(t.tree / "twice.toml"));
    EXPECT_FALSE(toml.ok);
    EXPECT_TRUE(toml.text.starts_with("TOML inválido: ") &&
                toml.text.find("dup") != std::string::npos)
        << toml.text;
    // The import gives the very same answer as the preview.
    EXPECT_EQ(invoke("import_external_mcp_servers", request(t.tree / "twice.toml", R"(["dup"])")),
              toml);
}

TEST_F(McpImport, AddsTheChosenServersInOneWriteAndSkipsNamesTheTargetHas) {
    fs::path source = copy("claude.json", "claude.json");
    target(
        R"({"$schema":"s","other":[1],"mcpServers":{"github":{"command":"gh"},"b":{"command":"old"}}})");
    auto answer = invoke("import_external_mcp_servers",
                         request(source, R"(["GitHub","A","b","GitHub"," a "])"));
    // One name that is not in the source refuses the whole request. Names are compared untrimmed,
    // so " a " is reported as gone.
    EXPECT_EQ(answer, (harness::Answer{false, text::fill(SOURCE_SERVER_GONE_TEXT, " a ")}));

    answer = invoke("import_external_mcp_servers",
                    request(source, R"(["GitHub","A","b","GitHub","a"])"));
    ASSERT_TRUE(answer.ok) << answer.text;
    // `imported` follows the request's order. "b" is skipped because the target has it, and the
    // second "GitHub" because this request already added it.
    EXPECT_EQ(answer.text,
              R"({"imported":["GitHub","A","a"],"skipped":["b","GitHub"],"configPath":)" +
                  json(target_path()) + "}");
    // Unknown top-level keys ("$schema", "other") and the existing entries survive, and the whole
    // file is written sorted and indented.
    EXPECT_EQ(read_bytes(t.project_file()), R"({
  "$schema": "s",
  "mcpServers": {
    "A": {
      "enabled": false,
      "type": "sse",
      "url": "https://a.example/sse"
    },
    "GitHub": {
      "command": "github-mcp",
      "timeout": 15000,
      "type": "stdio"
    },
    "a": {
      "headers": {
        "X-Api-Key": "k"
      },
      "type": "http",
      "url": "https://a.example/mcp"
    },
    "b": {
      "command": "old"
    },
    "github": {
      "command": "gh"
    }
  },
  "other": [
    1
  ]
}
)");
    EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty());

    // Every name present: nothing imported, and the file is still written once more.
    target(R"({"mcpServers":{"A":{},"b":{}}})");
    answer = invoke("import_external_mcp_servers", request(source, R"(["b","A"])"));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text,
              R"({"imported":[],"skipped":["b","A"],"configPath":)" + json(target_path()) + "}");
    // Even with nothing added, the compact target comes back in the written form.
    EXPECT_EQ(read_bytes(t.project_file()),
              "{\n  \"mcpServers\": {\n    \"A\": {},\n    \"b\": {}\n  }\n}\n");
}

TEST_F(McpImport, AFailedImportLeavesTheTargetByteForByte) {
    fs::path source = copy("codex.toml", "codex.toml");
    const std::string before = R"({"mcpServers":{"kept":{"command":"k"}}})";
    target(before);
    const std::string digest = target_digest();
    const std::string header_refusal = "`headers`: " + std::string(HEADERS_ENV_VAR_TEXT);
    const std::string nan_refusal = "`slow`: " + std::string(TIMEOUT_INVALID_TEXT);
    struct Case {
        const char* names;
        std::string expected;
    };
    // Any refused chosen server refuses the whole import, before anything is written. Conversion
    // refusals are prefixed with the server's name in backticks, while a name that breaks the name
    // rule gets the bare rule text.
    const Case cases[] = {
        {R"(["docs","inline","headers"])", header_refusal},
        {R"(["docs","slow"])", nan_refusal},
        {R"(["docs","gone"])", "o servidor `gone` não está mais no arquivo de origem"},
        {R"(["docs","web/search"])", std::string(INVALID_NAME_TEXT)},
        {R"(["docs",""])", std::string(INVALID_NAME_TEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        EXPECT_EQ(invoke("import_external_mcp_servers", request(source, c.names)),
                  (harness::Answer{false, c.expected}));
        EXPECT_EQ(target_digest(), digest);
        EXPECT_TRUE(leftovers(t.project() / ".ruvo").empty());
    }

    // A slash in a name is listed by the preview as refused by the name rule, as the import does.
    t.tree.file("slash.json", R"({"mcpServers":{"web/search":{"command":"s"}}})");
    // Called directly with the request struct: source, binary, scope and project.
    auto listed = preview_external_mcp(
        t.agent.system,
        {(t.tree / "slash.json").string(), std::nullopt, "project", t.project().string()});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->candidates.size(), 1u);
    EXPECT_FALSE(listed->candidates[0].compatible);
    EXPECT_EQ(listed->candidates[0].warning, INVALID_NAME_TEXT);
    EXPECT_EQ(
        invoke("import_external_mcp_servers", request(t.tree / "slash.json", R"(["web/search"])")),
        (harness::Answer{false, std::string(INVALID_NAME_TEXT)}));
    EXPECT_EQ(target_digest(), digest);
}

TEST_F(McpImport, AForeignLockFolderMakesTheImportBusyAndWritesNothing) {
    fs::path source = copy("codex.toml", "codex.toml");
    target(R"({"mcpServers":{}})");
    const std::string digest = target_digest();
    t.tree.folder("project/.ruvo/mcp.json.lock");
    int pauses = 0;
    ExternalMcpImportRequest request{
        source.string(), std::nullopt, "project", t.project().string(), {"docs"}};
    // The third argument is the pause between lock attempts; this one only counts them.
    auto imported = import_external_mcp(t.agent.system, request, [&](auto) { ++pauses; });
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), LOCK_BUSY_TEXT);
    EXPECT_EQ(pauses, MCP_LOCK_ATTEMPTS);
    EXPECT_EQ(target_digest(), digest);
    // An empty lock folder that this import did not make still counts as busy, and it is left in
    // place.
    EXPECT_TRUE(fs::is_directory(t.tree / "project/.ruvo/mcp.json.lock"));

    // Into the user scope, whose folder the agent names; the TOML source's entries as written.
    fs::remove(t.tree / "project/.ruvo/mcp.json.lock");
    request.scope = "user";
    request.binary = t.agent.binary;
    request.names = {"inline", "remote", "docs"};
    // No pause is given, so the default wait is used; the lock is free by now.
    imported = import_external_mcp(t.agent.system, request);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->configPath, t.user_file().string());
    auto written = read_mcp_config(t.user_file());
    ASSERT_TRUE(written) << written.error();
    // Each TOML table is converted by the same rules as single definitions, and entries are
    // written in sorted order.
    EXPECT_EQ(
        contract::to_compact((*written)["mcpServers"]),
        R"({"docs":{"args":["--port","0"],"command":"docs-mcp","env":{"API_KEY":"k"},"timeout":20000,"type":"stdio"},)"
        R"("inline":{"command":"inline-mcp","enabled":false,"type":"stdio"},)"
        R"("remote":{"headers":{"Authorization":"Bearer ${REMOTE_TOKEN}"},"timeout":45000,"type":"http","url":"https://remote.example/mcp"}})");
}

}  // namespace
}  // namespace velmo::mcp
