// managed_browser_action as the bridge calls it: folders and scripts, the Node.js probe, hosts
// started, reused, replaced and reaped, and the runtime records it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "background/blocking_pool.hpp"
#include "browser/browser.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "platform/filesystem.hpp"
#include "platform/sha256.hpp"
#include "support/command_harness.hpp"

namespace velmo::browser {
namespace {

namespace fs = std::filesystem;

// An unreadable path gives an empty string, since both iterators start at end of stream.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mode is applied after writing and replaces the file's permissions. The default makes scripts
// executable; runtime records are written with 0600.
void write_text(const fs::path& path, const std::string& text, mode_t mode = 0755) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// Gone means no process and no zombie with that id.
bool process_gone(pid_t pid) {
    // A zombie keeps its /proc entry until reaped, so this stays false until the process is both
    // dead and reaped.
    return !fs::exists("/proc/" + std::to_string(pid));
}

// Polls every 50 ms with no upper bound, so a condition that never turns true keeps the test
// waiting.
template <class Check>
void wait_until(Check check) {
    while (!check()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

class ManagedBrowserCommand : public ::testing::Test {
  protected:
    ManagedBrowserCommand() {
        // mkdtemp fills in the XXXXXX in place and creates the folder, so base is a fresh private
        // folder for each test.
        char pattern[] = "/tmp/velmo-browser-XXXXXX";
        base = ::mkdtemp(pattern);
        fs::create_directories(base / "data");
        fs::create_directories(base / "project");
        fs::create_directories(base / "bin");
        // VELMO_NODE22 names a Node.js 22 binary. Putting its folder first in PATH lets the
        // launcher's probe find it before the system's copy.
        node22 = fs::path(VELMO_NODE22);
        use_path(node22.parent_path().string() + ":/usr/bin:/bin");
        EXPECT_TRUE(add_commands(app.commands(), browser_commands()));
        // The state obtained here is the one the tests inspect through hosts.held() and that the
        // destructor stops.
        state = manage_managed_browser_state(app);
    }
    ~ManagedBrowserCommand() override {
        // The pool is shut down first, so no queued action can start a host after
        // stop_managed_browsers has run; the tree is removed last.
        pool.shutdown();
        stop_managed_browsers(*state);
        (void)platform::remove_tree(base);
    }

    void use_path(const std::string& path) {
        environment = platform::Environment(platform::Environment::Map{
            {"HOME", base.string()}, {"XDG_DATA_HOME", (base / "data").string()}, {"PATH", path}});
    }

    harness::Answer act(const fs::path& root, const std::string& action,
                        const std::string& args = "") {
        std::string payload =
            contract::to_compact(Value{{"root", root.string()}, {"action", action}});
        // args must be JSON text. It is spliced in before the closing brace:
        // {"root":"/p","action":"snapshot"} becomes {"root":"/p","action":"snapshot","args":...}.
        if (!args.empty()) payload.insert(payload.size() - 1, ",\"args\":" + args);
        return harness::invoke(app, "managed_browser_action", payload);
    }
    Value act_ok(const fs::path& root, const std::string& action, const std::string& args = "") {
        harness::Answer answer = act(root, action, args);
        EXPECT_TRUE(answer.ok) << answer.text;
        auto parsed = contract::parse_json_text(answer.text);
        // When the answer is not JSON, a default Value comes back and the caller's checks fail on
        // it.
        return parsed ? *parsed : Value();
    }

    fs::path browsers() const { return base / "data/app.velmo.desktop/browsers"; }
    fs::path runtime_dir(const fs::path& project) const {
        // The folder key is taken from the canonical path, so the project folder must exist when
        // this is called.
        return browsers() / project_key(*platform::canonical_path(project));
    }
    Value runtime(const fs::path& project) const {
        return *contract::parse_json_text(read_text(runtime_dir(project) / "runtime.json"));
    }
    pid_t host_pid(const fs::path& project) const { return runtime(project)["pid"].get<pid_t>(); }

    fs::path base;
    fs::path node22;
    platform::Environment environment;
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock;
    AppContext app{pool, events, environment, clock};
    std::shared_ptr<ManagedBrowserState> state;
};

TEST_F(ManagedBrowserCommand, FirstActionPreparesAndStartsAHostThatTheSecondReuses) {
    const fs::path project = base / "project";
    // The first action creates the folders, writes the scripts and starts a host for this project.
    Value reply = act_ok(project, "snapshot");
    EXPECT_EQ(reply["running"], true);
    EXPECT_EQ(reply["url"], "about:blank");
    const fs::path runtime_file = runtime_dir(project) / "runtime.json";
    // mcpCommand names the canonical path of the Node.js binary, with any symlinks resolved.
    EXPECT_EQ(reply["mcpCommand"], fs::canonical(node22).string());
    EXPECT_EQ(reply["mcpArgs"], Value::array({(browsers() / "scripts/browserMcp.mjs").string(),
                                              "--runtime", runtime_file.string()}));
    // The key is the first 24 hex characters of the SHA-256 of the canonical project path.
    EXPECT_EQ(project_key(*platform::canonical_path(project)),
              platform::sha256_hex(platform::canonical_path(project)->string()).substr(0, 24));
    for (const fs::path& dir : {browsers(), browsers() / "scripts", runtime_dir(project)}) {
        // Every folder the launcher creates is owner-only (0700).
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
    }
    std::vector<fs::file_time_type> times;
    for (std::string_view name : {DRIVER_SCRIPT, HOST_SCRIPT, MCP_SCRIPT}) {
        const fs::path script = browsers() / "scripts" / name;
        EXPECT_FALSE(embedded_browser_script(name).empty());
        EXPECT_EQ(read_text(script), embedded_browser_script(name)) << name;
        // The write times are kept so the second action can prove the scripts were not rewritten.
        times.push_back(fs::last_write_time(script));
    }
    const pid_t first = host_pid(project);
    EXPECT_EQ(state->hosts.held(), 1u);

    // The pause makes a rewrite show up as a different write time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reply = act_ok(project, "snapshot");
    EXPECT_EQ(reply["url"], "about:blank");
    // The same pid shows the recorded host was reused rather than replaced.
    EXPECT_EQ(host_pid(project), first);
    EXPECT_EQ(state->hosts.held(), 1u);
    std::size_t index = 0;
    for (std::string_view name : {DRIVER_SCRIPT, HOST_SCRIPT, MCP_SCRIPT}) {
        EXPECT_EQ(fs::last_write_time(browsers() / "scripts" / name), times[index++]) << name;
    }

    // The host's own refusals come through as they are; "stop" leaves the host running.
    EXPECT_EQ(act(project, "dance"), (harness::Answer{false, "Ação de browser desconhecida."}));
    // The stop action goes to the host itself, which answers running false while its process stays
    // up.
    reply = act_ok(project, "stop");
    EXPECT_EQ(reply["running"], false);
    EXPECT_TRUE(reply.contains("mcpCommand"));
    EXPECT_EQ(host_pid(project), first);

    // Closing: the host ends, its record goes, and it is reaped (no zombie).
    stop_managed_browsers(*state);
    // stop_managed_browsers both ends the host and reaps it, so no /proc entry remains.
    EXPECT_TRUE(process_gone(first));
    EXPECT_EQ(state->hosts.held(), 0u);
    EXPECT_FALSE(fs::exists(runtime_file));
}

TEST_F(ManagedBrowserCommand, KilledHostIsReapedAndReplaced) {
    const fs::path project = base / "project";
    act_ok(project, "snapshot");
    const pid_t killed = host_pid(project);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // held drops to 0 once the state has noticed the death and reaped the host; the wait has no
    // timeout.
    wait_until([&] { return state->hosts.held() == 0; });
    EXPECT_TRUE(process_gone(killed));

    // The next action starts a fresh host in place of the killed one.
    EXPECT_EQ(act_ok(project, "snapshot")["url"], "about:blank");
    EXPECT_NE(host_pid(project), killed);
    EXPECT_EQ(state->hosts.held(), 1u);
}

TEST_F(ManagedBrowserCommand, StaleRecordIsIgnoredWhileTheNewHostStarts) {
    const fs::path project = base / "project";
    fs::create_directories(runtime_dir(project));
    // An earlier host's record: its port closed, its pid now someone else's (ours).
    write_text(runtime_dir(project) / "runtime.json",
               R"({"pid":)" + std::to_string(::getpid()) +
                   R"(,"url":"http://127.0.0.1:1/action","token":")" + std::string(64, 'a') + "\"}",
               0600);
    // The record names this test process's pid and a closed port. The launcher still starts a
    // host, and the check after shows it did not take our pid as that host.
    EXPECT_EQ(act_ok(project, "snapshot")["running"], true);
    EXPECT_NE(host_pid(project), ::getpid());
}

TEST_F(ManagedBrowserCommand, ForeignHostOnTheRecordedPortLeadsToANewHost) {
    const fs::path mine = base / "project";
    const fs::path other = base / "other";
    fs::create_directories(other);
    // The other project's host starts first, so its live port and token exist to be misused.
    act_ok(other, "snapshot");
    Value foreign = runtime(other);
    fs::create_directories(runtime_dir(mine));
    // Our record names the other project's port, with a token of its own.
    write_text(runtime_dir(mine) / "runtime.json",
               contract::to_compact(
                   Value{{"pid", 1}, {"url", foreign["url"]}, {"token", std::string(64, 'b')}}),
               0600);
    EXPECT_EQ(act_ok(mine, "snapshot")["running"], true);
    EXPECT_NE(host_pid(mine), foreign["pid"].get<pid_t>());
    EXPECT_NE(runtime(mine)["url"], foreign["url"]);
    // Both projects now hold a host of their own, so two are held.
    EXPECT_EQ(state->hosts.held(), 2u);
}

TEST_F(ManagedBrowserCommand, FoldersDifferingInCaseAreTwoProjects) {
    // On a case-sensitive filesystem these are two folders with different canonical paths, hence
    // two keys and two hosts.
    fs::create_directories(base / "App");
    fs::create_directories(base / "app");
    act_ok(base / "App", "snapshot");
    act_ok(base / "app", "snapshot");
    EXPECT_NE(runtime_dir(base / "App"), runtime_dir(base / "app"));
    EXPECT_NE(host_pid(base / "App"), host_pid(base / "app"));
}

TEST_F(ManagedBrowserCommand, TamperedRecordsAreRefusedWithoutStartingAnything) {
    const fs::path project = base / "project";
    fs::create_directories(runtime_dir(project));
    const std::string token(64, 'a');
    const std::string cases[] = {
        R"({"url":"http://127.0.0.1:9/action","token":")" + token.substr(1) + "\"}",
        R"({"url":"http://127.0.0.1:9/action","token":")" + token.substr(1) + "g\"}",
        R"({"url":"http://localhost:9/action","token":")" + token + "\"}",
        R"({"url":"http://127.0.0.1:9/x","token":")" + token + "\"}",
        R"({"url":"https://127.0.0.1:9/action","token":")" + token + "\"}",
        R"({"url":9,"token":")" + token + "\"}",
        R"({"url":"http://127.0.0.1:9/action"})",
    };
    for (const std::string& record : cases) {
        write_text(runtime_dir(project) / "runtime.json", record, 0600);
        EXPECT_EQ(act(project, "snapshot"),
                  (harness::Answer{false, "Runtime do browser inválido."}))
            << record;
    }
    // A refused record never leads to a host being started.
    EXPECT_EQ(state->hosts.held(), 0u);
}

TEST_F(ManagedBrowserCommand, NodeMustBeVersion22) {
    const fs::path project = base / "project";
    use_path("/usr/bin:/bin");  // the machine's own Node.js 20
    EXPECT_EQ(act(project, "snapshot"),
              (harness::Answer{false,
                               "Atualize o Node.js para a versão 22 ou superior para usar o "
                               "browser gerenciado."}));
    // With only the empty bin folder on PATH there is no node at all, which gives a different text
    // from the outdated-version case.
    use_path((base / "bin").string());
    EXPECT_EQ(act(project, "snapshot"),
              (harness::Answer{false,
                               "O browser gerenciado precisa do Node.js 22 ou superior. Instale "
                               "em https://nodejs.org/en/download e reabra o Velmo."}));
    EXPECT_EQ(state->hosts.held(), 0u);
}

TEST_F(ManagedBrowserCommand, HostThatCannotStartOrEndsAtOnce) {
    const fs::path project = base / "project";
    // A "node" whose probe names another program as the Node.js to run.
    use_path((base / "bin").string());
    // The fake node prints a path that does not exist, so starting the program it names fails and
    // the start error is reported with its prefix.
    write_text(base / "bin/node", "#!/bin/sh\necho " + (base / "bin/missing").string() + "\n");
    harness::Answer missing = act(project, "snapshot");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.text.starts_with("Não foi possível iniciar o browser: ")) << missing.text;
    // /bin/false exits at once, which the launcher reports as the host ending during startup.
    write_text(base / "bin/node", "#!/bin/sh\necho /bin/false\n");
    EXPECT_EQ(act(project, "snapshot"),
              (harness::Answer{false, "O processo de browser encerrou durante a inicialização."}));
    EXPECT_EQ(state->hosts.held(), 0u);
}

TEST_F(ManagedBrowserCommand, HostThatNeverAnswersIsEndedWithItsTree) {
    const fs::path project = base / "project";
    const fs::path started = base / "started";
    // A "host" that ignores SIGTERM, as its child does, and never writes a runtime record.
    write_text(base / "bin/stuck", "#!/bin/sh\ntrap '' TERM\necho $$ > " + started.string() +
                                       "\nsleep 3600 &\necho $! >> " + started.string() +
                                       "\nwait\n");
    // The fake probe names the stuck script as the program to run.
    write_text(base / "bin/node", "#!/bin/sh\necho " + (base / "bin/stuck").string() + "\n");
    // /usr/bin and /bin stay on PATH so the script's sleep can be found.
    use_path((base / "bin").string() + ":/usr/bin:/bin");
    EXPECT_EQ(act(project, "snapshot"),
              (harness::Answer{false, "O browser não iniciou dentro do prazo."}));
    std::istringstream pids(read_text(started));
    pid_t host = 0;
    pid_t grandchild = 0;
    // The script writes its own pid and then its background child's pid, one per line.
    ASSERT_TRUE(pids >> host >> grandchild);
    // The host was ours to reap; what it started ends too (and its new parent reaps it).
    EXPECT_TRUE(process_gone(host));
    // The sleep outlives its parent and is reparented, so the test polls until that new parent has
    // reaped it.
    wait_until([&] { return process_gone(grandchild); });
    EXPECT_EQ(state->hosts.held(), 0u);
}

TEST_F(ManagedBrowserCommand, ProjectFolderMustExist) {
    // A path that does not exist and a path that is a regular file get different texts.
    EXPECT_EQ(act(base / "nowhere", "snapshot"),
              (harness::Answer{false, "Abra uma pasta de projeto existente."}));
    write_text(base / "file", "x", 0644);
    EXPECT_EQ(act(base / "file", "snapshot"),
              (harness::Answer{false, "A pasta do projeto é inválida."}));
    // Neither refusal creates the browsers folder, so the folder is checked before anything is
    // prepared.
    EXPECT_FALSE(fs::exists(browsers()));
}

// Last in the file: the lock stays unusable for the rest of the process.
TEST_F(ManagedBrowserCommand, UnusableLockAnswersItsText) {
    try {
        // The guard is released while the exception unwinds, which leaves MANAGED_BROWSER_LOCK
        // unusable for every later test in the process.
        auto guard = MANAGED_BROWSER_LOCK.lock();
        throw std::runtime_error("abnormal end");
    } catch (const std::runtime_error&) {
    }
    // Once the lock is unusable, any action answers this fixed text without trying to start a
    // host.
    EXPECT_EQ(act(base / "project", "snapshot"),
              (harness::Answer{false, "Não foi possível preparar o browser."}));
}

}  // namespace
}  // namespace velmo::browser
