// Vendor usage through get_vendor_usage, against the fake agent's `usage --json --redact`.
#include "usage/usage.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fake_ruvo_support.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "support/command_harness.hpp"

namespace velmo::usage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Fixed start time of the manual clock, in milliseconds; replies expect fetchedLocallyAt to be
// this value or this value plus the advances made.
constexpr std::int64_t NOW = 1'700'000'500'000;

// The shared harness's answer, with the reply read as JSON.
struct Answer : harness::Answer {
    // The implicit conversion lets a harness answer be used directly. value() parses text as JSON,
    // so it only suits resolved answers.
    Answer(harness::Answer answer) : harness::Answer(std::move(answer)) {}
    json value() const { return json::parse(text); }
};

// A missing or unreadable file yields an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Polls every 5 ms and checks once more after the deadline, so a predicate that turns true at the
// very end still counts.
bool eventually(const std::function<bool()>& pred) {
    // The bound only keeps a broken build from hanging; nothing is timed.
    for (auto deadline = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
        if (pred()) return true;
    }
    return pred();
}

// A zombie waiting for its new parent to reap it counts as gone.
bool process_exists(pid_t pid) {
    // In /proc/<pid>/stat the command name sits in parentheses and may itself contain ") ", so
    // rfind takes the last one; the state letter follows it. A missing entry reads as empty and
    // counts as gone.
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto state = stat.rfind(") ");
    return state != std::string::npos && stat.at(state + 2) != 'Z';
}

class VendorUsageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ignore_sigpipe();
        char tmpl[] = "/tmp/velmo-usage-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = fs::canonical(tmpl);
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        fs::create_directories(root_ / "home");
        // PATH starts with bin_, so the fake ruvo installed there is the one found, and HOME
        // points at a private folder under the temporary root.
        environment_ = platform::Environment(platform::Environment::Map{
            {"PATH", bin_.string() + ":/usr/bin:/bin"}, {"HOME", (root_ / "home").string()}});
        app_ = std::make_unique<AppContext>(pool_, emitter_, environment_, clock_);
        state_ = manage_usage_state(*app_);
        ASSERT_TRUE(add_commands(app_->commands(), usage_commands()));
    }
    void TearDown() override {
        pool_.shutdown();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::future<harness::Answer> start(const json& args) {
        return harness::send(*app_, "get_vendor_usage", args.dump()).answer;
    }
    Answer usage(const json& args = json::object()) { return Answer{start(args).get()}; }

    // The agent answers `usage --json --redact` with `reply` (the fake's command answer).
    void install_agent(json reply) {
        // These are the arguments the usage query passes, so this reply answers every
        // get_vendor_usage run.
        reply["args"] = {"usage", "--json", "--redact"};
        velmo::testing::install_fake_ruvo(bin_, {{"commands", json::array({reply})}});
    }
    std::vector<json> runs() const {
        std::vector<json> found;
        // Each log line records one launch of the fake; only three-argument usage calls count as
        // runs.
        for (json& line : velmo::testing::read_fake_ruvo_log(bin_ / "ruvo")) {
            if (line["args"].size() == 3 && line["args"][0] == "usage") found.push_back(line);
        }
        return found;
    }

    fs::path root_;
    fs::path bin_;
    platform::Environment environment_;
    platform::ManualClock clock_{NOW};
    BlockingPool pool_;
    RecordingEventEmitter emitter_;
    std::unique_ptr<AppContext> app_;
    std::shared_ptr<UsageState> state_;
};

TEST(VendorUsageReports, ReportsConvertIntoExactReplies) {
    struct Case {
        std::string output;
        std::string reply;
    };
    const std::string now = std::to_string(NOW);
    const Case cases[] = {
        {" {}\n", R"({"generatedAt":)" + now + R"(,"fetchedLocallyAt":)" + now +
                      R"(,"stale":false,"error":null,"reports":[],"accountsWithoutUsage":[]})"},
        {R"({"generatedAt":1700000000000,"ignored":true,"accountsWithoutUsage":[{"provider":"anthropic","type":"oauth"},{"provider":"xai"}],
            "reports":[{"provider":"openai","fetchedAt":1699999999000,"notes":["n1"],
              "metadata":{"plan":"pro","email":"ana@example.com","accountId":7},
              "limits":[{"id":"5h","label":"5 horas","status":null,
                "window":{"id":"w","label":null,"durationMs":18000000,"resetsAt":1700000100000},
                "amount":{"zeta":[1,{"b":2,"a":1}],"used":5,"limit":100,"remaining":95,
                          "usedFraction":0.05,"unit":"requests","alpha":"x"}}]},
              {"provider":"gemini","metadata":{"orgName":"Acme"}}]})",
         R"({"generatedAt":1700000000000,"fetchedLocallyAt":)" + now +
             R"(,"stale":false,"error":null,"reports":[{"provider":"openai","accountKey":"ana@example.com","accountLabel":"ana@example.com","metadata":{"accountId":7,"email":"ana@example.com","plan":"pro"},"fetchedAt":1699999999000,"limits":[{"id":"5h","label":"5 horas","window":{"id":"w","label":null,"durationMs":18000000,"resetsAt":1700000100000},"amount":{"used":5.0,"limit":100.0,"remaining":95.0,"usedFraction":0.05,"remainingFraction":null,"unit":"requests","alpha":"x","zeta":[1,{"a":1,"b":2}]},"status":null}],"notes":["n1"]},{"provider":"gemini","accountKey":null,"accountLabel":"Acme","metadata":{"orgName":"Acme"},"fetchedAt":null,"limits":[],"notes":[]}],"accountsWithoutUsage":[{"provider":"anthropic","type":"oauth"},{"provider":"xai","type":null}]})"},
    };
    // The expected replies show the conversion. A missing generatedAt falls back to now, and
    // unknown top-level fields such as "ignored" are dropped. Metadata and amount keys come out
    // sorted, amount numbers become doubles, and a missing type or remainingFraction is written as
    // null.
    for (const auto& c : cases) {
        auto raw = contract::read_raw_usage(c.output);
        ASSERT_TRUE(raw) << raw.error();
        EXPECT_EQ(contract::to_compact_json(to_vendor_usage_reports(std::move(*raw), NOW)),
                  c.reply);
    }
    // A negative now is clamped, so fetchedLocallyAt becomes 0.
    EXPECT_EQ(to_vendor_usage_reports({}, -5).fetchedLocallyAt, 0);
}

TEST(VendorUsageReports, AccountIdentityFromMetadata) {
    struct Case {
        json metadata;
        std::optional<std::string> key, label;
    };
    const Case cases[] = {
        {{{"accountId", 5}, {"email", "e@x"}}, "e@x", "e@x"},
        {{{"orgName", "Acme"}}, std::nullopt, "Acme"},
        {json::object(), std::nullopt, std::nullopt},
        {{{"accountId", ""}, {"orgId", "o"}, {"email", "e"}}, "", "e"},
        {{{"orgId", "o"}, {"accountId", "a"}}, "a", "a"},
        {{{"email", nullptr}, {"orgId", "o"}, {"orgName", "N"}}, "o", "N"},
    };
    // In these cases the key takes a string accountId (even an empty one) first, and non-string
    // values count as absent. The label takes email or orgName where present, and otherwise the
    // key's value.
    for (const auto& c : cases) {
        std::map<std::string, contract::Value> metadata;
        for (auto it = c.metadata.begin(); it != c.metadata.end(); ++it) metadata[it.key()] = *it;
        AccountIdentity identity = derive_account_identity(metadata);
        EXPECT_EQ(identity.key, c.key) << c.metadata;
        EXPECT_EQ(identity.label, c.label) << c.metadata;
    }
}

TEST_F(VendorUsageTest, FailuresWithoutAnEarlierResultAnswerTheirTexts) {
    fs::path huge = root_ / "huge.json";
    // The 20 MiB file is expected to fail with the read-failure text rather than parse as an empty
    // array.
    write_text(huge, "[" + std::string(20u * 1024u * 1024u, ' ') + "]");
    struct Case {
        json reply;
        std::string text;  // the whole text, or its beginning when it ends with ": "
    };
    const std::string invalid = "o Ruvo devolveu uso em formato inválido: ";
    const Case cases[] = {
        {{{"stdout", ""}}, invalid},
        {{{"stdout", "null"}}, invalid},
        {{{"stdout", "{} {}"}}, invalid},
        {{{"stdout", R"({"reports":[{"limits":[]}]})"}}, invalid},
        {{{"exitCode", 2}}, "Ruvo usage encerrou com o código 2"},
        {{{"exitCode", 1}, {"stderr", "  falhou de vez \n\n"}}, "falhou de vez"},
        {{{"stdoutFile", huge.string()}}, "não foi possível ler o uso do Ruvo: "},
    };
    for (const auto& c : cases) {
        install_agent(c.reply);
        Answer a = usage({{"force", true}});
        EXPECT_FALSE(a.ok) << c.reply;
        if (c.text.ends_with(": "))
            EXPECT_TRUE(a.text.starts_with(c.text)) << a.text;
        else
            EXPECT_EQ(a.text, c.text);
    }
    // With the fake removed, the call fails with the not-found text; a force that is not a boolean
    // is refused as well.
    fs::remove(bin_ / "ruvo");
    Answer missing = usage();
    EXPECT_TRUE(missing.text.starts_with(ruvo::RUVO_NOT_FOUND_TEXT)) << missing.text;
    EXPECT_FALSE(usage({{"force", "yes"}}).ok);
}

TEST_F(VendorUsageTest, ALargeReportArrivesWithoutWaitingForTheTimeLimit) {
    json notes = json::array();
    for (int i = 0; i < 100; ++i) notes.push_back(std::string(2000, 'a' + i % 26));
    fs::path report = root_ / "report.json";
    write_text(report, json{{"reports", {{{"provider", "openai"}, {"notes", notes}}}}}.dump());
    install_agent({{"stdoutFile", report.string()}});
    // On the real clock: a stalled pipe would end in the time-limit text.
    UsageSystem system{ruvo::RuvoSystem{environment_}, platform::system_clock()};
    auto result = query_vendor_usage(*state_, system, std::nullopt, true);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->reports.size(), 1u);
    EXPECT_EQ(result->reports[0].notes.size(), 100u);
}

TEST_F(VendorUsageTest, TheRunEndsWithTheAgentNotWithWhatItLeftBehind) {
    fs::path pids = root_ / "grandchild.pid";
    // The fake is asked to leave a grandchild behind and write its pid to pidFile; after the
    // reply, that pid must no longer exist.
    install_agent({{"spawn", "group"}, {"pidFile", pids.string()}, {"stdout", "{}"}});
    Answer a = usage();
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.value()["reports"], json::array());
    pid_t grandchild = std::stoi(read_text(pids));
    EXPECT_FALSE(process_exists(grandchild));
}

TEST_F(VendorUsageTest, AHangingAgentIsKilledAtTheTimeLimit) {
    install_agent({{"sleepMs", 600000}, {"stdout", "{}"}});
    auto pending = start(json::object());
    // Waits until the fake has logged its launch so that its pid can be read.
    ASSERT_TRUE(eventually([&] { return !runs().empty(); }));
    pid_t agent = runs()[0]["pid"];
    // Only the injected clock can end the run: move it a second at a time until it does.
    auto moved = 0s;
    // Each step advances the manual clock by one second and gives the run 30 ms to notice. At
    // least 10 s must pass before the time limit fires, and 1000 s caps the loop.
    for (; pending.wait_for(30ms) != std::future_status::ready && moved < 1000s; moved += 1s)
        clock_.advance(1s);
    EXPECT_GE(moved, 10s);
    Answer a = pending.get();
    EXPECT_EQ(a.text, USAGE_TIMEOUT_TEXT);
    EXPECT_FALSE(process_exists(agent));
}

TEST_F(VendorUsageTest, AFailureAfterASuccessServesTheEarlierResultStale) {
    install_agent({{"stdout", R"({"reports":[{"provider":"openai"}]})"}});
    json fresh = usage().value();
    EXPECT_EQ(fresh["stale"], false);
    // 61 s is past the one-minute reuse window, so the next call runs the agent again.
    clock_.advance(61s);
    install_agent({{"exitCode", 2}});
    Answer a = usage();
    ASSERT_TRUE(a.ok) << a.text;
    json stale = a.value();
    EXPECT_EQ(stale["stale"], true);
    EXPECT_EQ(stale["error"], "Ruvo usage encerrou com o código 2");
    // The stale reply keeps the first run's fetchedLocallyAt and reports, and carries the new
    // failure's text as its error.
    EXPECT_EQ(stale["fetchedLocallyAt"], fresh["fetchedLocallyAt"]);
    EXPECT_EQ(stale["reports"], fresh["reports"]);
    // The failure stored nothing: the next call asks the agent again.
    usage();
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(VendorUsageTest, ResultsAreReusedForAMinuteAndForcedCallsShareARun) {
    install_agent({{"stdout", "{}"}, {"sleepMs", 300}});
    json first = usage().value();
    // 59,999 ms is one millisecond short of the minute, so the stored result is still reused and
    // no second run happens.
    clock_.advance(59'999ms);
    EXPECT_EQ(usage().value()["fetchedLocallyAt"], first["fetchedLocallyAt"]);
    EXPECT_EQ(runs().size(), 1u);

    json forced = usage({{"force", true}}).value();
    EXPECT_EQ(runs().size(), 2u);
    // A forced call runs at once and stamps the clock's current time, NOW + 59,999.
    EXPECT_EQ(forced["fetchedLocallyAt"], NOW + 59'999);

    clock_.advance(5s);
    auto one = start({{"force", true}});
    // The 300 ms sleep keeps the first forced run in flight, so the second call, with an explicit
    // null binary, joins it: one new log entry and identical reply texts.
    auto two = start({{"force", true}, {"binary", nullptr}});
    Answer a = one.get(), b = two.get();
    ASSERT_TRUE(a.ok && b.ok) << a.text << b.text;
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(runs().size(), 3u);

    // A forced call made after the shared run has finished starts a run of its own, so forced
    // calls share a run only while it is in flight.
    clock_.advance(1ms);
    usage({{"force", true}});
    EXPECT_EQ(runs().size(), 4u);
}

}  // namespace
}  // namespace velmo::usage
