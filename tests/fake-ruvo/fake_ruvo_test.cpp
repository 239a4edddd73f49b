// Checks the fake agent's own command line, since every area's tests rely on it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "fake_ruvo_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmo::testing::install_fake_ruvo;
using velmo::testing::read_fake_ruvo_log;

// Captured stdout of a shell command and its exit status; code stays -1 when the shell did not
// exit normally.
struct ShellRun {
    std::string out;
    int code = -1;
};

ShellRun run_shell(const std::string& command) {
    ShellRun r;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    // Reads to EOF before pclose waits for the child.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class FakeRuvo : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, giving each test its own directory, which TearDown
        // removes whole.
        char tmpl[] = "/tmp/fake-ruvo-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// The scenario gives a fixed --version answer, a config dir and a backing store, and one scripted
// command with stderr and exit code 4.
TEST_F(FakeRuvo, AnswersCommandLineCallsFromTheScenario) {
    fs::path store = dir_ / "config.json";
    fs::path ruvo = install_fake_ruvo(
        dir_,
        {{"version", {{"stdout", "ruvo 9.9.9\n"}}},
         {"config", {{"dir", "/home/u/.ruvo"}, {"store", store.string()}}},
         {"commands", {{{"args", {"models", "--json"}}, {"stderr", "boom"}, {"exitCode", 4}}}}});
    EXPECT_EQ(run_shell(ruvo.string() + " --version").out, "ruvo 9.9.9\n");
    EXPECT_EQ(run_shell(ruvo.string() + " config path").out, "/home/u/.ruvo\n");
    // config set writes into the store file, which the following config get reads back as JSON.
    EXPECT_EQ(run_shell(ruvo.string() + " config set memory.backend local").code, 0);
    EXPECT_EQ(run_shell(ruvo.string() + " config get memory.backend --json").out,
              R"({"key":"memory.backend","value":"local"})"
              "\n");
    EXPECT_EQ(run_shell(ruvo.string() + " models --json 2>&1").code, 4);
    // Arguments matching no scenario entry give exit code 2.
    EXPECT_EQ(run_shell(ruvo.string() + " nonsense").code, 2);

    auto log = read_fake_ruvo_log(ruvo);
    // Each of the six runs, the failing ones included, adds one log line in call order, so log[3]
    // is the config get call.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0]["args"], json({"--version"}));
    EXPECT_EQ(log[3]["args"], json({"config", "get", "memory.backend", "--json"}));
}

TEST_F(FakeRuvo, RpcModeRunsItsScriptAndEchoesInput) {
    fs::path ruvo = install_fake_ruvo(dir_, {{"rpc",
                                              {{"models", 2},
                                               {"script",
                                                {{{"ready", true}},
                                                 {{"stdout", "not json"}},
                                                 {{"stdout", "   "}},
                                                 {{"stderr", "warn"}}}}}}});
    // stdin carries a prompt and a model request; ZU_NO_PTY=1 is set in the fake's environment,
    // which its log then records.
    ShellRun r = run_shell(
        "printf '%s\\n' '{\"type\":\"prompt\"}' '{\"type\":\"get_available_models\",\"id\":\"m\"}' "
        "| "
        "ZU_NO_PTY=1 " +
        ruvo.string() + " --mode rpc-ui --cwd x 2>/dev/null");
    EXPECT_EQ(r.code, 0);  // stdin ended
    // The script's lines in their order; an echo of input, written by another thread, may come
    // between them.
    std::size_t at = 0;
    for (std::string_view line : {"{\"type\":\"ready\"}\n", "\nnot json\n", "\n   \n"}) {
        at = r.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << r.out;
        // Stepping back one character lets the newline ending one match serve as the newline
        // starting the next, so each later line must begin a line at or after the end of the
        // previous one.
        at += line.size() - 1;
    }
    // The echoes: the prompt comes back under "got", and the model request is answered with its
    // command name and id.
    EXPECT_NE(r.out.find(R"("got":{"type":"prompt"})"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("command":"get_available_models")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("id":"m")"), std::string::npos) << r.out;

    auto log = read_fake_ruvo_log(ruvo);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["args"], json({"--mode", "rpc-ui", "--cwd", "x"}));
    EXPECT_EQ(log[0]["env"]["ZU_NO_PTY"], "1");
}

}  // namespace
