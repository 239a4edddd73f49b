// Imports, updates and rollbacks in processes of their own (tests/skills/skills_tool): a process
// killed at a step leaves only set-aside ".stage-", ".old-" and ".swap-" folders that later calls
// never reuse, and two processes working on one skill at once leave one consistent result.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "contract/json.hpp"
#include "import_fixture.hpp"

#ifdef VELMO_SKILLS_TOOL

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::snapshot;

class SkillProcesses : public testing::SkillImportBase {
  protected:
    platform::CaptureResult tool(const std::string& command, const std::string& request,
                                 platform::Environment::Map added = {}) {
        platform::Command run;
        run.program = VELMO_SKILLS_TOOL;
        run.args = {command, request};
        run.env = agent.system.env;
        run.env_added = std::move(added);
        platform::CaptureLimits limits;
        limits.time_limit = std::chrono::seconds(60);  // a hang guard, not a speed check
        auto result = platform::run_capture(run, limits);
        EXPECT_TRUE(result) << result.error();
        EXPECT_FALSE(result && result->timed_out);
        return result.value_or(platform::CaptureResult{});
    }
    platform::CaptureResult crash_at(const std::string& step, const std::string& command,
                                     const std::string& request) {
        return tool(command, request, {{"VELMO_SKILLS_TOOL_CRASH_AT", step}});
    }

    // Runs two tools at once, both held at `step` until both have reached it.
    std::pair<platform::CaptureResult, platform::CaptureResult> race(
        const std::string& step, const std::string& request, const std::string& command = "import",
        platform::Environment::Map extra = {}) {
        const fs::path gate = tree / "gate";
        fs::create_directories(gate);
        platform::Environment::Map added = std::move(extra);
        added["VELMO_SKILLS_TOOL_PAUSE_AT"] = step;
        added["VELMO_SKILLS_TOOL_GATE"] = gate.string();
        auto first = std::async(std::launch::async, [&] { return tool(command, request, added); });
        auto second = std::async(std::launch::async, [&] { return tool(command, request, added); });
        // Both have passed their checks and wait before their first change.
        for (int waited = 0; reached(gate) < 2 && waited < 60'000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(reached(gate), 2);
        std::ofstream(gate / "go").put('\n');
        return {first.get(), second.get()};
    }

    static int reached(const fs::path& gate) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(gate))
            count += entry.path().extension() == ".reached";
        return count;
    }

    // The installed skill `name` matches its provenance.
    void expect_verified(const std::string& name) {
        auto provenance = read_skill_provenance(agent.skills_dir() / name);
        ASSERT_TRUE(provenance) << name;
        auto digest = installed_tree_digest(agent.skills_dir() / name);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(provenance->installedTreeSha256, digest->treeSha256);
    }

    static std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
};

using SkillUpdateCrash = SkillProcesses;
using SkillImportRace = SkillProcesses;
using BuiltinSkillRace = SkillProcesses;
using BrivoPackRace = SkillProcesses;

// A process killed halfway through an update's copy, before the installed version is kept, before
// the new version moves in, or in the middle of a rollback: the skills folder holds the skill or
// nothing, the backup folder only the kept copy and set-aside folders; the next listing, import
// and rollback work, and the set-aside folders stay as they were, never used again.
TEST_F(SkillUpdateCrash, KilledUpdateOrRollbackLeavesOnlySetAsideFolders) {
    struct Row {
        std::string command;
        std::string step;
    };
    const std::vector<Row> rows = {
        {"import", "skills:copied"},
        {"import", "skills:update-keep"},
        {"import", "skills:update-swap"},
        {"rollback", "skills:rollback-swap"},
    };
    for (const auto& row : rows) {
        const std::string label = row.step;
        fs::remove_all(agent.config_dir);
        write_pack({"s"}, "1.0.0");
        ASSERT_TRUE(import(request_for(preview(), {"s"})));
        auto v1 = snapshot(agent.skills_dir() / "s");
        write_pack({"s"}, "2.0.0", "v2");
        std::string request = contract::to_compact_json(request_for(preview(), {"s"}));
        if (row.command == "rollback") {
            ASSERT_TRUE(import(request_for(preview(), {"s"})));
            request = contract::to_compact_json(
                RollbackRuvoSkillRequest{agent.binary, "user", std::nullopt, "s"});
        }

        auto crashed = crash_at(row.step, row.command, request);
        ASSERT_EQ(crashed.status.signal, SIGKILL) << label << crashed.stderr_text;
        const auto location = skill_backup_dir(agent.skills_dir(), "s");
        auto set_aside = leftovers();
        ASSERT_FALSE(set_aside.empty()) << label;
        std::vector<std::vector<testing::SnapshotItem>> set_aside_trees;
        for (const auto& name : set_aside)
            set_aside_trees.push_back(snapshot(location.backup_dir / name));
        auto in_skills = names_in(agent.skills_dir());
        EXPECT_TRUE(in_skills.empty() || in_skills == std::set<std::string>{"s"}) << label;
        auto in_backups = names_in(location.backup_dir);
        for (const auto& name : set_aside) in_backups.erase(name);
        EXPECT_TRUE(in_backups.empty() ||
                    in_backups == std::set<std::string>{location.previous_dir.filename()})
            << label;

        auto listed = collect_ruvo_skills(agent.system, {agent.binary, std::nullopt});
        ASSERT_TRUE(listed) << label << listed.error();
        for (const auto& skill : *listed) EXPECT_EQ(skill.folderName, "s") << label;

        // The skill is updated when the killed call left it installed, imported anew otherwise;
        // either way the kept copy then holds the first version, and the rollback brings it back.
        auto again = import(request_for(preview(), {"s"}));
        ASSERT_TRUE(again) << label << again.error();
        EXPECT_EQ(again->imported.size() + again->updated.size(), 1u) << label;
        expect_verified("s");
        auto back = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, "s"});
        ASSERT_TRUE(back) << label << back.error();
        EXPECT_EQ(back->version, "1.0.0") << label;
        EXPECT_EQ(snapshot(agent.skills_dir() / "s"), v1) << label;

        EXPECT_EQ(leftovers(), set_aside) << label;
        for (std::size_t i = 0; i < set_aside.size(); ++i)
            EXPECT_EQ(snapshot(location.backup_dir / set_aside[i]), set_aside_trees[i]) << label;
    }
}

// A process killed while it copies a new skill, or just before moving the finished copy in: no
// skill folder without provenance is left where skills are listed, only a set-aside ".stage-"
// holder, and the next import installs the skill whole.
TEST_F(SkillUpdateCrash, KilledImportOfANewSkillLeavesNoPartialSkill) {
    for (const std::string step : {"skills:copied", "skills:import-move"}) {
        fs::remove_all(agent.config_dir);
        write_pack({"s"}, "1.0.0");
        auto crashed =
            crash_at(step, "import", contract::to_compact_json(request_for(preview(), {"s"})));
        ASSERT_EQ(crashed.status.signal, SIGKILL) << step << crashed.stderr_text;
        auto in_skills = names_in(agent.skills_dir());
        ASSERT_EQ(in_skills.size(), 1u) << step;
        EXPECT_TRUE(in_skills.begin()->starts_with(".stage-")) << step;
        auto listed = collect_ruvo_skills(agent.system, {agent.binary, std::nullopt});
        ASSERT_TRUE(listed) << step << listed.error();
        EXPECT_TRUE(listed->empty()) << step;

        auto again = import(request_for(preview(), {"s"}));
        ASSERT_TRUE(again) << step << again.error();
        EXPECT_EQ(again->imported, std::vector<std::string>{"s"}) << step;
        expect_verified("s");
    }
}

// Two processes import the same new skill: both find it missing, one creates its folder and the
// other fails at its own exclusive creation without touching the winner's folder.
TEST_F(SkillImportRace, TwoImportsOfOneNewSkillLeaveTheWinnersCopy) {
    write_pack({"s"}, "1.0.0");
    const std::string request = contract::to_compact_json(request_for(preview(), {"s"}));
    auto [first, second] = race("skills:destination", request);
    ASSERT_NE(first.status.success(), second.status.success())
        << first.stderr_text << second.stderr_text;
    const auto& loser = first.status.success() ? second : first;
    const auto& winner = first.status.success() ? first : second;
    EXPECT_EQ(winner.stdout_text.find(R"("imported":["s"])") != std::string::npos, true)
        << winner.stdout_text;
    EXPECT_EQ(loser.status.code, 1);
    EXPECT_EQ(loser.stderr_text,
              "importação interrompida: s: não foi possível criar a pasta da skill no Ruvo: "
              "o arquivo ou pasta já existe");
    expect_verified("s");
    EXPECT_TRUE(leftovers().empty());
}

// Two processes update one skill: both stage a copy and pass every check, one keeps the installed
// version and moves its copy in, the other cannot keep the installed version (it is gone or the
// kept copy's place is taken) and removes its own staging folder.
TEST_F(SkillImportRace, TwoUpdatesOfOneSkillLeaveOneConsistentResult) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    auto v1 = snapshot(agent.skills_dir() / "s");
    write_pack({"s"}, "2.0.0", "v2");
    const std::string request = contract::to_compact_json(request_for(preview(), {"s"}));
    auto [first, second] = race("skills:update-keep", request);
    ASSERT_NE(first.status.success(), second.status.success())
        << first.stderr_text << second.stderr_text;
    const auto& loser = first.status.success() ? second : first;
    EXPECT_TRUE(loser.stderr_text.starts_with(
        "atualização interrompida: s: não foi possível criar o rollback da skill: "))
        << loser.stderr_text;
    expect_verified("s");
    EXPECT_EQ(read_skill_provenance(agent.skills_dir() / "s")->pack->version, "2.0.0");
    EXPECT_EQ(snapshot(skill_backup_dir(agent.skills_dir(), "s").previous_dir), v1);
    EXPECT_TRUE(leftovers().empty());
}

// Two processes install the built-in skill at once: both find the name free and write their
// temporary folder; one rename wins, the other finds the skill in place and answers installed
// false, leaving no temporary folder.
TEST_F(BuiltinSkillRace, TwoInstallersLeaveExactlyOneInstall) {
    const std::string request = R"({"binary":")" + agent.binary + R"(","scope":"user"})";
    auto [first, second] = race("skills:builtin-publish", request, "install-builtin");
    ASSERT_TRUE(first.status.success()) << first.stderr_text;
    ASSERT_TRUE(second.status.success()) << second.stderr_text;
    const int installed = (first.stdout_text.find(R"("installed":true)") != std::string::npos) +
                          (second.stdout_text.find(R"("installed":true)") != std::string::npos);
    EXPECT_EQ(installed, 1) << first.stdout_text << second.stdout_text;
    EXPECT_EQ(names_in(agent.skills_dir()), std::set<std::string>{"velmo-development-quality"});
    EXPECT_EQ(names_in(agent.skills_dir() / "velmo-development-quality"),
              std::set<std::string>{"SKILL.md"});
}

// Two application instances prepare the Brivo pack at once: both write a staging folder, one
// publishes it, and the other finds a verifying cache in place and uses it.
TEST_F(BrivoPackRace, TwoInstancesBothAnswerTheVerifyingCache) {
    const fs::path cache_home = tree / "cache";
    auto [first, second] = race("skills:brivo-publish", "-", "prepare-brivo",
                                {{"XDG_CACHE_HOME", cache_home.string()}});
    ASSERT_TRUE(first.status.success()) << first.stderr_text;
    ASSERT_TRUE(second.status.success()) << second.stderr_text;
    const fs::path packs = cache_home / "app.velmo.desktop/skill-packs";
    EXPECT_EQ(first.stdout_text, second.stdout_text);
    EXPECT_NE(first.stdout_text.find((packs / "brivo-dev-team-1.0.0").string()), std::string::npos)
        << first.stdout_text;
    EXPECT_EQ(names_in(packs), std::set<std::string>{"brivo-dev-team-1.0.0"});
    auto map = brivo_pack_map(velmo_brivo_pack_files());
    ASSERT_TRUE(map);
    EXPECT_TRUE(verify_brivo_pack_cache(packs / "brivo-dev-team-1.0.0", *map));
}

}  // namespace
}  // namespace velmo::skills

#endif
