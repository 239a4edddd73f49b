// One table of ways out of a project, run through the write command of every area that writes
// beneath a project (MCP save, skill import, pipeline import, file save): every row is refused
// with the area's own text, and nothing outside the project changes (a listing of the project's
// parent folder, the project's own content left out, is the same before and after).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "contract/json.hpp"
#include "files/files.hpp"
#include "mcp/mcp.hpp"
#include "pipelines/pipelines.hpp"
#include "skill_tree.hpp"
#include "skills/skills.hpp"
#include "support/command_harness.hpp"
#include "text/unicode.hpp"

namespace velmo::scope {
namespace {

namespace fs = std::filesystem;

using skills::testing::FakeAgent;
using skills::testing::SkillTree;
using skills::testing::SnapshotItem;

const std::string PROGRAM =
    R"({"id":"fix-bug","name":"Corrigir","description":"d",)"
    R"("limits":{"maxCycles":3,"maxDurationSeconds":600,"maxDelegations":1},)"
    R"("steps":[{"id":"a","promptTemplate":"p"}]})";

// An area's write command: where it writes below the project, the arguments of one write, and
// what it answers for a way out and for each bad project text.
struct Area {
    const char* name;
    std::string folder;  // the folder the area writes in, below the project
    std::function<std::string(const std::string& project)> args;
    const char* command;
    std::string unsafe;
    ProjectTexts project_texts;
    const char* swap_step;  // where the fault seam swaps a level for a link
};

class LinkEscapes : public ::testing::Test {
  protected:
    LinkEscapes() {
        EXPECT_TRUE(add_commands(app.commands(), mcp::mcp_commands()));
        EXPECT_TRUE(add_commands(app.commands(), skills::skill_commands()));
        EXPECT_TRUE(add_commands(app.commands(), pipelines::pipeline_commands()));
        EXPECT_TRUE(add_commands(app.commands(), files::file_commands()));
        tree.skill("src/one", "---\nname: one\ndescription: d\n---\n# corpo\n")
            .file("src/fix.json", PROGRAM)
            .folder("project");
        // What each area would reach through a link: a copy of its folder outside.
        for (const auto& area : areas())
            tree.file("outside/" + fs::path(area.folder).filename().string() + "/note.md", "far");
        tree.file("outside/mcp.json", R"({"mcpServers":{}})");
    }
    ~LinkEscapes() override { pool.shutdown(); }

    std::vector<Area> areas() const {
        const std::string binary = agent.binary;
        const std::string source = (tree / "src").string();
        auto quoted = [](const std::string& text) {
            return contract::to_compact(contract::Value(text));
        };
        return {
            {"mcp", ".ruvo",
             [=](const std::string& project) {
                 return R"({"request":{"binary":)" + quoted(binary) +
                        R"(,"scope":"project","projectPath":)" + quoted(project) +
                        R"(,"name":"web","transport":"http","url":"https://h/x","timeout":5}})";
             },
             "save_mcp_server", std::string(mcp::PROJECT_CONFIG_UNSAFE_TEXT),
             mcp::MCP_SCOPE_TEXTS.project, "scope:levels"},
            {"skills", ".ruvo/skills",
             [=](const std::string& project) {
                 return R"({"request":{"sourcePath":)" + quoted(source) + R"(,"binary":)" +
                        quoted(binary) + R"(,"scope":"project","projectPath":)" + quoted(project) +
                        R"(,"folderNames":["one"]}})";
             },
             "import_skills", std::string(skills::PROJECT_SKILLS_UNSAFE_TEXT),
             skills::SKILL_SCOPE_TEXTS.project, "scope:levels"},
            {"pipelines", ".ruvo/pipelines",
             [=](const std::string& project) {
                 return R"({"request":{"binary":)" + quoted(binary) +
                        R"(,"scope":"project","projectPath":)" + quoted(project) +
                        R"(,"sourcePath":)" + quoted(source + "/fix.json") + "}}";
             },
             "import_pipeline_program", std::string(pipelines::PROJECT_PIPELINES_UNSAFE_TEXT),
             pipelines::PIPELINE_SCOPE_TEXTS.project, "scope:levels"},
            {"files", ".ruvo/notes",
             [](const std::string& project) {
                 return R"({"root":)" + contract::to_compact(contract::Value(project)) +
                        R"(,"relativePath":".ruvo/notes/note.md","text":"changed"})";
             },
             "write_project_file", std::string(files::OUTSIDE_PROJECT_TEXT), files::PROJECT_TEXTS,
             "files:guarded"},
        };
    }

    // Everything below the project's parent folder but the project's own content.
    std::vector<SnapshotItem> outside_listing() const {
        auto items = skills::testing::snapshot(tree.root());
        std::erase_if(items,
                      [](const SnapshotItem& item) { return item.path.starts_with("project/"); });
        return items;
    }

    harness::Answer invoke(std::string_view name, std::string args) {
        auto future = harness::send(app, name, std::move(args)).answer;
        if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            std::abort();
        }
        return future.get();
    }

    std::string project() const { return (tree / "project").string(); }

    SkillTree tree;
    FakeAgent agent{tree};
    platform::Environment environment = agent.system.env;
    BlockingPool pool;
    RecordingEventEmitter events;
    platform::ManualClock clock{0};
    AppContext app{pool, events, environment, clock};
};

// A way out: what is planted below the project before the write (`area_folder` is the folder
// the area writes in, its leaf's copy lying in outside/); `swap` plants it only once the area's
// checks have passed, through the fault seam.
struct EscapeRow {
    const char* name;
    std::function<void(SkillTree&, const fs::path& area_folder)> plant;
    bool swap = false;
};

const EscapeRow ESCAPES[] = {
    {".ruvo is a link to a folder outside",
     [](SkillTree& tree, const fs::path&) { tree.link("project/.ruvo", tree / "outside"); }},
    {".ruvo is a relative link leading up and out",
     [](SkillTree& tree, const fs::path&) { tree.link("project/.ruvo", "../outside"); }},
    {".ruvo links to a folder inside that links out",
     [](SkillTree& tree, const fs::path&) {
         tree.link("project/inner", tree / "outside").link("project/.ruvo", "inner");
     }},
    {"the area's folder is a link to a folder outside",
     [](SkillTree& tree, const fs::path& area_folder) {
         if (area_folder == ".ruvo") return tree.link("project/.ruvo", tree / "outside"), void();
         tree.folder("project/.ruvo")
             .link("project/" + area_folder.string(), tree / "outside" / area_folder.filename());
     }},
    {"the area's folder is swapped for a link after the checks",
     [](SkillTree& tree, const fs::path& area_folder) {
         if (fs::exists(tree / "project/.ruvo-checked")) return;
         fs::rename(tree / "project/.ruvo", tree / "project/.ruvo-checked");
         (void)area_folder;
         tree.link("project/.ruvo", tree / "outside");
     },
     true},
};

TEST_F(LinkEscapes, EveryWayOutIsRefusedInEveryArea) {
    for (const Area& area : areas()) {
        for (const EscapeRow& row : ESCAPES) {
            SCOPED_TRACE(std::string(area.name) + ": " + row.name);
            (void)platform::remove_tree(tree / "project");
            tree.folder("project");
            if (row.swap) {
#if VELMO_TEST_HOOKS
                // A real folder passes every check; the link takes its place before the write.
                tree.file("project/" + area.folder + "/note.md", "near");
                platform::fault_seam::on_step(area.swap_step,
                                              [&] { row.plant(tree, area.folder); });
#else
                continue;
#endif
            } else {
                row.plant(tree, area.folder);
            }
            const auto before = outside_listing();
            auto answer = invoke(area.command, area.args(project()));
#if VELMO_TEST_HOOKS
            platform::fault_seam::reset();
#endif
            EXPECT_EQ(answer, (harness::Answer{false, area.unsafe}));
            if (row.swap) {
                ASSERT_TRUE(fs::is_symlink(tree / "project/.ruvo")) << "the swap never ran";
            }
            EXPECT_EQ(outside_listing(), before);
        }
    }
}

#if VELMO_TEST_HOOKS
// A new skill is filled and its provenance written through the descriptor it was made with: the
// skills folder swapped for a link once the copy is done changes nothing outside.
TEST_F(LinkEscapes, ANewSkillIsFinishedThroughItsDescriptor) {
    tree.folder("project/.ruvo/skills").folder("outside/skills/one");
    const auto before = outside_listing();
    platform::fault_seam::on_step("skills:copied", [&] {
        fs::rename(tree / "project/.ruvo", tree / "project/.ruvo-moved");
        tree.link("project/.ruvo", tree / "outside");
    });
    auto answer = invoke("import_skills", areas()[1].args(project()));
    platform::fault_seam::reset();
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(outside_listing(), before);
    EXPECT_TRUE(
        fs::is_regular_file(tree / "project/.ruvo-moved/skills/one/.velmo-skill-import.json"));
}
#endif

// Project folder texts that name no usable project: each refused with the area's own text,
// nothing written anywhere; a trailing slash names the same folder and writes inside it.
TEST_F(LinkEscapes, BadProjectTextsAreRefusedInEveryArea) {
    tree.file("plain", "x").link("to-root", "/");
    struct TextRow {
        std::string text;
        std::function<std::string(const ProjectTexts&)> expected;
    };
    const std::string nul = project() + std::string(1, '\0');
    const TextRow rows[] = {
        {(tree / "plain").string(),
         [](const ProjectTexts& t) { return std::string(t.not_folder); }},
        {(tree / "to-root").string(),
         [](const ProjectTexts& t) { return text::fill(t.unresolved, ROOT_FOLDER_CAUSE); }},
        {nul,
         [&](const ProjectTexts& t) {
             return text::fill(t.unresolved, platform::canonical_path(nul).error());
         }},
        {"project",
         [](const ProjectTexts& t) { return text::fill(t.unresolved, NOT_ABSOLUTE_CAUSE); }},
        {"~/project",
         [](const ProjectTexts& t) { return text::fill(t.unresolved, NOT_ABSOLUTE_CAUSE); }},
        {" \t", [](const ProjectTexts& t) { return std::string(t.blank); }},
    };
    for (const Area& area : areas()) {
        for (const TextRow& row : rows) {
            SCOPED_TRACE(std::string(area.name) + ": " + text::to_valid_utf8(row.text));
            const auto before = skills::testing::snapshot(tree.root());
            EXPECT_EQ(invoke(area.command, area.args(row.text)),
                      (harness::Answer{false, row.expected(area.project_texts)}));
            EXPECT_EQ(skills::testing::snapshot(tree.root()), before);
        }
        SCOPED_TRACE(std::string(area.name) + ": trailing slash");
        tree.file("project/" + area.folder + "/note.md", "near");
        const auto before = outside_listing();
        auto answer = invoke(area.command, area.args(project() + "/"));
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(outside_listing(), before);
    }
}

}  // namespace
}  // namespace velmo::scope
