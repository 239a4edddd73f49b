// The two classifiers against real parts: the remote one against a loopback HTTPS stand-in
// (its log shows what was sent), the fallback through the fake agent (its log shows the command
// line and working folder). Neither needs a keyring: both take the key or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <variant>

#include "auto_router/auto_router.hpp"
#include "platform/app_paths.hpp"
#include "router_test_support.hpp"
#include "text/unicode.hpp"

namespace velmo::auto_router {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::decision_json;
using testing::RouterHome;
using testing::StandIn;

// No error text may contain this key; where the service echoes it, it must appear as "[chave
// ocultada]".
const std::string KEY = "sk-or-v1-secret-0123456789";

// The body is fixed byte for byte: members in sorted order, no spaces, non-ASCII written raw, and
// "state" holding the trimmed prompt.
const std::string EXPECTED_BODY =
    R"({"model":"typesafe/vav-1.13","questions":{"benchmark":{"criteria":{"agentic":"Tarefa longa )"
    R"(que exige ferramentas e verificação em várias etapas.","coding":"Implementar, corrigir, )"
    R"(revisar ou testar código.","intelligence":"Pergunta, escrita, pesquisa ou análise geral."},)"
    R"("instructions":"Escolha o tipo de evidência mais aplicável à tarefa, sem escolher )"
    R"(fornecedor ou modelo.","type":"choice"},"complexity":{"criteria":{"complex":"Arquitetura, )"
    R"(investigação difícil, múltiplos subsistemas, planejamento longo ou depuração ambígua.",)"
    R"("light":"Mudança pequena e localizada, pergunta direta, explicação curta ou tarefa )"
    R"(rotineira.","standard":"Trabalho normal de código, análise ou escrita que exige algumas )"
    R"(etapas e entendimento de contexto."},"instructions":"Classifique apenas a complexidade )"
    R"(cognitiva necessária para concluir o pedido.","type":"choice"}},"state":"Corrija o teste."})";

// The smallest valid reply: only the complexity answer, with no benchmark, usage or model.
json answer(std::string choice, double confidence) {
    return {{"answers", {{"complexity", {{"choice", choice}, {"confidence", confidence}}}}}};
}

// A string body is served as given rather than JSON-encoded, so HTML or non-JSON replies can be
// staged.
json route(json body, int status = 200) {
    return {{"status", status}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
}

// A decision as the command writes it (durationMs zeroed).
json decision(std::string tier, std::string proposed, std::string category, json confidence,
              json tokens = nullptr, json cost = nullptr, std::string model = "typesafe/vav-1.13") {
    // durationMs is 0 because decision_json zeroes it, which keeps the comparisons deterministic.
    return {{"tier", tier},
            {"proposedTier", proposed},
            {"benchmarkCategory", category},
            {"confidence", confidence},
            {"inputTokens", tokens},
            {"costUsd", cost},
            {"durationMs", 0},
            {"model", model},
            {"source", "vav"}};
}

class ClassifyRemote : public ::testing::Test {
  protected:
    Result<AutoRouteDecision> classify(const StandIn& stand_in, const std::string& prefix,
                                       std::string_view prompt, double threshold = 0.62) {
        return classify_remotely(prompt, KEY, threshold, stand_in.config(prefix), home_.env);
    }
    RouterHome home_;
};

TEST_F(ClassifyRemote, SendsTheBodyByteForByteWithTheBearerOnly) {
    StandIn stand_in(home_.scratch.path(),
                     {{"/api/alpha/decisions", route(answer("standard", 0.7))}});
    // Leading spaces, a trailing no-break space and a newline are all trimmed, leaving "Corrija o
    // teste." as the sent state.
    auto result = classify(stand_in, "", "  Corrija o teste.\u00a0\n");
    ASSERT_TRUE(result) << result.error();
    auto seen = stand_in.server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["url"], "/api/alpha/decisions");
    EXPECT_EQ(seen[0]["body"], EXPECTED_BODY);
    // decision_request_body must build the same bytes the client sent.
    EXPECT_EQ(decision_request_body("Corrija o teste."), EXPECTED_BODY);
    const json& headers = seen[0]["headers"];
    EXPECT_EQ(headers["authorization"], "Bearer " + KEY);
    EXPECT_EQ(headers["content-type"], "application/json");
    // Any header outside these five fails the test, so nothing besides the bearer key and the
    // plain transport headers is sent.
    for (const auto& [name, value] : headers.items()) {
        EXPECT_TRUE(name == "host" || name == "accept" || name == "authorization" ||
                    name == "content-type" || name == "content-length")
            << "unexpected header " << name << ": " << value;
    }
}

// The replies of the service, one table: each case answers under its own path.
TEST_F(ClassifyRemote, RepliesGiveTheirDecisionsOrTexts) {
    // 1,000 characters, cut at 300 inside the two-byte letters.
    const std::string long_message = std::string(298, 'm') + "ção" + std::string(699, 'x');
    struct Case {
        std::string name;
        json route;
        double threshold;
        json expected;  // a decision, or the error text
    };
    // Full reply: the benchmark choice, token count and cost from usage, and the reply's own model
    // name all reach the decision.
    json full = answer("complex", 0.9);
    full["answers"]["benchmark"] = {{"choice", "coding"}};
    full["usage"] = {{"input_tokens", 42}, {"cost", 0.000125}};
    full["model"] = "typesafe/vav-1.14";
    json no_confidence = {{"answers", {{"complexity", {{"choice", "light"}}}}}};
    // 12.0 is not an integer, so inputTokens is null; cost 0 becomes 0.0; the unknown benchmark
    // "latency" falls back to intelligence; an empty model is kept.
    json odd_usage = answer("light", 0.9);
    odd_usage["usage"] = {{"input_tokens", 12.0}, {"cost", 0}};
    odd_usage["answers"]["benchmark"] = {{"choice", "latency"}};
    odd_usage["model"] = "";
    // Negative tokens give null while a negative cost is kept; "Coding" with a capital letter is
    // not a known category; the non-string model 7 gives the default model.
    json negative_usage = answer("light", 0.9);
    negative_usage["usage"] = {{"input_tokens", -5}, {"cost", -0.5}};
    negative_usage["answers"]["benchmark"] = {{"choice", "Coding"}};
    negative_usage["model"] = 7;
    // Confidence at or above the threshold keeps the tier, and below it gives "uncertain" with
    // proposedTier kept. Confidence is clamped to 0..1. The threshold is bounded too: at 0.2, 0.5
    // passes and 0.49 does not; at 0.99, 0.96 passes and 0.94 does not. Error messages are cut at
    // 300 characters, not bytes, so 298 'm' plus "ção" ends in "çã".
    const Case cases[] = {
        {"standard", route(answer("standard", 0.7)), 0.62,
         decision("standard", "standard", "intelligence", 0.7)},
        {"below", route(answer("standard", 0.6)), 0.62,
         decision("uncertain", "standard", "intelligence", 0.6)},
        {"equal", route(answer("light", 0.62)), 0.62,
         decision("light", "light", "intelligence", 0.62)},
        {"low-threshold-at", route(answer("light", 0.5)), 0.2,
         decision("light", "light", "intelligence", 0.5)},
        {"low-threshold-under", route(answer("light", 0.49)), 0.2,
         decision("uncertain", "light", "intelligence", 0.49)},
        {"high-threshold", route(answer("complex", 0.96)), 0.99,
         decision("complex", "complex", "intelligence", 0.96)},
        {"high-threshold-under", route(answer("complex", 0.94)), 0.99,
         decision("uncertain", "complex", "intelligence", 0.94)},
        {"no-confidence", route(no_confidence), 0.62,
         decision("uncertain", "light", "intelligence", nullptr)},
        {"over-one", route(answer("light", 1.4)), 0.62,
         decision("light", "light", "intelligence", 1.0)},
        {"under-zero", route(answer("light", -0.3)), 0.62,
         decision("uncertain", "light", "intelligence", 0.0)},
        {"text-confidence",
         route(json{{"answers", {{"complexity", {{"choice", "light"}, {"confidence", "0.9"}}}}}}),
         0.62, decision("uncertain", "light", "intelligence", nullptr)},
        {"full", route(full), 0.62,
         decision("complex", "complex", "coding", 0.9, 42, 0.000125, "typesafe/vav-1.14")},
        {"odd-usage", route(odd_usage), 0.62,
         decision("light", "light", "intelligence", 0.9, nullptr, 0.0, "")},
        {"negative-usage", route(negative_usage), 0.62,
         decision("light", "light", "intelligence", 0.9, nullptr, -0.5)},
        {"capitalised", route(answer("Standard", 0.9)), 0.62, VAV_INVALID_CHOICE_TEXT},
        {"medium", route(answer("medium", 0.9)), 0.62, VAV_INVALID_CHOICE_TEXT},
        {"number-choice", route(json{{"answers", {{"complexity", {{"choice", 2}}}}}}), 0.62,
         VAV_INVALID_CHOICE_TEXT},
        {"answers-not-object", route(json{{"answers", json::array()}}), 0.62,
         VAV_INVALID_CHOICE_TEXT},
        {"not-an-object", route(json::array({1, 2})), 0.62, VAV_INVALID_CHOICE_TEXT},
        {"key-in-message",
         route(json{{"error", {{"message", "Chave " + KEY + " inválida; " + KEY}}}}, 401), 0.62,
         "OpenRouter respondeu HTTP 401: Chave [chave ocultada] inválida; [chave ocultada]"},
        {"long-message", route(json{{"error", {{"message", long_message}}}}, 400), 0.62,
         "OpenRouter respondeu HTTP 400: " + std::string(298, 'm') + "çã"},
        {"no-message", route(json{{"error", {{"code", 429}}}}, 429), 0.62,
         "OpenRouter respondeu HTTP 429: falha no OpenRouter"},
        {"message-not-text", route(json{{"error", {{"message", 5}}}}, 500), 0.62,
         "OpenRouter respondeu HTTP 500: falha no OpenRouter"},
        {"html-502", route("<html><body>Bad gateway</body></html>", 502), 0.62,
         VAV_INVALID_REPLY_TEXT},
        {"not-json-200", route("tier: light"), 0.62, VAV_INVALID_REPLY_TEXT},
        {"empty-200", route(""), 0.62, VAV_INVALID_REPLY_TEXT},
        {"two-mebibytes", route(json{{"pad", std::string(2 << 20, 'x')}}), 0.62,
         VAV_INVALID_REPLY_TEXT},
    };
    json routes = json::object();
    for (const Case& c : cases) routes["/" + c.name + "/api/alpha/decisions"] = c.route;
    StandIn stand_in(home_.scratch.path(), routes);
    for (const Case& c : cases) {
        auto result = classify(stand_in, "/" + c.name, "Corrija o teste.", c.threshold);
        if (c.expected.is_string()) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.expected.get<std::string>()) << c.name;
            EXPECT_EQ(result.error().find(KEY), std::string::npos) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(decision_json(*result), c.expected) << c.name;
        }
    }
    // The written decision keeps the members in their order, with nulls.
    auto uncertain = classify(stand_in, "/no-confidence", "Corrija o teste.");
    ASSERT_TRUE(uncertain);
    // Zeroed so the serialised text can be compared with a fixed string.
    uncertain->durationMs = 0;
    // Members come in this fixed order, and absent values are written as null rather than left
    // out.
    EXPECT_EQ(contract::to_compact_json(*uncertain),
              R"({"tier":"uncertain","proposedTier":"light","benchmarkCategory":"intelligence",)"
              R"("confidence":null,"inputTokens":null,"costUsd":null,"durationMs":0,)"
              R"("model":"typesafe/vav-1.13","source":"vav"})");
    auto costly = classify(stand_in, "/full", "x");
    ASSERT_TRUE(costly);
    // The cost is written in plain decimal, not exponent form.
    EXPECT_NE(contract::to_compact_json(*costly).find(R"("costUsd":0.000125,)"), std::string::npos);
}

// The 7,800 limit counts characters on the untrimmed prompt. 7,800 'é' (15,600 bytes) passes;
// 5+7,790+5 passes; 10+7,790+10 fails even though 7,790 would remain after trimming. White space
// alone, ideographic space included, gives EMPTY_PROMPT_TEXT.
TEST_F(ClassifyRemote, PromptLimitsCountScalarValuesBeforeTrimming) {
    StandIn stand_in(home_.scratch.path(), {{"/api/alpha/decisions", route(answer("light", 0.9))}});
    struct Case {
        std::string prompt;
        std::optional<std::string_view> error;
    };
    const std::string e_acute = "\u00e9";
    std::string two_byte;
    for (int i = 0; i < 7800; ++i) two_byte += e_acute;
    const Case cases[] = {
        {" \t\u3000\n", EMPTY_PROMPT_TEXT},
        {"", EMPTY_PROMPT_TEXT},
        {std::string(7800, 'a'), std::nullopt},
        {std::string(7801, 'a'), LONG_PROMPT_TEXT},
        {two_byte, std::nullopt},
        {two_byte + e_acute, LONG_PROMPT_TEXT},
        {std::string(5, ' ') + std::string(7790, 'a') + std::string(5, ' '), std::nullopt},
        {std::string(10, ' ') + std::string(7790, 'a') + std::string(10, ' '), LONG_PROMPT_TEXT},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        auto result = classify(stand_in, "", c.prompt);
        if (c.error) {
            ASSERT_FALSE(result) << c.prompt.size();
            EXPECT_EQ(result.error(), *c.error) << c.prompt.size();
        } else {
            ASSERT_TRUE(result) << c.prompt.size() << ": " << result.error();
            ++sent;
        }
        // A refused prompt sends no request, so the request count grows only with accepted cases.
        EXPECT_EQ(stand_in.server().requests().size(), sent) << "a refused prompt sends nothing";
    }
    // The state is the trimmed prompt.
    EXPECT_EQ(json::parse(stand_in.server().requests().back()["body"].get<std::string>())["state"],
              std::string(7790, 'a'));
    // Exactly three prompts were sent: 7,800 'a', 7,800 'é', and the padded one.
    EXPECT_EQ(sent, 3u);
}

// Stalls (limits injected), a refused connection and a redirect: each gives its own text, and
// the redirect's target never hears of the request.
TEST_F(ClassifyRemote, StallsRefusalsAndRedirectsGiveTheirTexts) {
    StandIn target(home_.scratch.path(), {{"/api/alpha/decisions", route(answer("light", 0.9))}});
    // Three routes: one that never answers, one whose body stops partway, and a 302 pointing at
    // `target`.
    StandIn stand_in(
        home_.scratch.path(),
        {{"/hang/api/alpha/decisions", {{"hang", true}}},
         {"/stall/api/alpha/decisions", {{"body", "{\"answers\":"}, {"stallBody", true}}},
         {"/moved/api/alpha/decisions",
          {{"status", 302},
           {"headers", {{"Location", target.config().origin + "/api/alpha/decisions"}}}}}});
    // Both limits shortened to 300 ms so the hang ends quickly.
    RouterConfig config = stand_in.config("/hang");
    config.classify_head_limit = std::chrono::milliseconds(300);
    config.classify_body_limit = std::chrono::milliseconds(300);
    auto hung = classify_remotely("x", KEY, 0.62, config, home_.env);
    ASSERT_FALSE(hung);
    // No response head within the limit gives the timeout text.
    EXPECT_EQ(hung.error(), VAV_TIMEOUT_TEXT);

    // The head comes at once: only the body's limit may run out, however slow the handshake.
    config.origin = stand_in.config("/stall").origin;
    // With a two-minute head limit, only the body limit can run out; a stalled body gives the
    // invalid-reply text, not the timeout text.
    config.classify_head_limit = std::chrono::minutes(2);
    auto stalled = classify_remotely("x", KEY, 0.62, config, home_.env);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), VAV_INVALID_REPLY_TEXT);

    // Redirects are not followed: a 302 counts as an invalid reply, and the target logs no
    // request, so the key never reaches it.
    auto moved = classify(stand_in, "/moved", "x");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), VAV_INVALID_REPLY_TEXT);
    EXPECT_TRUE(target.server().requests().empty()) << "the key went to the redirect's target";

    RouterConfig closed = stand_in.config();
    // Nothing listens on port 1, so the connection is refused.
    closed.origin = "https://127.0.0.1:1";
    auto refused = classify_remotely("x", KEY, 0.62, closed, home_.env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), VAV_CONNECT_TEXT);

    // Plain HTTP is never spoken, also not to a stand-in.
    RouterConfig plain = closed;
    // Plain HTTP fails with the same text as a refused connection.
    plain.origin = "http://127.0.0.1:1";
    auto insecure = classify_remotely("x", KEY, 0.62, plain, home_.env);
    ASSERT_FALSE(insecure);
    EXPECT_EQ(insecure.error(), VAV_CONNECT_TEXT);
}

// A settings origin other than the loopback stand-in is refused, and the names a test build
// reads them from appear nowhere but in its test hooks.
TEST(ClassifySettings, TestOriginsReachOnlyTheLoopbackHost) {
    const std::pair<std::string, bool> origins[] = {
        {"https://127.0.0.1:8443", true},      {"https://127.0.0.1", true},
        {"https://127.0.0.1:8443/", true},     {"https://localhost:8443", false},
        {"http://127.0.0.1:8443", false},      {"https://127.0.0.2", false},
        {"https://openrouter.ai", false},      {"https://127.0.0.1.evil.example", false},
        {"https://u:p@127.0.0.1:8443", false}, {"https://127.0.0.1:8443/api", false},
        {"https://[::1]:8443", false},         {"not a url", false},
    };
    for (const auto& [origin, accepted] : origins) {
        auto config = RouterConfig::with_test_origin(origin, "/tmp/ca.pem");
        EXPECT_EQ(config.has_value(), accepted) << origin;
        if (config) {
            EXPECT_TRUE(config->origin.starts_with("https://127.0.0.1")) << origin;
            EXPECT_EQ(config->ca_file, "/tmp/ca.pem");
        }
    }
    // The build's settings use the public service origin and no CA file.
    EXPECT_EQ(RouterConfig::from_build().origin, "https://openrouter.ai");
    EXPECT_FALSE(RouterConfig::from_build().ca_file);

    const std::string names[] = {std::string("VELMO_TEST_") + "OPENROUTER_ORIGIN",
                                 std::string("VELMO_TEST_") + "OPENROUTER_CA"};
    for (const std::string& name : names) {
        std::vector<std::string> holders;
        // Every regular file under src is scanned; the name must appear in exactly one file, named
        // test_hooks.cpp.
        for (const auto& entry : fs::recursive_directory_iterator(VELMO_SOURCE_DIR "/src")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            if (text.find(name) != std::string::npos)
                holders.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(holders, std::vector<std::string>{"test_hooks.cpp"}) << name;
    }
}

// The agent's command line for `model` and `prompt`, any working folder.
json agent_call(const std::string& model, const std::string& prompt) {
    json args = json::array();
    for (const std::string& arg : fallback_arguments(model, "", prompt)) args.push_back(arg);
    // Position 16 is the working folder after "--cwd"; null lets the fake agent accept any folder.
    args[16] = nullptr;
    return args;
}

class ClassifyFallback : public ::testing::Test {
  protected:
    static constexpr const char* MODEL = "openrouter/some-model";

    // 20 s leaves room for the agent to start on a loaded machine in every fallback test.
    void SetUp() override { config_.fallback_time_limit = std::chrono::seconds(20); }
    // Installs an agent answering each prompt of `replies` (prompt -> answer) for any model.
    void agent(const std::vector<std::pair<std::string, json>>& replies) {
        json commands = json::array();
        for (const auto& [prompt, reply] : replies) {
            json command = reply;
            command["args"] = agent_call(MODEL, prompt);
            // Position 9 is the model after "--model"; null makes the reply match any model.
            command["args"][9] = nullptr;
            commands.push_back(command);
        }
        home_.install_agent({{"commands", commands}});
    }
    Result<AutoRouteDecision> classify(std::string_view prompt, std::string_view model = MODEL) {
        return classify_with_fallback_model(prompt, model, home_.context(config_, clock_));
    }
    fs::path write_file(const std::string& name, const std::string& bytes) {
        fs::path path = home_.scratch.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Working folders are made under this private temporary folder, so it must be empty once every
    // call ends.
    fs::path private_temp() const {
        return platform::AppPaths::from_environment(home_.env)->private_temp_dir;
    }

    RouterHome home_;
    RouterConfig config_ = RouterConfig::from_build();
    platform::ManualClock clock_;
};

TEST_F(ClassifyFallback, RunsTheAgentWithItsEighteenArgumentsInAPrivateFolder) {
    // The agent answers 1.5 s after its folder was looked at, however long that took: the
    // duration counts at least those 1.5 s.
    const fs::path looked = home_.scratch.path() / "looked";
    agent({{"Corrija o teste.",
            {{"stdout", "{\"tier\":\"complex\"}"},
             {"waitFile", looked.string()},
             {"sleepMs", 1500}}}});
    // Runs on another thread because the agent waits for `looked`, which this thread creates only
    // after inspecting the folder.
    auto running = std::async(std::launch::async, [&] { return classify("  Corrija o teste.\n"); });
    std::vector<json> calls;
    // Polls every 10 ms, for up to two minutes, until the fake agent has logged its call.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         calls.empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        calls = home_.agent_calls();
    }
    struct stat info {};
    // The stat runs while the agent still waits, because the folder is removed as soon as the call
    // ends.
    const int looked_at =
        calls.size() == 1u ? ::stat(calls[0].value("cwd", "").c_str(), &info) : -1;
    // Created before the assertions, so a failed assertion cannot leave the agent waiting forever
    // and the future's destructor blocked on it.
    std::ofstream{looked}.close();
    ASSERT_EQ(calls.size(), 1u);
    const fs::path cwd = calls[0]["cwd"].get<std::string>();
    ASSERT_EQ(looked_at, 0) << cwd;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Permission bits are exactly 0700, and the current user owns the folder.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(cwd.parent_path(), private_temp());

    auto result = running.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(decision_json(*result), (json{{"tier", "complex"},
                                            {"proposedTier", "complex"},
                                            {"benchmarkCategory", "intelligence"},
                                            {"confidence", nullptr},
                                            {"inputTokens", nullptr},
                                            {"costUsd", nullptr},
                                            {"durationMs", 0},
                                            {"model", MODEL},
                                            {"source", "ruvo-fallback"}}));
    // The duration includes the agent's 1.5 s sleep.
    EXPECT_GE(result->durationMs, 1500u);
    const std::vector<std::string> expected = {"--no-session",
                                               "--no-tools",
                                               "--no-extensions",
                                               "--no-skills",
                                               "--no-rules",
                                               "--no-lsp",
                                               "--thinking",
                                               "low",
                                               "--model",
                                               MODEL,
                                               "--system-prompt",
                                               std::string(FALLBACK_CLASSIFIER_PROMPT),
                                               "--print",
                                               "--mode",
                                               "text",
                                               "--cwd",
                                               cwd.string(),
                                               "Corrija o teste."};
    EXPECT_EQ(calls[0]["args"].get<std::vector<std::string>>(), expected);
    // size() counts bytes, so this pins the prompt text's byte length.
    EXPECT_EQ(FALLBACK_CLASSIFIER_PROMPT.size(), 382u);
    EXPECT_FALSE(fs::exists(cwd)) << "the working folder is removed after the call";
}

// What the agent printed and how it ended, one table; each prompt picks its answer.
TEST_F(ClassifyFallback, OutputsAndEndingsGiveTheTierOrTheirTexts) {
    const std::string tail = "{\"tier\":\"light\"}";
    struct Case {
        std::string prompt;
        json reply;
        std::string expected;  // the tier, or the error text
    };
    // The last valid tier object in the output wins, and invalid later ones are skipped. A flat
    // object nested inside another counts, but an object with a nested member before "tier" does
    // not. Spaces around members are allowed. An exit other than 0 fails even when a tier was
    // printed. Exactly 16,000 bytes of output pass, and 16,001 are refused.
    const std::vector<Case> cases = {
        {"plain", {{"stdout", "Resposta: {\"tier\":\"complex\"}\n"}}, "complex"},
        {"last-wins",
         {{"stdout", "{\"tier\":\"light\"} e depois {\"tier\":\"standard\"}"}},
         "standard"},
        {"last-invalid", {{"stdout", "{\"tier\":\"light\"} {\"tier\":\"medium\"}"}}, "light"},
        {"inner-flat", {{"stdout", "{\"result\":{\"tier\":\"light\"}}"}}, "light"},
        {"nested-first",
         {{"stdout", "{\"meta\":{\"x\":1},\"tier\":\"light\"}"}},
         std::string(FALLBACK_NO_TIER_TEXT)},
        {"capitalised", {{"stdout", "{\"tier\":\"Light\"}"}}, std::string(FALLBACK_NO_TIER_TEXT)},
        {"spaced", {{"stdout", "{ \"tier\" : \"standard\" }"}}, "standard"},
        {"unclosed", {{"stdout", "{\"tier\":\"light\""}}, std::string(FALLBACK_NO_TIER_TEXT)},
        {"silent", json::object(), std::string(FALLBACK_NO_TIER_TEXT)},
        {"exit-two",
         {{"stdout", tail}, {"stderr", "falhou"}, {"exitCode", 2}},
         "o modelo fallback do Ruvo encerrou com código 2"},
        {"exactly-16000",
         {{"stdoutFile", write_file("16000", std::string(16000 - tail.size(), ' ') + tail)}},
         "light"},
        {"exactly-16001",
         {{"stdoutFile", write_file("16001", std::string(16001 - tail.size(), ' ') + tail)}},
         std::string(FALLBACK_OUTPUT_LIMIT_TEXT)},
        {"flood",
         {{"stdoutFile", write_file("flood", std::string(1 << 20, 'x'))}},
         std::string(FALLBACK_OUTPUT_LIMIT_TEXT)},
        {"noisy-stderr", {{"stderr", std::string(200000, 'e')}, {"stdout", tail}}, "light"},
    };
    std::vector<std::pair<std::string, json>> replies;
    for (const Case& c : cases) replies.emplace_back(c.prompt, c.reply);
    // One agent is installed for all prompts; each prompt picks its reply.
    agent(replies);
    for (const Case& c : cases) {
        auto result = classify(c.prompt);
        if (result) {
            EXPECT_EQ(result->tier, c.expected) << c.prompt;
            EXPECT_EQ(result->proposedTier, c.expected) << c.prompt;
        } else {
            EXPECT_EQ(result.error(), c.expected) << c.prompt;
        }
    }
    // Every working folder is gone.
    EXPECT_TRUE(fs::is_empty(private_temp()));
}

// The agent's tree never outlives the call: at the time limit, and when the agent answered but
// left a process holding its output.
TEST_F(ClassifyFallback, NoProcessOutlivesTheCall) {
    const fs::path hang_pids = home_.scratch.path() / "hang.pids";
    const fs::path held_pids = home_.scratch.path() / "held.pids";
    // Each agent starts a descendant and writes its pid to the file, so the test can check
    // afterwards that it is dead.
    agent({{"hang", {{"spawn", "pgid"}, {"pidFile", hang_pids.string()}, {"sleepMs", 600000}}},
           {"held",
            {{"spawn", "group"},
             {"pidFile", held_pids.string()},
             {"stdout", "{\"tier\":\"standard\"}"}}}});
    const auto pids = [](const fs::path& file) {
        std::vector<int> found;
        std::ifstream in(file);
        for (int pid; in >> pid;) found.push_back(pid);
        return found;
    };

    // The limit ends an agent that started and left its grandchild: long enough for that start
    // on a loaded machine, since a limit that fires first leaves no grandchild to look for.
    config_.fallback_time_limit = std::chrono::seconds(5);
    auto hung = classify("hang");
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error(), FALLBACK_TIMEOUT_TEXT);
    auto calls = home_.agent_calls();
    ASSERT_EQ(calls.size(), 1u);
    std::vector<int> gone = pids(hang_pids);
    ASSERT_EQ(gone.size(), 1u);
    // The hung agent's own pid must also be dead.
    gone.push_back(calls[0]["pid"].get<int>());

    // A grandchild keeps the agent's output open after the agent answered and ended.
    config_.fallback_time_limit = std::chrono::seconds(20);
    auto held = classify("held");
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->tier, "standard");
    ASSERT_EQ(pids(held_pids).size(), 1u);
    gone.push_back(pids(held_pids)[0]);
    // Both descendants and the stopped agent must be dead once their calls have returned.
    for (int pid : gone) EXPECT_FALSE(testing::process_alive(pid)) << pid;
}

TEST_F(ClassifyFallback, ModelAndPromptAreCheckedBeforeTheAgentRuns) {
    agent({{"ok", {{"stdout", "{\"tier\":\"light\"}"}}}});
    // "a/" plus 238 'm' makes 240 characters, the longest model accepted; one more character is
    // refused.
    const std::string at_limit = "a/" + std::string(238, 'm');
    struct Case {
        std::string model;
        std::string prompt;
        std::optional<std::string_view> error;
    };
    // The model is checked before the prompt. A model without a slash, an empty model, or one of
    // 241 characters is refused, as is a blank or 7,801-character prompt.
    const Case cases[] = {
        {"sem-barra", "ok", FALLBACK_MODEL_TEXT},
        {"", "ok", FALLBACK_MODEL_TEXT},
        {at_limit + "m", "ok", FALLBACK_MODEL_TEXT},
        {MODEL, " \n\t", FALLBACK_PROMPT_TEXT},
        {MODEL, std::string(7801, 'a'), FALLBACK_PROMPT_TEXT},
        {"sem-barra", "", FALLBACK_MODEL_TEXT},  // the model is checked first
        {at_limit, "ok", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = classify(c.prompt, c.model);
        if (c.error) {
            ASSERT_FALSE(result) << c.model;
            EXPECT_EQ(result.error(), *c.error) << c.model;
            // A refused call never starts the agent.
            EXPECT_TRUE(home_.agent_calls().empty()) << c.model;
        } else {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->model, at_limit);
        }
    }
}

// The prompt is the agent's last argument: one that reads as an option would change the call,
// and a NUL would cut it where the operating system ends the argument.
TEST_F(ClassifyFallback, PromptsThatLookLikeOptionsOrHoldNulNeverReachTheAgentAsSuch) {
    using namespace std::string_literals;
    struct Case {
        std::string prompt;
        std::variant<std::string, std::string_view> sent_or_error;  // last argument, or text
    };
    // A trimmed prompt starting with "-" is sent with a leading space so it cannot read as an
    // option. "a -b" and the em dash are unchanged. A NUL anywhere is refused, even with spaces
    // around it.
    const Case cases[] = {
        {"-v", " -v"s},
        {"--help", " --help"s},
        {"  --model x/y explique  ", " --model x/y explique"s},
        {"--", " --"s},
        {"-", " -"s},
        {"a -b", "a -b"s},
        {"\u2014 travessão", "\u2014 travessão"s},
        {"antes\0depois"s, FALLBACK_NUL_TEXT},
        {"\0"s, FALLBACK_NUL_TEXT},
        {"  ok\0  "s, FALLBACK_NUL_TEXT},
        {" \t\n ", FALLBACK_PROMPT_TEXT},
    };
    std::vector<std::pair<std::string, json>> replies;
    // Replies are keyed by the trimmed prompt; agent_call builds the expected line through
    // fallback_arguments, which adds the same leading space the agent will see.
    for (const Case& c : cases)
        if (c.sent_or_error.index() == 0)
            replies.push_back({std::string(text::trim_white_space(c.prompt)),
                               {{"stdout", "{\"tier\":\"light\"}"}}});
    agent(replies);
    for (const Case& c : cases) {
        const std::size_t calls_before = home_.agent_calls().size();
        auto result = classify(c.prompt);
        if (const auto* sent = std::get_if<std::string>(&c.sent_or_error)) {
            ASSERT_TRUE(result) << c.prompt << ": " << result.error();
            const auto calls = home_.agent_calls();
            ASSERT_EQ(calls.size(), calls_before + 1) << c.prompt;
            const auto args = calls.back()["args"].get<std::vector<std::string>>();
            // Every call has exactly 18 arguments, with the prompt last.
            ASSERT_EQ(args.size(), 18u);
            EXPECT_EQ(args.back(), *sent) << c.prompt;
        } else {
            ASSERT_FALSE(result) << c.prompt;
            EXPECT_EQ(result.error(), std::get<std::string_view>(c.sent_or_error)) << c.prompt;
            EXPECT_EQ(home_.agent_calls().size(), calls_before) << c.prompt;
        }
    }
}

TEST_F(ClassifyFallback, AMissingAgentGivesTheDiscoveryText) {
    // No agent is installed in this test, so discovery fails before anything runs.
    auto result = classify("ok");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(ruvo::RUVO_NOT_FOUND_TEXT)) << result.error();
}

}  // namespace
}  // namespace velmo::auto_router
