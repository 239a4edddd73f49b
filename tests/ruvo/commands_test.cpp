// The runtime's commands as the bridge calls them: JSON arguments in, replies out.
#include "ruvo/commands.hpp"

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "ruvo_fixture.hpp"
#include "support/command_harness.hpp"

namespace velmo::ruvo::testing {
namespace {

using harness::Answer;

class Commands : public RuvoTest {
  protected:
    void SetUp() override {
        RuvoTest::SetUp();
        environment_ = environment();
        app_ = std::make_unique<AppContext>(pool_, emitter_, environment_, clock_);
        ASSERT_TRUE(add_commands(app_->commands(), ruvo_commands()));
    }
    void TearDown() override {
        if (state_) state_->shutdown();
        pool_.shutdown();
        RuvoTest::TearDown();
    }
    void manage_state() {
        auto state = manage_ruvo_process_state(*app_);
        ASSERT_TRUE(state);
        state_ = *state;
    }
    Answer invoke(std::string_view name, std::string args) {
        return harness::invoke(*app_, name, std::move(args));
    }

    platform::Environment environment_;
    BlockingPool pool_;
    platform::ManualClock clock_;
    std::unique_ptr<AppContext> app_;
    std::shared_ptr<RuvoProcessState> state_;
};

// The probe needs no managed state and no agent. With nothing found it still answers successfully,
// giving available false, null binary and version, the current folder and the not-found text. An
// absent binary argument and a null one both mean a search over the default candidates.
TEST_F(Commands, ProbeAnswersAStatusAlsoWithoutAnAgent) {
    auto missing = invoke("probe_ruvo", "{}");
    ASSERT_TRUE(missing.ok) << missing.text;
    json status = json::parse(missing.text);
    EXPECT_EQ(status["available"], false);
    EXPECT_TRUE(status["binary"].is_null() && status["version"].is_null());
    EXPECT_EQ(status["currentDir"], fs::current_path().string());
    EXPECT_TRUE(status["error"].get<std::string>().starts_with("Ruvo não encontrado.")) << status;

    install_agent({{"version", {{"stdout", "ruvo 2.0.0\n"}}}});
    auto found = invoke("probe_ruvo", R"({"binary":null})");
    ASSERT_TRUE(found.ok);
    // The exact text fixes the member order: available, binary, version, currentDir, error. The
    // version is the agent's stdout without its trailing newline.
    EXPECT_EQ(found.text,
              R"({"available":true,"binary":"ruvo","version":"ruvo 2.0.0","currentDir":")" +
                  fs::current_path().string() + R"(","error":null})");
    // The binary argument must be a string or null, so a number is refused before any probe runs.
    EXPECT_FALSE(invoke("probe_ruvo", R"({"binary":5})").ok);
}

TEST_F(Commands, SessionCommandsNeedTheStateAndTheirArguments) {
    // Before manage_state, every session command fails with a reply that names the missing `state`
    // field and the command.
    Answer no_state = invoke("stop_ruvo_session", R"({"runtimeGeneration":1})");
    EXPECT_EQ(no_state.text,
              "state not managed for field `state` on command `stop_ruvo_session`. "
              "You must call `.manage()` before using this command");
    manage_state();
    struct Case {
        std::string command, args, error;
    };
    // Each reply only has to contain its error text. A runtimeGeneration written as a string is
    // refused as invalid rather than converted. A badly formed or empty requestId is refused with
    // the same text, whether it is a bare argument or sits inside the start request.
    const std::vector<Case> cases = {
        {"start_ruvo_session", R"({"request":{"binary":"x"}})",
         "invalid args `request` for command `start_ruvo_session`: missing field `cwd`"},
        {"stop_ruvo_session", "{}",
         "command stop_ruvo_session missing required key runtimeGeneration"},
        {"stop_ruvo_session", R"({"runtimeGeneration":"1"})", "invalid args `runtimeGeneration`"},
        {"write_ruvo_frame", R"({"runtimeGeneration":1})",
         "command write_ruvo_frame missing required key frame"},
        {"cancel_ruvo_startup", R"({"requestId":"abc"})", std::string(REQUEST_ID_INVALID_TEXT)},
        {"start_ruvo_session", R"({"request":{"cwd":"/","requestId":""}})",
         std::string(REQUEST_ID_INVALID_TEXT)},
    };
    // Each case runs on the same managed state, and a refused call leaves nothing behind for the
    // next one.
    for (const auto& c : cases) {
        Answer a = invoke(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << c.args;
        EXPECT_NE(a.text.find(c.error), std::string::npos) << a.text;
    }
}

TEST_F(Commands, StartWriteStopThroughTheBridge) {
    manage_state();
    install_agent({});
    // The request may also be a JSON array read by position: the project folder first, then nulls
    // for the five remaining fields.
    Answer started = invoke("start_ruvo_session", R"({"request":[")" + project_.string() +
                                                      R"(",null,null,null,null,null]})");
    ASSERT_TRUE(started.ok) << started.text;
    // The first start on a fresh state gets generation 1, returned as JSON text.
    EXPECT_EQ(started.text, "1");
    ASSERT_TRUE(wait_for_status(1, "ready"));
    Answer written =
        invoke("write_ruvo_frame", R"({"frame":{"type":"ping"},"runtimeGeneration":1})");
    ASSERT_TRUE(written.ok) << written.text;
    // A successful write answers JSON null, not an echo of the frame.
    EXPECT_EQ(written.text, "null");
    ASSERT_TRUE(wait_for([](const std::vector<Event>& all) {
        return std::any_of(all.begin(), all.end(), [](const Event& e) {
            return e.name == "ruvo://frame" && e.payload.value("type", "") == "echo";
        });
    }));
    Answer stopped = invoke("stop_ruvo_session", R"({"runtimeGeneration":1})");
    EXPECT_EQ(stopped.text, "null");
    // Once stopped, generation 1 is refused with the runtime-gone text, and not with an argument
    // error.
    EXPECT_EQ(invoke("write_ruvo_frame", R"({"frame":{"type":"ping"},"runtimeGeneration":1})").text,
              "o runtime desta sessão não está mais ativo; reconecte para continuar");
    // Cancelling an id no opening ever used still answers null.
    EXPECT_EQ(
        invoke("cancel_ruvo_startup", R"({"requestId":"00000000-0000-4000-8000-000000000009"})")
            .text,
        "null");
}

}  // namespace
}  // namespace velmo::ruvo::testing
