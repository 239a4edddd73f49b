// Configuration values, the memory backend with its markers and one-time default, and the
// effective memory-server address, against the fake agent.
#include "ruvo/agent_config.hpp"

#include <gtest/gtest.h>

#include "agent_world.hpp"

namespace velmo::ruvo {
namespace {

using testing::AgentWorld;
using testing::json;

// Only a JSON object whose "value" is a string gets unwrapped, and that string is kept byte for
// byte. A null or numeric value, or plain text, comes back as the first line with its surrounding
// spaces and the CR of a CRLF removed. A blank or empty first line is a failure even when a later
// line holds text, as the last case shows.
TEST(ReadConfigValue, AcceptsTheJsonAndPlainForms) {
    struct Case {
        std::string answer;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {R"({"key":"k","value":"http://h:1/"})", "http://h:1/"},
        {R"({"key":"k","value":"  spaced  "})", "  spaced  "},  // a string is kept as it is
        {R"({"key":"k","value":""})", ""},
        {"hindsight", "hindsight"},
        {"  first line  \r\nsecond", "first line"},
        {R"({"key":"k","value":null})", R"({"key":"k","value":null})"},  // the line itself
        {R"({"value":3})", R"({"value":3})"},
        {"", std::nullopt},
        {"   \nsecond", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_config_value(c.answer);
        if (c.value) {
            ASSERT_TRUE(got) << c.answer;
            EXPECT_EQ(*got, *c.value) << c.answer;
        } else {
            // Every failing case reports the same fixed text, whatever made the answer unusable.
            ASSERT_FALSE(got) << c.answer;
            EXPECT_EQ(got.error(), "o Ruvo não informou o valor solicitado");
        }
    }
}

// The backend goes through the same first-line and JSON reading as read_config_value. Matching is
// case-sensitive, so "Local" is refused as unknown. A blank answer gets its own text rather than
// the unknown-backend one.
TEST(ParseMemoryBackend, KnowsExactlyTheFiveValues) {
    EXPECT_EQ(parse_memory_backend("hindsight").value(), "hindsight");
    EXPECT_EQ(parse_memory_backend(R"({"value":"sharpshooter"})").value(), "sharpshooter");
    EXPECT_EQ(parse_memory_backend(R"({"value":"Local"})").error(),
              "backend de memória desconhecido: Local");
    EXPECT_EQ(parse_memory_backend(" \n").error(), "o Ruvo não informou o backend de memória");
}

// A stored "off" turns into "local" only when neither marker exists and the caller passes
// legacy=false. Every other row reports what is stored. Whatever the row, the store ends up
// holding the reported value and the initialized marker exists and is empty, which is what makes
// the default a one-time event. The address also loses its trailing slash in the reported
// settings.
TEST(MemorySettings, OneTimeDefaultFollowsTheMarkers) {
    struct Case {
        const char* name;
        std::string stored;
        bool explicit_off, initialized, legacy;
        std::string reported;
    };
    const Case cases[] = {
        {"fresh folder", "off", false, false, false, "local"},
        {"legacy choice", "off", false, false, true, "off"},
        {"explicit off", "off", true, false, false, "off"},
        {"already decided", "off", false, true, false, "off"},
        {"other backend", "dovaded", false, false, false, "dovaded"},
    };
    for (const auto& c : cases) {
        // A fresh world per row, so markers and store contents from one case cannot reach the
        // next.
        AgentWorld world;
        world.install(
            {{"memory.backend", c.stored}, {"hindsight.apiUrl", "http://localhost:8888/"}});
        // Both markers live in the agent's configuration folder, which the fake agent reports from
        // the scenario's config.dir. The folder is made here so the markers can be written before
        // the load.
        std::filesystem::create_directories(world.marker(INITIALIZED_MARKER).parent_path());
        // Each std::ofstream temporary creates an empty file and closes it at the end of its
        // statement.
        if (c.explicit_off) std::ofstream(world.marker(EXPLICIT_OFF_MARKER));
        if (c.initialized) std::ofstream(world.marker(INITIALIZED_MARKER));

        auto settings = load_memory_settings(world.system(), std::nullopt, c.legacy);
        ASSERT_TRUE(settings) << c.name << ": " << settings.error();
        EXPECT_EQ(settings->backend, c.reported) << c.name;
        EXPECT_EQ(settings->hindsightApiUrl, "http://localhost:8888") << c.name;
        EXPECT_EQ(world.store()["memory.backend"], c.reported) << c.name;
        EXPECT_TRUE(std::filesystem::exists(world.marker(INITIALIZED_MARKER))) << c.name;
        EXPECT_EQ(std::filesystem::file_size(world.marker(INITIALIZED_MARKER)), 0u) << c.name;
    }
}

// The first load defaults to local and writes the initialized marker. Storing "off" again then
// shows that the marker, not the stored value, keeps the default from applying a second time.
TEST(MemorySettings, DefaultAppliesOnlyOnce) {
    AgentWorld world;
    world.install({{"memory.backend", "off"}, {"hindsight.apiUrl", "http://h"}});
    ASSERT_EQ(load_memory_settings(world.system(), std::nullopt, false)->backend, "local");
    world.set_store({{"memory.backend", "off"}, {"hindsight.apiUrl", "http://h"}});
    ASSERT_EQ(load_memory_settings(world.system(), std::nullopt, false)->backend, "off");
}

TEST(MemorySettings, EnvironmentAddressWinsButTheAgentMustAnswer) {
    AgentWorld world;
    world.install({{"memory.backend", "local"}, {"hindsight.apiUrl", "http://configured"}});
    auto system = world.system({{"HINDSIGHT_API_URL", "  HTTP://Env.Example:80/api/  "}});
    auto settings = load_memory_settings(system, std::nullopt, false);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->hindsightApiUrl, "http://env.example/api");

    // Blank variable: the configured address counts.
    auto blank =
        load_memory_settings(world.system({{"HINDSIGHT_API_URL", "   "}}), std::nullopt, false);
    EXPECT_EQ(blank->hindsightApiUrl, "http://configured");

    // The agent is still asked for hindsight.apiUrl even when the environment supplies an address.
    // When that read fails, its trimmed stderr becomes the error, as the next lines check.
    AgentWorld failing;
    failing.install(
        {{"memory.backend", "local"}},
        {{"commands", json::array({{{"args", {"config", "get", "hindsight.apiUrl", "--json"}},
                                    {"stderr", "  store locked \n"},
                                    {"exitCode", 1}}})}});
    auto failed = load_memory_settings(
        failing.system({{"HINDSIGHT_API_URL", "http://env.example"}}), std::nullopt, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "store locked");

    // An unusable address fails the reading only when the Hindsight backend needs it.
    AgentWorld empty;
    // With the hindsight backend, an empty configured address fails the whole load with the
    // invalid-address text.
    empty.install({{"memory.backend", "hindsight"}, {"hindsight.apiUrl", ""}});
    EXPECT_EQ(load_memory_settings(empty.system(), std::nullopt, false).error(),
              HINDSIGHT_URL_INVALID_TEXT);
    // For off and local, the empty address is replaced by DEFAULT_HINDSIGHT_URL. legacy=true here
    // keeps a stored "off" from being turned into "local".
    for (const char* backend : {"off", "local"}) {
        AgentWorld other;
        other.install({{"memory.backend", backend}, {"hindsight.apiUrl", ""}});
        auto settings = load_memory_settings(other.system(), std::nullopt, true);
        ASSERT_TRUE(settings) << backend << ": " << settings.error();
        EXPECT_EQ(settings->backend, backend);
        EXPECT_EQ(settings->hindsightApiUrl, DEFAULT_HINDSIGHT_URL);
    }
}

TEST(SaveMemoryBackend, ChecksWritesAndProvesTheValue) {
    {
        AgentWorld world;
        world.install({{"memory.backend", "local"}});
        // "Off" with a capital letter is refused before the agent runs. calls() ignores the
        // version probes, so it stays empty.
        EXPECT_EQ(save_memory_backend(world.system(), std::nullopt, "Off").error(),
                  "backend de memória inválido");
        EXPECT_TRUE(world.calls().empty());
    }
    {
        // The agent stores something else: the failure names both, the marker stays.
        AgentWorld world;
        // The scenario's confirm entry makes the agent read back "local" whatever was written.
        world.install({{"memory.backend", "local"}},
                      {{"config", {{"confirm", {{"memory.backend", "local"}}}}}});
        EXPECT_EQ(save_memory_backend(world.system(), std::nullopt, "off").error(),
                  "O Ruvo confirmou local, mas foi solicitado off.");
        // The explicit-off marker is already in place when the mismatch fails the call, and the
        // initialized marker is never written.
        EXPECT_TRUE(std::filesystem::exists(world.marker(EXPLICIT_OFF_MARKER)));
        EXPECT_FALSE(std::filesystem::exists(world.marker(INITIALIZED_MARKER)));
    }
    {
        AgentWorld world;
        world.install({{"memory.backend", "off"}});
        ASSERT_EQ(save_memory_backend(world.system(), std::nullopt, "off").value(), "off");
        EXPECT_TRUE(std::filesystem::exists(world.marker(EXPLICIT_OFF_MARKER)));
        // A marker that exists already is no error.
        ASSERT_EQ(save_memory_backend(world.system(), std::nullopt, "off").value(), "off");
        // Switching to another backend removes the explicit-off marker and writes the initialized
        // one, so a later load applies no default.
        ASSERT_EQ(save_memory_backend(world.system(), std::nullopt, "dovaded").value(), "dovaded");
        EXPECT_EQ(world.store()["memory.backend"], "dovaded");
        EXPECT_FALSE(std::filesystem::exists(world.marker(EXPLICIT_OFF_MARKER)));
        EXPECT_TRUE(std::filesystem::exists(world.marker(INITIALIZED_MARKER)));
    }
}

TEST(MemoryMarkers, NeedAnAbsoluteConfigurationFolder) {
    AgentWorld world;
    // The fake agent answers the config-path query with a quoted relative folder. The marker check
    // refuses it instead of resolving it against the working directory.
    world.install({}, {{"config", {{"path", {{"stdout", "'relative/dir'\n"}}}}}});
    EXPECT_EQ(memory_marker_exists(world.system(), std::nullopt, INITIALIZED_MARKER).error(),
              "O Ruvo retornou um diretório de configuração inválido.");
}

}  // namespace
}  // namespace velmo::ruvo
