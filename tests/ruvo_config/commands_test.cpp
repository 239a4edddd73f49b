// The configuration commands as the bridge calls them: JSON arguments in, replies out.
#include <gtest/gtest.h>

#include "agent_world.hpp"
#include "ruvo/agent_config.hpp"
#include "support/command_harness.hpp"

namespace velmo::ruvo {
namespace {

using harness::Answer;
using testing::AgentWorld;

// Each test gets a fresh world whose store holds "off" and an address with a trailing slash, plus
// a canned models answer. The configuration commands are registered before any invoke.
class ConfigCommands : public ::testing::Test {
  protected:
    ConfigCommands() {
        world.install({{"memory.backend", "off"}, {"hindsight.apiUrl", "http://h:8888/"}},
                      {{"models", {{"stdout", "{\"models\":[]}\n"}}}});
        EXPECT_TRUE(add_commands(app.commands(), agent_config_commands()));
    }
    // The pool is shut down before the members it may still be working with are destroyed.
    ~ConfigCommands() override { pool.shutdown(); }

    Answer invoke(std::string_view name, std::string args) {
        return harness::invoke(app, name, std::move(args));
    }

    AgentWorld world;
    // Members are built in declaration order: world first, then the environment copied from it,
    // and app last because it refers to the four members above it.
    platform::Environment environment = world.system().env;
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock;
    AppContext app{pool, events, environment, clock};
};

TEST_F(ConfigCommands, RepliesInTheirJsonShapes) {
    // legacyExplicitChoice=false with "off" stored brings in the one-time default, hence "local".
    auto settings = invoke("get_ruvo_memory_settings", R"({"legacyExplicitChoice":false})");
    ASSERT_TRUE(settings.ok) << settings.text;
    EXPECT_EQ(settings.text, R"({"backend":"local","hindsightApiUrl":"http://h:8888"})");

    auto backend = invoke("set_ruvo_memory_backend", R"({"binary":null,"backend":"hindsight"})");
    ASSERT_TRUE(backend.ok) << backend.text;
    EXPECT_EQ(backend.text, R"("hindsight")");

    auto url = invoke("set_ruvo_hindsight_url", R"({"url":" http://Memory:80/x/ "})");
    ASSERT_TRUE(url.ok) << url.text;
    EXPECT_EQ(url.text, R"("http://memory/x")");

    auto models = invoke("list_ruvo_models", "{}");
    ASSERT_TRUE(models.ok) << models.text;
    // The model list comes back as a JSON string that wraps the agent's raw output, trailing
    // newline included.
    EXPECT_EQ(models.text, R"("{\"models\":[]}\n")");

    auto missing = invoke("get_ruvo_memory_settings", "{}");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.text.find("command get_ruvo_memory_settings missing required key "
                                "legacyExplicitChoice"),
              std::string::npos)
        << missing.text;
    // An ftp address is refused with the not-allowed text before any request is made.
    auto refused = invoke("test_ruvo_hindsight", R"({"url":"ftp://x"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, HINDSIGHT_URL_NOT_ALLOWED_TEXT);
}

}  // namespace
}  // namespace velmo::ruvo
