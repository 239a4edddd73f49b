/*
 * Checks the MCP and skill request records by feeding JSON text to outcome_value, which yields
 * either the record written back as compact JSON or "ERR " followed by the reader's message. Reply
 * records are checked by comparing to_compact_json output with exact strings. Requests are tried
 * in both object form, where optional members take defaults, and array form, where position
 * decides the member and too few positions fail with the expected count. Each expected string
 * fixes key order, null for empty optionals and the exact error wording, so renaming or reordering
 * a record's members changes these strings.
 */
#include <gtest/gtest.h>

#include "contract/records/mcp_records.hpp"
#include "contract/records/skill_records.hpp"
#include "support.hpp"

namespace velmo::contract {
namespace {

using testing::Case;
using testing::outcome_value;

TEST(McpRequests, SaveMcpServerRequest) {
    // Every case built by with() carries the three members the object form requires, so each case
    // fails only on the member it adds.
    constexpr std::string_view BASE = R"("scope":"user","name":"fs","transport":"stdio")";
    // The comma is added only when extra is non-empty, so with("") would yield just BASE in
    // braces.
    auto with = [&](std::string_view extra) {
        return "{" + std::string(BASE) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
    };
    // The first case shows that an enabled member is accepted but dropped: the written record has
    // no such key, and all twelve keys come out with null for unset optionals. env and headers are
    // single strings, so a map or a list fails. timeout is an unsigned 64-bit count: 1.5, 1e3
    // (reported as 1000.0), -1 and "5" all fail, while 18446744073709551615, the largest u64,
    // reads back unchanged. With scope and name both absent, scope is the one named.
    const std::string cases[][2] = {
        {with(R"("command":"npx","enabled":false)"),
         R"({"binary":null,"scope":"user","projectPath":null,"name":"fs","transport":"stdio",)"
         R"("command":"npx","args":null,"cwd":null,"env":null,"url":null,"headers":null,"timeout":null})"},
        {with(R"("env":{"A":"1"})"), "ERR invalid type: map, expected a string"},
        {with(R"("headers":["A=1"])"), "ERR invalid type: sequence, expected a string"},
        {with(R"("timeout":1.5)"), "ERR invalid type: floating point `1.5`, expected u64"},
        {with(R"("timeout":1e3)"), "ERR invalid type: floating point `1000.0`, expected u64"},
        {with(R"("timeout":-1)"), "ERR invalid value: integer `-1`, expected u64"},
        {with(R"("timeout":"5")"), R"(ERR invalid type: string "5", expected u64)"},
        {with(R"("args":["a",null])"), "ERR invalid type: null, expected a string"},
        {with(R"("args":"a")"), R"(ERR invalid type: string "a", expected a sequence)"},
        {R"({"transport":"http","binary":"/r"})", "ERR missing field `scope`"},
        {R"({"scope":"user","transport":"http"})", "ERR missing field `name`"},
        {R"({"scope":"user","name":"n"})", "ERR missing field `transport`"},
        {R"([null,"project","/p","web","http",null,[],null,"A=1\nB = 2",)"
         R"("https://h/mcp","Authorization=Bearer x",18446744073709551615])",
         R"({"binary":null,"scope":"project","projectPath":"/p","name":"web","transport":"http",)"
         R"("command":null,"args":[],"cwd":null,"env":"A=1\nB = 2","url":"https://h/mcp",)"
         R"("headers":"Authorization=Bearer x","timeout":18446744073709551615})"},
        {R"([null,"user","/p","web","http",null,null,null,null,null,null])",
         "ERR invalid length 11, expected struct SaveMcpServerRequest with 12 elements"},
    };
    // Each input is streamed after a failure so the failing row can be identified.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(outcome_value<SaveMcpServerRequest>(input), expected) << input;
    }
}

// In array form ListMcpServersRequest needs both positions even though binary may be null, while
// McpServerActionRequest accepts a missing enabled but not the string "true".
TEST(McpRequests, OtherRequests) {
    EXPECT_EQ(outcome_value<ListMcpServersRequest>(R"([null,"/p"])"),
              R"({"binary":null,"projectPath":"/p"})");
    EXPECT_EQ(outcome_value<ListMcpServersRequest>("[null]"),
              "ERR invalid length 1, expected struct ListMcpServersRequest with 2 elements");

    EXPECT_EQ(outcome_value<McpServerActionRequest>(R"({"scope":"user","name":"x"})"),
              R"({"binary":null,"scope":"user","projectPath":null,"name":"x","enabled":null})");
    EXPECT_EQ(
        outcome_value<McpServerActionRequest>(R"({"scope":"user","name":"x","enabled":"true"})"),
        R"(ERR invalid type: string "true", expected a boolean)");

    // Array order puts sourcePath before binary, unlike the other requests, where binary comes
    // first; the object form still requires scope.
    EXPECT_EQ(
        outcome_value<ExternalMcpPreviewRequest>(R"(["~/.codex/config.toml",null,"user",null])"),
        R"({"sourcePath":"~/.codex/config.toml","binary":null,"scope":"user","projectPath":null})");
    EXPECT_EQ(outcome_value<ExternalMcpPreviewRequest>(R"({"sourcePath":"/s"})"),
              "ERR missing field `scope`");

    // names must be present and must be a list of strings: null fails, an empty list is kept as
    // [], and a non-string element fails with the offending value named.
    const Case import[] = {
        {R"({"sourcePath":"/s","scope":"user","names":null})",
         "ERR invalid type: null, expected a sequence"},
        {R"({"sourcePath":"/s","scope":"user","names":[]})",
         R"({"sourcePath":"/s","binary":null,"scope":"user","projectPath":null,"names":[]})"},
        {R"({"sourcePath":"/s","scope":"user","names":["a",1]})",
         "ERR invalid type: integer `1`, expected a string"},
        {"{}", "ERR missing field `sourcePath`"},
        {R"({"sourcePath":"/s","names":["a"]})", "ERR missing field `scope`"},
        {R"({"sourcePath":"/s","scope":"project"})", "ERR missing field `names`"},
    };
    for (const auto& c : import) {
        EXPECT_EQ(outcome_value<ExternalMcpImportRequest>(c.input), c.expected) << c.input;
    }
}

// Replies are built by aggregate initialization, so brace order is member order, and the expected
// JSON shows keys written in that same order with std::nullopt written as null.
TEST(McpReplies, WrittenInOrderWithNulls) {
    McpServerSummary bare{"fs", "user", "user",       "Ruvo · usuário", "stdio",
                          true, true,   std::nullopt, std::nullopt,     false};
    McpServerSummary remote{"web",
                            "project",
                            "project-fallback-hidden",
                            ".mcp.json · raiz do projeto",
                            "http",
                            false,
                            false,
                            "node",
                            "example.com:8443",
                            true};
    // Non-ASCII text such as the middle dot and accented letters is written as the raw characters,
    // not as escapes.
    EXPECT_EQ(
        to_compact_json(McpServerList{{bare, remote}, {"Configuração global: x"}, "/c/mcp.json"}),
        R"({"servers":[{"name":"fs","scope":"user","sourceKey":"user","sourceLabel":"Ruvo · usuário",)"
        R"("transport":"stdio","enabled":true,"manageable":true,"executable":null,)"
        R"("endpointHost":null,"hasCredentials":false},{"name":"web","scope":"project",)"
        R"("sourceKey":"project-fallback-hidden","sourceLabel":".mcp.json · raiz do projeto",)"
        R"("transport":"http","enabled":false,"manageable":false,"executable":"node",)"
        R"("endpointHost":"example.com:8443","hasCredentials":true}],)"
        R"("warnings":["Configuração global: x"],"userConfigPath":"/c/mcp.json"})");
    EXPECT_EQ(to_compact_json(McpConfigResult{"/c/mcp.json"}), R"({"configPath":"/c/mcp.json"})");
    // Each candidate's braces give name, transport, hasCredentials, compatible, warning and
    // alreadyExists in that order.
    EXPECT_EQ(to_compact_json(
                  ExternalMcpPreview{"/s.toml",
                                     "/c/mcp.json",
                                     {{"a", "incompatível", false, false, "sem comando", true},
                                      {"b", "stdio", true, true, std::nullopt, false}}}),
              R"({"sourcePath":"/s.toml","targetPath":"/c/mcp.json","candidates":[)"
              R"({"name":"a","transport":"incompatível","hasCredentials":false,"compatible":false,)"
              R"("warning":"sem comando","alreadyExists":true},{"name":"b","transport":"stdio",)"
              R"("hasCredentials":true,"compatible":true,"warning":null,"alreadyExists":false}]})");
    // An empty skipped list is written as [], not null.
    EXPECT_EQ(to_compact_json(ExternalMcpImportResult{{"b"}, {}, "/c/mcp.json"}),
              R"({"imported":["b"],"skipped":[],"configPath":"/c/mcp.json"})");
}

TEST(SkillRequests, ImportSkillsRequest) {
    // When the object form omits them, expectedSha256 and expectedInstalledSha256 default to empty
    // maps, expectedPackLockSha256 defaults to null, and scope, binary and projectPath default to
    // null. The first two cases show that omitting these members and writing their defaults read
    // the same.
    constexpr std::string_view DEFAULTS =
        R"({"sourcePath":"C:\\skills","binary":null,"scope":null,"projectPath":null,)"
        R"("folderNames":["a"],"expectedSha256":{},"expectedPackLockSha256":null,)"
        R"("expectedInstalledSha256":{}})";
    // An explicit null for a map member is still rejected. In array form five elements suffice:
    // four report the full count of 8, while nine report "fewer elements" instead. Map keys come
    // out sorted, so {"b":"2","a":"1"} is written as {"a":"1","b":"2"}.
    const Case cases[] = {
        {R"({"sourcePath":"C:\\skills","folderNames":["a"]})", DEFAULTS},
        {R"({"sourcePath":"C:\\skills","folderNames":["a"],"expectedSha256":{},)"
         R"("expectedPackLockSha256":null})",
         DEFAULTS},
        {R"({"sourcePath":"s","folderNames":[],"expectedSha256":null})",
         "ERR invalid type: null, expected a map"},
        {R"({"sourcePath":"s","folderNames":[],"expectedInstalledSha256":[]})",
         "ERR invalid type: sequence, expected a map"},
        {R"({"sourcePath":"s","folderNames":[],"expectedSha256":{"a":1}})",
         "ERR invalid type: integer `1`, expected a string"},
        {R"({"sourcePath":"s","folderNames":[],"expectedPackLockSha256":{"a":"x"}})",
         "ERR invalid type: map, expected a string"},
        {R"({"sourcePath":"s","folderNames":null})", "ERR invalid type: null, expected a sequence"},
        {R"({"scope":"user"})", "ERR missing field `sourcePath`"},
        {R"({"sourcePath":"s"})", "ERR missing field `folderNames`"},
        {R"(["C:\\skills",null,"user",null,["a"]])",
         R"({"sourcePath":"C:\\skills","binary":null,"scope":"user","projectPath":null,)"
         R"("folderNames":["a"],"expectedSha256":{},"expectedPackLockSha256":null,)"
         R"("expectedInstalledSha256":{}})"},
        {R"(["s",null,"user",null,["a","b"],{"b":"2","a":"1"},"lock",{"a":"0"}])",
         R"({"sourcePath":"s","binary":null,"scope":"user","projectPath":null,)"
         R"("folderNames":["a","b"],"expectedSha256":{"a":"1","b":"2"},)"
         R"("expectedPackLockSha256":"lock","expectedInstalledSha256":{"a":"0"}})"},
        {R"(["s",null,"user",null])",
         "ERR invalid length 4, expected struct ImportSkillsRequest with 8 elements"},
        {R"(["s",null,"user",null,[],{},null,{},null])",
         "ERR invalid length 9, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_value<ImportSkillsRequest>(c.input), c.expected) << c.input;
    }
    // Six and seven elements, with scope null, also read without error, so the array may stop
    // after any position from the fifth on.
    for (std::string_view input :
         {R"(["s",null,null,null,[],{}])", R"(["s",null,null,null,[],{},null])"}) {
        EXPECT_FALSE(outcome_value<ImportSkillsRequest>(input).starts_with("ERR")) << input;
    }
}

// The skill-enabled request requires folderName and an enabled value that is a real boolean. Its
// array form orders binary, projectPath, folderName, scope, enabled.
TEST(SkillRequests, OtherRequests) {
    EXPECT_EQ(outcome_value<SetRuvoSkillEnabledRequest>(R"({"folderName":"x","scope":"user"})"),
              "ERR missing field `enabled`");
    EXPECT_EQ(outcome_value<SetRuvoSkillEnabledRequest>(R"({"enabled":true})"),
              "ERR missing field `folderName`");
    EXPECT_EQ(outcome_value<SetRuvoSkillEnabledRequest>(
                  R"({"folderName":"x","scope":"user","enabled":"true"})"),
              R"(ERR invalid type: string "true", expected a boolean)");
    EXPECT_EQ(
        outcome_value<SetRuvoSkillEnabledRequest>(R"([null,"/p","x","project",false])"),
        R"({"binary":null,"projectPath":"/p","folderName":"x","scope":"project","enabled":false})");

    // Only scope is required here; binary and projectPath default to null.
    EXPECT_EQ(outcome_value<InstallBuiltinDevelopmentSkillRequest>(R"({"scope":"project"})"),
              R"({"binary":null,"scope":"project","projectPath":null})");
    EXPECT_EQ(outcome_value<InstallBuiltinDevelopmentSkillRequest>("{}"),
              "ERR missing field `scope`");
    // scope is optional for the import preview, unlike the install request above.
    EXPECT_EQ(outcome_value<SkillImportPreviewRequest>(R"({"sourcePath":"C:\\skills"})"),
              R"({"sourcePath":"C:\\skills","binary":null,"scope":null,"projectPath":null})");
    // With both members missing, scope is reported before folderName.
    EXPECT_EQ(outcome_value<RollbackRuvoSkillRequest>("{}"), "ERR missing field `scope`");
    EXPECT_EQ(outcome_value<RollbackRuvoSkillRequest>(R"({"scope":"user"})"),
              "ERR missing field `folderName`");
    // Two positions are needed even when binary would be null.
    EXPECT_EQ(outcome_value<ListRuvoSkillsRequest>("[null]"),
              "ERR invalid length 1, expected struct ListRuvoSkillsRequest with 2 elements");
}

// Builds a pack summary with a 64-character lock hash. The test below matches only its opening
// characters. Fields left unset come out as sourceRevision null and executables and capabilities
// as [].
SkillPackDetails sample_pack() {
    SkillPackDetails pack;
    pack.id = "brivo";
    pack.name = "Brivo";
    pack.version = "2.1.0";
    pack.description = "Pacote";
    pack.dependencies = {"node"};
    pack.lockSha256 = std::string(64, 'a');
    return pack;
}

// update starts as a copy of fresh, so only the fields changed afterwards differ between the two
// candidates in the output.
TEST(SkillReplies, WrittenInOrderWithNulls) {
    SkillImportCandidate fresh;
    fresh.name = "lint";
    fresh.description = "Revisa";
    fresh.folderName = "lint";
    fresh.compatible = true;
    // The status constants are written as "new" and "update-available".
    fresh.updateStatus = SKILL_STATUS_NEW;
    fresh.sha256 = std::string(64, 'b');
    fresh.sourceLicenseFiles = {"LICENSE"};
    SkillImportCandidate update = fresh;
    update.alreadyInstalled = true;
    update.updateStatus = SKILL_STATUS_UPDATE_AVAILABLE;
    update.installedVersion = "2.0.0";
    update.expectedInstalledSha256 = "c";
    // The four values are written as addedCount 1, changedCount 2, removedCount 0 and the files
    // list, in that order.
    update.changeSummary = SkillChangeSummary{1, 2, 0, {"+ a.md", "~ SKILL.md", "~ b.md"}};
    // Resetting sha256 makes it null and clearing sourceLicenseFiles makes it [], both visible in
    // the second expectation.
    update.sha256.reset();
    update.sourceLicenseFiles.clear();

    EXPECT_EQ(
        to_compact_json(SkillImportPreview{"/src", "/t", std::nullopt, {fresh}}),
        R"({"sourcePath":"/src","targetPath":"/t","pack":null,"candidates":[{"name":"lint",)"
        R"("description":"Revisa","folderName":"lint","compatible":true,"alreadyInstalled":false,)"
        R"("updateStatus":"new","installedVersion":null,"expectedInstalledSha256":null,)"
        R"("warning":null,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
        R"("changeSummary":null,"licenseFiles":[],"sourceLicenseFiles":["LICENSE"]}]})");
    // The pack serialization is long, so the checks below search for fragments with find instead
    // of comparing the whole string, and they print the whole string on failure.
    const std::string with_pack =
        to_compact_json(SkillImportPreview{"/src", "/t", sample_pack(), {update}});
    EXPECT_NE(with_pack.find(
                  R"("pack":{"id":"brivo","name":"Brivo","version":"2.1.0","description":"Pacote",)"
                  R"("sourceRevision":null,"dependencies":["node"],"executables":[],)"
                  R"("capabilities":[],"lockSha256":"aaaa)"),
              std::string::npos)
        << with_pack;
    EXPECT_NE(with_pack.find(R"("updateStatus":"update-available","installedVersion":"2.0.0",)"
                             R"("expectedInstalledSha256":"c","warning":null,"sha256":null,)"
                             R"("changeSummary":{"addedCount":1,"changedCount":2,"removedCount":0,)"
                             R"("files":["+ a.md","~ SKILL.md","~ b.md"]},"licenseFiles":[],)"
                             R"("sourceLicenseFiles":[]})"),
              std::string::npos)
        << with_pack;

    // Only the fields set here differ from their defaults. The expected JSON shows enabled,
    // imported and rollbackAvailable as false and the optional fields as null. An empty
    // description is written as "", not null.
    InstalledSkill local;
    local.name = "x";
    local.description = "";
    local.folderName = "x";
    local.scope = "project";
    local.path = "/p/.ruvo/skills/x";
    EXPECT_EQ(to_compact_json(std::vector<InstalledSkill>{local}),
              R"([{"name":"x","description":"","folderName":"x","scope":"project",)"
              R"("path":"/p/.ruvo/skills/x","enabled":false,"imported":false,"importSource":null,)"
              R"("sha256":null,"licenseFiles":[],"pack":null,"rollbackAvailable":false,)"
              R"("rollbackVersion":null}])");

    EXPECT_EQ(to_compact_json(ImportSkillsResult{{"a"}, {"b"}, {}, "/t"}),
              R"({"imported":["a"],"updated":["b"],"skipped":[],"targetPath":"/t"})");
    EXPECT_EQ(to_compact_json(SkillRollbackResult{"x", std::nullopt}),
              R"({"folderName":"x","version":null})");
    EXPECT_EQ(to_compact_json(PreparedSkillPack{"/d/brivo", "Brivo"}),
              R"({"sourcePath":"/d/brivo","packName":"Brivo"})");
    // The seven positional values map to packName, skillFolder, scope, skillPath, installed,
    // alreadyInstalled and requiresNewSession.
    EXPECT_EQ(
        to_compact_json(BuiltinSkillInstallResult{"Desenvolvimento com qualidade",
                                                  "velmo-development-quality", "user", "/s", false,
                                                  true, true}),
        R"({"packName":"Desenvolvimento com qualidade","skillFolder":"velmo-development-quality",)"
        R"("scope":"user","skillPath":"/s","installed":false,"alreadyInstalled":true,)"
        R"("requiresNewSession":true})");
}

}  // namespace
}  // namespace velmo::contract
