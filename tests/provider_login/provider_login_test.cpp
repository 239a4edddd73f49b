// Provider logins through the commands, against the fake agent's interactive `login`.
#include "provider_login/provider_login.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "fake_ruvo_support.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "support/command_harness.hpp"
#include "text/unicode.hpp"

// Declared for posix_spawn, which needs the environment block passed explicitly.
extern char** environ;

namespace velmo::provider_login {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string MASK(CREDENTIAL_MASK);

// The shared harness's answer, with the reply read as JSON.
struct Answer : harness::Answer {
    // Deliberately not explicit, so the harness's result converts straight into this type.
    Answer(harness::Answer answer) : harness::Answer(std::move(answer)) {}
    // json::parse throws on text that is not JSON, so it is only called after checking ok.
    json value() const { return json::parse(text); }
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether any 4-byte piece of `secret` shows in `text`.
bool shows_piece_of(std::string_view secret, std::string_view text) {
    // Slides a 4-byte window one byte at a time: "abcdefgh1234" gives nine pieces; a secret under
    // 4 bytes is never reported.
    for (std::size_t i = 0; i + 4 <= secret.size(); ++i) {
        if (text.find(secret.substr(i, 4)) != std::string_view::npos) return true;
    }
    return false;
}

// Polls every 5 ms until `pred` holds, then checks once more after the deadline, so a condition
// that becomes true at the end still counts.
bool eventually(const std::function<bool()>& pred) {
    // The bound only keeps a broken build from hanging; nothing is timed.
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        if (pred()) return true;
    }
    return pred();
}

bool group_exists(pid_t pgid) {
    // A negative pid sends signal 0 to the whole group; any error other than ESRCH, such as EPERM,
    // still means the group exists.
    return ::kill(-pgid, 0) == 0 || errno != ESRCH;
}

// A killed grandchild stays a zombie until its new parent reaps it; that is not ours to time.
bool group_gone(pid_t pgid) {
    return eventually([&] { return !group_exists(pgid); });
}

class ProviderLoginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ignore_sigpipe();
        // Canonicalised so paths built from root_ match those the code under test resolves.
        char tmpl[] = "/tmp/velmo-login-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = fs::canonical(tmpl);
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        fs::create_directories(root_ / "home");
        // Only PATH and HOME are set: bin_ comes first so the fake agent is found, and HOME is a
        // folder of the test's own.
        environment_ = platform::Environment(platform::Environment::Map{
            {"PATH", bin_.string() + ":/usr/bin:/bin"}, {"HOME", (root_ / "home").string()}});
        app_ = std::make_unique<AppContext>(pool_, emitter_, environment_, clock_);
        // The start-up registration itself, with a close path of the test's own.
        ASSERT_TRUE(app::manage_shared_states(*app_, hooks_));
        ASSERT_TRUE(add_commands(app_->commands(), provider_login_commands()));
        state_ = app_->state<ProviderLoginState>();
        ASSERT_TRUE(state_);
    }
    void TearDown() override {
        // Stops every login first; only then can the pumps reach the ends of their pipes, and only
        // after that is the pool shut down.
        hooks_.run_all();
        // Every process is gone, so every pump reaches the end of its pipe.
        EXPECT_TRUE(eventually([&] { return running_output_pumps(*state_) == 0; }));
        pool_.shutdown();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    Answer invoke(std::string_view name, const json& args) {
        return Answer{harness::invoke(*app_, name, args.dump())};
    }

    // Installing again replaces the agent's behaviour for logins started afterwards, which some
    // tests do between two logins.
    fs::path install_agent(json login) {
        return velmo::testing::install_fake_ruvo(bin_, {{"login", std::move(login)}});
    }

    // Starts a login and returns its first status.
    json start(const std::string& provider = "openai") {
        Answer a = invoke("start_provider_login", {{"provider", provider}});
        EXPECT_TRUE(a.ok) << a.text;
        // On failure an empty object is returned, so a caller reading "id" gets no value.
        return a.ok ? a.value() : json::object();
    }
    json status(const std::string& id) {
        Answer a = invoke("provider_login_status", {{"id", id}});
        EXPECT_TRUE(a.ok) << a.text;
        return a.ok ? a.value() : json::object();
    }
    // Polls the status until `pred` holds; every status seen is handed to `seen` first.
    json status_when(const std::string& id, const std::function<bool(const json&)>& pred,
                     const std::function<void(const json&)>& seen = {}) {
        // The last status is kept so a timeout prints what was seen last.
        json last;
        EXPECT_TRUE(eventually([&] {
            last = status(id);
            if (seen) seen(last);
            return pred(last);
        })) << last;
        return last;
    }
    // The status once the login has ended and its pumps have read everything (the agent can
    // end before they have).
    json finished(const std::string& id) {
        EXPECT_TRUE(eventually([&] { return running_output_pumps(*state_) == 0; }));
        // Waiting for the pumps first ensures the final status holds all the output, not just what
        // was read when the agent ended.
        return status_when(id, [](const json& s) { return s["done"] == true; });
    }
    static bool output_has(const json& s, std::string_view text) {
        // A status without "output" counts as empty text.
        return s.value("output", std::string()).find(text) != std::string::npos;
    }
    // The pid of the first login the fake agent logged (it logs as it starts).
    pid_t agent_pid() {
        pid_t pid = -1;
        eventually([&] {
            for (const json& line : velmo::testing::read_fake_ruvo_log(bin_ / "ruvo")) {
                // Only a two-argument call starting with "login" counts; later tests treat this
                // pid as a process-group id, so the agent leads its own group.
                if (line["args"].size() == 2 && line["args"][0] == "login") pid = line["pid"];
                if (pid > 0) return true;
            }
            return false;
        });
        // Stays -1 if no such line appears before the bound.
        return pid;
    }

    fs::path root_;
    fs::path bin_;
    platform::Environment environment_;
    platform::ManualClock clock_;
    BlockingPool pool_;
    RecordingEventEmitter emitter_;
    app::ShutdownHooks hooks_;
    std::unique_ptr<AppContext> app_;
    std::shared_ptr<ProviderLoginState> state_;
};

TEST_F(ProviderLoginTest, ProviderIdsAreCheckedBeforeTheAgentIsProbed) {
    // No agent is installed: a bad id answers its own text, a good one the missing agent's.
    for (std::string bad :
         {std::string(), std::string(65, 'a'), std::string("OpenAI"), std::string(" openai"),
          std::string("-help"), std::string("a/b"), std::string("caf\xc3\xa9")}) {
        Answer a = invoke("start_provider_login", {{"provider", bad}});
        EXPECT_EQ(a.text, INVALID_PROVIDER_TEXT) << bad;
    }
    // Lower-case letters, digits, dots, underscores and inner dashes pass the check, so the answer
    // moves on to the missing agent.
    EXPECT_EQ(invoke("start_provider_login", {{"provider", "open.ai_2-x"}}).text, NO_AGENT_TEXT);
    EXPECT_EQ(
        invoke("start_provider_login", {{"binary", (root_ / "none").string()}, {"provider", "x"}})
            .text,
        NO_AGENT_TEXT);
    // A provider that is not a string is refused outright.
    EXPECT_FALSE(invoke("start_provider_login", {{"provider", 5}}).ok);

    install_agent({{"then", "wait"}});
    // 64 bytes is accepted while 65 was refused, so 64 is the longest id.
    json first = start(std::string(64, 'z'));
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(first["output"], "");
    EXPECT_EQ(first["done"], false);
    EXPECT_EQ(first["success"], false);
}

TEST_F(ProviderLoginTest, AnswersReachTheAgentTrimmedAndNeverShowAgain) {
    fs::path received = root_ / "received.txt";
    install_agent({{"question", "Chave:"},
                   {"receivedFile", received.string()},
                   {"afterText", "ok seg\tredo42 e SEG\tREDO42\x1b[1m fim\tok\r\n"}});
    std::string id = start()["id"];
    status_when(id, [](const json& s) { return output_has(s, "Chave:\n"); });

    // Leading and trailing spaces and tabs are trimmed, the inner tab kept, and the agent receives
    // the answer followed by one newline.
    Answer sent = invoke("provider_login_input", {{"id", id}, {"value", " \t seg\tredo42  "}});
    ASSERT_TRUE(sent.ok) << sent.text;
    json done = finished(id);
    EXPECT_EQ(read_text(received), "seg\tredo42\n");
    // The echo inside colour codes and the later mention are masked; another capitalisation
    // stays; CR and ESC go, TAB and LF stay.
    EXPECT_EQ(done["output"],
              "Chave:\n[32m" + MASK + "[0m\nok " + MASK + " e SEG\tREDO42[1m fim\tok\n");
    EXPECT_EQ(done["success"], true);
    // A login that has ended but is still recorded answers LOGIN_ENDED_TEXT, unlike an unknown id.
    EXPECT_EQ(invoke("provider_login_input", {{"id", id}, {"value", "again"}}).text,
              LOGIN_ENDED_TEXT);
}

TEST_F(ProviderLoginTest, BadAnswersAndUnknownLoginsAnswerTheirTexts) {
    fs::path received = root_ / "received.txt";
    install_agent({{"question", "Chave:"}, {"receivedFile", received.string()}, {"then", "wait"}});
    std::string id = start()["id"];
    struct Case {
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"", false},
        {" \t\u3000", false},
        {"line\n", false},
        {"\nline", false},
        {"a\rb", false},
        {std::string(8192, 'a') + " ", false},
        {std::string(8192, 'b'), true},
    };
    for (const auto& c : cases) {
        Answer a = invoke("provider_login_input", {{"id", id}, {"value", c.value}});
        EXPECT_EQ(a.ok, c.accepted) << c.value.size() << ": " << a.text;
        if (!c.accepted) {
            EXPECT_EQ(a.text, INVALID_ANSWER_TEXT) << c.value.size();
        }
    }
    // 8192 bytes plus the added newline make 8193.
    EXPECT_TRUE(eventually([&] { return read_text(received).size() == 8193; }));
    EXPECT_EQ(read_text(received), std::string(8192, 'b') + "\n");

    // A well-formed id that names no login.
    const std::string unknown = "00000000-0000-4000-8000-000000000000";
    EXPECT_EQ(invoke("provider_login_input", {{"id", unknown}, {"value", "x"}}).text,
              LOGIN_GONE_TEXT);
    EXPECT_EQ(invoke("provider_login_status", {{"id", unknown}}).text, LOGIN_GONE_TEXT);
    Answer cancelled = invoke("cancel_provider_login", {{"id", unknown}});
    EXPECT_TRUE(cancelled.ok);
    // Cancelling an unknown id still succeeds with null, so cancelling twice is harmless.
    EXPECT_EQ(cancelled.text, "null");
}

TEST_F(ProviderLoginTest, AnswersCutByTheWindowOrByAChunkNeverShowAPiece) {
    const std::string secret = "abcdefgh1234";
    // The window of the last 16,000 bytes begins six bytes into the echoed answer: question
    // (7 bytes) + ESC[32m (5) + 6 bytes are cut from 16,018.
    install_agent({{"question", "Chave:"}, {"after", {{"bytes", 15988}, {"fill", "x"}}}});
    std::string id = start()["id"];
    status_when(id, [](const json& s) { return output_has(s, "Chave:"); });
    ASSERT_TRUE(invoke("provider_login_input", {{"id", id}, {"value", secret}}).ok);
    json done = finished(id);
    std::string output = done["output"];
    // The six bytes "gh1234" left at the start of the window are still 4 or more, so they are
    // masked instead of shown.
    EXPECT_TRUE(output.starts_with(MASK + "[0m\nxxx")) << output.substr(0, 40);
    EXPECT_FALSE(shows_piece_of(secret, output));
    // Cancelling frees this login's slot, finished ones included, before the next start.
    ASSERT_TRUE(invoke("cancel_provider_login", {{"id", id}}).ok);

    // The echo arrives in two pieces, with a status between them.
    install_agent({{"question", "Chave:"}, {"splitEcho", 5 + 6}, {"then", "wait"}});
    id = start()["id"];
    status_when(id, [](const json& s) { return output_has(s, "Chave:"); });
    bool leaked = false;
    auto watch = [&](const json& s) {
        leaked = leaked || shows_piece_of(secret, s["output"].get<std::string>());
    };
    ASSERT_TRUE(invoke("provider_login_input", {{"id", id}, {"value", secret}}).ok);
    json half = status_when(
        id, [](const json& s) { return output_has(s, "[32m"); }, watch);
    // The cut-off start of the answer at the end of the output is masked already, before the rest
    // arrives.
    EXPECT_TRUE(half["output"].get<std::string>().ends_with("[32m" + MASK)) << half;
    ASSERT_TRUE(invoke("provider_login_input", {{"id", id}, {"value", "continuar"}}).ok);
    json whole = status_when(
        id, [](const json& s) { return output_has(s, "[0m"); }, watch);
    // Once the rest arrives the two pieces show as a single mask.
    EXPECT_EQ(whole["output"], "Chave:\n[32m" + MASK + "[0m\n");
    EXPECT_FALSE(leaked);
}

TEST_F(ProviderLoginTest, LongMultibyteOutputKeepsTheLastWholeCharacters) {
    // 20000 bytes of a 3-byte character, more than the kept output holds.
    install_agent({{"flood", {{"bytes", 20000}, {"fill", "\xe2\x82\xac"}}}});  // "€"
    std::string id = start()["id"];
    json done = finished(id);
    std::string output = done["output"];
    // The kept output must stay under the cap and lose no more than 192 bytes to character
    // boundaries.
    EXPECT_LE(output.size(), LOGIN_OUTPUT_MAX_BYTES);
    EXPECT_GT(output.size(), LOGIN_OUTPUT_MAX_BYTES - 3 * 64);
    EXPECT_TRUE(text::is_valid_utf8(output));
    // The cut may fall inside a character, so the kept text starts with either a whole one or the
    // replacement character.
    EXPECT_TRUE(output.starts_with("\xe2\x82\xac") || output.starts_with("\xef\xbf\xbd"));
    EXPECT_TRUE(output.ends_with("\xe2\x82\xac"));
}

TEST_F(ProviderLoginTest, AtMostThreeLoginsFinishedOnesIncluded) {
    install_agent(json::object());  // ends at once with 0
    // Finished but not cancelled, it still holds one of the three slots.
    std::string finished = start()["id"];
    status_when(finished, [](const json& s) { return s["done"] == true && s["success"] == true; });
    install_agent({{"then", "wait"}});
    std::string second = start()["id"];
    start();
    EXPECT_EQ(invoke("start_provider_login", {{"provider", "openai"}}).text, TOO_MANY_LOGINS_TEXT);
    // Cancelling the finished login removes its record and frees its slot, so one more start fits
    // before the limit is hit again.
    ASSERT_TRUE(invoke("cancel_provider_login", {{"id", finished}}).ok);
    EXPECT_EQ(invoke("provider_login_status", {{"id", finished}}).text, LOGIN_GONE_TEXT);
    start();
    EXPECT_EQ(invoke("start_provider_login", {{"provider", "openai"}}).text, TOO_MANY_LOGINS_TEXT);
    // A refused start leaves the running logins untouched.
    EXPECT_EQ(status(second)["done"], false);
}

TEST_F(ProviderLoginTest, ALoginPastTenMinutesIsStoppedWithItsTreeAtItsNextStatus) {
    fs::path pids = root_ / "grandchild.pid";
    install_agent({{"spawn", "group"}, {"pidFile", pids.string()}, {"then", "wait"}});
    std::string id = start()["id"];
    pid_t agent = agent_pid();
    ASSERT_GT(agent, 0);
    ASSERT_TRUE(eventually([&] { return !read_text(pids).empty(); }));
    pid_t grandchild = std::stoi(read_text(pids));

    // At exactly 600 s the login still runs; one second more and the next status stops it, so the
    // stop happens on a status call, not on its own.
    clock_.advance(600s);
    EXPECT_EQ(status(id)["done"], false);
    EXPECT_TRUE(group_exists(agent));
    clock_.advance(1s);
    json stopped = status(id);
    EXPECT_EQ(stopped["done"], true);
    EXPECT_EQ(stopped["success"], false);
    EXPECT_TRUE(group_gone(agent));
    // The grandchild in the agent's group must be gone too, not just the agent.
    EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0 && errno == ESRCH; }));
    // The record stays until it is cancelled.
    EXPECT_EQ(status(id)["done"], true);
    ASSERT_TRUE(invoke("cancel_provider_login", {{"id", id}}).ok);
    EXPECT_EQ(invoke("provider_login_status", {{"id", id}}).text, LOGIN_GONE_TEXT);
}

TEST_F(ProviderLoginTest, TheClosePathStopsEveryLoginAndRefusesNewOnes) {
    install_agent({{"question", "Chave:"}, {"then", "wait"}});
    std::string id = start()["id"];
    start();
    pid_t agent = agent_pid();
    ASSERT_GT(agent, 0);
    hooks_.run_all();
    EXPECT_TRUE(group_gone(agent));
    EXPECT_TRUE(eventually([&] { return running_output_pumps(*state_) == 0; }));
    // The close path also drops every record, so even status answers LOGIN_GONE_TEXT.
    EXPECT_EQ(invoke("provider_login_status", {{"id", id}}).text, LOGIN_GONE_TEXT);
    EXPECT_EQ(invoke("start_provider_login", {{"provider", "openai"}}).text, SHUTTING_DOWN_TEXT);
}

TEST_F(ProviderLoginTest, AnUnrelatedChildStartedDuringALoginDoesNotKeepItsPumps) {
    install_agent({{"question", "Chave:"}, {"then", "wait"}});
    std::string id = start()["id"];
    status_when(id, [](const json& s) { return output_has(s, "Chave:"); });
    // Started the plain way, inheriting every descriptor that is not close-on-exec.
    pid_t sleeper = -1;
    // A child started without closing any descriptors, to check that the login's pipe ends are not
    // inherited by it.
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "1000";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&sleeper, sleep_path, nullptr, nullptr, argv, environ), 0);
    // Two pumps run for the login while the sleeper lives.
    EXPECT_EQ(running_output_pumps(*state_), 2u);
    ASSERT_TRUE(invoke("cancel_provider_login", {{"id", id}}).ok);
    // If the sleeper held a write end of the login's pipes, the pumps would never reach the end
    // and this would time out.
    EXPECT_TRUE(eventually([&] { return running_output_pumps(*state_) == 0; }));
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

TEST(ProviderLoginMasking, FragmentsAtTheEdgesAndControlCharacters) {
    struct Case {
        std::string text;
        std::vector<std::string_view> answers;
        std::string shown;
    };
    // Fragments of 4 bytes or more at the text's edges are masked, shorter ones are not; a whole
    // answer is masked even under 4 bytes; matching is case-sensitive; answers apply in the order
    // sent, so once "one" is masked "one two" no longer matches; tab and newline stay, while CR,
    // ESC, DEL and the \xc2\x85 sequence go and the trailing \xc2\xa0 stays.
    const Case cases[] = {
        {"a secret b secret", {"secret"}, "a " + MASK + " b " + MASK},
        {"cret tail", {"secret"}, MASK + " tail"},  // the window began inside the answer
        {"ret tail", {"secret"}, "ret tail"},       // under 4 bytes: too common to hide
        {"head secr", {"secret"}, "head " + MASK},  // newest chunk ended inside it
        {"head sec", {"secret"}, "head sec"},
        {"ab", {"ab"}, MASK},
        {"Secret", {"secret"}, "Secret"},
        {"one two", {"one", "one two"}, MASK + " two"},  // in the order sent
        {"a\tb\r\n\x1b[0m\x7f\xc2\x85z\xc2\xa0", {}, "a\tb\n[0mz\xc2\xa0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_login_output(c.text, c.answers), c.shown) << c.text;
    }
}

}  // namespace
}  // namespace velmo::provider_login
