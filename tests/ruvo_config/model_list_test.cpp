// The model list: the agent's answer handed over exactly, and each refusal in order.
#include <gtest/gtest.h>

#include "agent_world.hpp"
#include "ruvo/agent_config.hpp"

namespace velmo::ruvo {
namespace {

using testing::AgentWorld;
using testing::json;

// The agent's output is checked in this order: exit code, UTF-8, JSON parse, then a "models" array
// at the top level. A valid answer is handed over byte for byte, including surrounding spaces and
// extra keys. The 100000-deep array fails the parse, so the reply is the invalid-JSON text rather
// than a crash.
TEST(ModelCatalog, HandsOverTheAnswerOrTheFirstFailedCheck) {
    struct Case {
        const char* name;
        std::string stdout_bytes;
        int exit_code;
        std::string expected;  // the reply text, or the failure
        bool ok;
    };
    const std::string no_list = "o Ruvo não devolveu uma lista de modelos";
    const std::string bad_json = "o Ruvo devolveu JSON inválido para o catálogo de modelos";
    const Case cases[] = {
        {"empty list", "{\"models\":[]}\n", 0, "{\"models\":[]}\n", true},
        {"any elements", " {\"models\":[1,\"a\",null],\"x\":{}} ", 0,
         " {\"models\":[1,\"a\",null],\"x\":{}} ", true},
        {"models is an object", "{\"models\":{}}", 0, no_list, false},
        {"top-level array", "[{\"id\":\"m\"}]", 0, no_list, false},
        {"warning first", "warning: slow\n{\"models\":[]}", 0, bad_json, false},
        {"exit 1", "{\"models\":[]}", 1, "o catálogo de modelos do Ruvo encerrou com código 1",
         false},
        {"not UTF-8", "{\"models\":[\"\xff\"]}", 0,
         "o catálogo de modelos do Ruvo não está em UTF-8 válido", false},
        {"too deep", std::string(100000, '['), 0, bad_json, false},
    };
    for (const auto& c : cases) {
        AgentWorld world;
        auto file = world.root() / "models.out";
        // The file is written in binary mode and served through stdoutFile, so bytes such as 0xFF
        // reach the caller exactly as written.
        std::ofstream(file, std::ios::binary) << c.stdout_bytes;
        world.install({}, {{"models", {{"stdoutFile", file.string()}, {"exitCode", c.exit_code}}}});
        auto got = load_ruvo_model_catalog(world.system(), std::nullopt);
        EXPECT_EQ(got.has_value(), c.ok) << c.name;
        EXPECT_EQ(got ? *got : got.error(), c.expected) << c.name;
    }
}

// Nothing is installed, so discovery fails. Only the start of the text is fixed, since more detail
// can follow it.
TEST(ModelCatalog, NoAgentGivesTheDiscoveryText) {
    AgentWorld world;
    auto got = load_ruvo_model_catalog(world.system(), std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(RUVO_NOT_FOUND_TEXT)) << got.error();
}

}  // namespace
}  // namespace velmo::ruvo
