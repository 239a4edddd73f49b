// The skill commands as the bridge calls them: JSON arguments in, compact replies out, the
// request read before the skills lock is taken, and one skill operation at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>

#include "skill_commands.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::FakeAgent;
using testing::SkillTree;

using harness::Answer;

class SkillsCommands : public testing::SkillCommandTest {
  protected:
    std::string request(const std::string& fields) {
        return R"({"request":{"binary":")" + agent.binary + "\"" + fields + "}}";
    }
};

TEST_F(SkillsCommands, RepliesInTheirJsonShapes) {
    tree.skill("agent-config/skills/s", "---\nname: Skill\ndescription: D\n---\n");
    const std::string path = (agent.skills_dir() / "s").string();
    auto listed = invoke("list_ruvo_skills", request(""));
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_EQ(
        listed.text,
        R"([{"name":"Skill","description":"D","folderName":"s","scope":"user","path":")" + path +
            R"(","enabled":true,"imported":false,"importSource":null,"sha256":null,"licenseFiles":[],"pack":null,"rollbackAvailable":false,"rollbackVersion":null}])");

    auto disabled = invoke("set_ruvo_skill_enabled",
                           request(R"(,"folderName":"s","scope":"user","enabled":false)"));
    ASSERT_TRUE(disabled.ok) << disabled.text;
    EXPECT_EQ(disabled.text, "\"" + path + "\"");
    // The array form: binary, projectPath, folderName, scope, enabled.
    auto enabled = invoke("set_ruvo_skill_enabled",
                          R"({"request":[")" + agent.binary + R"(",null,"s","user",true]})");
    ASSERT_TRUE(enabled.ok) << enabled.text;
    EXPECT_TRUE(fs::exists(agent.skills_dir() / "s/SKILL.md"));

    auto failed = invoke("set_ruvo_skill_enabled",
                         request(R"(,"folderName":"../x","scope":"user","enabled":false)"));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, INVALID_FOLDER_NAME_TEXT);
}

TEST_F(SkillsCommands, ArgumentErrorsComeBeforeTheLock) {
    // With the skills lock held here, a command that tried to take it would never answer.
    auto held = SKILLS_TASK_LOCK.lock();
    ASSERT_TRUE(held);
    auto missing = invoke("list_ruvo_skills", "{}");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text,
              "invalid args `request` for command `list_ruvo_skills`: command "
              "list_ruvo_skills missing required key request");
    auto no_enabled =
        invoke("set_ruvo_skill_enabled", request(R"(,"folderName":"s","scope":"user")"));
    EXPECT_FALSE(no_enabled.ok);
    EXPECT_NE(no_enabled.text.find("missing field `enabled`"), std::string::npos)
        << no_enabled.text;
}

#if VELMO_TEST_HOOKS
TEST_F(SkillsCommands, OneSkillOperationAtATime) {
    tree.skill("agent-config/skills/s", "x");
    std::mutex mutex;
    std::vector<std::string> order;
    std::latch first_inside(1);
    std::latch release_first(1);
    int calls = 0;
    platform::fault_seam::on_step("skills:locked-work", [&] {
        int call;
        {
            std::lock_guard lock(mutex);
            call = ++calls;
            order.push_back("enter " + std::to_string(call));
        }
        if (call == 1) {
            first_inside.count_down();
            release_first.wait();
        }
        std::lock_guard lock(mutex);
        order.push_back("leave " + std::to_string(call));
    });
    auto first = start("list_ruvo_skills", request(""));
    first_inside.wait();
    auto second = start("set_ruvo_skill_enabled",
                        request(R"(,"folderName":"s","scope":"user","enabled":false)"));
    // The first holds the lock, so the second cannot have run its work yet.
    EXPECT_NE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    release_first.count_down();
    EXPECT_TRUE(first.get().ok);
    EXPECT_TRUE(second.get().ok);
    platform::fault_seam::reset();
    EXPECT_EQ(order, (std::vector<std::string>{"enter 1", "leave 1", "enter 2", "leave 2"}));
    // The listing saw the state before the change that waited for it.
    EXPECT_FALSE(fs::exists(agent.skills_dir() / "s/SKILL.md"));
}
#endif

}  // namespace
}  // namespace velmo::skills
