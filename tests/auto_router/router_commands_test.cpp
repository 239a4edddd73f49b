// The classifying and rankings commands with a stored key: a fresh gnome-keyring on a private
// session bus (with_keyring.sh), a loopback stand-in for OpenRouter and the fake agent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "auto_router/auto_router.hpp"
#include "background/blocking_pool.hpp"
#include "lib/app_context.hpp"
#include "lib/event_emitter.hpp"
#include "platform/key_protector.hpp"
#include "router_test_support.hpp"
#include "support/command_harness.hpp"

namespace velmo::auto_router {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RouterHome;
using testing::StandIn;

// A fixed key whose text is searched for in every answer and in the cache file, to check that it
// never leaks out of the keyring-backed store.
const std::string COMMANDS_KEY = "sk-or-v1-commands-0123456789";

json decision_reply(std::string choice, double confidence) {
    return {{"body",
             json{{"answers", {{"complexity", {{"choice", choice}, {"confidence", confidence}}}}}}
                 .dump()}};
}

// The fake agent's answer for `model`, whatever the folder and prompt.
json agent_answer(const std::string& model, json answer) {
    json args = json::array();
    for (const std::string& arg : fallback_arguments(model, "", "")) args.push_back(arg);
    args[16] = nullptr;
    args[17] = nullptr;
    answer["args"] = args;
    return answer;
}

class RouterCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips rather than fails when no keyring was started, because `store_key` needs a working
        // Secret Service.
        if (std::getenv("VELMO_TEST_KEYRING") == nullptr)
            GTEST_SKIP() << "no unlocked gnome-keyring was started for this run (see the message "
                            "of with_keyring.sh)";
        // Each fixture gets its own app over the private home's environment and the manual clock,
        // so every cache timestamp is predictable.
        app_ = std::make_unique<AppContext>(pool_, events_, home_.env, clock_);
        // The settings object is kept in `settings_` so that `use_agent` can hand the same one to
        // the rebuilt app, and later `settings_->set` calls still reach it.
        settings_ = manage_router_settings(*app_);
        ASSERT_TRUE(add_commands(app_->commands(), classification_commands()));
    }
    // Stops the blocking pool before the app and the other members are destroyed, so no background
    // work outlives them.
    void TearDown() override { pool_.shutdown(); }

    // The agent is installed before the app copies the environment.
    void use_agent(const json& scenario) {
        home_.install_agent(scenario);
        // The app is rebuilt after the agent is installed; otherwise it would keep the environment
        // it copied before the agent existed.
        app_ = std::make_unique<AppContext>(pool_, events_, home_.env, clock_);
        app_->manage(settings_);
        ASSERT_TRUE(add_commands(app_->commands(), classification_commands()));
    }
    harness::Answer invoke(std::string_view name, const json& args = json::object()) {
        return harness::invoke(*app_, name, args.dump());
    }
    void store_key() { ASSERT_TRUE(save_router_key(home_.env, COMMANDS_KEY)); }
    // Deletes the stored key file directly, leaving the key folder in place.
    void drop_key() { fs::remove(home_.folder() / "auto-router.dpapi"); }

    RouterHome home_;
    BlockingPool pool_;
    RecordingEventEmitter events_;
    // The clock starts at this millisecond value, which later shows up as the catalog's
    // `updatedAt`.
    platform::ManualClock clock_{1'760'000'000'000};
    std::unique_ptr<AppContext> app_;
    std::shared_ptr<RouterSettings> settings_;
};

using ClassifyCommands = RouterCommands;

// Key state × remote outcome × fallback outcome, one table.
TEST_F(ClassifyCommands, TheDecisionMatrix) {
    // Each route prefix is a remote outcome: a confident answer, a low-confidence one, one at
    // 0.62, and an HTTP 500 with an error message.
    StandIn stand_in(home_.scratch.path(),
                     {{"/ok/api/alpha/decisions", decision_reply("standard", 0.9)},
                      {"/unsure/api/alpha/decisions", decision_reply("standard", 0.3)},
                      {"/at-threshold/api/alpha/decisions", decision_reply("complex", 0.62)},
                      {"/fails/api/alpha/decisions",
                       {{"status", 500}, {"body", R"({"error":{"message":"indisponível"}})"}}}});
    // The fake agent answers `m/ok` with a light tier and makes `m/fails` exit with code 2, the
    // code quoted in `agent_failure`.
    use_agent({{"commands", json::array({agent_answer("m/ok", {{"stdout", R"({"tier":"light"})"}}),
                                         agent_answer("m/fails", {{"exitCode", 2}})})}});
    enum class Key { NONE, STORED, UNREADABLE };
    struct Case {
        Key key;
        std::string remote;  // the stand-in's case
        json request;
        json expected;  // {tier, source} of the decision, or the error text
        // Whether exactly one agent call is expected for the case; otherwise none is.
        bool agent_runs;
    };
    const json fallback_light = {{"tier", "light"}, {"source", "ruvo-fallback"}};
    const std::string remote_failure = "OpenRouter respondeu HTTP 500: indisponível";
    const std::string agent_failure = "o modelo fallback do Ruvo encerrou com código 2";
    const std::string prompt = "Corrija o teste.";
    // Rows to note: with no key, a missing, null or empty `fallbackModel` gives
    // `NO_CLASSIFIER_TEXT` without running the agent. A stored key with a confident remote never
    // runs the agent. A blank prompt fails on both paths before any agent call. Confidence 0.62
    // counts as complex with no threshold or a null one, but a threshold of 0.7 turns it
    // uncertain.
    const Case cases[] = {
        {Key::NONE, "/ok", {{"prompt", prompt}}, NO_CLASSIFIER_TEXT, false},
        {Key::NONE,
         "/ok",
         {{"prompt", prompt}, {"fallbackModel", nullptr}},
         NO_CLASSIFIER_TEXT,
         false},
        {Key::NONE, "/ok", {{"prompt", prompt}, {"fallbackModel", ""}}, NO_CLASSIFIER_TEXT, false},
        {Key::NONE, "/ok", {{"prompt", prompt}, {"fallbackModel", "m/ok"}}, fallback_light, true},
        {Key::NONE, "/ok", {{"prompt", prompt}, {"fallbackModel", "m/fails"}}, agent_failure, true},
        {Key::STORED,
         "/ok",
         {{"prompt", prompt}, {"fallbackModel", "m/ok"}},
         {{"tier", "standard"}, {"source", "vav"}},
         false},
        {Key::STORED,
         "/unsure",
         {{"prompt", prompt}},
         {{"tier", "uncertain"}, {"source", "vav"}},
         false},
        {Key::STORED,
         "/unsure",
         {{"prompt", prompt}, {"fallbackModel", "m/ok"}},
         fallback_light,
         true},
        {Key::STORED,
         "/unsure",
         {{"prompt", prompt}, {"fallbackModel", "m/fails"}},
         agent_failure,
         true},
        {Key::STORED, "/fails", {{"prompt", prompt}}, remote_failure, false},
        {Key::STORED,
         "/fails",
         {{"prompt", prompt}, {"fallbackModel", "m/ok"}},
         fallback_light,
         true},
        {Key::STORED,
         "/fails",
         {{"prompt", prompt}, {"fallbackModel", "m/fails"}},
         "Vav indisponível (" + remote_failure + "); fallback Ruvo também falhou: " + agent_failure,
         true},
        {Key::STORED,
         "/ok",
         {{"prompt", "  "}, {"fallbackModel", "m/ok"}},
         "Vav indisponível (o pedido está vazio; não há conteúdo para classificar); fallback Ruvo "
         "também falhou: o pedido está vazio ou é longo demais para o classificador",
         false},
        {Key::STORED,
         "/at-threshold",
         {{"prompt", prompt}},
         {{"tier", "complex"}, {"source", "vav"}},
         false},
        {Key::STORED,
         "/at-threshold",
         {{"prompt", prompt}, {"confidenceThreshold", nullptr}},
         {{"tier", "complex"}, {"source", "vav"}},
         false},
        {Key::STORED,
         "/at-threshold",
         {{"prompt", prompt}, {"confidenceThreshold", 0.7}},
         {{"tier", "uncertain"}, {"source", "vav"}},
         false},
        {Key::UNREADABLE,
         "/ok",
         {{"prompt", prompt}, {"fallbackModel", "m/ok"}},
         UNKNOWN_FORMAT_TEXT,
         false},
    };
    for (const Case& c : cases) {
        // Every case starts from no key file, so a key stored by an earlier case cannot change
        // this one.
        drop_key();
        if (c.key == Key::STORED) store_key();
        if (c.key == Key::UNREADABLE) {
            fs::create_directories(home_.folder());
            // Writes a key file that cannot be read; the case expects `UNKNOWN_FORMAT_TEXT` and no
            // agent run, so an unreadable key is reported as an error and does not lead to the
            // fallback.
            std::ofstream(home_.folder() / "auto-router.dpapi") << "ruvo-dpapi-v1:AAAA";
        }
        settings_->set(stand_in.config(c.remote));
        // Snapshots the agent call count, so the check below counts only the calls this case made.
        const std::size_t runs = home_.agent_calls().size();
        const auto answer = invoke("classify_auto_prompt", {{"request", c.request}});
        // Identifies the failing row in assertion messages, because every row shares this loop.
        const std::string label = c.request.dump() + " " + c.remote;
        // A string in `expected` means the command must fail with exactly that text; an object
        // means a decision whose tier and source are compared.
        if (c.expected.is_string()) {
            EXPECT_EQ(answer, (harness::Answer{false, c.expected.get<std::string>()})) << label;
        } else {
            ASSERT_TRUE(answer.ok) << label << ": " << answer.text;
            const json decision = json::parse(answer.text);
            EXPECT_EQ(decision["tier"], c.expected["tier"]) << label;
            EXPECT_EQ(decision["source"], c.expected["source"]) << label;
        }
        EXPECT_EQ(home_.agent_calls().size() - runs, c.agent_runs ? 1u : 0u) << label;
        // The stored key must never appear in any answer text, whether the answer succeeds or
        // fails.
        EXPECT_EQ(answer.text.find(COMMANDS_KEY), std::string::npos) << label;
    }
    // A request with a fallback but no prompt is refused.
    EXPECT_FALSE(invoke("classify_auto_prompt", {{"request", {{"fallbackModel", "m/ok"}}}}).ok);
}

TEST_F(ClassifyCommands, TheConnectionTestSendsItsPromptAndNeverTheFallback) {
    StandIn stand_in(home_.scratch.path(),
                     {{"/ok/api/alpha/decisions", decision_reply("light", 0.62)},
                      {"/fails/api/alpha/decisions", {{"status", 401}, {"body", "{}"}}}});
    use_agent(
        {{"commands", json::array({agent_answer("m/ok", {{"stdout", R"({"tier":"light"})"}})})}});
    settings_->set(stand_in.config("/ok"));
    EXPECT_EQ(invoke("test_auto_router"), (harness::Answer{false, std::string(TEST_NO_KEY_TEXT)}));
    EXPECT_TRUE(stand_in.server().requests().empty());

    store_key();
    auto answer = invoke("test_auto_router");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(json::parse(answer.text)["tier"], "light") << "the test threshold is 0.62";
    auto seen = stand_in.server().requests();
    ASSERT_EQ(seen.size(), 1u);
    // The request body is a JSON string; its `state` must be the fixed test prompt, not a user
    // prompt.
    EXPECT_EQ(json::parse(seen[0]["body"].get<std::string>())["state"], ROUTER_TEST_PROMPT);
    // The stored key travels only in the bearer authorization header.
    EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer " + COMMANDS_KEY);

    settings_->set(stand_in.config("/fails"));
    EXPECT_EQ(invoke("test_auto_router"),
              (harness::Answer{false, "OpenRouter respondeu HTTP 401: falha no OpenRouter"}));
    // An agent was installed for `m/ok`, yet no path of the connection test ever ran it, including
    // the 401 failure.
    EXPECT_TRUE(home_.agent_calls().empty());
}

using RankingsCommands = RouterCommands;

TEST_F(RankingsCommands, ARefreshWritesTheCacheAndAFailedOneLeavesIt) {
    json list = {
        {"data",
         json::array({{{"id", "a/one"}, {"name", "One"}, {"pricing", {{"prompt", "0.000003"}}}},
                      {{"id", "b/two"}, {"name", "Two"}}})}};
    json routes = json::object();
    // Each category gets a route for its sort URL. Under `/broken`, only the `intelligence`
    // category answers 500, so a refresh fails partway through.
    for (const BenchmarkCategory& category : BENCHMARK_CATEGORIES) {
        const std::string url = std::string(MODELS_PATH) + "?sort=" + std::string(category.sort) +
                                "&limit=1000&output_modalities=text";
        routes[url] = {{"body", list.dump()}};
        routes["/broken" + url] = category.name == "intelligence"
                                      ? json{{"status", 500}, {"body", "{}"}}
                                      : json{{"body", list.dump()}};
    }
    StandIn stand_in(home_.scratch.path(), routes);
    settings_->set(stand_in.config());
    store_key();

    auto first = invoke("get_auto_router_benchmarks", {{"request", {{"refresh", "force"}}}});
    ASSERT_TRUE(first.ok) << first.text;
    const json written = json::parse(first.text);
    EXPECT_EQ(written["stale"], false);
    EXPECT_EQ(written["error"], nullptr);
    // `updatedAt` is the manual clock's starting millisecond, because the clock has not moved yet.
    EXPECT_EQ(written["catalog"]["updatedAt"], 1'760'000'000'000);
    EXPECT_EQ(stand_in.server().requests().size(), 4u);

    const std::string cache = testing::file_bytes(home_.cache_file());
    // The cache file holds exactly the compact form of the returned catalog, with members in
    // ascending order.
    EXPECT_EQ(cache, contract::to_compact(written["catalog"])) << "compact, members ascending";
    // Pins the serialized shape: a pricing string of "0.000003" becomes the number 3e-6, and
    // fields the list does not give become null or false.
    EXPECT_TRUE(cache.starts_with(R"({"benchmarks":{"agentic":[{"canonicalSlug":null,)"
                                  R"("completionUsdPerToken":null,"contextLength":null,)"
                                  R"("id":"a/one","name":"One","promptUsdPerToken":3e-6,)"
                                  R"("rank":1,"reasoning":false,"sort":"agentic-high-to-low"},)"))
        << cache.substr(0, 200);
    EXPECT_EQ(cache.find(COMMANDS_KEY), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(home_.cache_file().c_str(), &info), 0);
    // The cache file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The answer embeds the cached bytes verbatim, wrapped in `error` and `stale` fields.
    EXPECT_EQ(first.text, R"({"catalog":)" + cache + R"(,"error":null,"stale":false})");

    // Fresh: "if-stale" asks nothing. A day and a millisecond later it refreshes.
    EXPECT_EQ(invoke("get_auto_router_benchmarks", {{"request", {{"refresh", "if-stale"}}}}),
              first);
    // The if-stale read made no new request, and the count stays at four.
    EXPECT_EQ(stand_in.server().requests().size(), 4u);

    // The third category fails: the command fails and the cache stays byte for byte.
    settings_->set(stand_in.config("/broken"));
    // Moves the clock one millisecond past the maximum age, so the next if-stale read must
    // refresh.
    clock_.advance(std::chrono::milliseconds(BENCHMARK_MAX_AGE_MS + 1));
    EXPECT_EQ(invoke("get_auto_router_benchmarks", {{"request", {{"refresh", "if-stale"}}}}),
              (harness::Answer{false, "OpenRouter respondeu HTTP 500 ao atualizar intelligence"}));
    // Three more requests, from 4 to 7: the refresh stopped at the failing category and never
    // asked for the one after it.
    EXPECT_EQ(stand_in.server().requests().size(), 7u);
    // The failed refresh left the cache file byte for byte as it was.
    EXPECT_EQ(testing::file_bytes(home_.cache_file()), cache);
    auto stale = invoke("get_auto_router_benchmarks");
    ASSERT_TRUE(stale.ok);
    // Without a refresh option, the command returns the old cache marked stale, with a null error.
    EXPECT_EQ(stale.text, R"({"catalog":)" + cache + R"(,"error":null,"stale":true})");
}

}  // namespace
}  // namespace velmo::auto_router
