// The provenance file: its exact written bytes, what reads as absent, and never replacing an
// existing file, also one that appears just before the rename.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include "skill_tree.hpp"
#include "skills/skills.hpp"
#include "text/system_error.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::SkillTree;
using testing::snapshot;

// Builds a schema 2 record with every field set, so the written bytes can be compared with the
// golden file; each digest is 32 repeats of a two-character pair, 64 hex characters in all.
SkillImportProvenance golden_record() {
    SkillImportProvenance p;
    p.schema = 2;
    for (int i = 0; i < 32; ++i) p.sha256 += "ab";
    p.sourceName = "origem-ç";
    p.importedAtUnix = 1'700'000'000;
    p.licenseFiles = {"LICENSE", "NOTICE"};
    contract::SkillPackDetails pack;
    pack.id = "meu-pack";
    pack.name = "Meu pack";
    pack.version = "1.0.0";
    pack.executables = {"node"};
    pack.capabilities = {"rede", "arquivos"};
    for (int i = 0; i < 32; ++i) pack.lockSha256 += "cd";
    p.pack = pack;
    // Assigning the empty string engages the optional digest, so the loop below can append through
    // it.
    p.installedTreeSha256 = "";
    for (int i = 0; i < 32; ++i) *p.installedTreeSha256 += "ef";
    return p;
}

// Reads the whole file as bytes; a missing or unreadable file gives an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SkillsProvenance, WritesTheGoldenBytesAndReadsThemBack) {
    SkillTree tree;
    // The skill already ships a file under the plain temporary name, so the writer must use some
    // other temporary name.
    tree.skill("s", "x").file("s/.velmo-skill-import.json.tmp", "the skill's own file");
    ASSERT_TRUE(write_skill_provenance(tree / "s", golden_record()));
    EXPECT_EQ(read_all(tree / "s/.velmo-skill-import.json"),
              read_all(fs::path(VELMO_SKILLS_GOLDEN_DIR) / "provenance.json"));
    // A file the skill ships under the plain temporary name is left alone.
    EXPECT_EQ(read_all(tree / "s/.velmo-skill-import.json.tmp"), "the skill's own file");
    // Three items: SKILL.md, the shipped ".tmp" file and the provenance file, so the writer's own
    // temporary file is gone.
    EXPECT_EQ(snapshot(tree / "s").size(), 3u);
    auto read = read_skill_provenance(tree / "s");
    ASSERT_TRUE(read);
    // Comparing the compact JSON of both records checks the round trip field by field.
    EXPECT_EQ(contract::to_compact_json(*read), contract::to_compact_json(golden_record()));
}

TEST(SkillsProvenance, ValidityRule) {
    const std::string hex(64, 'a');
    // `extra` is spliced in just before the closing brace, after the required fields.
    auto doc = [&](std::string schema, std::string sha, std::string extra = "") {
        return R"({"schema":)" + schema + R"(,"sha256":")" + sha +
               R"(","sourceName":"s","importedAtUnix":1,"licenseFiles":[])" + extra + "}";
    };
    const std::string installed = R"(,"installedTreeSha256":")" + hex + "\"";
    struct Case {
        std::string bytes;
        bool valid;
    };
    std::string huge = doc("1", hex);
    // A valid document padded with spaces to 5 MiB; the spaces are still valid JSON, yet it must
    // read as absent.
    huge.resize(5u * 1024u * 1024u, ' ');
    // Digests must be exactly 64 hex characters of either case, schema is 1 or 2, unknown keys are
    // ignored, while trailing text or a missing licenseFiles array makes the file read as absent.
    const Case cases[] = {
        {doc("1", hex), true},
        {doc("2", hex), false},  // schema 2 needs the installed digest
        {doc("2", hex, installed), true},
        {doc("1", std::string(64, 'F')), true},
        {doc("1", std::string(63, 'a')), false},
        {doc("1", std::string(65, 'a')), false},
        {doc("1", std::string(63, 'a') + "g"), false},
        {doc("2", hex, R"(,"installedTreeSha256":")" + std::string(63, 'a') + "\""), false},
        {doc("3", hex, installed), false},
        {doc("1", hex, R"(,"unknown":true)"), true},
        {doc("1", hex) + " trailing", false},
        {R"({"schema":1,"sha256":")" + hex + R"(","sourceName":"s","importedAtUnix":1})", false},
        {huge, false},
    };
    for (const auto& c : cases) {
        SkillTree tree;
        tree.file("s/.velmo-skill-import.json", c.bytes);
        EXPECT_EQ(read_skill_provenance(tree / "s").has_value(), c.valid) << c.bytes.substr(0, 200);
    }

    // A FIFO, a link to a valid file and a missing file must all read as absent.
    SkillTree special;
    special.fifo("fifo/.velmo-skill-import.json")
        .file("real.json", doc("1", hex))
        .link("linked/.velmo-skill-import.json", special / "real.json")
        .folder("none");
    for (std::string folder : {"fifo", "linked", "none"}) {
        // The read runs on another thread with a two-minute bound, because opening a FIFO that has
        // no writer could block forever.
        auto done =
            std::async(std::launch::async, [&] { return read_skill_provenance(special / folder); });
        ASSERT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready) << folder;
        EXPECT_FALSE(done.get().has_value()) << folder;
    }
}

TEST(SkillsProvenance, AnExistingItemIsNeverReplaced) {
    SkillTree tree;
    // An existing regular file and a dangling link at the provenance name both count as taken.
    tree.file("kept/.velmo-skill-import.json", "old").dangling("link/.velmo-skill-import.json");
    for (std::string folder : {"kept", "link"}) {
        auto before = snapshot(tree / folder);
        auto written = write_skill_provenance(tree / folder, golden_record());
        ASSERT_FALSE(written) << folder;
        EXPECT_EQ(written.error(), PROVENANCE_EXISTS_TEXT);
        EXPECT_EQ(snapshot(tree / folder), before) << folder;
    }
}

#if VELMO_TEST_HOOKS
TEST(SkillsProvenance, FailuresLeaveNoTemporaryFile) {
    SkillTree tree;
    tree.folder("race").folder("rename").folder("create").folder("write");
    // Another writer takes the name between the check and the rename.
    platform::fault_seam::on_step("skill-provenance:before-rename", [&] {
        std::ofstream(tree / "race/.velmo-skill-import.json") << "theirs";
    });
    auto raced = write_skill_provenance(tree / "race", golden_record());
    // Reset at once so the hook does not fire during the later cases.
    platform::fault_seam::reset();
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error(), PROVENANCE_EXISTS_TEXT);
    EXPECT_EQ(read_all(tree / "race/.velmo-skill-import.json"), "theirs");
    // One item, "theirs": the writer removed its temporary file after losing the race.
    EXPECT_EQ(snapshot(tree / "race").size(), 1u);

    const std::string cause = text::system_error_text(ENOSPC);
    struct Case {
        std::string folder, operation, text;
    };
    // Each case fails the first call of one operation with ENOSPC; a rename failure has its own
    // message, while create and write failures share one.
    for (const Case& c :
         {Case{"rename", "rename", "não foi possível finalizar o registro da skill: " + cause},
          Case{"create", "create", "não foi possível registrar a origem da skill: " + cause},
          Case{"write", "write", "não foi possível registrar a origem da skill: " + cause}}) {
        platform::fault_seam::fail_nth(c.operation, 1, ENOSPC);
        auto failed = write_skill_provenance(tree / c.folder, golden_record());
        platform::fault_seam::reset();
        ASSERT_FALSE(failed) << c.operation;
        EXPECT_EQ(failed.error(), c.text);
        // An empty folder shows that the temporary file is removed whichever step failed.
        EXPECT_TRUE(snapshot(tree / c.folder).empty()) << c.operation;
    }
}
#endif

}  // namespace
}  // namespace velmo::skills
