// Preview and import on real folders: the user scope is the fake agent's configuration folder,
// the project scope a temporary project. What is written, what is refused, and that nothing is
// left behind or written outside the scope folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "contract/json.hpp"
#include "pipelines/pipelines.hpp"
#include "platform/sha256.hpp"
#include "skill_tree.hpp"

namespace velmo::pipelines {
namespace {

namespace fs = std::filesystem;

using skills::testing::FakeAgent;
using skills::testing::SkillTree;
using skills::testing::snapshot;

// 2026-03-01T09:05:07.042Z
constexpr std::int64_t IMPORT_MILLIS = 1'772'355'907'042;

// Valid program with two steps and an executable `hooks` field. The import drops that field with
// HOOKS_WARNING, which makes the program "adaptable" rather than "compatible".
const std::string PROGRAM =
    R"({"id":"fix-bug","name":"Corrigir bug","description":"Reproduz e corrige","hooks":["x"],)"
    R"("limits":{"maxCycles":3,"maxDurationSeconds":600,"maxDelegations":1},)"
    R"("steps":[{"id":"a","promptTemplate":"Reproduza {{objective}}"},{"id":"b","promptTemplate":"Corrija"}]})";
// Exact text reported for the dropped hooks field, both in the preview warnings and in the
// manifest's ignoredFields.
const std::string HOOKS_WARNING =
    "campo executável `hooks` ignorado: importar um programa nunca executa comandos, hooks ou "
    "tarefas";

// Reads the whole file as raw bytes. Nothing is read when the file cannot be opened, which yields
// an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Names in `dir` holding ".importing-".
std::vector<std::string> staging_leftovers(const fs::path& dir) {
    // A missing folder counts as having no leftovers.
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.find(".importing-") != std::string::npos) out.push_back(name);
    }
    return out;
}

// The host runs over the fake agent's system and environment. Its clock is fixed at IMPORT_MILLIS,
// so importedAt values are predictable.
class PipelineImport : public ::testing::Test {
  protected:
    // No scope or project path is set, so previews target the user scope.
    PreviewPipelineImportRequest preview_request(const std::string& source) {
        PreviewPipelineImportRequest r;
        r.sourcePath = source;
        r.scoped.binary = agent.binary;
        return r;
    }
    // When `hash` is given, the import refuses a source whose current hash differs from it; see
    // the refusal test below.
    ImportPipelineProgramRequest import_request(const std::string& source,
                                                std::optional<std::string> hash = std::nullopt) {
        ImportPipelineProgramRequest r;
        r.sourcePath = source;
        r.expectedSourceHash = std::move(hash);
        r.scoped.binary = agent.binary;
        return r;
    }
    // Folder where user-scope imports are published.
    fs::path user_dir() const { return agent.config_dir / "pipelines"; }

    SkillTree tree;
    FakeAgent agent{tree};
    platform::ManualClock clock{IMPORT_MILLIS};
    PipelineHost host{agent.system, agent.system.env, clock};
};

TEST_F(PipelineImport, PreviewsThenInstallsBothFilesInOneFolder) {
    tree.file("src/fix.json", PROGRAM);
    const std::string source = (tree / "src/fix.json").string();
    auto preview = preview_pipeline_from_source(host, preview_request(source));
    ASSERT_TRUE(preview) << preview.error();
    // The source hash is the hex SHA-256 of the raw source bytes, before any validation.
    const std::string source_hash = platform::sha256_hex(PROGRAM);
    // "compatible" is true while compatibility is "adaptable". Here the single `warning` carries
    // the same text as the one entry in `warnings`.
    EXPECT_EQ(
        contract::to_compact_json(*preview),
        R"({"sourcePath":")" + source + R"(","targetPath":")" + user_dir().string() +
            R"(","sourceHash":")" + source_hash +
            R"(","candidates":[{"id":"fix-bug","name":"Corrigir bug","description":"Reproduz e corrige","steps":2,)"
            R"("compatibility":"adaptable","compatible":true,"warning":")" +
            HOOKS_WARNING + R"(","errors":[],"warnings":[")" + HOOKS_WARNING +
            R"("],"alreadyInstalled":false,"validationSteps":[]}]})");
    EXPECT_FALSE(fs::exists(user_dir())) << "the preview writes nothing";

    // Passing the preview's hash makes the import fail if the file changed after the preview.
    auto imported = import_pipeline_from_source(host, import_request(source, source_hash));
    ASSERT_TRUE(imported) << imported.error();
    const fs::path folder = user_dir() / "fix-bug";
    EXPECT_EQ(contract::to_compact_json(*imported),
              R"({"imported":["fix-bug"],"skipped":[],"targetPath":")" + user_dir().string() +
                  R"(","programPath":")" + (folder / "program.json").string() + R"("})");

    const std::string program_text = read_file(folder / "program.json");
    auto validation = validate_pipeline_program(PROGRAM);
    ASSERT_TRUE(validation.program);
    // program.json holds the normalized rewrite of the validated program, not a copy of the
    // source, so the dropped hooks field is absent.
    EXPECT_EQ(program_text, write_pipeline_program(*validation.program));
    // The manifest is two-space indented with keys in sorted order. programHash covers the written
    // program.json, while sourceHash covers the original source bytes.
    EXPECT_EQ(read_file(folder / "manifest.json"),
              "{\n"
              "  \"compatibility\": \"adaptable\",\n"
              "  \"ignoredFields\": [\n"
              "    \"" +
                  HOOKS_WARNING +
                  "\"\n"
                  "  ],\n"
                  "  \"importedAt\": \"2026-03-01T09:05:07.042Z\",\n"
                  "  \"kind\": \"ruvo-studio-pipeline-import\",\n"
                  "  \"programHash\": \"" +
                  platform::sha256_hex(program_text) +
                  "\",\n"
                  "  \"programId\": \"fix-bug\",\n"
                  "  \"programName\": \"Corrigir bug\",\n"
                  "  \"programSchemaVersion\": 1,\n"
                  "  \"schema\": 1,\n"
                  "  \"scope\": \"user\",\n"
                  "  \"sourceHash\": \"" +
                  source_hash +
                  "\",\n"
                  "  \"sourceHashAlgorithm\": \"sha256\",\n"
                  "  \"sourcePath\": \"" +
                  source +
                  "\"\n"
                  "}\n");
    // A successful import removes its staging entries.
    EXPECT_TRUE(staging_leftovers(user_dir()).empty());

    // Installed: the preview says so, and a second import leaves the folder as it is.
    auto again = preview_pipeline_from_source(host, preview_request(source));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->candidates.at(0).alreadyInstalled);
    auto before = snapshot(user_dir());
    // The clock moves five seconds, so any rewrite would change importedAt and show up in the
    // snapshot.
    clock.advance(std::chrono::seconds(5));
    auto skipped = import_pipeline_from_source(host, import_request(source));
    ASSERT_TRUE(skipped) << skipped.error();
    // When nothing is imported, programPath is null and the id appears under "skipped".
    EXPECT_EQ(contract::to_compact_json(*skipped),
              R"({"imported":[],"skipped":["fix-bug"],"targetPath":")" + user_dir().string() +
                  R"(","programPath":null})");
    EXPECT_EQ(snapshot(user_dir()), before);
}

// A plain file at the program's id counts as installed: the import skips it and leaves it
// untouched.
TEST_F(PipelineImport, AnyItemAtTheIdIsNeverReplaced) {
    tree.file("src/fix.json", PROGRAM);
    tree.file("agent-config/pipelines/fix-bug", "a file, not a program");
    auto before = snapshot(user_dir());
    auto skipped =
        import_pipeline_from_source(host, import_request((tree / "src/fix.json").string()));
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(skipped->skipped, std::vector<std::string>{"fix-bug"});
    EXPECT_EQ(snapshot(user_dir()), before);
}

// The source path is trimmed, "~" expands to the fake home and ".." is resolved before it is
// stored. Each invalid byte, here 0xFF and 0xFE, becomes U+FFFD (EF BF BD) in the name.
TEST_F(PipelineImport, TildePathsAreStoredCanonicalAndBadBytesBecomeReplacementCharacters) {
    const std::string bytes =
        R"({"id":"bytes","name":"Nome )" + std::string("\xFF\xFE") +
        R"(","description":"","limits":{"maxCycles":1,"maxDurationSeconds":60,"maxDelegations":0},)"
        R"("steps":[{"id":"a","promptTemplate":"p"}]})";
    tree.file("home/dir/../prog.json", bytes);
    auto preview = preview_pipeline_from_source(host, preview_request("  ~/dir/../prog.json "));
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->sourcePath, (tree / "home/prog.json").string());
    // The hash is taken from the raw bytes, not from the repaired text.
    EXPECT_EQ(preview->sourceHash, platform::sha256_hex(bytes));
    EXPECT_EQ(preview->candidates.at(0).name, "Nome \xEF\xBF\xBD\xEF\xBF\xBD");

    // A different spelling of the same file resolves to the same path, so the preview's hash still
    // matches.
    auto imported =
        import_pipeline_from_source(host, import_request("~/prog.json", *preview->sourceHash));
    ASSERT_TRUE(imported) << imported.error();
    auto manifest = contract::parse_json_text(read_file(user_dir() / "bytes/manifest.json"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["sourcePath"], (tree / "home/prog.json").string());
    EXPECT_EQ((*manifest)["sourceHash"], platform::sha256_hex(bytes));
    EXPECT_EQ((*manifest)["programName"], "Nome \xEF\xBF\xBD\xEF\xBF\xBD");
}

// The size limit is inclusive: 524 288 bytes (512 KB) is accepted and one byte more is not.
TEST_F(PipelineImport, SourcesOfTheLimitAndOneByteMore) {
    // Valid JSON padded with blanks to an exact size.
    auto padded = [&](std::size_t size) {
        // `size` must be at least PROGRAM.size(), or the subtraction wraps around.
        return PROGRAM + std::string(size - PROGRAM.size(), ' ');
    };
    tree.file("src/full.json", padded(524'288));
    tree.file("src/over.json", padded(524'289));

    auto full =
        preview_pipeline_from_source(host, preview_request((tree / "src/full.json").string()));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->candidates.at(0).compatibility, "adaptable");
    EXPECT_TRUE(full->sourceHash);

    auto over =
        preview_pipeline_from_source(host, preview_request((tree / "src/over.json").string()));
    // An oversized source still previews. It has no hash and one incompatible candidate named
    // after the file, with a null id and the size error.
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->sourceHash, std::nullopt);
    EXPECT_EQ(
        contract::to_compact_json(over->candidates.at(0)),
        R"({"id":null,"name":"over.json","description":"","steps":0,"compatibility":"incompatible",)"
        R"("compatible":false,"warning":"arquivo excede o limite de 512 KB","errors":["arquivo excede o limite de 512 KB"],)"
        R"("warnings":[],"alreadyInstalled":false,"validationSteps":[]})");
    auto refused =
        import_pipeline_from_source(host, import_request((tree / "src/over.json").string()));
    // The import refuses the oversized file with SOURCE_TOO_LARGE_TEXT, while the file exactly at
    // the limit imports.
    EXPECT_EQ(refused, std::unexpected(std::string(SOURCE_TOO_LARGE_TEXT)));
    EXPECT_TRUE(
        import_pipeline_from_source(host, import_request((tree / "src/full.json").string())));
}

// Step commands a source declares are dropped by the import, so the preview never lists them as
// validation the program will run.
TEST_F(PipelineImport, StepValidatorsOfASourceAreNotOfferedAsValidation) {
    tree.file("src/check.json",
              R"({"id":"check","name":"Checar","description":"Confere",)"
              R"("limits":{"maxCycles":3,"maxDurationSeconds":600,"maxDelegations":1},"steps":[)"
              R"({"id":"a","promptTemplate":"Teste","validators":["npm test"]}]})");
    const std::string source = (tree / "src/check.json").string();
    auto preview = preview_pipeline_from_source(host, preview_request(source));
    ASSERT_TRUE(preview) << preview.error();
    const auto& candidate = preview->candidates.at(0);
    EXPECT_EQ(candidate.compatibility, "adaptable");
    // The step's validators are reported as an unknown field, which makes the program adaptable.
    EXPECT_EQ(candidate.warnings,
              std::vector<std::string>{"campo desconhecido `steps[0].validators` ignorado"});
    EXPECT_TRUE(candidate.validationSteps.empty());
    ASSERT_TRUE(import_pipeline_from_source(host, import_request(source)));
    // The written program keeps no trace of the dropped command.
    EXPECT_EQ(read_file(user_dir() / "check" / "program.json").find("npm test"), std::string::npos);
}

// A folder, a FIFO and a device are refused as non-regular files, with the same exact text from
// preview and import. A missing file and a path with an embedded NUL fail at validation, with
// details after the fixed prefix.
TEST_F(PipelineImport, UnreadableSourcesFailInPreviewAndImportAlike) {
    // Reading a FIFO can block and /dev/zero never ends, so these must be refused as non-regular
    // before any read.
    tree.folder("src/folder.json").fifo("src/pipe.json");
    const std::string unreadable =
        "não foi possível ler o arquivo do programa: não é um arquivo comum";
    const std::string invalid = "não foi possível validar o arquivo do programa: ";
    struct BadSource {
        std::string path;
        std::string text;  // the whole text, or its beginning when it ends with ": "
    };
    const BadSource cases[] = {
        {(tree / "src/folder.json").string(), unreadable},
        {(tree / "src/pipe.json").string(), unreadable},
        {"/dev/zero", unreadable},
        {(tree / "src/missing.json").string(), invalid},
        {(tree / "src/fix.json").string() + std::string(1, '\0') + "x", invalid},
    };
    for (const auto& c : cases) {
        auto preview = preview_pipeline_from_source(host, preview_request(c.path));
        auto imported = import_pipeline_from_source(host, import_request(c.path));
        // Preview and import errors get the same check. A success yields an empty string, which
        // fails both kinds of check.
        for (const auto& error : {preview ? std::string() : preview.error(),
                                  imported ? std::string() : imported.error()}) {
            if (c.text.ends_with(": "))
                EXPECT_TRUE(error.starts_with(c.text) && error.size() > c.text.size()) << error;
            else
                EXPECT_EQ(error, c.text) << c.path;
        }
    }
    // None of the refused sources created the user folder.
    EXPECT_FALSE(fs::exists(user_dir()));
}

// Hashes are compared exactly: a single changed digit and an uppercase copy of the right hash are
// both refused as a changed source.
TEST_F(PipelineImport, RefusesChangedOrIncompatibleSourcesWithoutWriting) {
    tree.file("src/fix.json", PROGRAM);
    tree.file("src/bad.json", R"({"id":"Bad","steps":[]})");
    const std::string hash = platform::sha256_hex(PROGRAM);
    std::string one_digit = hash;
    // Swaps the digit at index 10 for a different one: '0' becomes '1', and anything else becomes
    // '0'.
    one_digit[10] = one_digit[10] == '0' ? '1' : '0';
    std::string upper = hash;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Guards against a hash with no letters, where uppercasing would leave it equal.
    ASSERT_NE(upper, hash);
    for (const auto& expected : {one_digit, upper}) {
        auto refused = import_pipeline_from_source(
            host, import_request((tree / "src/fix.json").string(), expected));
        EXPECT_EQ(refused, std::unexpected(std::string(SOURCE_CHANGED_TEXT)));
    }
    auto incompatible =
        import_pipeline_from_source(host, import_request((tree / "src/bad.json").string()));
    // All validation errors are joined with "; " into one message after the incompatibility
    // prefix.
    EXPECT_EQ(incompatible,
              std::unexpected(std::string(
                  "programa incompatível: campo obrigatório `name` ausente; campo obrigatório "
                  "`description` ausente; campo obrigatório `limits` ausente; id “Bad” precisa ser "
                  "um slug minúsculo (a-z, 0-9, hífen; até 64 caracteres); name precisa ser "
                  "texto; steps precisa ter ao menos um step")));
    EXPECT_FALSE(fs::exists(user_dir()));
}

#if VELMO_TEST_HOOKS
// A folder created at the program's id after staging but before publication is kept. The import
// fails with the already-exists error and still removes its staging entries.
TEST_F(PipelineImport, AFolderMadeBeforeThePublicationIsKeptAndTheImportFails) {
    tree.file("src/fix.json", PROGRAM);
    platform::fault_seam::on_step("pipelines:before-publish",
                                  [&] { fs::create_directories(user_dir() / "fix-bug"); });
    auto failed =
        import_pipeline_from_source(host, import_request((tree / "src/fix.json").string()));
    platform::fault_seam::reset();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "não foi possível concluir a importação: o arquivo ou pasta já existe");
    // The folder stays empty, so nothing was published into it.
    EXPECT_TRUE(fs::is_empty(user_dir() / "fix-bug"));
    EXPECT_TRUE(staging_leftovers(user_dir()).empty());
}

// Each case fails the nth call of one operation with ENOSPC. The error names the step, and the
// user folder is left empty afterwards.
TEST_F(PipelineImport, WriteFailuresNameTheirStepAndLeaveNothing) {
    // The pipelines folder exists beforehand, so the first mkdir is the staging one and its
    // failure reads as preparing the import.
    tree.file("src/fix.json", PROGRAM).folder("agent-config/pipelines");
    struct Fault {
        const char* operation;
        int nth;
        std::string text;
    };
    const Fault faults[] = {
        {"mkdir", 1, "não foi possível preparar a importação: sem espaço livre no disco"},
        {"create", 1, "não foi possível gravar o programa: sem espaço livre no disco"},
        {"write", 1, "não foi possível gravar o programa: sem espaço livre no disco"},
        {"write", 2, "não foi possível gravar o manifesto: sem espaço livre no disco"},
        {"rename", 1, "não foi possível concluir a importação: sem espaço livre no disco"},
    };
    for (const auto& fault : faults) {
        platform::fault_seam::fail_nth(fault.operation, fault.nth, ENOSPC);
        auto failed =
            import_pipeline_from_source(host, import_request((tree / "src/fix.json").string()));
        platform::fault_seam::reset();
        EXPECT_EQ(failed, std::unexpected(fault.text)) << fault.operation << " " << fault.nth;
        EXPECT_TRUE(fs::is_empty(user_dir())) << fault.operation << " " << fault.nth;
    }
    (void)platform::remove_tree(user_dir());
    platform::fault_seam::fail_nth("mkdir", 1, EACCES);
    auto failed =
        import_pipeline_from_source(host, import_request((tree / "src/fix.json").string()));
    platform::fault_seam::reset();
    EXPECT_EQ(failed, std::unexpected(std::string(
                          "não foi possível preparar a pasta de pipelines: permissão negada")));
}
#endif

// utc_timestamp keeps milliseconds, handles the leap day, and prints a five-digit year past 9999.
// import_staging_suffix gives eight lowercase hex characters from the clock.
TEST(PipelineTime, TimestampsAndStagingSuffixes) {
    const std::pair<std::int64_t, const char*> stamps[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1970-01-01T00:00:00.000Z"},
        {IMPORT_MILLIS, "2026-03-01T09:05:07.042Z"},
        {951'868'799'999, "2000-02-29T23:59:59.999Z"},
        {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
    };
    for (const auto& [millis, text] : stamps) EXPECT_EQ(utc_timestamp(millis), text) << millis;
    EXPECT_EQ(import_staging_suffix(platform::ManualClock(1'234'567)), "21cbbbc0");
    // A negative clock gives an all-zero suffix.
    EXPECT_EQ(import_staging_suffix(platform::ManualClock(-1'500)), "00000000");
}

}  // namespace
}  // namespace velmo::pipelines
