/*
 * Checks reading and writing of the skill pack records through outcome_text. Judging from the
 * expected strings, outcome_text turns text into either compact JSON or an "ERR " message that
 * ends with the line and column where reading stopped. The pack manifest and the import provenance
 * record are read in object and array form, and the provenance is also written as indented text
 * and read back. The built-in development pack is compared byte for byte with a fixed document and
 * then parsed with its own manifest type.
 */
#include "contract/records/pack_records.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmo::contract {
namespace {

using testing::Case;
using testing::outcome_text;

// The smallest manifest the reader accepts is 67 characters long, which the trailing-characters
// case relies on. The cases below show that schema and skillFolders cannot be left out.
constexpr std::string_view MINIMAL =
    R"({"schema":1,"id":"p","name":"P","version":"1","skillFolders":["a"]})";

TEST(PackManifest, DefaultsAndKinds) {
    const std::string minimal_read =
        R"({"schema":1,"id":"p","name":"P","version":"1","description":"","sourceRevision":null,)"
        R"("skillFolders":["a"],"dependencies":[],"executables":[],"capabilities":[]})";
    // Inserts member right after the opening brace, so columns in its error count from the start.
    // For example, "description":null ends at column 19 and is reported at 20.
    auto with = [](std::string_view member) {
        std::string s(MINIMAL);
        s.insert(1, std::string(member) + ",");
        return s;
    };
    // Error columns fall one past the offending value or, for a missing field, on the closing
    // brace: in {"schema":-1} the value fills columns 11–12 and the error names 13. A trailing
    // newline is accepted but a second value is not: MINIMAL ends at 67, so " {}" fails at column
    // 69, after the space. Bytes before the opening brace fail at column 1. schema may be any u32,
    // so 2 reads back, while 4294967296, one past the u32 maximum, fails.
    const std::string cases[][2] = {
        {std::string(MINIMAL), minimal_read},
        {std::string(MINIMAL) + "\n", minimal_read},
        {with(R"("sourceRevision":null)"), minimal_read},
        {with(R"("description":null)"),
         "ERR invalid type: null, expected a string at line 1 column 20"},
        {with(R"("capabilities":null)"),
         "ERR invalid type: null, expected a sequence at line 1 column 21"},
        {with(R"("dependencies":["a",2])"),
         "ERR invalid type: integer `2`, expected a string at line 1 column 23"},
        {R"({"schema":1.0,"id":"p"})",
         "ERR invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
        {R"({"schema":-1})", "ERR invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"schema":4294967296})",
         "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"schema":2,"id":"p","name":"P","version":"1","skillFolders":[]})",
         R"({"schema":2,"id":"p","name":"P","version":"1","description":"","sourceRevision":null,)"
         R"("skillFolders":[],"dependencies":[],"executables":[],"capabilities":[]})"},
        {R"({"schema":1,"id":"p","name":"P","version":"1"})",
         "ERR missing field `skillFolders` at line 1 column 46"},
        {R"({"id":"p"})", "ERR missing field `schema` at line 1 column 10"},
        {std::string(MINIMAL) + " {}", "ERR trailing characters at line 1 column 69"},
        {"\xEF\xBB\xBF" + std::string(MINIMAL), "ERR expected value at line 1 column 1"},
        // Array form: the fifth and sixth take their defaults, the seventh is required.
        {R"([1,"p","P","1"])",
         "ERR invalid length 4, expected struct SkillPackManifest with 10 elements at line 1 "
         "column 15"},
        {R"([1,"p","P","1","d"])",
         "ERR invalid length 5, expected struct SkillPackManifest with 10 elements at line 1 "
         "column 19"},
        {R"([1,"p","P","1","d","r",["a"]])",
         R"({"schema":1,"id":"p","name":"P","version":"1","description":"d","sourceRevision":"r",)"
         R"("skillFolders":["a"],"dependencies":[],"executables":[],"capabilities":[]})"},
        {R"([1,"p","P","1","d",null,[],["n"],["x"],["c"]])",
         R"({"schema":1,"id":"p","name":"P","version":"1","description":"d","sourceRevision":null,)"
         R"("skillFolders":[],"dependencies":["n"],"executables":["x"],"capabilities":["c"]})"},
        {R"([1,"p","P","1","d",null,[],[],[],[],[]])",
         "ERR trailing characters at line 1 column 37"},
    };
    // The eleventh array element above is reported as trailing characters at its own column, 37,
    // rather than as a length error.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(outcome_text<SkillPackManifest>(input), expected) << input;
    }
}

// Sets every provenance field except licenseFiles and pack, which the written text shows as [] and
// null.
SkillImportProvenance sample_provenance() {
    SkillImportProvenance p;
    p.sha256 = std::string(64, '1');
    p.sourceName = "pasta-local";
    p.importedAtUnix = 1700000000;
    p.installedTreeSha256 = std::string(64, '2');
    return p;
}

// The writer emits schema 2 although sample_provenance never sets it. It indents by two spaces and
// ends with the closing brace and no line feed.
TEST(ImportRecord, WrittenIndentedWithoutFinalLineFeed) {
    const std::string h1(64, '1'), h2(64, '2');
    EXPECT_EQ(skill_import_provenance_text(sample_provenance()),
              "{\n"
              "  \"schema\": 2,\n"
              "  \"sha256\": \"" +
                  h1 +
                  "\",\n"
                  "  \"sourceName\": \"pasta-local\",\n"
                  "  \"importedAtUnix\": 1700000000,\n"
                  "  \"licenseFiles\": [],\n"
                  "  \"pack\": null,\n"
                  "  \"installedTreeSha256\": \"" +
                  h2 +
                  "\"\n"
                  "}");

    SkillImportProvenance with_pack = sample_provenance();
    with_pack.licenseFiles = {"LICENSE", "NOTICE"};
    SkillPackManifest manifest;
    manifest.id = "brivo";
    manifest.name = "Brivo";
    manifest.version = "2.1.0";
    manifest.executables = {"node"};
    // skill_pack_details takes the manifest fields plus the lock hash. The text shows that schema
    // and skillFolders are not carried into the pack, while description, sourceRevision,
    // dependencies and capabilities keep their empty defaults.
    with_pack.pack = skill_pack_details(manifest, std::string(64, 'f'));
    const std::string text = skill_import_provenance_text(with_pack);
    // Non-empty lists are spread one item per line with deeper indentation, while empty ones stay
    // as [].
    EXPECT_NE(
        text.find("  \"licenseFiles\": [\n    \"LICENSE\",\n    \"NOTICE\"\n  ],\n"
                  "  \"pack\": {\n    \"id\": \"brivo\",\n    \"name\": \"Brivo\",\n"
                  "    \"version\": \"2.1.0\",\n    \"description\": \"\",\n"
                  "    \"sourceRevision\": null,\n    \"dependencies\": [],\n"
                  "    \"executables\": [\n      \"node\"\n    ],\n    \"capabilities\": [],\n"
                  "    \"lockSha256\": \"" +
                  std::string(64, 'f') + "\"\n  },\n"),
        std::string::npos)
        << text;
    // The file reads back to the same record.
    auto back = read_json_text<SkillImportProvenance>(text);
    ASSERT_TRUE(back) << back.error();
    // Comparing compact forms checks the round trip field by field without depending on the
    // indented layout.
    EXPECT_EQ(to_compact_json(*back), to_compact_json(with_pack));
}

TEST(ImportRecord, Reading) {
    // head ends just after "importedAtUnix": at column 59, so the value starts at 60. 1.7e9 ends
    // at 64 and is reported at 65 as the float 1700000000.0. With "1}", the closing brace, where
    // licenseFiles is found missing, falls at 61.
    const std::string head = R"({"schema":1,"sha256":"a","sourceName":"s","importedAtUnix":)";
    // In array form five elements suffice, with pack and installedTreeSha256 defaulting to null;
    // four elements report the full count of 7.
    const std::string cases[][2] = {
        {head + R"(1700000000,"licenseFiles":[]})",
         R"({"schema":1,"sha256":"a","sourceName":"s","importedAtUnix":1700000000,"licenseFiles":[],)"
         R"("pack":null,"installedTreeSha256":null})"},
        {head + R"(1.7e9,"licenseFiles":[]})",
         "ERR invalid type: floating point `1700000000.0`, expected u64 at line 1 column 65"},
        {head + "1}", "ERR missing field `licenseFiles` at line 1 column 61"},
        {head + R"(1,"licenseFiles":[],"pack":{"id":"i","name":"n","version":"v","description":"",)"
                R"("dependencies":[],"executables":[],"capabilities":[]}})",
         "ERR missing field `lockSha256` at line 1 column 191"},
        {R"([1,"a","s",1,[]])",
         R"({"schema":1,"sha256":"a","sourceName":"s","importedAtUnix":1,"licenseFiles":[],)"
         R"("pack":null,"installedTreeSha256":null})"},
        {R"([1,"a","s",1,[],null,"t"])",
         R"({"schema":1,"sha256":"a","sourceName":"s","importedAtUnix":1,"licenseFiles":[],)"
         R"("pack":null,"installedTreeSha256":"t"})"},
        {R"([1,"a","s",1])",
         "ERR invalid length 4, expected struct SkillImportProvenance with 7 elements at line 1 "
         "column 13"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(outcome_text<SkillImportProvenance>(input), expected) << input;
    }
    // The pack summary has no defaults: all nine positions are required.
    EXPECT_EQ(outcome_text<SkillPackDetails>(R"(["i","n","v","d",null,[],[],[]])"),
              "ERR invalid length 8, expected struct SkillPackDetails with 9 elements at line 1 "
              "column 31");
}

TEST(BuiltinPack, DocumentIsTheFixedManifestOf542Bytes) {
    // Two-space indentation, each list on one line, a final line feed: the document the program
    // carries, byte for byte.
    const std::string_view expected =
        "{\n"
        "  \"schema\": 1,\n"
        "  \"id\": \"velmo-development-quality\",\n"
        "  \"version\": \"1.0.0\",\n"
        "  \"name\": \"Desenvolvimento com qualidade\",\n"
        "  \"description\": \"Guias seletivos para orientar auditoria de repositório, "
        "implementação "
        "e uso de contexto de IA.\",\n"
        "  \"inspiredBy\": [\"18-repo-auditor\", \"47-pattern-conformity\", \"03-backend-api\", "
        "\"04-frontend-integration\", \"05-qa-testing\", \"06-security-review\", \"11-reviewer\", "
        "\"49-context-budget\"],\n"
        "  \"skillFolders\": [\"velmo-development-quality\"],\n"
        "  \"dependencies\": [],\n"
        "  \"executables\": [],\n"
        "  \"requiresNewSession\": true\n"
        "}\n";
    EXPECT_EQ(builtin_development_pack_manifest().size(), 542u);
    EXPECT_EQ(builtin_development_pack_manifest(), expected);

    auto manifest = read_builtin_development_pack_manifest();
    ASSERT_TRUE(manifest) << manifest.error();
    // This reader writes schema, id, version, name, skillFolders, dependencies, executables and
    // requiresNewSession in that order; description and inspiredBy do not appear in its compact
    // output.
    EXPECT_EQ(
        to_compact_json(*manifest),
        R"({"schema":1,"id":"velmo-development-quality","version":"1.0.0",)"
        R"("name":"Desenvolvimento com qualidade","skillFolders":["velmo-development-quality"],)"
        R"("dependencies":[],"executables":[],"requiresNewSession":true})");

    std::string without(builtin_development_pack_manifest());
    const auto at = without.find("  \"executables\": [],\n");
    ASSERT_NE(at, std::string::npos);
    without.erase(at, std::string_view("  \"executables\": [],\n").size());
    EXPECT_EQ(outcome_text<BuiltinSkillPackManifest>(without),
              "ERR missing field `executables` at line 11 column 1");
}

}  // namespace
}  // namespace velmo::contract
