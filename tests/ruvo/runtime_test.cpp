// Agent processes end to end with the fake agent: start, frames, stop, watchdog, cancel, fork,
// extension modules and the end of the application.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "ruvo/frames.hpp"
#include "ruvo/process_state.hpp"
#include "ruvo/session_start.hpp"
#include "ruvo/session_stop.hpp"
#include "ruvo_fixture.hpp"

// Requests below name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmo::ruvo::testing {
namespace {

using namespace std::chrono_literals;
using velmo::testing::read_fake_ruvo_log;

// ID_A_LOWER is the form parse_opening_request_id turns ID_A into. Cancelling by either spelling
// reaches the same opening.
const std::string ID_A = "6A1B2C3D-0000-4000-8000-00000000000A";
const std::string ID_A_LOWER = "6a1b2c3d-0000-4000-8000-00000000000a";

// Three fake-agent spawn steps. Together with the agent they make the four processes that a stop
// must end.
json spawn_steps() {
    return json::array({{{"spawn", "group"}}, {{"spawn", "pgid"}}, {{"spawn", "session"}}});
}

// Fixture that drives the registry directly instead of going through commands. Each test owns a
// RuvoProcessState built over the emitter and system(), and the fake agent's log and emitted
// events serve as evidence.
class Runtime : public RuvoTest {
  protected:
    void SetUp() override {
        RuvoTest::SetUp();
        make_state();
    }
    void TearDown() override {
        // The process state is destroyed before RuvoTest tears down the emitter and folders it was
        // built over.
        state_.reset();
        RuvoTest::TearDown();
    }
    // Replaces the whole state, so a test can shorten the ready watchdog before starting anything.
    void make_state(std::chrono::milliseconds ready_timeout = READY_TIMEOUT_SECS) {
        state_ = std::make_unique<RuvoProcessState>(emitter_, system());
        state_->registry()->ready_timeout = ready_timeout;
    }
    RuvoRegistry& registry() { return *state_->registry(); }

    // Mirrors the command path. A blank cwd defaults to the project folder, begin_start claims an
    // opening for the request id and page, and start_ruvo_runtime runs with that opening and the
    // given hooks. A refused opening returns before any process starts.
    std::expected<std::uint64_t, std::string> start(StartRequest request = {},
                                                    const StartHooks& hooks = {},
                                                    std::uint64_t page = 0) {
        if (request.cwd.empty()) request.cwd = project_.string();
        auto opening = begin_start(registry(), request.request_id, page);
        if (!opening) return std::unexpected(opening.error());
        return start_ruvo_runtime(state_->registry(), request, *opening, hooks);
    }

    // Every process of an agent run: the agent (from its log) and what it spawned.
    std::vector<int> agent_pids() {
        std::vector<int> pids;
        for (const auto& line : read_fake_ruvo_log(bin_ / "ruvo")) {
            if (line["args"].size() > 1 && line["args"][0] == "--mode") pids.push_back(line["pid"]);
        }
        for (const auto& e : events_named("ruvo://frame")) {
            if (e.payload.is_object() && e.payload.value("type", "") == "spawned")
                pids.push_back(e.payload["pid"]);
        }
        return pids;
    }
    // The RPC-mode log lines, waiting until `count` agents have written theirs.
    std::vector<json> rpc_logs(std::size_t count) {
        // Polls every 10 ms for up to 6000 rounds, about 60 s, because an agent writes its log
        // line only once it runs.
        for (int i = 0; i < 6000 && rpc_logs().size() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return rpc_logs();
    }
    std::vector<json> rpc_logs() {
        std::vector<json> out;
        for (const auto& line : read_fake_ruvo_log(bin_ / "ruvo")) {
            if (line["args"].size() > 1 && line["args"][0] == "--mode") out.push_back(line);
        }
        return out;
    }
    // Status payloads of one generation, in the order they were emitted.
    std::vector<json> statuses(std::uint64_t generation) {
        std::vector<json> out;
        for (const auto& e : events_named("ruvo://status"))
            if (e.payload["runtimeGeneration"] == generation) out.push_back(e.payload);
        return out;
    }
    bool wait_for_frame(const std::function<bool(const json&)>& pred) {
        return wait_for([&](const std::vector<Event>& all) {
            for (const auto& e : all)
                if (e.name == "ruvo://frame" && pred(e.payload)) return true;
            return false;
        });
    }
    // Waits up to 60 s for every reader and watchdog thread to finish, so that later pid and
    // status checks see the final state.
    void wait_threads() { ASSERT_TRUE(registry().threads->wait_idle(60s)); }
    // The folder where fork copies are written. fork_files lists it and treats a missing folder as
    // empty.
    fs::path private_temp() { return root_ / "run" / "app.velmo.desktop"; }
    std::vector<fs::path> fork_files() {
        std::vector<fs::path> out;
        if (!fs::exists(private_temp())) return out;
        for (const auto& e : fs::directory_iterator(private_temp())) out.push_back(e.path());
        return out;
    }

    std::unique_ptr<RuvoProcessState> state_;
};

TEST_F(Runtime, StartReadyEchoStopLeavesNothingRunning) {
    json script = json::array({{{"ready", true}}});
    for (const auto& s : spawn_steps()) script.push_back(s);
    install_agent({{"rpc", {{"script", script}}}});

    // The cwd is trimmed: the agent's command line, its working folder and the statuses all show
    // project_ exactly.
    auto generation = start({.cwd = "  " + project_.string() + " "});
    ASSERT_TRUE(generation) << generation.error();
    EXPECT_EQ(*generation, 1u);
    ASSERT_TRUE(wait_for_frame([](const json& f) { return f.value("kind", "") == "session"; }));
    ASSERT_TRUE(send_ruvo_frame(registry(), {{"type", "prompt"}, {"text", "olá"}}, 1));
    ASSERT_TRUE(wait_for_frame([](const json& f) { return f.value("type", "") == "echo"; }));

    // The exact command line, environment and folder.
    auto logs = rpc_logs(1);
    ASSERT_EQ(logs.size(), 1u);
    const std::string extension =
        (root_ / "data/app.velmo.desktop/extensions/ruvo-studio-goal-extension.mjs").string();
    // The exact command line: RPC UI mode, the goal extension from the data folder, then the
    // trimmed cwd.
    EXPECT_EQ(logs[0]["args"],
              json({"--mode", "rpc-ui", "--extension", extension, "--cwd", project_.string()}));
    EXPECT_EQ(logs[0]["cwd"], project_.string());
    // These variables are set for the agent, and HOME comes from the fixture's home folder.
    EXPECT_EQ(logs[0]["env"]["ZU_RPC_EMIT_TITLE"], "1");
    EXPECT_EQ(logs[0]["env"]["ZU_NO_PTY"], "1");
    EXPECT_EQ(logs[0]["env"]["ZU_NOTIFICATIONS"], "off");
    EXPECT_EQ(logs[0]["env"]["HOME"], (root_ / "home").string());

    auto pids = agent_pids();
    // Four processes: the agent and its three spawned children, all running before the stop.
    ASSERT_EQ(pids.size(), 4u);
    for (int pid : pids) EXPECT_TRUE(pid_running(pid)) << pid;

    // Threads are awaited before the pids are checked, so the stop has had time to reach every
    // process.
    ASSERT_TRUE(stop_ruvo_runtime(registry(), 1));
    wait_threads();
    for (int pid : pids) EXPECT_FALSE(pid_running(pid)) << pid;

    // "ready" comes before the ready frame; one "superseded" and nothing after it.
    auto all = events();
    ASSERT_GE(all.size(), 3u);
    // The first event is "starting", which carries the cwd and generation 1.
    EXPECT_EQ(all[0].payload, json({{"status", "starting"},
                                    {"message", nullptr},
                                    {"cwd", project_.string()},
                                    {"runtimeGeneration", 1}}));
    // The exact text fixes the status member order: status, message, cwd, runtimeGeneration.
    EXPECT_EQ(emitter_.events()[1].payload_json, R"({"status":"ready","message":null,"cwd":")" +
                                                     project_.string() +
                                                     R"(","runtimeGeneration":1})");
    // The agent's members in key order, the generation among them.
    EXPECT_EQ(emitter_.events()[2].payload_json, R"({"runtimeGeneration":1,"type":"ready"})");
    // A stop ends with "superseded", with the user-stop message and a null cwd.
    EXPECT_EQ(all.back().payload, json({{"status", "superseded"},
                                        {"message", "Sessão encerrada pelo usuário."},
                                        {"cwd", nullptr},
                                        {"runtimeGeneration", 1}}));
    auto st = statuses(1);
    // Exactly one "superseded" and no "exited": a stopped runtime does not also report the end of
    // its output.
    EXPECT_EQ(std::count_if(st.begin(), st.end(),
                            [](const json& s) { return s["status"] == "superseded"; }),
              1);
    EXPECT_EQ(
        std::count_if(st.begin(), st.end(), [](const json& s) { return s["status"] == "exited"; }),
        0);

    // Gone for good: a second stop does nothing, a write is refused, the next start gets 2.
    std::size_t before = emitter_.events().size();
    // Stopping an ended generation, or the unknown generation 77, still succeeds and emits
    // nothing.
    EXPECT_TRUE(stop_ruvo_runtime(registry(), 1));
    EXPECT_TRUE(stop_ruvo_runtime(registry(), 77));
    EXPECT_EQ(emitter_.events().size(), before);
    EXPECT_EQ(send_ruvo_frame(registry(), {{"type", "prompt"}}, 1),
              std::unexpected(std::string(RUNTIME_GONE_TEXT)));
    // Generations are never reused, so the next start gets 2.
    EXPECT_EQ(start(), 2u);
}

TEST_F(Runtime, TheEndOfOutputGivesExitedAndStopsTheTree) {
    // The grandchildren let go of the agent's stdout, so closing it ends the output.
    const std::string pid_file = (root_ / "pids").string();
    // Each child writes its pid to pid_file. The agent then signals ready and closes its stdout.
    json script = json::array();
    for (const char* kind : {"group", "pgid", "session"})
        script.push_back({{"spawn", kind}, {"pidFile", pid_file}, {"detachStdio", true}});
    script.push_back({{"ready", true}});
    script.push_back({{"closeStdout", true}});
    install_agent({{"rpc", {{"script", script}, {"stayOnStdinEof", true}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "exited"));
    wait_threads();
    // The agent's pid from the log plus the three from pid_file make four, none of which may still
    // run.
    std::vector<int> pids = {rpc_logs(1).at(0)["pid"].get<int>()};
    std::ifstream in(pid_file);
    for (int pid; in >> pid;) pids.push_back(pid);
    EXPECT_EQ(pids.size(), 4u);
    for (int pid : pids) EXPECT_FALSE(pid_running(pid)) << pid;
    auto st = statuses(*generation);
    // Unlike "superseded", "exited" keeps the cwd and names the closed RPC output.
    EXPECT_EQ(st.back(), json({{"status", "exited"},
                               {"message", "O processo Ruvo encerrou a saída RPC."},
                               {"cwd", project_.string()},
                               {"runtimeGeneration", *generation}}));
    // After "exited" the generation is gone, just as after a stop.
    EXPECT_EQ(send_ruvo_frame(registry(), {{"type", "x"}}, *generation),
              std::unexpected(std::string(RUNTIME_GONE_TEXT)));
}

TEST_F(Runtime, AnAgentThatExitsAtOnceEndsAsExited) {
    install_agent({{"rpc", {{"script", json::array({{{"exit", 0}}})}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "exited"));
    wait_threads();
    auto st = statuses(*generation);
    // An agent that exits before ready gets only "starting" and "exited". No "error" follows later
    // for the missed ready signal.
    ASSERT_EQ(st.size(), 2u);  // starting, exited: the watchdog stays silent
    EXPECT_EQ(send_ruvo_frame(registry(), {{"type", "x"}}, *generation),
              std::unexpected(std::string(RUNTIME_GONE_TEXT)));
}

// The agent writes 50 million tick lines. A stop in the middle must still end the agent and let
// every reader thread finish within the 60 s that wait_threads allows.
TEST_F(Runtime, StopInTheMiddleOfAFloodEndsEveryThread) {
    json flood = {{"stdoutRepeat", {{"line", R"({"type":"tick"})"}, {"count", 50'000'000}}}};
    install_agent({{"rpc", {{"script", json::array({{{"ready", true}}, flood})}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_frame([](const json& f) { return f.value("type", "") == "tick"; }));
    ASSERT_TRUE(stop_ruvo_runtime(registry(), *generation));
    wait_threads();
    EXPECT_FALSE(pid_running(rpc_logs(1).at(0)["pid"]));
    auto st = statuses(*generation);
    // The stop's "superseded" is last, and the output that ended with the kill gives no "exited".
    EXPECT_EQ(st.back()["status"], "superseded");
    EXPECT_EQ(
        std::count_if(st.begin(), st.end(), [](const json& s) { return s["status"] == "exited"; }),
        0);
}

TEST_F(Runtime, WatchdogStopsAnAgentThatNeverGetsReady) {
    // The ready watchdog is cut to 300 ms, and the agent spawns its children but never sends
    // ready.
    make_state(300ms);
    install_agent({{"rpc", {{"script", spawn_steps()}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "error"));
    wait_threads();
    // The watchdog's stop also ends the agent's spawned children.
    for (int pid : agent_pids()) EXPECT_FALSE(pid_running(pid)) << pid;
    auto st = statuses(*generation);
    // Exactly "starting" and "error": the watchdog's stop adds no "superseded" or "exited".
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1], json({{"status", "error"},
                           {"message", "O Ruvo não enviou o sinal de pronto em 20 segundos."},
                           {"cwd", project_.string()},
                           {"runtimeGeneration", *generation}}));
}

TEST_F(Runtime, ReadyAt19SecondsSurvivesTheRealWatchdog) {
    // Ready 19 s after the start was asked for, however long the agent itself took to start
    // on a loaded machine: the watchdog starts later still.
    auto started_at = std::chrono::steady_clock::now();
    // The fake agent waits until this wall-clock time, so ready arrives about 19 s after start was
    // called, however long the agent itself took to come up.
    const auto ready_at = std::chrono::duration_cast<std::chrono::milliseconds>(
        (std::chrono::system_clock::now() + 19s).time_since_epoch());
    install_agent(
        {{"rpc", {{"script", json::array({{{"untilMs", ready_at.count()}, {"ready", true}}})}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "ready"));
    // Sleeping until 21 s after the start passes the 20 s limit. A watchdog still armed would have
    // ended the runtime by then.
    std::this_thread::sleep_until(started_at + 21s);
    ASSERT_TRUE(send_ruvo_frame(registry(), {{"type", "ping"}}, *generation));
    ASSERT_TRUE(wait_for_frame([](const json& f) { return f.value("type", "") == "echo"; }));
    for (const auto& s : statuses(*generation)) EXPECT_NE(s["status"], "error");
}

TEST_F(Runtime, OutputLinesBecomeFramesOrStderrLines) {
    std::string long_invalid;
    // 1000 two-byte characters, 2000 bytes of valid UTF-8 that are still not JSON.
    for (int i = 0; i < 1000; ++i) long_invalid += "é";
    install_agent({{"rpc",
                    {{"script",
                      {{{"stdout", "plain words"}},
                       {{"stdout", "   "}},
                       {{"stdout", ""}},
                       {{"stdout", long_invalid}},
                       {{"stdout", "5"}},
                       {{"stdout", R"({"type":"note","runtimeGeneration":99,"b":1,"a":2})"}},
                       {{"stdout", "{}"}},
                       {{"stdout", R"( { "type" : "spaced" }  )"}},
                       {{"stderr", "  spaced  "}},
                       {{"stderr", "  "}},
                       {{"ready", true}},
                       {{"longLine", {{"bytes", 100'000'000}, {"fill", "x"}}}}}}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "ready"));
    // The 100 MB line needs a long wait. Four stderr events are expected in all: the agent's own "
    // spaced  " line plus three diagnostics.
    ASSERT_TRUE(wait_for(
        [](const std::vector<Event>& all) {
            return std::count_if(all.begin(), all.end(),
                                 [](const Event& e) { return e.name == "ruvo://stderr"; }) >= 4;
        },
        300s));
    std::vector<std::string> lines;
    for (const auto& e : events_named("ruvo://stderr")) lines.push_back(e.payload["line"]);
    // Blank and empty stdout lines are dropped without a diagnostic, and the stderr line of only
    // blanks is dropped too.
    ASSERT_EQ(lines.size(), 4u);
    std::sort(lines.begin(), lines.end());  // the two readers interleave freely
    // The agent's own stderr text is passed on untrimmed.
    EXPECT_EQ(lines[0], "  spaced  ");
    EXPECT_TRUE(lines[1].starts_with("frame RPC inválido: ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(": plain words")) << lines[1];
    // A diagnostic quotes only the end of the bad line, its last 240 characters.
    EXPECT_TRUE(lines[2].ends_with(": " + std::string(240, 'x'))) << lines[2].substr(0, 200);
    std::string excerpt;
    for (int i = 0; i < 240; ++i) excerpt += "é";
    // The excerpt is counted in characters, not bytes: 240 "é" are 480 bytes, so no character is
    // cut in two.
    EXPECT_TRUE(lines[3].ends_with(": " + excerpt)) << lines[3];

    std::vector<std::string> frames;
    for (const auto& e : emitter_.events())
        if (e.event == "ruvo://frame") frames.push_back(e.payload_json);
    // Five frames: "5", the note, the empty object, the spaced object and the ready frame.
    ASSERT_EQ(frames.size(), 5u);
    const std::string g = std::to_string(*generation);
    // A JSON value that is not an object is relayed as written, without a generation.
    EXPECT_EQ(frames[0], "5");
    // A frame that names a generation of its own gets the real one; members in key order.
    EXPECT_EQ(frames[1], R"({"a":2,"b":1,"runtimeGeneration":)" + g + R"(,"type":"note"})");
    // Each member is passed on as the agent wrote it, the generation in its place.
    EXPECT_EQ(frames[2], R"({"runtimeGeneration":)" + g + "}");
    // The outer blanks go, while the member keeps its inner spacing. runtimeGeneration sorts
    // before "type".
    EXPECT_EQ(frames[3], R"({"runtimeGeneration":)" + g + R"(,"type" : "spaced"})");
    EXPECT_EQ(json::parse(frames[3]),
              json({{"type", "spaced"}, {"runtimeGeneration", *generation}}));
    EXPECT_EQ(json::parse(emitter_.events()[0].payload_json)["status"], "starting");
}

// Only message_update frames between a message_start and that message's message_end, turn_end or
// agent_end get a replace key. The key follows message.entryId, together with localId, when they
// are non-empty strings; otherwise it follows the role when entryId is absent or null. Any
// malformed id gives no key.
TEST_F(Runtime, OnlyAMessagesUpdatesAfterItsStartGoAsReplaceable) {
    // Each line, and the key its frame must carry: "" for none, else a name whose frames must
    // share one key and differ from every other name's.
    const std::pair<const char*, const char*> lines[] = {
        {R"({"type":"message_update","message":{"role":"assistant"}})", ""},  // no start yet
        {R"({"type":"message_start","message":{"role":"assistant"}})", ""},
        {R"({"type":"message_update","message":{"role":"assistant","content":"a"}})", "role"},
        {R"({"type":"message_update","message":{"content":"ab","role":"assistant"}})", "role"},
        {R"({"type":"message_update","message":{"role":"assistant","entryId":"e1"}})", "e1"},
        {R"({"type":"message_update","message":{"entryId":"e1","localId":"l1"}})", "e1/l1"},
        {R"({"type":"message_update","message":{"entryId":null,"role":"assistant"}})", "role"},
        {R"({"type":"message_update","message":{"entryId":5,"role":"assistant"}})", ""},
        {R"({"type":"message_update","message":{"entryId":"","role":"assistant"}})", ""},
        {R"({"type":"message_update","message":{"entryId":"e1","localId":7}})", ""},
        {R"({"type":"message_update","message":{"content":"no role"}})", ""},
        {R"({"type":"message_update","message":"text"})", ""},
        // Of a repeated member the last counts, as in the page.
        {R"({"type":"message_update","message":{"role":"assistant"},"message":[1]})", ""},
        // Other frames between a message's updates leave it streaming.
        {R"({"type":"extension_ui_request","id":"n","method":"notify"})", ""},
        {R"({"type":"message_update","message":{"role":"assistant"}})", "role"},
        {"[1,2]", ""},
        {R"({"type":"message_update","message":{"role":"assistant"}})", "role"},
        {R"({"type":"message_end","message":{"role":"assistant","content":"c"}})", ""},
        {R"({"type":"message_update","message":{"role":"assistant"}})", ""},  // after its end
        {R"({"type":"message_start","message":{"role":"assistant"}})", ""},
        {R"({"type":"turn_end"})", ""},
        {R"({"type":"message_update","message":{"role":"assistant"}})", ""},  // after the turn
        {R"({"type":"message_start","message":{"role":"assistant"}})", ""},
        {R"({"type":"agent_end"})", ""},
        {R"({"type":"message_update","message":{"role":"assistant"}})", ""},  // after the run
    };
    // Each line is written to stdout in table order, then ready, so frames line up with the table
    // by index.
    json script = json::array();
    for (const auto& [line, key] : lines) script.push_back({{"stdout", line}});
    script.push_back({{"ready", true}});
    install_agent({{"rpc", {{"script", script}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_frame(
        [](const json& f) { return f.is_object() && f.value("type", "") == "ready"; }));

    std::vector<EmittedEvent> frames;
    for (const auto& e : emitter_.events())
        if (e.event == "ruvo://frame") frames.push_back(e);
    // Every frame arrives, in order, as the agent wrote it (the relay itself drops nothing).
    ASSERT_EQ(frames.size(), std::size(lines) + 1);
    std::map<std::string, std::string> key_of_name;
    std::set<std::string> keys;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        SCOPED_TRACE(lines[i].first);
        auto expected = json::parse(lines[i].first);
        // Only objects gain the generation, so the "[1,2]" line is compared unchanged.
        if (expected.is_object()) expected["runtimeGeneration"] = *generation;
        EXPECT_EQ(json::parse(frames[i].payload_json), expected);
        const std::string name = lines[i].second;
        // Lines marked "" must arrive with no replace key at all.
        if (name.empty()) {
            EXPECT_EQ(frames[i].replace_key, "");
            continue;
        }
        ASSERT_NE(frames[i].replace_key, "");
        // The first frame of a name records its key, and every later frame of that name must carry
        // the same one.
        auto [known, added] = key_of_name.emplace(name, frames[i].replace_key);
        EXPECT_EQ(known->second, frames[i].replace_key);
        if (added) {
            // A new name's key must differ from every key seen so far, so frames under different
            // names never replace each other.
            EXPECT_TRUE(keys.insert(frames[i].replace_key).second) << name;
        }
    }
}

TEST_F(Runtime, InvalidUtf8EndsTheReadingAsExited) {
    // A 0xff byte inside a JSON string makes this stdout line invalid UTF-8.
    std::ofstream(root_ / "bad.bin", std::ios::binary) << "{\"type\":\"a\xff\"}\n";
    install_agent(
        {{"rpc", {{"script", {{{"ready", true}}, {{"rawFile", (root_ / "bad.bin").string()}}}}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    // Invalid UTF-8 on stdout stops the reading, and the runtime ends as "exited".
    ASSERT_TRUE(wait_for_status(*generation, "exited"));
    auto lines = events_named("ruvo://stderr");
    // The only stderr event is the read-failure diagnostic. The bad line itself is not quoted as a
    // frame error.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].payload["line"].get<std::string>().starts_with("falha lendo stdout do Ruvo: "));
}

// Ten megabytes of bytes that are not UTF-8 on stderr: every line arrives, replaced, and the
// diagnostics and frames after them still arrive, so the agent was never left blocked.
TEST_F(Runtime, StderrReadsOnPastBytesThatAreNotUtf8) {
    // One MiB of 0xff bytes; each line carries one such block.
    const std::string megabyte(1 << 20, '\xff');
    {
        std::ofstream bad(root_ / "bad.bin", std::ios::binary);
        for (int i = 0; i < 10; ++i) bad << megabyte << '\n';
        // The lone 0xfe and the truncated 0xc3 each become one replacement character around "ok".
        bad << "\xfe"
            << "ok\xc3" << '\n';
    }
    install_agent({{"rpc",
                    {{"script",
                      {{{"rawStderrFile", (root_ / "bad.bin").string()}},
                       {{"stderr", "later"}},
                       {{"ready", true}}}}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "ready"));
    ASSERT_TRUE(wait_for(
        [](const std::vector<Event>& all) {
            return std::any_of(all.begin(), all.end(), [](const Event& e) {
                return e.name == "ruvo://stderr" && e.payload["line"] == "later";
            });
        },
        60s));
    std::vector<std::string> lines;
    for (const auto& e : events_named("ruvo://stderr")) lines.push_back(e.payload["line"]);
    // Ten replaced blocks, the "ok" line and "later" make twelve, so no line was lost or merged.
    ASSERT_EQ(lines.size(), 12u);
    std::string replaced;
    // Each bad byte becomes the three-byte U+FFFD, so every line grows to 3 MiB.
    for (std::size_t i = 0; i < megabyte.size(); ++i) replaced += "\xef\xbf\xbd";  // U+FFFD
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(lines[i] == replaced) << i;
    EXPECT_EQ(lines[10], "\xef\xbf\xbdok\xef\xbf\xbd");
    EXPECT_EQ(lines[11], "later");
}

TEST_F(Runtime, ModelAnswersArriveInChunks) {
    // The fake agent answers get_available_models with 2000 entries.
    install_agent({{"rpc", {{"models", 2000}}}});
    auto generation = start();
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "ready"));
    ASSERT_TRUE(
        send_ruvo_frame(registry(), {{"type", "get_available_models"}, {"id", "m1"}}, *generation));
    // Waits for the last chunk, whose zero-based index is one less than the count.
    ASSERT_TRUE(wait_for_frame([](const json& f) {
        return f.contains("rpcChunkIndex") &&
               f["rpcChunkIndex"] == f["rpcChunkCount"].get<int>() - 1;
    }));
    std::size_t models = 0;
    for (const auto& e : events_named("ruvo://frame")) {
        if (!e.payload.contains("rpcChunkIndex")) continue;
        // Each chunk keeps the request id and carries the real generation.
        EXPECT_EQ(e.payload["id"], "m1");
        EXPECT_EQ(e.payload["runtimeGeneration"], *generation);
        // Reduced: the agent's extra member goes, the thinking choice's `reasoning` stays.
        EXPECT_FALSE(e.payload["data"]["models"][0].contains("extra"));
        EXPECT_TRUE(e.payload["data"]["models"][0].contains("reasoning"));
        models += e.payload["data"]["models"].size();
    }
    // The chunks' entries add up to the 2000 the agent sent.
    EXPECT_EQ(models, 2000u);
}

TEST_F(Runtime, WritingFramesChecksTypeSizeAndTheProcess) {
    json script = json::array({{{"ready", true}}, {{"spawn", "group"}}});
    install_agent({{"rpc", {{"script", script}}}});
    auto generation = start({.request_id = ID_A});
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_frame([](const json& f) { return f.value("type", "") == "spawned"; }));

    const std::string no_type = "o frame RPC precisa de um campo type";
    // A missing, numeric or empty type, and a frame that is not an object, all get the same error.
    for (const json& bad : {json::object(), json({{"type", 5}}), json({{"type", ""}}), json("x")}) {
        EXPECT_EQ(send_ruvo_frame(registry(), bad, *generation), std::unexpected(no_type)) << bad;
    }
    // around is the compact size of {"pad":"","type":"big"}, which is 23 bytes. A pad of
    // MAX_FRAME_BYTES - 23 bytes therefore makes the frame exactly MAX_FRAME_BYTES long, and that
    // size is accepted.
    const std::size_t around = json({{"type", "big"}, {"pad", ""}}).dump().size();
    json exact = {{"type", "big"}, {"pad", std::string(MAX_FRAME_BYTES - around, 'p')}};
    ASSERT_TRUE(send_ruvo_frame(registry(), exact, *generation));
    // The fake agent reports receiving 1048576 bytes for that frame.
    ASSERT_TRUE(wait_for_frame([](const json& f) { return f.value("bytes", 0) == 1048576; }));
    exact["pad"] = std::string(MAX_FRAME_BYTES - around + 1, 'p');
    // One byte over the limit is refused, and the message names the frame's type.
    EXPECT_EQ(send_ruvo_frame(registry(), exact, *generation),
              std::unexpected(std::string("o comando big excede o limite de 1 MiB")));

    // The agent dies with 3 while its grandchild keeps the output open.
    int agent = rpc_logs(1).at(0)["pid"];
    ASSERT_TRUE(
        send_ruvo_frame(registry(), {{"type", "fake"}, {"step", {{"exit", 3}}}}, *generation));
    while (pid_running(agent)) std::this_thread::sleep_for(10ms);
    // The first write after the agent exits reports its exit code and ends the runtime, so the
    // next write gets the runtime-gone text.
    EXPECT_EQ(send_ruvo_frame(registry(), {{"type", "prompt"}}, *generation),
              std::unexpected(std::string("o processo Ruvo já encerrou (código 3)")));
    EXPECT_EQ(send_ruvo_frame(registry(), {{"type", "prompt"}}, *generation),
              std::unexpected(std::string(RUNTIME_GONE_TEXT)));
    wait_threads();
    for (int pid : agent_pids()) EXPECT_FALSE(pid_running(pid)) << pid;
    // A runtime ended by a failed write emits no "exited" status.
    for (const auto& s : statuses(*generation)) EXPECT_NE(s["status"], "exited");
    // The opening was finished: a cancel now only records the id.
    EXPECT_TRUE(cancel_ruvo_startup(registry(), ID_A));
}

TEST_F(Runtime, CancelAtEachStageLeavesNoProcessAndNoForkFile) {
    install_agent({{"rpc", {{"script", spawn_steps()}}}});  // never ready
    // A one-entry session file to fork from, so that any start reaching the fork step would leave
    // a file in private_temp.
    std::ofstream(root_ / "s.jsonl") << R"({"id":"e1"})"
                                     << "\n";
    auto request = [&](const std::string& id) {
        return StartRequest{.cwd = project_.string(),
                            .request_id = id,
                            .fork_session_file = (root_ / "s.jsonl").string(),
                            .fork_entry_id = "e1"};
    };
    const std::string ids[] = {
        "00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
        "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004"};

    // Before the opening begins.
    ASSERT_TRUE(cancel_ruvo_startup(registry(), ids[0]));
    EXPECT_EQ(start(request(ids[0])), std::unexpected(std::string(OPENING_CANCELLED_TEXT)));

    // Before the first pending check: no event, no process.
    auto cancel = [&](const std::string& id) {
        // Each hook runs inside start_ruvo_runtime at its named point. The id is captured by
        // value, so the lambda still holds it after the helper returns.
        return [&, id] { ASSERT_TRUE(cancel_ruvo_startup(registry(), id)); };
    };
    // Lets the agent come up (it logs first) before calling the opening off.
    auto cancel_when_up = [&](const std::string& id) {
        return [&, id] {
            ASSERT_EQ(rpc_logs(1).size(), 1u);
            ASSERT_TRUE(cancel_ruvo_startup(registry(), id));
        };
    };
    // A cancel before the pending check gets the "replaced" text, not the "cancelled" text of the
    // later stage. It also leaves no event, no agent and no fork file.
    EXPECT_EQ(start(request(ids[1]), {.before_pending_check = cancel(ids[1])}),
              std::unexpected(std::string(
                  "A inicialização desta sessão foi substituída por outra solicitação.")));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(rpc_logs().empty());
    EXPECT_TRUE(fork_files().empty());

    // After the process started, before registration: "starting" was seen, the process is gone.
    EXPECT_EQ(start(request(ids[2]), {.before_registration = cancel_when_up(ids[2])}),
              std::unexpected(std::string("A inicialização desta sessão foi cancelada.")));
    // After the process came up, "starting" was already emitted. The agent is then killed and its
    // fork copy deleted.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload["status"], "starting");
    EXPECT_FALSE(pid_running(rpc_logs().at(0)["pid"]));
    EXPECT_TRUE(fork_files().empty());

    // After registration: the cancel stops the runtime itself.
    auto generation = start(request(ids[3]));
    ASSERT_TRUE(generation) << generation.error();
    // One generation went to the earlier attempts, so the first registered runtime here gets 2.
    EXPECT_EQ(*generation, 2u);
    EXPECT_EQ(fork_files().size(), 1u);
    ASSERT_TRUE(wait_for_frame([](const json& f) { return f.value("kind", "") == "session"; }));
    ASSERT_TRUE(cancel_ruvo_startup(registry(), ids[3]));
    wait_threads();
    // Cancelling a registered, not-yet-ready runtime stops it with its own message and a null cwd.
    // The fork copy is deleted too.
    EXPECT_EQ(statuses(2).back(), json({{"status", "superseded"},
                                        {"message", "A abertura desta sessão foi cancelada."},
                                        {"cwd", nullptr},
                                        {"runtimeGeneration", 2}}));
    for (int pid : agent_pids()) EXPECT_FALSE(pid_running(pid)) << pid;
    EXPECT_TRUE(fork_files().empty());
    // The id is checked on cancel as well, so the braced form is refused.
    EXPECT_EQ(cancel_ruvo_startup(registry(), "{" + ids[3] + "}"),
              std::unexpected(std::string(REQUEST_ID_INVALID_TEXT)));
}

TEST_F(Runtime, CancelLeavesAReadyRuntimeRunning) {
    install_agent({});
    auto generation = start({.request_id = ID_A});
    ASSERT_TRUE(generation) << generation.error();
    ASSERT_TRUE(wait_for_status(*generation, "ready"));
    std::size_t before = emitter_.events().size();
    // Once ready, a cancel emits nothing and the runtime still takes frames. The lower-case id
    // matches the upper-case one used at start.
    ASSERT_TRUE(cancel_ruvo_startup(registry(), ID_A_LOWER));
    EXPECT_EQ(emitter_.events().size(), before);
    ASSERT_TRUE(send_ruvo_frame(registry(), {{"type", "ping"}}, *generation));
    // The cancelled id is still recorded, so a new start with it is refused.
    EXPECT_EQ(start({.request_id = ID_A}), std::unexpected(std::string(OPENING_CANCELLED_TEXT)));
}

TEST_F(Runtime, ForkKeepsTheLinesUpToTheChosenEntry) {
    install_agent({{"rpc", {{"script", json::array()}}}});
    fs::path source = root_ / "session.jsonl";
    std::ofstream(source, std::ios::binary)
        << "{\"type\":\"session\",\"id\":\"s\"}\r\n{\"id\":\"a\"}\r\n{\"id\":\"b\",\"n\":1}\r\n{"
           "\"id\":\"c\"}\n{\"id\":\"d\"}";
    auto generation = start({.fork_session_file = source.string(), .fork_entry_id = "b"});
    ASSERT_TRUE(generation) << generation.error();
    json args = rpc_logs(1).at(0)["args"];
    // Eight arguments: the fork flag and its file sit at 4 and 5, between the extension and --cwd.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[4], "--fork");
    fs::path fork = args[5].get<std::string>();
    EXPECT_EQ(fork.parent_path(), private_temp());
    EXPECT_TRUE(fork.filename().string().starts_with("ruvo-studio-fork-"));
    EXPECT_EQ(fork.extension(), ".jsonl");
    std::ifstream in(fork, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content,
              "{\"type\":\"session\",\"id\":\"s\"}\n{\"id\":\"a\"}\n{\"id\":\"b\",\"n\":1}\n");
    struct stat info {};
    ASSERT_EQ(::stat(fork.c_str(), &info), 0);
    // The fork copy is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(stop_ruvo_runtime(registry(), *generation));
    // Stopping the runtime deletes its fork copy.
    EXPECT_FALSE(fs::exists(fork));
}

TEST_F(Runtime, StartRequestChecks) {
    install_agent({{"rpc", {{"script", json::array()}}}});
    fs::path file = root_ / "f.jsonl";
    // The blank second line is parsed like any other, so the fork fails with the parser's text for
    // an empty value.
    std::ofstream(file) << "{\"id\":\"x\"}\n\n{\"id\":\"b\"}\n";
    fs::path no_blank = root_ / "g.jsonl";
    // No blank line here, but no entry has id "zz". The "5" and "[]" lines do not stop the search.
    std::ofstream(no_blank) << "{\"id\":\"x\"}\n5\n[]";
    const std::string no_folder = "A pasta do projeto não existe ou não é um diretório.";
    const std::string gone = "O arquivo da sessão Ruvo não existe mais.";
    struct Case {
        StartRequest request;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{.cwd = file.string()}, no_folder},
        {{.cwd = "   "}, no_folder},
        {{.cwd = project_.string(), .request_id = ""}, std::string(REQUEST_ID_INVALID_TEXT)},
        {{.cwd = project_.string(), .resume_session_file = (root_ / "nope").string()}, gone},
        {{.cwd = project_.string(),
          .fork_session_file = (root_ / "nope").string(),
          .fork_entry_id = "b"},
         gone},
        {{.cwd = project_.string(), .fork_session_file = file.string(), .fork_entry_id = "b"},
         "a sessão Ruvo contém JSON inválido: EOF while parsing a value at line 1 column 0"},
        {{.cwd = project_.string(), .fork_session_file = no_blank.string(), .fork_entry_id = "zz"},
         "A mensagem escolhida não existe mais na sessão Ruvo."},
        {{.cwd = project_.string(), .binary = "/nope", .request_id = std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        StartRequest r = c.request;
        // Only the last case sets binary. Removing the installed agent makes every candidate fail,
        // so the error is the discovery text.
        if (r.binary) {  // the discovery text, when nothing works
            fs::remove(bin_ / "ruvo");
            auto failed = start(r);
            ASSERT_FALSE(failed);
            EXPECT_TRUE(failed.error().starts_with(RUVO_NOT_FOUND_TEXT)) << failed.error();
            continue;
        }
        auto failed = start(r);
        ASSERT_FALSE(failed) << r.cwd;
        EXPECT_EQ(failed.error(), c.error);
    }
    // Every refused request fails before "starting" is emitted and before a fork copy is written.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(fork_files().empty());
}

TEST_F(Runtime, ResumeWinsOverForkAndBlankValuesAreSkipped) {
    install_agent({{"rpc", {{"script", json::array()}}}});
    fs::path resume = root_ / "r.jsonl";
    fs::path fork = root_ / "f.jsonl";
    std::ofstream(resume) << "{}\n";
    std::ofstream(fork) << "{\"id\":\"b\"}\n";
    // Given both, the resume file wins and the fork file is not used.
    ASSERT_TRUE(
        start({.resume_session_file = resume.string(), .fork_session_file = fork.string()}));
    // A blank resume file is skipped, and with a blank entry id the agent gets the fork file
    // itself rather than a copy.
    ASSERT_TRUE(start(
        {.resume_session_file = " ", .fork_session_file = fork.string(), .fork_entry_id = "  "}));
    auto logs = rpc_logs(2);
    ASSERT_EQ(logs.size(), 2u);
    std::set<json> modes;  // the two agents log in either order
    for (const auto& l : logs) modes.insert(json::array({l["args"][4], l["args"][5]}));
    EXPECT_EQ(modes, (std::set<json>{json::array({"--resume", resume.string()}),
                                     json::array({"--fork", fork.string()})}));
}

TEST_F(Runtime, ExtensionModulesAreWrittenOnlyWhenTheyChange) {
    install_agent({{"rpc", {{"script", json::array()}}}});
    ASSERT_TRUE(start());
    fs::path dir = root_ / "data/app.velmo.desktop/extensions";
    // The first start has written each module. Their times are then set an hour back so that a
    // rewrite would show.
    const auto& modules = extension_modules();
    auto old = fs::file_time_type::clock::now() - 1h;
    for (const auto& m : modules) {
        std::ifstream in(dir / m.file_name, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), m.bytes);
        fs::last_write_time(dir / m.file_name, old);
    }
    // Only module 1 gains an extra byte, and its time is set back as well.
    std::ofstream(dir / modules[1].file_name, std::ios::binary | std::ios::app) << " ";
    fs::last_write_time(dir / modules[1].file_name, old);
    ASSERT_TRUE(start());
    for (std::size_t i = 0; i < modules.size(); ++i) {
        // Only the changed module is rewritten. The others are left alone because their bytes
        // still match.
        if (i == 1) {
            EXPECT_NE(fs::last_write_time(dir / modules[i].file_name), old);
        } else {
            EXPECT_EQ(fs::last_write_time(dir / modules[i].file_name), old) << modules[i].file_name;
        }
    }
    std::size_t files = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    EXPECT_EQ(files, modules.size());  // no temporary file left behind
}

// The agent may load the entry as soon as it is written: every module it reaches through a
// relative import must be in the list and written before the module importing it.
TEST(ExtensionModules, EachIsWrittenAfterTheModulesItImportsAndTheEntryLast) {
    // Checks the list in the order the modules are written.
    const auto modules = extension_modules();
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules.back().file_name, "ruvo-studio-goal-extension.mjs");
    // Matches `from "./name"` imports and captures the name.
    const std::regex relative_import(R"re(from\s+"\./([^"]+)")re");
    std::set<std::string_view> written;
    std::set<std::string> imported;
    for (const auto& module : modules) {
        // No file name may appear twice in the list.
        EXPECT_FALSE(written.contains(module.file_name)) << module.file_name;
        const std::string bytes(module.bytes);
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), relative_import), end; it != end;
             ++it) {
            const std::string name = (*it)[1];
            imported.insert(name);
            // A module may only import files already written before it.
            EXPECT_TRUE(written.contains(name)) << module.file_name << " imports " << name;
        }
        written.insert(module.file_name);
    }
    // Every module but the entry is imported by another, and the list holds nothing else.
    for (const auto& module : modules.first(modules.size() - 1))
        EXPECT_TRUE(imported.contains(std::string(module.file_name))) << module.file_name;
    // The entry module is written last and the limits module first.
    EXPECT_EQ(modules.back().label, GOAL_EXTENSION_LABEL);
    EXPECT_EQ(modules.front().label, LIMITS_MODULE_LABEL);
}

TEST_F(Runtime, ExtensionWriteFailuresNameTheModule) {
    fs::path dir = root_ / "ro";
    // A folder sits where the file should go, so the write must fail.
    fs::create_directories(dir / "x.mjs");  // a folder where the file should go
    auto failed = write_file_if_changed(dir / "x.mjs", "data", "o módulo de pipelines");
    ASSERT_FALSE(failed);
    // The failure message names the module by the label it was given.
    EXPECT_TRUE(failed.error().starts_with("não foi possível ativar o módulo de pipelines: "))
        << failed.error();
}

TEST_F(Runtime, ClosingTheApplicationStopsEveryAgentSilently) {
    json script = json::array({{{"ready", true}}});
    for (const auto& s : spawn_steps()) script.push_back(s);
    install_agent({{"rpc", {{"script", script}}}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for([](const std::vector<Event>& all) {
        return std::count_if(all.begin(), all.end(), [](const Event& e) {
                   return e.name == "ruvo://frame" && e.payload.value("kind", "") == "session";
               }) == 3;
    }));
    auto pids = agent_pids();
    // Three agents with three children each make twelve processes.
    ASSERT_EQ(pids.size(), 12u);
    std::size_t before = emitter_.events().size();
    // The registry handle is taken before shutdown, so an opening can still be tried on it
    // afterwards.
    auto registry = state_->registry();
    state_->shutdown();
    // Every process has ended as soon as shutdown returns, with no wait in between.
    for (int pid : pids) EXPECT_FALSE(pid_running(pid)) << pid;
    // Shutdown emits no status for the agents it stops.
    EXPECT_EQ(emitter_.events().size(), before);
    auto opening = begin_start(*registry, std::nullopt);
    EXPECT_EQ(opening, std::unexpected(std::string("O Velmo está encerrando.")));
}

TEST_F(Runtime, AReplacedPageLeavesNothingItStartedRunning) {
    install_agent({});
    // Pages 2 and 3 each run an agent; another runs for no known page.
    // Each agent logs itself once it runs, which a start does not wait for: wait for each log
    // line before the next start, so the log's order is the starts' order.
    auto first = start({}, {}, 2);
    ASSERT_EQ(rpc_logs(1).size(), 1u);
    auto second = start({}, {}, 3);
    ASSERT_EQ(rpc_logs(2).size(), 2u);
    auto unknown = start({}, {}, 0);
    ASSERT_EQ(rpc_logs(3).size(), 3u);
    for (const auto& g : {first, second, unknown}) ASSERT_TRUE(g) << g.error();
    // Page 3 also has one under way when page 4 replaces it: it must not get registered.
    auto late = start({},
                      {.before_registration =
                           [&] {
                               ASSERT_EQ(rpc_logs(4).size(), 4u);
                               // Ending pages before 4 ends pages 2 and 3, including this page-3
                               // start, which is cancelled before it registers.
                               end_ruvo_pages_before(registry(), 4);
                           }},
                      3);
    EXPECT_EQ(late, std::unexpected(std::string("A inicialização desta sessão foi cancelada.")));
    auto logs = rpc_logs();
    ASSERT_EQ(logs.size(), 4u);
    for (const auto& log : logs) {
        // Of the four agents, only the page-0 one, logged third, keeps running.
        const bool kept = log["pid"] == logs[2]["pid"];
        EXPECT_EQ(pid_running(log["pid"]), kept) << log.dump();
    }
    // The ended runtimes are gone; the other one still answers.
    for (auto g : {*first, *second}) {
        EXPECT_EQ(send_ruvo_frame(registry(), {{"type", "ping"}}, g),
                  std::unexpected(std::string(RUNTIME_GONE_TEXT)));
    }
    EXPECT_TRUE(send_ruvo_frame(registry(), {{"type", "ping"}}, *unknown));
    // A start the old page asks for afterwards is refused; the new page's goes ahead.
    EXPECT_EQ(start({}, {}, 3), std::unexpected(std::string(OPENING_CANCELLED_TEXT)));
    auto fresh = start({}, {}, 4);
    ASSERT_TRUE(fresh) << fresh.error();
    // A late notice of an older page changes nothing.
    end_ruvo_pages_before(registry(), 3);
    EXPECT_TRUE(send_ruvo_frame(registry(), {{"type", "ping"}}, *fresh));

    // No page is left to hear of the ended ones: once every thread is over, nothing was said.
    state_->shutdown();
    for (auto g : {*first, *second}) {
        for (const auto& s : statuses(g)) {
            EXPECT_TRUE(s["status"] == "starting" || s["status"] == "ready") << s.dump();
        }
    }
}

}  // namespace
}  // namespace velmo::ruvo::testing
