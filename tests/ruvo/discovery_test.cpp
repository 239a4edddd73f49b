// Discovery order, version probe texts and the command runner against the fake agent.
#include "ruvo/discovery.hpp"

#include <gtest/gtest.h>

#include "ruvo_fixture.hpp"

namespace velmo::ruvo::testing {
namespace {

using velmo::testing::install_fake_ruvo;

// The plain RuvoTest fixture, giving each test its own folders, environment and fake-agent
// helpers.
class Discovery : public RuvoTest {};

// Candidates come in order: the explicit binary, then RUVO_BINARY, then a bare "ruvo" for PATH,
// then the managed copy under the data folder, then the copy under the home's bun folder. The
// explicit value is trimmed but RUVO_BINARY is kept as written, and values that are only blanks
// are dropped. Only neighbours that are equal merge: "/x/r" twice becomes one entry, while an
// explicit managed path still appears again later. USERPROFILE, when set, gives the bun folder.
TEST_F(Discovery, CandidatesFollowTheOrderAndMergeOnlyEqualNeighbours) {
    const std::string managed = (root_ / "data/app.velmo.desktop/tools/ruvo/ruvo").string();
    const std::string bun = (root_ / "home/.bun/bin/ruvo").string();
    struct Case {
        std::optional<std::string> explicit_binary;
        platform::Environment::Map extra;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {}, {"ruvo", managed, bun}},
        {"  /opt/r  ", {{"RUVO_BINARY", " /x/r "}}, {"/opt/r", " /x/r ", "ruvo", managed, bun}},
        {"   ", {{"RUVO_BINARY", " \t"}}, {"ruvo", managed, bun}},
        {"/x/r", {{"RUVO_BINARY", "/x/r"}}, {"/x/r", "ruvo", managed, bun}},
        {managed, {}, {managed, "ruvo", managed, bun}},
        {"ruvo", {}, {"ruvo", managed, bun}},
        {std::nullopt, {{"USERPROFILE", "/profile"}}, {"ruvo", managed, "/profile/.bun/bin/ruvo"}},
    };
    for (const auto& c : cases) {
        // system(c.extra) adds the case's variables to the fixture environment before the
        // candidates are built.
        EXPECT_EQ(ruvo_candidates(system(c.extra), c.explicit_binary), c.expected)
            << c.explicit_binary.value_or("<none>");
    }
    // No data folder and no home: three candidates at most.
    RuvoSystem bare{platform::Environment(platform::Environment::Map{{"PATH", "/nonexistent"}})};
    // With only PATH set, the managed and bun entries disappear, leaving "/e" and "ruvo".
    EXPECT_EQ(ruvo_candidates(bare, "/e"), (std::vector<std::string>{"/e", "ruvo"}));
}

// A missing explicit path is not fatal. Discovery goes on to the PATH "ruvo" and reports that
// binary, with the leading blanks and trailing newline stripped from its version.
TEST_F(Discovery, FallsBackFromAFailingExplicitExecutableToPath) {
    install_agent({{"version", {{"stdout", "  ruvo 1.4.0\n"}}}});
    auto found = find_ruvo_binary(system(), (root_ / "missing").string());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->binary, "ruvo");
    EXPECT_EQ(found->version, "ruvo 1.4.0");
}

// When every candidate fails, the error is RUVO_NOT_FOUND_TEXT followed by each failure in
// candidate order, joined by " | ". Blank version output counts as no version, a nonzero exit is
// reported with its code even when stdout is not empty, and the PATH lookup failure comes last.
TEST_F(Discovery, ReportsEveryFailedCandidateInOrder) {
    auto silent = install_fake_ruvo(root_ / "a", {{"version", {{"stdout", " \n"}}}});
    auto failing =
        install_fake_ruvo(root_ / "b", {{"version", {{"exitCode", 1}, {"stdout", "x"}}}});
    RuvoSystem bare{platform::Environment(
        platform::Environment::Map{{"PATH", bin_.string()}, {"RUVO_BINARY", failing.string()}})};
    auto found = find_ruvo_binary(bare, silent.string());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              std::string(RUVO_NOT_FOUND_TEXT) + silent.string() + " não informou a versão | " +
                  failing.string() + " respondeu com o código 1 | " +
                  "não foi possível executar ruvo: ruvo: programa não encontrado no PATH");
}

// The probe limit is cut to 300 ms while the agent sleeps 60 s. The probe is killed, and its
// message gives the limit in whole seconds, so 300 ms reads as 1 s.
TEST_F(Discovery, AHungProbeIsKilledAtItsTimeLimit) {
    install_agent({{"version", {{"sleepMs", 60000}, {"stdout", "late"}}}});
    RuvoSystem s = system();
    s.version_probe_limit = std::chrono::milliseconds(300);
    auto version = probe_ruvo_version(s, "ruvo");
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), "ruvo não respondeu em 1 s");
}

// On success the runner returns stdout trimmed. On a nonzero exit it returns stderr trimmed as the
// error, which is empty when stderr is, as for "fail".
TEST_F(Discovery, CommandRunnerAnswersStdoutOrStderr) {
    install_agent({{"commands",
                    {{{"args", {"models", "--json"}}, {"stdout", "  ok  \n"}},
                     {{"args", {"fail"}}, {"exitCode", 2}},
                     {{"args", {"fail-loud"}}, {"exitCode", 3}, {"stderr", "\n bad key \n"}}}}});
    EXPECT_EQ(run_ruvo_cli(system(), std::nullopt, {"models", "--json"}), "ok");
    EXPECT_EQ(run_ruvo_cli(system(), std::nullopt, {"fail"}), std::unexpected(std::string()));
    EXPECT_EQ(run_ruvo_cli(system(), std::nullopt, {"fail-loud"}),
              std::unexpected(std::string("bad key")));
    // log[0] is the probe before the first command and log[1] is that command itself.
    auto log = velmo::testing::read_fake_ruvo_log(bin_ / "ruvo");
    ASSERT_EQ(log.size(), 6u);  // a version probe before every call
    EXPECT_EQ(log[0]["args"], json({"--version"}));
    EXPECT_EQ(log[1]["args"], json({"models", "--json"}));
}

// The config path answer loses its CR/LF and surrounding double quotes. Single quotes are not
// stripped for the folder, so that answer is refused there, yet the file path still accepts it.
// Relative forms, including "~" and "./", are refused by both. An empty quoted answer gives the
// folder a "not informed" text and the file the invalid text.
TEST_F(Discovery, ConfigFolderServicesStripQuotesAndRefuseRelativeFolders) {
    struct Case {
        std::string answer;
        std::expected<std::string, std::string> dir;
        std::expected<std::string, std::string> file;
    };
    const std::string invalid = "O Ruvo retornou um diretório de configuração inválido.";
    const std::vector<Case> cases = {
        {"\"/home/u/.ruvo\"\r\n", "/home/u/.ruvo", "/home/u/.ruvo/marker"},
        {"'/home/u/.ruvo'\n", std::unexpected(invalid), "/home/u/.ruvo/marker"},
        {"relative/dir\n", std::unexpected(invalid), std::unexpected(invalid)},
        {"~\n", std::unexpected(invalid), std::unexpected(invalid)},
        {"\"~/.ruvo\"\n", std::unexpected(invalid), std::unexpected(invalid)},
        {"./.ruvo\n", std::unexpected(invalid), std::unexpected(invalid)},
        {" \"\" \n",
         std::unexpected(std::string("o Ruvo não informou a pasta de configuração do usuário")),
         std::unexpected(invalid)},
    };
    for (const auto& c : cases) {
        // The agent is reinstalled per case so that each `config path` call answers that case's
        // text.
        install_agent({{"config", {{"path", {{"stdout", c.answer}}}}}});
        EXPECT_EQ(agent_config_dir(system(), std::nullopt), c.dir) << c.answer;
        EXPECT_EQ(ruvo_config_file_path(system(), std::nullopt, "marker"), c.file) << c.answer;
    }
}

}  // namespace
}  // namespace velmo::ruvo::testing
