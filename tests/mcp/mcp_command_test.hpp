// The fixture of the MCP command tests: a fresh tree with the fake agent, and an app whose
// command table holds the MCP commands, called as the bridge calls them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "mcp_tree.hpp"
#include "support/command_harness.hpp"

namespace velmo::mcp::testing {

class McpCommandTest : public ::testing::Test {
  protected:
    McpCommandTest() { EXPECT_TRUE(add_commands(app.commands(), mcp_commands())); }
    ~McpCommandTest() override { pool.shutdown(); }

    // Dispatches and waits; a command that never answers ends the run instead of hanging it.
    harness::Answer invoke(std::string_view name, std::string args) {
        auto future = harness::send(app, name, std::move(args)).answer;
        if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            std::abort();
        }
        return future.get();
    }

    McpTree t;
    platform::Environment environment = t.agent.system.env;
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock;
    AppContext app{pool, events, environment, clock};
};

}  // namespace velmo::mcp::testing
