// Enabling and disabling skills on real folders: the one rename, refusals that change nothing,
// failed renames through the fault seam, and project folders that lead out of the project.
#include <gtest/gtest.h>

#include <cstring>

#include "skill_tree.hpp"
#include "skills/skills.hpp"
#include "text/system_error.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::FakeAgent;
using testing::SkillTree;
using testing::snapshot;

// Builds the request in the field order binary, project, folder, scope, enabled. The defaults give
// the user scope with no project, so every project-scope case must pass both "project" and a path.
SetRuvoSkillEnabledRequest request(const FakeAgent& agent, std::string folder, bool enabled,
                                   std::string scope = "user",
                                   std::optional<std::string> project = std::nullopt) {
    return SetRuvoSkillEnabledRequest{agent.binary, std::move(project), std::move(folder),
                                      std::move(scope), enabled};
}

// Uses symlink_status so that a dangling link counts as present; plain exists would follow the
// link and report false for it.
bool present(const fs::path& p) {
    return fs::exists(fs::symlink_status(p));
}

TEST(SkillsEnabling, RenamesOnlyWhenTheStateChanges) {
    SkillTree tree;
    FakeAgent agent(tree);
    const std::string user = "agent-config/skills/";
    // Four starting states: "on" has only SKILL.md, "both" has SKILL.md and the disabled file,
    // "neither" has neither, and "off" has only SKILL.md.ruvo-disabled.
    tree.skill(user + "on", "x")
        .skill(user + "both", "enabled")
        .file(user + "both/SKILL.md.ruvo-disabled", "disabled")
        .folder(user + "neither")
        .file(user + "off/SKILL.md.ruvo-disabled", "x");
    const fs::path skills = agent.skills_dir();

    // A successful call replies with the skill folder's path as a string. The only change is the
    // rename of SKILL.md to SKILL.md.ruvo-disabled.
    auto disabled = set_skill_enabled(agent.system, request(agent, "on", false));
    ASSERT_TRUE(disabled) << disabled.error();
    EXPECT_EQ(*disabled, (skills / "on").string());
    EXPECT_FALSE(present(skills / "on/SKILL.md"));
    EXPECT_TRUE(present(skills / "on/SKILL.md.ruvo-disabled"));
    // The snapshot is taken after the first rename. Each of the three calls below asks for the
    // state the folder is already in, so each must succeed without touching anything. "neither"
    // has no SKILL.md, so disabling it counts as already done even though no disabled file exists.
    auto before = snapshot(skills);
    ASSERT_TRUE(set_skill_enabled(agent.system, request(agent, "on", false)));   // already off
    ASSERT_TRUE(set_skill_enabled(agent.system, request(agent, "both", true)));  // already on
    ASSERT_TRUE(set_skill_enabled(agent.system, request(agent, "neither", false)));
    EXPECT_EQ(snapshot(skills), before);

    // Enabling renames the disabled file back, so only SKILL.md remains.
    ASSERT_TRUE(set_skill_enabled(agent.system, request(agent, "off", true)));
    EXPECT_TRUE(present(skills / "off/SKILL.md"));
    EXPECT_FALSE(present(skills / "off/SKILL.md.ruvo-disabled"));
}

TEST(SkillsEnabling, RefusalsChangeNothing) {
    SkillTree tree;
    FakeAgent agent(tree);
    const std::string user = "agent-config/skills/";
    tree.skill(user + "both", "enabled")
        .file(user + "both/SKILL.md.ruvo-disabled", "disabled")
        .skill(user + "dangling", "enabled")
        .dangling(user + "dangling/SKILL.md.ruvo-disabled")
        .folder(user + "neither")
        .file(user + "a-file", "x")
        .skill("project/.ruvo/skills/p", "x");
    // 101 bytes is one byte past the longest valid name; the 100-byte call at the end of the test
    // shows the limit.
    const std::string long_name(101, 'a');
    struct Case {
        SetRuvoSkillEnabledRequest request;
        std::string_view text;
    };
    // Each case pairs a request with its exact error text. Disabling "both" is refused because the
    // disabled name is taken, and "dangling" is refused too, since a dangling link at that name
    // still counts as taken. Enabling "neither" has nothing to rename. "a-file" is a regular file,
    // so it is reported as a missing skill folder. Scope is matched exactly, with no case folding
    // or trimming. A blank project path counts as no project, and a path to a file gives
    // PROJECT_MISSING_TEXT.
    const Case cases[] = {
        {request(agent, "both", false), DISABLED_FILE_EXISTS_TEXT},
        {request(agent, "dangling", false), DISABLED_FILE_EXISTS_TEXT},
        {request(agent, "neither", true), DISABLED_FILE_MISSING_TEXT},
        {request(agent, "missing", true), SKILL_FOLDER_MISSING_TEXT},
        {request(agent, "a-file", false), SKILL_FOLDER_MISSING_TEXT},
        // The name is checked before the scope is resolved.
        {request(agent, "a/b", true, "nope"), INVALID_FOLDER_NAME_TEXT},
        {request(agent, "a b", true, "nope"), INVALID_FOLDER_NAME_TEXT},
        {request(agent, "é", true, "nope"), INVALID_FOLDER_NAME_TEXT},
        {request(agent, ".", true, "nope"), INVALID_FOLDER_NAME_TEXT},
        {request(agent, "..", true, "nope"), INVALID_FOLDER_NAME_TEXT},
        {request(agent, "", true, "nope"), INVALID_FOLDER_NAME_TEXT},
        {request(agent, long_name, true, "nope"), INVALID_FOLDER_NAME_TEXT},
        {request(agent, "both", true, "User"), INVALID_SCOPE_TEXT},
        {request(agent, "both", true, " user"), INVALID_SCOPE_TEXT},
        {request(agent, "p", true, "project"), PROJECT_REQUIRED_TEXT},
        {request(agent, "p", true, "project", "  "), PROJECT_REQUIRED_TEXT},
        {request(agent, "p", true, "project", (tree / "agent-config/skills/a-file").string()),
         PROJECT_MISSING_TEXT},
    };
    // One snapshot of the whole tree covers every case, so a change left by any single refusal
    // shows up in the comparison at the end.
    auto before = snapshot(tree.root());
    for (const auto& c : cases) {
        auto result = set_skill_enabled(agent.system, c.request);
        // Streaming the folder name and scope labels which case failed, since the loop itself has
        // no case names.
        ASSERT_FALSE(result) << c.request.folderName << " " << c.request.scope;
        EXPECT_EQ(result.error(), c.text) << c.request.folderName << " " << c.request.scope;
    }
    // Entries under bin/ are dropped from both snapshots before they are compared, so only changes
    // elsewhere in the tree count as a failure.
    auto logs_left_out = [](std::vector<testing::SnapshotItem> items) {
        std::erase_if(items, [](const auto& i) { return i.path.starts_with("bin/"); });
        return items;
    };
    EXPECT_EQ(logs_left_out(snapshot(tree.root())), logs_left_out(before));

    // A name of 100 bytes is valid (and reaches the folder check).
    auto hundred = set_skill_enabled(agent.system, request(agent, std::string(100, 'a'), true));
    ASSERT_FALSE(hundred);
    EXPECT_EQ(hundred.error(), SKILL_FOLDER_MISSING_TEXT);
}

TEST(SkillsEnabling, ProjectScopeReplyAndFoldersLeadingOutOfTheProject) {
    SkillTree tree;
    FakeAgent agent(tree);
    tree.skill("project/.ruvo/skills/local", "x");
    // The project path has a space on each side and the call still succeeds, so the path is
    // trimmed before use. The reply is the skill folder under project/.ruvo/skills.
    auto reply = set_skill_enabled(agent.system, request(agent, "local", false, "project",
                                                         " " + (tree / "project").string() + " "));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (tree / "project/.ruvo/skills/local").string());

    // A cloned project shipping .ruvo/skills as a link to another folder.
    tree.skill("outside/skills/victim", "x").folder("cloned/.ruvo");
    // cloned/.ruvo/skills is a link to a skills folder outside the project, so resolving it leads
    // out of cloned.
    tree.link("cloned/.ruvo/skills", tree / "outside/skills");
    // Only the outside tree is snapshotted, because that is where a wrongly followed rename would
    // land.
    auto before = snapshot(tree / "outside");
    auto refused = set_skill_enabled(
        agent.system, request(agent, "victim", false, "project", (tree / "cloned").string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PROJECT_SKILLS_UNSAFE_TEXT);
    EXPECT_EQ(snapshot(tree / "outside"), before);
    // The listing only reads, and still follows the link as it always did.
    auto listed = collect_ruvo_skills(agent.system, {agent.binary, (tree / "cloned").string()});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].folderName, "victim");

    // The same through .ruvo itself, and through the skill folder alone.
    tree.folder("cloned2").link("cloned2/.ruvo", tree / "outside");
    tree.folder("cloned3/.ruvo/skills")
        .link("cloned3/.ruvo/skills/victim", tree / "outside/skills/victim");
    // Both layouts must give the same refusal, and the check at the end confirms the outside tree
    // was never renamed.
    for (std::string project : {"cloned2", "cloned3"}) {
        auto unsafe = set_skill_enabled(
            agent.system, request(agent, "victim", false, "project", (tree / project).string()));
        ASSERT_FALSE(unsafe) << project;
        EXPECT_EQ(unsafe.error(), PROJECT_SKILLS_UNSAFE_TEXT) << project;
    }
    EXPECT_EQ(snapshot(tree / "outside"), before);

    // A link that stays inside the project is still the project's own folder.
    tree.skill("inside/real-skills/s", "x").folder("inside/.ruvo");
    // The link resolves to inside/real-skills, which is still within the project, so it is
    // accepted.
    tree.link("inside/.ruvo/skills", tree / "inside/real-skills");
    auto inside = set_skill_enabled(
        agent.system, request(agent, "s", false, "project", (tree / "inside").string()));
    ASSERT_TRUE(inside) << inside.error();
    // The rename is seen at the link's target, which confirms the call worked through the link.
    EXPECT_TRUE(present(tree / "inside/real-skills/s/SKILL.md.ruvo-disabled"));
}

#if VELMO_TEST_HOOKS
TEST(SkillsEnabling, FailedRenamesLeaveTheFolderAsItWas) {
    SkillTree tree;
    FakeAgent agent(tree);
    tree.skill("agent-config/skills/on", "x")
        .file("agent-config/skills/off/SKILL.md.ruvo-disabled", "x");
    auto before = snapshot(agent.skills_dir());
    // The expected cause is built with the same helper the code under test uses, so the comparison
    // does not depend on the platform's wording of EXDEV.
    const std::string cause = text::system_error_text(EXDEV);

    // Makes the first rename after this point fail with EXDEV. The error text puts the disable
    // message before the cause.
    platform::fault_seam::fail_nth("rename", 1, EXDEV);
    auto disable = set_skill_enabled(agent.system, request(agent, "on", false));
    ASSERT_FALSE(disable);
    EXPECT_EQ(disable.error(), "não foi possível desativar a skill: " + cause);

    // The seam is armed again for the enable call, so that call also meets a failing first rename.
    platform::fault_seam::fail_nth("rename", 1, EXDEV);
    auto enable = set_skill_enabled(agent.system, request(agent, "off", true));
    // Resets before the assertions, so a failing ASSERT cannot leave the seam armed for later
    // tests.
    platform::fault_seam::reset();
    ASSERT_FALSE(enable);
    EXPECT_EQ(enable.error(), "não foi possível reativar a skill: " + cause);
    // Both folders match the first snapshot: neither failed rename left a partial change.
    EXPECT_EQ(snapshot(agent.skills_dir()), before);
}
#endif

}  // namespace
}  // namespace velmo::skills
