// The memory server's address (validation, normal form, storage) and its readiness test
// against local servers, including where the token may go.
#include <gtest/gtest.h>

#include "agent_world.hpp"
#include "ruvo/agent_config.hpp"

namespace velmo::ruvo {
namespace {

using testing::AgentWorld;
using testing::json;
using velmo::testing::TestHttpServer;

// In the normal form the input is trimmed and its scheme and host are lower-cased. Default ports
// are dropped, trailing slashes removed, the IPv4 shorthand expanded and a non-ASCII host put into
// its ASCII form. Unparseable or relative input gives the invalid text. Input that parses but uses
// another scheme, carries user information, or has a query or fragment gives the not-allowed text,
// even when that query or fragment is empty.
TEST(ValidateHindsightUrl, NormalFormAndRefusals) {
    struct Case {
        std::string input;
        std::string result;  // the normal form, or the failure text
    };
    const std::string invalid(HINDSIGHT_URL_INVALID_TEXT), refused(HINDSIGHT_URL_NOT_ALLOWED_TEXT);
    const Case cases[] = {
        {"  HTTPS://Hindsight.EXAMPLE.com:443/  ", "https://hindsight.example.com"},
        {"http://localhost:8888", "http://localhost:8888"},
        {"http://localhost:8888/api//", "http://localhost:8888/api"},
        {"http://127.1:80/base/x/", "http://127.0.0.1/base/x"},
        {"http://[::1]:8888/", "http://[::1]:8888"},
        {"http://münchen.de/", "http://xn--mnchen-3ya.de"},
        {"", invalid},
        {"/relative", invalid},
        {"hindsight.local", invalid},
        {"127.0.0.1:8888", invalid},
        {"http://exa mple.com/", invalid},
        {"localhost:8888", refused},
        {"ftp://example.com/", refused},
        {"http://user@example.com/", refused},
        {"http://user:pw@example.com/", refused},
        {"http://example.com/?", refused},
        {"http://example.com/?a=1", refused},
        {"http://example.com/#", refused},
        {"mailto:x@example.com", refused},
    };
    for (const auto& c : cases) {
        auto got = validate_hindsight_url(c.input);
        // The expected string is either the normal form or the failure text, so a single
        // comparison covers both outcomes.
        EXPECT_EQ(got ? *got : got.error(), c.result) << "input: " << c.input;
    }
}

TEST(SaveHindsightUrl, StoresTheNormalFormAndProvesIt) {
    AgentWorld world;
    world.install({{"hindsight.apiUrl", "http://old"}});
    // The blank HINDSIGHT_API_URL counts as unset, so the save goes ahead. The stored value is the
    // normal form, not the raw input.
    auto saved = save_hindsight_url(world.system({{"HINDSIGHT_API_URL", "  "}}), std::nullopt,
                                    "  HTTP://Memory.Example.COM/  ");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "http://memory.example.com");
    EXPECT_EQ(world.store()["hindsight.apiUrl"], "http://memory.example.com");

    // The variable has precedence, even over an invalid address; no agent run happens.
    AgentWorld env;
    env.install({});
    // Only a non-blank variable blocks the save, and it does so before the address is even
    // validated.
    EXPECT_EQ(save_hindsight_url(env.system({{"HINDSIGHT_API_URL", "http://x"}}), std::nullopt,
                                 "not a url")
                  .error(),
              "HINDSIGHT_API_URL está definida e tem precedência; altere essa variável para "
              "mudar o endpoint efetivo.");
    EXPECT_TRUE(env.calls().empty());

    AgentWorld bad;
    bad.install({});
    // Credentials in the address are refused before any agent run, as the empty call list shows.
    EXPECT_EQ(save_hindsight_url(bad.system(), std::nullopt, "http://u:p@h/").error(),
              HINDSIGHT_URL_NOT_ALLOWED_TEXT);
    EXPECT_TRUE(bad.calls().empty());

    AgentWorld other;
    // The agent reads back a different address than the one written, so the save fails with the
    // not-confirmed text.
    other.install({}, {{"config", {{"confirm", {{"hindsight.apiUrl", "http://elsewhere"}}}}}});
    EXPECT_EQ(save_hindsight_url(other.system(), std::nullopt, "http://wanted").error(),
              "O Ruvo não confirmou a URL informada para o Hindsight.");
}

class HindsightReady : public ::testing::Test {
  protected:
    AgentWorld world_;
    // The server is declared after world_ because it is built in world_.root(). Each route gives a
    // status, a body, a redirect or a request that never gets an answer.
    TestHttpServer server_{
        world_.root(),
        {{"/health/ready", {{"status", 204}}},
         {"/base/health/ready", {{"status", 200}, {"body", "ok"}}},
         {"/moved/health/ready", {{"status", 301}, {"headers", {{"Location", "/health/ready"}}}}},
         {"/slow/health/ready", {{"hang", true}}}}};

    // With no recorded request, "<no request>" is returned, so a missing request cannot pass for a
    // request without an Authorization header (nullopt).
    std::optional<std::string> authorization_seen() const {
        auto requests = server_.requests();
        if (requests.empty()) return std::string("<no request>");
        const json& headers = requests.back()["headers"];
        if (!headers.contains("authorization")) return std::nullopt;
        return headers["authorization"].get<std::string>();
    }
};

// The probe appends /health/ready to the address after dropping its trailing slash. Both 204 and
// 200 count as ready, and the reply carries the exact URL that was probed.
TEST_F(HindsightReady, AnswersByStatus) {
    world_.install({});
    const std::string base = server_.origin();
    auto ok = test_hindsight_ready(world_.system(), std::nullopt, base + "/");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->status, 204);
    EXPECT_EQ(ok->url, base + "/health/ready");
    EXPECT_EQ(contract::to_compact_json(*ok),
              R"({"ok":true,"status":204,"url":")" + base + R"(/health/ready"})");

    auto with_path = test_hindsight_ready(world_.system(), std::nullopt, base + "/base/");
    ASSERT_TRUE(with_path) << with_path.error();
    EXPECT_EQ(with_path->url, base + "/base/health/ready");

    // A redirect is an answer, not followed.
    EXPECT_EQ(test_hindsight_ready(world_.system(), std::nullopt, base + "/moved").error(),
              "Hindsight respondeu HTTP 301. Confira endpoint, token e prontidão do banco.");
    // Three requests so far: the root, /base and /moved. A followed redirect would have made four.
    EXPECT_EQ(server_.requests().size(), 3u);
    EXPECT_EQ(test_hindsight_ready(world_.system(), std::nullopt, base + "/missing").error(),
              "Hindsight respondeu HTTP 404. Confira endpoint, token e prontidão do banco.");

    HindsightProbeOptions quick;
    // The time limit is shortened so that the hanging route fails quickly.
    quick.time_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(test_hindsight_ready(world_.system(), std::nullopt, base + "/slow", quick).error(),
              "Tempo esgotado ao verificar o Hindsight (5 s). Confira URL e servidor.");

    // This relies on nothing listening on port 1 on the loopback address, so the connection is
    // refused.
    auto refused = test_hindsight_ready(world_.system(), std::nullopt, "http://127.0.0.1:1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Não foi possível alcançar o Hindsight: não foi possível conectar ao servidor "
              "(conexão recusada)");

    EXPECT_EQ(test_hindsight_ready(world_.system(), std::nullopt, "ftp://h/").error(),
              HINDSIGHT_URL_NOT_ALLOWED_TEXT);
}

TEST_F(HindsightReady, TokenGoesOnlyToTheConfiguredOrigin) {
    const std::string base = server_.origin();
    world_.install({{"hindsight.apiUrl", base + "/base"}, {"hindsight.apiToken", "agent-token"}});

    // The agent's token, to the configured server (another path on it is the same origin).
    ASSERT_TRUE(
        test_hindsight_ready(world_.system({{"HINDSIGHT_API_TOKEN", "   "}}), std::nullopt, base));
    // A blank HINDSIGHT_API_TOKEN counts as unset, and the agent's stored hindsight.apiToken is
    // sent instead.
    EXPECT_EQ(authorization_seen(), "Bearer agent-token");

    // The environment's token wins, untrimmed.
    ASSERT_TRUE(test_hindsight_ready(world_.system({{"HINDSIGHT_API_TOKEN", "env token "}}),
                                     std::nullopt, base));
    EXPECT_EQ(authorization_seen(), "Bearer env token");

    // Another origin (here: another host name for the same server) gets no token.
    std::string other = "http://localhost:" + std::to_string(server_.port());
    ASSERT_TRUE(test_hindsight_ready(world_.system({{"HINDSIGHT_API_TOKEN", "env-token"}}),
                                     std::nullopt, other));
    EXPECT_EQ(authorization_seen(), std::nullopt);

    // HINDSIGHT_API_URL is the configured address when set.
    ASSERT_TRUE(test_hindsight_ready(
        world_.system({{"HINDSIGHT_API_TOKEN", "env-token"}, {"HINDSIGHT_API_URL", other}}),
        std::nullopt, other));
    // Once HINDSIGHT_API_URL names the localhost origin, that origin is the configured one and
    // receives the token.
    EXPECT_EQ(authorization_seen(), "Bearer env-token");
}

TEST_F(HindsightReady, RunsWithoutTokenWhenNoAgentExists) {
    // No agent installed anywhere: the lookup fails quietly and the request goes out bare.
    auto ok = test_hindsight_ready(world_.system(), std::nullopt, server_.origin());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(authorization_seen(), std::nullopt);
}

}  // namespace
}  // namespace velmo::ruvo
