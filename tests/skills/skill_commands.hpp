// A test fixture that calls the skill commands as the bridge does: the app's table holds them,
// the fake agent is the user scope's source, and an answer that has not come within a minute
// (a hang, not slowness: the 100 MB pack cases take seconds in the sanitizer build) ends the run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>

#include "skill_tree.hpp"
#include "skills/skills.hpp"
#include "support/command_harness.hpp"

namespace velmo::skills::testing {

class SkillCommandTest : public ::testing::Test {
  public:
    SkillCommandTest() { EXPECT_TRUE(add_commands(app.commands(), skill_commands())); }
    ~SkillCommandTest() override { pool.shutdown(); }

    std::future<harness::Answer> start(std::string_view name, std::string args) {
        return harness::send(app, name, std::move(args)).answer;
    }
    harness::Answer invoke(std::string_view name, std::string args) {
        auto future = start(name, std::move(args));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            std::abort();
        }
        return future.get();
    }

    SkillTree tree;
    FakeAgent agent{tree};
    platform::Environment environment = agent.system.env;
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock;
    AppContext app{pool, events, environment, clock};
};

}  // namespace velmo::skills::testing
