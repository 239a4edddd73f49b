// The runner end to end with real hosts run by Node.js 22: request checks, what the host is
// given, each kind of host failure as a stored "uncertain" stub, and the script installation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <latch>
#include <thread>

#include "builder_fixture.hpp"
#include "text/unicode.hpp"

namespace velmo::parallel {
namespace {

namespace fs = std::filesystem;
using testing::BuilderWorld;
using testing::read_file;
using testing::write_file;

class BuilderRunner : public ::testing::Test {
  protected:
    // Replaces the host entry with the named test host and runs a full round, with Node.js started
    // from the world's PATH.
    Result<Value> run(const std::string& host, Value request) {
        auto scripts = world.scripts_with_host(host);
        return run_builder_round(world.app, world.state, std::move(request), scripts);
    }
    Result<Value> run(const std::string& host) { return run(host, world.request()); }

    // The message of an "uncertain" stub that was also stored as the round's receipt.
    std::string stored_uncertain_message(const Result<Value>& reply) {
        // Checks the reply and the stored receipt together: the stage is uncertain and the receipt
        // holds the same result.
        EXPECT_TRUE(reply) << reply.error();
        if (!reply) return {};
        EXPECT_EQ((*reply)["stage"], "uncertain");
        auto receipt = read_builder_receipt(world.round("g1", 5));
        EXPECT_TRUE(receipt && *receipt);
        if (receipt && *receipt) {
            EXPECT_EQ((*receipt)->status, "uncertain");
            EXPECT_EQ((*receipt)->result, *reply);
        }
        return (*reply)["message"].get<std::string>();
    }

    BuilderWorld world;
};

TEST_F(BuilderRunner, RequestChecksComeBeforeAnyWrite) {
    // Starts from the default request and overrides each given key.
    auto with = [&](Value changes) {
        Value request = world.request();
        for (auto& [key, value] : changes.items()) request[key] = value;
        return request;
    };
    fs::create_directories(world.root / "real");
    // A symlink to a path that does not exist, used below as a dangling cwd.
    fs::create_symlink(world.root / "missing", world.root / "dangling");
    write_file(world.root / "file", "x");
    // The explicit length keeps the NUL byte inside the path.
    const std::string nul_cwd = world.project.string() + std::string("\0/x", 3);
    struct Case {
        Value request;
        std::string_view error;
    };
    // Checks run in this order: non-object requests and a non-string goalId; a requestedAt that is
    // not an integer from 0 to UINT64_MAX; an identity of 0 or ".."; blank binary and cwd; a cwd
    // that is absent, dangling or holds a NUL; a cwd that is a file.
    const Case cases[] = {
        {Value::array({"g1", 5}), GOAL_ID_MISSING_TEXT},
        {Value(nullptr), GOAL_ID_MISSING_TEXT},
        {with({{"goalId", 7}}), GOAL_ID_MISSING_TEXT},
        {with({{"requestedAt", 1.5}}), REQUESTED_AT_MISSING_TEXT},
        {with({{"requestedAt", -1}}), REQUESTED_AT_MISSING_TEXT},
        {with({{"requestedAt", "5"}}), REQUESTED_AT_MISSING_TEXT},
        {with({{"requestedAt", 18446744073709551616.0}}), REQUESTED_AT_MISSING_TEXT},
        {with({{"requestedAt", 0u}}), ROUND_IDENTITY_INVALID_TEXT},
        {with({{"goalId", ".."}}), ROUND_IDENTITY_INVALID_TEXT},
        {with({{"binary", "   "}}), BINARY_MISSING_TEXT},
        {with({{"cwd", " \t "}}), CWD_MISSING_TEXT},
        {with({{"cwd", (world.root / "absent").string()}}), CWD_INACCESSIBLE_TEXT},
        {with({{"cwd", (world.root / "dangling").string()}}), CWD_INACCESSIBLE_TEXT},
        {with({{"cwd", nul_cwd}}), CWD_INACCESSIBLE_TEXT},
        {with({{"cwd", (world.root / "file").string()}}), CWD_NOT_FOLDER_TEXT},
    };
    for (const Case& c : cases) {
        auto reply = run("echo.mjs", c.request);
        ASSERT_FALSE(reply) << c.request.dump();
        EXPECT_EQ(reply.error(), c.error) << c.request.dump();
    }
    // No case created the data folder, so every check runs before the first write.
    EXPECT_FALSE(fs::exists(world.data_dir()));
}

TEST_F(BuilderRunner, HostSeesTheCompactSortedRequestWithResolvedBinaryAndCanonicalFolder) {
    fs::create_symlink(world.project, world.root / "linked");
    Value request = world.request();
    // Reaching the project through a symlink with a trailing slash, plus an extra non-ASCII key,
    // shows how the request is normalized before the host sees it.
    request["cwd"] = (world.root / "linked").string() + "/";
    request["zeta"] = "ü";
    auto reply = run("echo.mjs", request);
    ASSERT_TRUE(reply) << reply.error();
    const BuilderRound round = world.round("g1", 5);
    const std::string canonical = fs::canonical(world.project).string();
    // The echo host returns the request text it read: compact and sorted, the extra key kept, and
    // cwd replaced by the canonical project path.
    EXPECT_EQ((*reply)["request"],
              "{\"binary\":\"" + world.agent.string() + "\",\"cwd\":\"" + canonical +
                  "\",\"goalId\":\"g1\",\"requestedAt\":5,\"taskIds\":[\"t1\",\"t2\"],"
                  "\"zeta\":\"ü\"}");
    // The host's arguments are its entry path followed by the round's marker path.
    EXPECT_EQ((*reply)["argv"], Value::array({(world.host_dir() / HOST_ENTRY).string(),
                                              round.marker_path().string()}));
    EXPECT_EQ((*reply)["cwd"], canonical);
    auto receipt = read_builder_receipt(round);
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_EQ((*receipt)->status, "complete");
    EXPECT_EQ((*receipt)->result, *reply);
    // Once the round ends, its marker is gone and it has left the shared state.
    EXPECT_FALSE(fs::exists(round.marker_path()));
    EXPECT_TRUE(world.state.rounds.lock().value()->empty());
    // Folder 0700, files 0600.
    EXPECT_EQ(fs::status(world.host_dir()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(world.host_dir() / HOST_ENTRY).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // A stored round answers its result and starts no host.
    auto again = run("exit-at-once.mjs");
    ASSERT_TRUE(again);
    // A host that exits at once would give an uncertain stub, so an equal reply shows the stored
    // receipt answered the call.
    EXPECT_EQ(*again, *reply);
}

TEST_F(BuilderRunner, NodeProblemsBecomeStoredUncertainStubs) {
    const std::string prefix(ROUND_UNVERIFIED_PREFIX);
    struct Case {
        std::string node_body;  // empty: no node on PATH at all
        std::string_view text;
    };
    // With an empty body, PATH names a folder with no node; "echo" prints an empty version, which
    // counts as too old; "exit 1" fails the probe.
    const Case cases[] = {
        {"", NODE_MISSING_TEXT},
        {"echo", NODE_TOO_OLD_TEXT},
        {"exit 1", NODE_PROBE_FAILED_TEXT},
    };
    // Each case uses a fresh requestedAt so it does not find the previous case's stored receipt.
    std::uint64_t requested_at = 5;
    for (const Case& c : cases) {
        fs::remove_all(world.root / "stand-in");
        if (c.node_body.empty()) {
            world.set_path((world.root / "empty").string());
        } else {
            world.stand_in_node(c.node_body);
        }
        Value request = world.request("g1", requested_at);
        auto reply = run("echo.mjs", request);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ((*reply)["message"], prefix + std::string(c.text));
        // One failed entry for each of the request's two task ids.
        EXPECT_EQ((*reply)["failed"].size(), 2u);
        // The repeated call answers the stored stub without starting node again.
        auto again = run("echo.mjs", request);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *reply);
        if (!c.node_body.empty()) {
            // A single start line means node ran once in the first call, and the repeat started
            // nothing.
            EXPECT_EQ(read_file(world.root / "stand-in" / "starts"), "start\n");
        }
        ++requested_at;
    }
}

TEST_F(BuilderRunner, FailedHostGivesOneRedactedLineCutAtEightHundred) {
    std::string message = stored_uncertain_message(run("fail-with-secrets.mjs"));
    std::string tail;
    // 400 × "ção" is 1200 scalar values, so the whole text exceeds 800 and is sure to be cut.
    for (int i = 0; i < 400; ++i) tail += "ção";
    // CRLF becomes two spaces; the second pass cuts the error text with its own prefix.
    const std::string whole =
        "o executor do Builder encerrou sem resultado: erro: chave [segredo oculto]  "
        "Authorization: Bearer [segredo oculto] fim  " +
        tail;
    EXPECT_EQ(message,
              std::string(ROUND_UNVERIFIED_PREFIX) + std::string(text::first_chars(whole, 800)));
}

TEST_F(BuilderRunner, LoudStderrCompletes) {
    auto reply = run("loud.mjs");
    ASSERT_TRUE(reply) << reply.error();
    // A host that writes heavily to stderr still finishes, and its stdout reply is stored as
    // complete.
    EXPECT_EQ(*reply, (Value{{"ok", true}, {"stage", "complete"}}));
}

TEST_F(BuilderRunner, OutputThatIsNotOneObjectIsAnInvalidReply) {
    const std::string expected =
        std::string(ROUND_UNVERIFIED_PREFIX) + std::string(HOST_REPLY_INVALID_TEXT);
    std::uint64_t requested_at = 5;
    // An empty output, an array, a number, two objects and a truncated object are all rejected,
    // since a reply must be one object.
    for (const std::string output : {"", "[1,2]", "42", "{} {}", "{\"a\":"}) {
        // The print host is given the text through the HOST_OUTPUT variable in the world's
        // environment.
        world.set_variable("HOST_OUTPUT", output);
        auto scripts = world.scripts_with_host("print.mjs");
        // A fresh requestedAt each time, so no case reads an earlier receipt.
        auto reply =
            run_builder_round(world.app, world.state, world.request("g1", requested_at), scripts);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ((*reply)["message"], expected) << output;
        auto receipt = read_builder_receipt(world.round("g1", requested_at));
        ASSERT_TRUE(receipt && *receipt) << output;
        EXPECT_EQ((*receipt)->status, "uncertain");
        ++requested_at;
    }
}

TEST_F(BuilderRunner, HostEndingBeforeReadingTheRequestGivesTheSendText) {
    Value request = world.request();
    // A one-million-byte padding means the request is still being sent when the host exits at
    // once, so sending fails.
    request["padding"] = std::string(1'000'000, 'p');
    std::string message = stored_uncertain_message(run("exit-at-once.mjs", request));
    EXPECT_EQ(
        message,
        std::string(ROUND_UNVERIFIED_PREFIX) +
            "não foi possível enviar a rodada ao executor: o outro lado fechou a comunicação");
    // No process runs the round's host any more.
    const std::string host = (world.host_dir() / HOST_ENTRY).string();
    // Each process's /proc cmdline is searched for the host entry path, so a leftover host process
    // would fail the test.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline = read_file(entry.path() / "cmdline");
        EXPECT_EQ(cmdline.find(host), std::string::npos) << entry.path();
    }
}

TEST_F(BuilderRunner, UnchangedScriptsAreLeftAndChangedOnesReplacedWhole) {
    const std::string small = "// a\n";
    const std::string large(200'000, 'b');
    std::vector<HostScript> first = {{"a.mjs", small}, {"b.mjs", small}};
    ASSERT_TRUE(install_builder_host_scripts(world.environment, first));
    const fs::path a = world.host_dir() / "a.mjs";
    const fs::path b = world.host_dir() / "b.mjs";
    // Records a.mjs's modification time, then sleeps so that any rewrite would leave a different
    // timestamp.
    struct stat before {};
    ASSERT_EQ(::stat(a.c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // A reader never finds b.mjs missing or short while it is replaced, and two installs at
    // once both succeed with whole files.
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    // Counts every read of b.mjs that is neither the whole small text nor the whole large text.
    std::thread reader([&] {
        while (!done) {
            std::string seen = read_file(b);
            if (seen != small && seen != large) ++bad_reads;
        }
    });
    std::vector<HostScript> second = {{"a.mjs", small}, {"b.mjs", large}};
    std::latch start(2);
    std::array<bool, 2> installed{};
    std::vector<std::thread> installers;
    // Two installers start together on the same scripts, and both must succeed.
    for (int i = 0; i < 2; ++i) {
        installers.emplace_back([&, i] {
            start.arrive_and_wait();
            installed[i] = install_builder_host_scripts(world.environment, second).has_value();
        });
    }
    for (auto& t : installers) t.join();
    done = true;
    reader.join();
    EXPECT_TRUE(installed[0] && installed[1]);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(read_file(b), large);
    struct stat after {};
    ASSERT_EQ(::stat(a.c_str(), &after), 0);
    // An unchanged timestamp shows that a.mjs, whose bytes did not change, was not rewritten.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // No temporary file is left after the concurrent installs.
    for (const auto& entry : fs::directory_iterator(world.host_dir())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST_F(BuilderRunner, AFileWhereTheHostFolderMustBeFailsTheInstallation) {
    // A file where the host folder belongs makes preparing the folder fail.
    write_file(world.host_dir(), "a file");
    auto installed = install_builder_host_scripts(world.environment, builder_host_scripts());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("não foi possível preparar o executor do Builder: "))
        << installed.error();
}

TEST_F(BuilderRunner, ProductionScriptsAreTheHostModules) {
    auto scripts = builder_host_scripts();
    std::vector<std::string_view> names;
    for (const HostScript& script : scripts) names.push_back(script.name);
    // The production list ends with HOST_ENTRY, after the modules it uses.
    EXPECT_EQ(names,
              (std::vector<std::string_view>{
                  "limits.gen.mjs", "goalValidation.mjs", "gitCalls.mjs", "taskWorktrees.mjs",
                  "taskMerges.mjs", "goalWorktree.mjs", "workerPrompts.mjs", "workerProcesses.mjs",
                  "batchMerges.mjs", "builderGate.mjs", "parallelIntegrator.mjs", HOST_ENTRY}));
    for (const HostScript& script : scripts) {
        // The generated module is written by the build beside the host's own.
        const char* folder =
            script.name == "limits.gen.mjs" ? "scripts/generated" : "scripts/parallel-host";
        EXPECT_EQ(script.bytes, read_file(fs::path(VELMO_SOURCE_DIR) / folder / script.name));
    }
}

}  // namespace
}  // namespace velmo::parallel
