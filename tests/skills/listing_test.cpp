// Listing skills from real folders: scopes and order, which folders count, SKILL.md's front
// matter and limits, and the provenance and rollback fields.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/sha256.hpp"
#include "skill_tree.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using namespace std::literals;
using testing::FakeAgent;
using testing::SkillTree;
using testing::within_watchdog;

// Wraps a body in front-matter fences and adds a heading after them, so front("name: x") yields
// "---\nname: x\n---\n# corpo\n": a SKILL.md whose front matter is closed.
std::string front(std::string_view body) {
    return "---\n" + std::string(body) + "\n---\n# corpo\n";
}

// Only the four fields whose order and values the first test checks; the defaulted == lets
// EXPECT_EQ compare whole vectors, and operator<< below lets gtest print each entry on a mismatch.
struct Listed {
    std::string name, folder, scope;
    bool enabled;
    bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << l.name << "|" << l.folder << "|" << l.scope << "|" << l.enabled;
}

// Keeps the listing's order, so comparing with an expected vector checks both content and order.
std::vector<Listed> summary(const std::vector<InstalledSkill>& skills) {
    std::vector<Listed> out;
    for (const auto& s : skills) out.push_back({s.name, s.folderName, s.scope, s.enabled});
    return out;
}

TEST(SkillsListing, OrdersBothScopesAndKeepsOnlyRealSkillFolders) {
    SkillTree tree;
    FakeAgent agent(tree);
    const std::string user = "agent-config/skills/";
    const std::string project = "project/.ruvo/skills/";
    // Folders without front matter take their folder name as the skill name. The link, linked-md,
    // fifo-disabled, empty and notes.txt entries, and elsewhere/real outside the skills folder,
    // must all be left out of the expected list below.
    tree.skill(user + "beta", "sem front matter")
        .skill(user + "Alpha", "# título")
        .skill(project + "alpha", "texto")
        .skill(project + "z-first", front("name: aardvark"))
        // Both files: listed once, enabled, read from SKILL.md.
        .skill(user + "both", front("name: gamma"))
        .file(user + "both/SKILL.md.ruvo-disabled", front("name: ignored"))
        .file(user + "disabled-only/SKILL.md.ruvo-disabled", front("name: delta"))
        .skill(user + "é pasta", "x")
        .skill(user + "raw\xff", "x")
        .skill("elsewhere/real", "x")
        .link(user + "linked", tree / "elsewhere/real")
        .file("elsewhere/SKILL.md", "x")
        .folder(user + "linked-md")
        .link(user + "linked-md/SKILL.md", tree / "elsewhere/SKILL.md")
        .fifo(user + "fifo-disabled/SKILL.md.ruvo-disabled")
        .folder(user + "empty")
        .file(user + "notes.txt", "x");

    ListRuvoSkillsRequest request{agent.binary, (tree / "project").string()};
    // The watchdog fails the test instead of hanging if listing ever opens the FIFO, since opening
    // a FIFO for reading blocks until a writer appears.
    auto listed = within_watchdog([&] { return collect_ruvo_skills(agent.system, request); });
    ASSERT_TRUE(listed) << listed.error();
    // The order is by name regardless of case and mixes both scopes. The "\xff" byte in a folder
    // name appears as U+FFFD in both name and folder, and "delta" is listed disabled from its
    // SKILL.md.ruvo-disabled alone.
    std::vector<Listed> expected = {
        {"aardvark", "z-first", "project", true},  {"Alpha", "Alpha", "user", true},
        {"alpha", "alpha", "project", true},       {"beta", "beta", "user", true},
        {"delta", "disabled-only", "user", false}, {"gamma", "both", "user", true},
        {"raw\uFFFD", "raw\uFFFD", "user", true},  {"é pasta", "é pasta", "user", true},
    };
    EXPECT_EQ(summary(*listed), expected);
    EXPECT_EQ((*listed)[0].path, (tree / "project/.ruvo/skills/z-first").string());
    // User-scope paths sit under the folder the fake agent reports, while project paths sit under
    // the project's .ruvo/skills.
    EXPECT_EQ((*listed)[1].path, (agent.skills_dir() / "Alpha").string());

    // No project, or a blank one: the user scope alone, without a message.
    for (std::optional<std::string> blank :
         {std::optional<std::string>(), std::optional<std::string>("  \t")}) {
        auto user_only = collect_ruvo_skills(agent.system, {agent.binary, blank});
        ASSERT_TRUE(user_only) << user_only.error();
        // Six is the count of user-scope entries in the expected list above: Alpha, beta, delta,
        // gamma, raw and é pasta.
        EXPECT_EQ(user_only->size(), 6u);
    }
}

TEST(SkillsListing, UserScopeFollowsTheAgentsAnswerAndMissingFoldersListEmpty) {
    SkillTree tree;
    // The agent may quote its folder and pad it with blanks.
    FakeAgent quoted(tree, "  \"" + (tree / "quoted-config").string() + "\"  \n");
    // The skills folder under the reported config folder does not exist yet, and that is a
    // successful empty listing, not an error.
    auto empty = collect_ruvo_skills(quoted.system, {quoted.binary, std::nullopt});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    tree.skill("quoted-config/skills/one", "x");
    // The same request is run again after the skill is created and must find it, so nothing from
    // the first listing is reused.
    auto one = collect_ruvo_skills(quoted.system, {quoted.binary, std::nullopt});
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].path, (tree / "quoted-config/skills/one").string());
}

TEST(SkillsListing, ProjectPathProblemsEndTheListing) {
    SkillTree tree;
    FakeAgent agent(tree);
    tree.file("a-file", "x");
    // A project path that names a file, not a folder, gets the fixed PROJECT_MISSING_TEXT message.
    // A path that does not exist gets a message that includes the path and the system's reason.
    auto file = collect_ruvo_skills(agent.system, {agent.binary, (tree / "a-file").string()});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), PROJECT_MISSING_TEXT);
    auto missing = collect_ruvo_skills(agent.system, {agent.binary, (tree / "gone").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "não foi possível validar a pasta do projeto: " +
                                   (tree / "gone").string() + ": arquivo ou pasta não encontrado");
    // A NUL byte would otherwise cut the path short and validate another folder.
    std::string with_nul = tree.root().string() + "\0/elsewhere"s;
    auto nul = collect_ruvo_skills(agent.system, {agent.binary, with_nul});
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().starts_with("não foi possível validar a pasta do projeto: "));
    EXPECT_TRUE(nul.error().ends_with(": argumento inválido")) << nul.error();

    // Scope names are matched exactly: case, leading blanks and a plural all fail with
    // INVALID_SCOPE_TEXT.
    for (std::string_view scope : {"User"sv, " user"sv, "projects"sv}) {
        auto bad = skills_dir_for_scope(agent.system, scope, tree.root().string(), agent.binary);
        ASSERT_FALSE(bad) << scope;
        EXPECT_EQ(bad.error(), INVALID_SCOPE_TEXT);
    }
    // The project scope with a blank project is refused with PROJECT_REQUIRED_TEXT, whereas
    // listing treats a blank project as no project.
    auto no_project = skills_dir_for_scope(agent.system, "project", "   ", agent.binary);
    ASSERT_FALSE(no_project);
    EXPECT_EQ(no_project.error(), PROJECT_REQUIRED_TEXT);
}

TEST(SkillsListing, FrontMatterRules) {
    struct Case {
        std::string skill_md;
        std::string name;
        std::string description;
    };
    const std::string desc500(500, 'd');
    const std::string cut_in_char = std::string(499, 'c') + "é";  // "é" holds bytes 499-500
    // Each case gives SKILL.md's text and the expected name and description. The name falls back
    // to the folder name "pasta" when the front matter is missing, unclosed, behind a byte-order
    // mark, or the value is empty or blank.
    const Case cases[] = {
        {"sem front matter", "pasta", ""},
        {"---\nname: aberto\n", "pasta", ""},                // no closing "\n---"
        {"\xEF\xBB\xBF---\nname: bom\n---\n", "pasta", ""},  // byte-order mark first
        {front("name: 'Aspas'\ndescription: \"Desc\""), "Aspas", "Desc"},
        {front("name:"), "pasta", ""},
        {front("name: \"\""), "pasta", ""},
        {front("name: \"  \""), "pasta", ""},
        {front("name: \" dentro \""), " dentro ", ""},
        {front("name: primeiro\nname: segundo"), "segundo", ""},
        {front("Name: maiúsculo\n  name: recuado\n- name: item"), "pasta", ""},
        {"---\r\nname: crlf\r\ndescription: d\r\n---\r\n", "crlf", "d"},
        {"---name: na abertura\n---", "na abertura", ""},
        {"---\nname: fim colado\n---resto", "fim colado", ""},
        {front("description: " + desc500), "pasta", desc500},
        {front("description: " + std::string(600, 'x')), "pasta", std::string(500, 'x')},
        {front("description: " + cut_in_char), "pasta", std::string(499, 'c')},
    };
    for (const auto& c : cases) {
        // A fresh tree for each case keeps one case's SKILL.md from being seen by the next.
        SkillTree tree;
        tree.skill("pasta", c.skill_md);
        auto text = read_skill_md("pasta", tree / "pasta");
        ASSERT_TRUE(text) << c.skill_md << ": " << text.error();
        EXPECT_EQ(text->name, c.name) << c.skill_md;
        EXPECT_EQ(text->description, c.description) << c.skill_md;
    }
}

TEST(SkillsListing, SkillMdLimitsAndUnreadableFiles) {
    SkillTree tree;
    // Sparse files reach the size limit without writing the data. The file of exactly
    // MAX_SKILL_MD_BYTES is accepted and one more byte is refused.
    tree.sparse("exact/SKILL.md", MAX_SKILL_MD_BYTES)
        .sparse("over/SKILL.md", MAX_SKILL_MD_BYTES + 1)
        .skill("latin1", "---\nname: caf\xE9\n---\n")
        .fifo("fifo/SKILL.md.ruvo-disabled")
        .file("real.md", "x")
        .link("linked/SKILL.md.ruvo-disabled", tree / "real.md");
    auto exact = read_skill_md("exact", tree / "exact");
    ASSERT_TRUE(exact) << exact.error();
    // The sparse file holds no front matter, so the name falls back to the folder name.
    EXPECT_EQ(exact->name, "exact");
    auto over = read_skill_md("over", tree / "over");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), SKILL_MD_TOO_LARGE_TEXT);
    // A Latin-1 "é" (0xE9) is not valid UTF-8, so the read fails rather than replacing the byte.
    auto latin1 = read_skill_md("latin1", tree / "latin1");
    ASSERT_FALSE(latin1);
    EXPECT_TRUE(latin1.error().starts_with("SKILL.md não é texto UTF-8 válido: "))
        << latin1.error();
    // Both a FIFO and a symlink are refused for the disabled file as well, with the same "not a
    // regular file" message.
    for (std::string folder : {"fifo", "linked"}) {
        auto refused = within_watchdog([&] { return read_skill_md(folder, tree / folder); });
        ASSERT_FALSE(refused) << folder;
        EXPECT_EQ(refused.error(), "não foi possível ler SKILL.md: não é um arquivo comum")
            << folder;
    }

    // One oversized SKILL.md fails the whole listing.
    FakeAgent agent(tree);
    // One oversized SKILL.md next to a good skill fails the whole listing rather than being
    // skipped.
    tree.skill("agent-config/skills/fine", "x")
        .sparse("agent-config/skills/huge/SKILL.md", MAX_SKILL_MD_BYTES + 1);
    auto listed = collect_ruvo_skills(agent.system, {agent.binary, std::nullopt});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), SKILL_MD_TOO_LARGE_TEXT);
}

// Builds a provenance record with fixed fields. Leaving out installed_digest drops
// installedTreeSha256, and a missing pack_version drops the pack details.
contract::SkillImportProvenance provenance(std::uint32_t schema,
                                           std::optional<std::string> pack_version,
                                           bool installed_digest = true) {
    contract::SkillImportProvenance p;
    p.schema = schema;
    p.sha256 = std::string(64, 'a');
    p.sourceName = "origem";
    p.importedAtUnix = 1'700'000'000;
    p.licenseFiles = {"LICENSE"};
    if (installed_digest) p.installedTreeSha256 = std::string(64, 'B');
    if (pack_version) {
        contract::SkillPackDetails pack;
        pack.id = "pack";
        pack.name = "Pack";
        pack.version = *pack_version;
        pack.lockSha256 = std::string(64, 'c');
        p.pack = pack;
    }
    return p;
}

TEST(SkillsListing, ProvenanceAndKeptPreviousVersion) {
    SkillTree tree;
    FakeAgent agent(tree);
    const fs::path skills = agent.skills_dir();
    // A provenance file with an unexpected schema (3) must leave its skill listed, just without
    // import fields.
    tree.skill("agent-config/skills/current", "x")
        .skill("agent-config/skills/legacy-previous", "x")
        .skill("agent-config/skills/bad-provenance", "x")
        .file("agent-config/skills/bad-provenance/.velmo-skill-import.json",
              R"({"schema":3,"sha256":")" + std::string(64, 'a') +
                  R"(","sourceName":"s","importedAtUnix":1,"licenseFiles":[]})");
    ASSERT_TRUE(write_skill_provenance(skills / "current", provenance(2, "2.0.0")));

    auto current_backup = skill_backup_dir(skills, "current");
    // The backup folder sits in the agent's config folder, beside the skills folder, not inside
    // it.
    EXPECT_EQ(current_backup.backup_dir, agent.config_dir / ".velmo-skill-backups");
    fs::create_directories(current_backup.previous_dir);
    ASSERT_TRUE(write_skill_provenance(current_backup.previous_dir, provenance(2, "1.0.0")));
    // A schema-1 kept copy without an installed digest: no rollback, but its version shows.
    auto legacy_backup = skill_backup_dir(skills, "legacy-previous");
    fs::create_directories(legacy_backup.previous_dir);
    ASSERT_TRUE(write_skill_provenance(legacy_backup.previous_dir, provenance(1, "0.9", false)));

    auto listed = collect_ruvo_skills(agent.system, {agent.binary, std::nullopt});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    // The listing is in name order: bad-provenance, current, legacy-previous.
    const InstalledSkill& bad = (*listed)[0];
    EXPECT_FALSE(bad.imported);
    EXPECT_EQ(bad.sha256, std::nullopt);
    EXPECT_TRUE(bad.licenseFiles.empty());
    EXPECT_FALSE(bad.rollbackAvailable);

    const InstalledSkill& current = (*listed)[1];
    EXPECT_TRUE(current.imported);
    EXPECT_EQ(current.importSource, "origem");
    EXPECT_EQ(current.sha256, std::string(64, 'a'));
    EXPECT_EQ(current.licenseFiles, std::vector<std::string>{"LICENSE"});
    ASSERT_TRUE(current.pack);
    EXPECT_EQ(current.pack->version, "2.0.0");
    EXPECT_TRUE(current.rollbackAvailable);
    // Rollback is offered because the kept copy's record carries an installed digest, and its pack
    // version is reported as the rollback version.
    EXPECT_EQ(current.rollbackVersion, "1.0.0");

    const InstalledSkill& legacy = (*listed)[2];
    // legacy-previous has no provenance of its own, so it is not imported even though a kept copy
    // exists.
    EXPECT_FALSE(legacy.imported);
    EXPECT_FALSE(legacy.rollbackAvailable);
    EXPECT_EQ(legacy.rollbackVersion, "0.9");
}

TEST(SkillsListing, KeptCopyNamesHashTheExactFolderPath) {
    SkillTree tree;
    tree.folder("Config/skills").folder("config/skills");
    fs::path upper = tree / "Config/skills";
    auto location = skill_backup_dir(upper, "my-skill");
    // The kept copy's file name is the first 16 hex digits of SHA-256 of the skills folder path, a
    // dash, the first 16 of SHA-256 of the skill name, then ".previous".
    std::string a = platform::sha256_hex(upper.string()).substr(0, 16);
    std::string b = platform::sha256_hex("my-skill").substr(0, 16);
    // backup_dir is taken from the skills folder's parent, here "Config".
    EXPECT_EQ(location.backup_dir, tree / "Config/.velmo-skill-backups");
    EXPECT_EQ(location.previous_dir.filename(), a + "-" + b + ".previous");
    // Folders differing only in case are different folders here.
    EXPECT_NE(skill_backup_dir(tree / "config/skills", "my-skill").previous_dir.filename(),
              location.previous_dir.filename());
    // A folder that cannot be canonicalised is hashed as given.
    fs::path missing = tree / "missing/skills";
    EXPECT_EQ(skill_backup_dir(missing, "x").previous_dir.filename().string().substr(0, 16),
              platform::sha256_hex(missing.string()).substr(0, 16));
}

}  // namespace
}  // namespace velmo::skills
