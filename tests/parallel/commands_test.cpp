// The Builder commands through the in-process dispatch, and a round in flight: the receipt
// query, a second call, the cancel command and the close path against a host that waits for
// its marker.
#include <gtest/gtest.h>

#include <future>

#include "builder_fixture.hpp"
#include "lib/command_call.hpp"
#include "support/command_harness.hpp"
#include "text/unicode.hpp"

namespace velmo::parallel {
namespace {

namespace fs = std::filesystem;
using harness::Answer;
using testing::BuilderWorld;
using testing::eventually;
using testing::read_file;

// Registers the Builder commands on the world's context, so each test calls them by name through
// the in-process harness and shares one runner state with direct calls to run_builder_round.
class BuilderCommands : public ::testing::Test {
  protected:
    BuilderCommands() {
        // The state belongs to the world, so the shared_ptr gets a no-op deleter: the context can
        // hold it without ever freeing a member it does not own.
        world.app.manage(std::shared_ptr<ParallelRunnerState>(&world.state, [](auto*) {}));
        EXPECT_TRUE(add_commands(world.app.commands(), parallel_commands()));
    }

    Answer invoke(std::string_view name, const std::string& args) {
        return harness::invoke(world.app, name, args);
    }
    // requested_at is spliced in raw, so tests can pass malformed numbers; identity("g1", "5")
    // gives {"goalId":"g1","requestedAt":5}, while "\"5\"" makes the value a JSON string.
    static std::string identity(const std::string& goal_id, const std::string& requested_at) {
        return R"({"goalId":")" + goal_id + R"(","requestedAt":)" + requested_at + "}";
    }
    std::string receipt() {
        Answer answer = invoke("get_parallel_builder_batch_receipt", identity("g1", "5"));
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.text;
    }

    // Starts a round whose host waits for its cancel marker; returns once it is registered.
    std::future<Result<Value>> start_waiting_round() {
        // Kept in a member so that a second run in the same test uses the same host scripts.
        scripts = world.scripts_with_host("wait-for-marker.mjs");
        // Runs on its own thread because run_builder_round blocks until the host ends, and this
        // host ends only after its cancel marker appears.
        auto running = std::async(std::launch::async, [this] {
            return run_builder_round(world.app, world.state, request, scripts);
        });
        // Returning only once the round is listed in the state means a later receipt query or
        // cancel finds it in flight rather than racing its start.
        EXPECT_TRUE(eventually([&] { return !world.state.rounds.lock().value()->empty(); }));
        return running;
    }

    BuilderWorld world;
    std::vector<HostScript> scripts;
    // The leading number 1 and seven text ids let stubs show two things at once: ids that are not
    // text are skipped, and the list is cut to six.
    const Value request = [this] {
        Value r = world.request();
        r["taskIds"] = Value::array({1, "t1", "t2", "t3", "t4", "t5", "t6", "t7"});
        return r;
    }();
    const BuilderRound round = world.round("g1", 5);
};

TEST_F(BuilderCommands, CancelWritesTheDerivedMarkerAndRepliesNull) {
    // Two passes show that cancelling is repeatable and needs no running round: each one answers
    // null and leaves the marker holding "cancel".
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(invoke("cancel_parallel_builder_batch", identity("g1", "5")),
                  (Answer{true, "null"}));
        EXPECT_EQ(read_file(round.marker_path()), "cancel");
    }
    EXPECT_EQ(fs::status(world.host_dir()).permissions(), fs::perms::owner_all);
}

TEST_F(BuilderCommands, BadIdentitiesAndArgumentsWriteNothing) {
    EXPECT_EQ(invoke("cancel_parallel_builder_batch", identity("..", "5")),
              (Answer{false, std::string(ROUND_IDENTITY_INVALID_TEXT)}));
    EXPECT_EQ(invoke("get_parallel_builder_batch_receipt", identity("", "5")),
              (Answer{false, std::string(ROUND_IDENTITY_INVALID_TEXT)}));
    // Argument decoding rejects each value before any identity check runs: a negative, a fraction,
    // a string, and 2^64, which is one more than UINT64_MAX.
    for (const std::string requested_at : {"-1", "1.5", "\"5\"", "18446744073709551616"}) {
        Answer answer = invoke("cancel_parallel_builder_batch", identity("g1", requested_at));
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.text.starts_with(
            "invalid args `requestedAt` for command `cancel_parallel_builder_batch`"))
            << answer.text;
    }
    // An array request has no goalId member, so the run is refused before it writes anything.
    Answer run = invoke("run_parallel_builder_batch", R"({"request":[1,2]})");
    EXPECT_EQ(run, (Answer{false, std::string(GOAL_ID_MISSING_TEXT)}));
    EXPECT_FALSE(fs::exists(world.data_dir()));
}

TEST_F(BuilderCommands, ReceiptQueryOnAnEmptyDataFolderCreatesNothing) {
    // With no receipt and no journal the status is "missing", and the query itself creates no
    // folder.
    EXPECT_EQ(receipt(), R"({"status":"missing"})");
    EXPECT_FALSE(fs::exists(world.root / "data"));
}

TEST_F(BuilderCommands, ARoundInFlightIsReportedRefusedTwiceAndCancelled) {
    auto running = start_waiting_round();
    EXPECT_EQ(receipt(), R"({"status":"in-progress"})");

    // A second call answers at once with the in-progress stub of the first six text ids.
    auto second = run_builder_round(world.app, world.state, request, scripts);
    ASSERT_TRUE(second) << second.error();
    // From [1, "t1" … "t7"] the number is dropped and the seven texts are cut to the first six.
    std::vector<std::string> ids = {"t1", "t2", "t3", "t4", "t5", "t6"};
    EXPECT_EQ(*second, builder_result_stub("in-progress", ROUND_RUNNING_HERE_TEXT, ids));

    // The cancel writes the marker, which the waiting host sees, so the round ends with stage
    // "aborted".
    EXPECT_EQ(invoke("cancel_parallel_builder_batch", identity("g1", "5")), (Answer{true, "null"}));
    auto result = running.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["stage"], "aborted");
    EXPECT_EQ(receipt(),
              R"({"result":)" + contract::to_compact(*result) + R"(,"status":"complete"})");
    EXPECT_FALSE(fs::exists(round.marker_path()));
    EXPECT_TRUE(world.state.rounds.lock().value()->empty());
}

TEST_F(BuilderCommands, TheClosePathCancelsRunningRoundsAndWaitsForTheirReceipts) {
    auto running = start_waiting_round();
    // Cancels every round listed in the state, then waits, for at most the given bound, until they
    // leave it.
    cancel_running_rounds(world.state, std::chrono::seconds(120));
    // The wait ended because the round stored its receipt and left the state.
    EXPECT_TRUE(world.state.rounds.lock().value()->empty());
    auto stored = read_builder_receipt(round);
    // Both layers must hold: the read succeeded and a receipt exists.
    ASSERT_TRUE(stored && *stored);
    auto result = running.get();
    ASSERT_TRUE(result);
    EXPECT_EQ((*stored)->result, *result);
    EXPECT_EQ((*result)["stage"], "aborted");
}

TEST_F(BuilderCommands, ACwdWithANulByteNamesNoFolder) {
    Value request = world.request();
    // The explicit length keeps the NUL byte, which a C string would end at, so the path names no
    // folder and the run stops before creating the data folder.
    request["cwd"] = world.project.string() + std::string("\0/x", 3);
    Answer answer = invoke("run_parallel_builder_batch",
                           R"({"request":)" + contract::to_compact(request) + "}");
    EXPECT_EQ(answer, (Answer{false, std::string(CWD_INACCESSIBLE_TEXT)}));
    EXPECT_FALSE(fs::exists(world.data_dir()));
}

}  // namespace
}  // namespace velmo::parallel
