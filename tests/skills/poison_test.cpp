// A skill operation that ends abnormally poisons the skills lock for the rest of the process;
// other areas keep working. In its own process, since the lock is process-wide.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "background/run_blocking.hpp"
#include "mcp/mcp.hpp"
#include "skill_tree.hpp"
#include "skills/skills.hpp"
#include "support/command_harness.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::FakeAgent;
using testing::SkillTree;

// Builds a real AppContext holding the skill commands plus one command from another area. It makes
// the skills' locked work throw once, then checks that later skill commands are refused while the
// other area still answers.
TEST(SkillsPoison, AThrowingWorkPoisonsTheSkillsLockOnly) {
    SkillTree tree;
    FakeAgent agent(tree);
    platform::Environment environment = agent.system.env;
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock;
    AppContext app{pool, events, environment, clock};
    ASSERT_TRUE(add_commands(app.commands(), skill_commands()));
    // Another area's command, answering through its own lock.
    ASSERT_TRUE(app.commands().add("other_area", [](CommandCall&) -> CommandReply {
        return to_reply(run_blocking_locked(MCP_TASK_LOCK, [] { return Result<bool>(true); }));
    }));
    // Sends a command through the harness and waits up to two minutes. A hung lock aborts the
    // whole process instead of blocking the run.
    auto invoke = [&](std::string_view name, std::string args) {
        std::future<harness::Answer> future = harness::send(app, name, std::move(args)).answer;
        if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) std::abort();
        harness::Answer answer = future.get();
        return std::make_pair(answer.ok, std::move(answer.text));
    };
    const std::string list = R"({"request":{"binary":")" + agent.binary + "\"}}";

    // The seam throws at the "skills:locked-work" step, so the exception escapes while the skills
    // lock is held.
    platform::fault_seam::on_step("skills:locked-work",
                                  [] { throw std::runtime_error("falha simulada"); });
    auto crashed = invoke("list_ruvo_skills", list);
    // Reset straight away so the seam cannot fire again. The refusals that follow come from the
    // poisoned lock alone.
    platform::fault_seam::reset();
    EXPECT_FALSE(crashed.first);
    EXPECT_TRUE(crashed.second.starts_with(BACKGROUND_TASK_FAILED)) << crashed.second;

    // Run twice to show a refusal does not clear the poison.
    for (int i = 0; i < 2; ++i) {
        auto after = invoke("list_ruvo_skills", list);
        EXPECT_FALSE(after.first);
        EXPECT_EQ(after.second, AREA_LOCK_UNAVAILABLE);
    }
    // A different skill command is refused as well, so the whole skills lock is poisoned, not one
    // command.
    auto toggled = invoke("set_ruvo_skill_enabled",
                          R"({"request":{"folderName":"s","scope":"user","enabled":true}})");
    EXPECT_EQ(toggled.second, AREA_LOCK_UNAVAILABLE);
    auto other = invoke("other_area", "{}");
    EXPECT_TRUE(other.first) << other.second;
    EXPECT_EQ(other.second, "true");
    // Stops the pool's workers before the test's locals are destroyed.
    pool.shutdown();
}

}  // namespace
}  // namespace velmo::skills
