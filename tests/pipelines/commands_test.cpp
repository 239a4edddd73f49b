// The pipeline commands as the bridge calls them: JSON arguments in, compact replies out, the
// request read before the pipelines lock is taken, and one pipeline operation at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>

#include "pipelines/pipelines.hpp"
#include "skill_tree.hpp"
#include "support/command_harness.hpp"

namespace velmo::pipelines {
namespace {

namespace fs = std::filesystem;

using harness::Answer;
using skills::testing::FakeAgent;
using skills::testing::SkillTree;

// Smallest valid program: one step and no unknown fields, so the listing below reports it as
// "compatible". The fixture writes it to src/fix.json.
const std::string PROGRAM =
    R"({"id":"fix-bug","name":"Corrigir","description":"d",)"
    R"("limits":{"maxCycles":3,"maxDurationSeconds":600,"maxDelegations":1},)"
    R"("steps":[{"id":"a","promptTemplate":"p"}]})";

// Sends commands through the harness the way the bridge does. A fresh app context is built over
// the fake agent's environment, a blocking pool and a manual clock.
class PipelineCommands : public ::testing::Test {
  protected:
    PipelineCommands() {
        // Registration is checked once per test, before any command is sent.
        EXPECT_TRUE(add_commands(app.commands(), pipeline_commands()));
        tree.file("src/fix.json", PROGRAM);
    }
    // The pool is shut down in the destructor body, which runs before the members are destroyed,
    // so commands still on its workers stop before the context, tree and events they use go away.
    ~PipelineCommands() override { pool.shutdown(); }

    // Returns without waiting, so a test can keep one command in flight while it sends another.
    std::future<Answer> start(std::string_view name, std::string args) {
        return harness::send(app, name, std::move(args)).answer;
    }
    // Waits at most two minutes. A command that never answers, such as one stuck behind a held
    // lock, aborts the binary instead of hanging the run.
    Answer invoke(std::string_view name, std::string args) {
        auto future = start(name, std::move(args));
        if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            std::abort();
        }
        return future.get();
    }
    // Builds the object form of the scoped request. `fields` must be empty or start with a comma,
    // because it is appended right after the binary entry: request("") gives
    // {"request":{"binary":"<binary>"}}.
    std::string request(const std::string& fields) {
        return R"({"request":{"binary":")" + agent.binary + "\"" + fields + "}}";
    }
    // Absolute path of the program file the constructor wrote.
    std::string source() const { return (tree / "src/fix.json").string(); }

    SkillTree tree;
    FakeAgent agent{tree};
    // The app context takes this environment, so the commands resolve the user scope to the fake
    // agent's configuration folder.
    platform::Environment environment = agent.system.env;
    BlockingPool pool;
    RecordingEventEmitter events;
    // Clock fixed at zero milliseconds, which is why the listing reports importedAt as the epoch.
    platform::ManualClock clock{0};
    AppContext app{pool, events, environment, clock};
};

TEST_F(PipelineCommands, RepliesInTheirJsonShapes) {
    // User-scope pipelines folder; every reply below reports it as the target.
    const std::string dir = (agent.config_dir / "pipelines").string();
    auto preview =
        invoke("preview_pipeline_import", request(R"(,"sourcePath":")" + source() + "\""));
    ASSERT_TRUE(preview.ok) << preview.text;
    // Only the start of the preview reply is fixed here; the full preview shape is checked in the
    // import tests.
    EXPECT_TRUE(
        preview.text.starts_with(R"({"sourcePath":")" + source() + R"(","targetPath":")" + dir))
        << preview.text;

    auto imported =
        invoke("import_pipeline_program", request(R"(,"sourcePath":")" + source() + "\""));
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(imported.text, R"({"imported":["fix-bug"],"skipped":[],"targetPath":")" + dir +
                                 R"(","programPath":")" + dir + R"(/fix-bug/program.json"})");

    // The listing request in its array form: binary, scope, projectPath.
    auto listed =
        invoke("list_pipeline_programs", R"({"request":[")" + agent.binary + R"(",null,null]})");
    ASSERT_TRUE(listed.ok) << listed.text;
    EXPECT_EQ(
        listed.text,
        R"([{"id":"fix-bug","scope":"user","path":")" + dir +
            R"(/fix-bug","name":"Corrigir","description":"d","steps":1,"importedAt":"1970-01-01T00:00:00.000Z","sourcePath":")" +
            source() + R"(","compatibility":"compatible"}])");
    // The object form with only a binary must answer exactly like the array form with a null scope
    // and project path.
    auto object_form = invoke("list_pipeline_programs", request(""));
    EXPECT_EQ(object_form, listed);

    auto removed =
        invoke("remove_pipeline_program", request(R"(,"programId":"fix-bug","scope":"user")"));
    ASSERT_TRUE(removed.ok) << removed.text;
    // Removal replies with the removed folder as a bare JSON string.
    EXPECT_EQ(removed.text, "\"" + dir + "/fix-bug\"");
    // Repeating the removal, now with no scope, fails with the not-found text.
    auto again = invoke("remove_pipeline_program", request(R"(,"programId":"fix-bug")"));
    EXPECT_EQ(again, (Answer{false, "programa não encontrado"}));
}

// Every argument error here must come from decoding. If any of these commands reached the lock
// held by the test thread, invoke would hit its two-minute abort.
TEST_F(PipelineCommands, ArgumentErrorsComeBeforeTheLock) {
    // With the pipelines lock held here, a command that tried to take it would never answer.
    auto held = PIPELINES_TASK_LOCK.lock();
    ASSERT_TRUE(held);
    auto missing = invoke("list_pipeline_programs", "{}");
    EXPECT_EQ(missing.text,
              "invalid args `request` for command `list_pipeline_programs`: command "
              "list_pipeline_programs missing required key request");
    // An array form with five entries is rejected by the argument decoder; only the start of its
    // message is fixed.
    auto array_form = invoke("import_pipeline_program",
                             R"({"request":[")" + source() + R"(",null,null,null,null]})");
    EXPECT_FALSE(array_form.ok);
    EXPECT_TRUE(array_form.text.starts_with(
        "invalid args `request` for command `import_pipeline_program`: "))
        << array_form.text;
    auto no_id = invoke("remove_pipeline_program", request(""));
    EXPECT_FALSE(no_id.ok);
    EXPECT_NE(no_id.text.find("missing field `programId`"), std::string::npos) << no_id.text;
}

#if VELMO_TEST_HOOKS
// Records, through the fault seam inside the locked work, when each command enters and leaves. The
// first call parks there until the test releases it.
TEST_F(PipelineCommands, OnePipelineOperationAtATime) {
    std::mutex mutex;
    std::vector<std::string> order;
    std::latch first_inside(1);
    std::latch release_first(1);
    int calls = 0;
    // Runs on pool threads, so the counter and the order vector are touched only under the mutex.
    // The wait on release_first happens outside the mutex, so a second caller could still record
    // its entry if it ever got past the pipelines lock.
    platform::fault_seam::on_step("pipelines:locked-work", [&] {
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
    auto first = start("list_pipeline_programs", request(""));
    // The second command is sent only after the first is inside its locked work, so it is sure to
    // find the lock taken.
    first_inside.wait();
    auto second = start("import_pipeline_program", request(R"(,"sourcePath":")" + source() + "\""));
    // The first holds the lock, so the second cannot have run its work yet.
    EXPECT_NE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    release_first.count_down();
    auto listed = first.get();
    // The listing's work finished before the import's began, so it saw no programs.
    EXPECT_EQ(listed, (Answer{true, "[]"}));
    EXPECT_TRUE(second.get().ok);
    // The hook is removed once both commands have answered, so nothing later runs it.
    platform::fault_seam::reset();
    EXPECT_EQ(order, (std::vector<std::string>{"enter 1", "leave 1", "enter 2", "leave 2"}));
}
#endif

}  // namespace
}  // namespace velmo::pipelines
