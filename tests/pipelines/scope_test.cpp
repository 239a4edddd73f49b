// Scope folders, the listing and the removal on real folders, and the project scope's refusal
// of links that lead out of the project.
#include <gtest/gtest.h>

#include <filesystem>

#include "contract/json.hpp"
#include "pipelines/pipelines.hpp"
#include "skill_tree.hpp"

namespace velmo::pipelines {
namespace {

namespace fs = std::filesystem;

using skills::testing::FakeAgent;
using skills::testing::SkillTree;
using skills::testing::snapshot;

// A valid program whose id, fix-bug, the removal and import tests refer to.
const std::string PROGRAM =
    R"({"id":"fix-bug","name":"Corrigir","description":"d",)"
    R"("limits":{"maxCycles":3,"maxDurationSeconds":600,"maxDelegations":1},)"
    R"("steps":[{"id":"a","promptTemplate":"p"}]})";

// Each test gets a fresh temporary tree, a fake agent whose config folder lies in that tree, a
// manual clock set at 0, and a host built from all three for imports.
class PipelineScopes : public ::testing::Test {
  protected:
    // Creates `proj` up front so that project-scope requests point at an existing folder.
    PipelineScopes() { tree.folder("proj"); }

    // An installed program folder at `relative` (below the tree).
    void installed(const std::string& relative, const std::string& program,
                   const std::string& manifest =
                       R"({"importedAt":"t","sourcePath":"/s","compatibility":"compatible"})") {
        // Writes program.json and manifest.json side by side. The default manifest supplies the
        // importedAt, sourcePath and compatibility values that the listing echoes back.
        tree.file(relative + "/program.json", program).file(relative + "/manifest.json", manifest);
    }
    // Builds a request for the fake agent's binary; an absent scope or project is left to the code
    // under test to default.
    PipelineScopedRequest scoped(std::optional<std::string> scope = std::nullopt,
                                 std::optional<std::string> project = std::nullopt) {
        return PipelineScopedRequest{agent.binary, std::move(scope), std::move(project)};
    }
    RemovePipelineProgramRequest removal(std::string id,
                                         std::optional<std::string> scope = std::nullopt,
                                         std::optional<std::string> project = std::nullopt) {
        return RemovePipelineProgramRequest{std::move(id),
                                            scoped(std::move(scope), std::move(project))};
    }
    // Points at tree/src/fix.json, which the test itself must create before importing.
    ImportPipelineProgramRequest project_import(const std::string& project) {
        ImportPipelineProgramRequest r;
        r.sourcePath = (tree / "src/fix.json").string();
        r.scoped = scoped("project", project);
        return r;
    }
    // Absolute path of the project folder, with no trailing separator.
    std::string project() const { return (tree / "proj").string(); }

    SkillTree tree;
    FakeAgent agent{tree};
    platform::ManualClock clock{0};
    PipelineHost host{agent.system, agent.system.env, clock};
};

// The user scope resolves to the agent config folder's `pipelines`, and the project scope to
// `.ruvo/pipelines` under the project. The project path is trimmed of surrounding blanks, and the
// trailing "/." collapses.
TEST_F(PipelineScopes, ScopeFoldersAndTheirRefusals) {
    tree.file("proj-file", "x");
    auto user = pipeline_scope_dir(agent.system, scoped());
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->programs_dir, agent.config_dir / "pipelines");
    auto project_scope =
        pipeline_scope_dir(agent.system, scoped("project", "  " + project() + "/. \t"));
    ASSERT_TRUE(project_scope) << project_scope.error();
    EXPECT_EQ(project_scope->programs_dir, tree / "proj/.ruvo/pipelines");

    struct Refusal {
        PipelineScopedRequest request;
        // A prefix is enough when the message ends in the system's own error detail.
        std::string text;  // whole, or the beginning when it ends with ": "
    };
    // The scope name is case-sensitive, and an empty scope is invalid. An absent or blank project
    // is refused with the same text. An existing file is reported as a missing folder. A
    // nonexistent path or one with an embedded NUL fails validation with the system's detail
    // appended.
    const Refusal refusals[] = {
        {scoped("User"), "escopo de pipelines inválido"},
        {scoped(""), "escopo de pipelines inválido"},
        {scoped("project"), "selecione um projeto para usar pipelines nesse escopo"},
        {scoped("project", "   "), "selecione um projeto para usar pipelines nesse escopo"},
        {scoped("project", (tree / "proj-file").string()), "a pasta do projeto não existe"},
        {scoped("project", (tree / "missing").string()),
         "não foi possível validar a pasta do projeto: "},
        {scoped("project", project() + std::string(1, '\0')),
         "não foi possível validar a pasta do projeto: "},
    };
    for (const auto& r : refusals) {
        auto result = pipeline_scope_dir(agent.system, r.request);
        ASSERT_FALSE(result) << r.text;
        if (r.text.ends_with(": "))
            EXPECT_TRUE(result.error().starts_with(r.text)) << result.error();
        else
            EXPECT_EQ(result.error(), r.text);
    }
}

TEST_F(PipelineScopes, ListsBothScopesSortedAndLeavesBrokenFoldersOut) {
    // With nothing installed, the listing succeeds and is empty; a missing pipelines folder is not
    // an error.
    auto empty = collect_pipeline_programs(agent.system, scoped());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    // Left out of the listing below: a folder without a manifest, a program that is not JSON, a
    // hidden folder, a link to a folder elsewhere, and a folder where manifest.json is itself a
    // folder. Kept: folders whose files are arrays or carry wrongly typed fields; these fall back
    // to the folder name, "unknown" and nulls.
    installed("agent-config/pipelines/beta", R"({"name":"beta","steps":[1,2,3]})");
    installed("agent-config/pipelines/upper", R"({"name":"Alpha","description":"D","steps":{}})");
    installed("proj/.ruvo/pipelines/lower", R"({"name":"alpha","steps":[1]})");
    installed("agent-config/pipelines/nameless", R"({"name":7,"steps":[]})",
              R"({"compatibility":1})");
    installed("agent-config/pipelines/array", "[]", "[]");
    tree.file("agent-config/pipelines/no-manifest/program.json", PROGRAM);
    installed("agent-config/pipelines/not-json", "{", "{}");
    installed("agent-config/pipelines/.hidden", PROGRAM);
    installed("elsewhere/linked", PROGRAM);
    tree.link("agent-config/pipelines/linked", tree / "elsewhere/linked");
    tree.folder("agent-config/pipelines/manifest-folder/manifest.json")
        .file("agent-config/pipelines/manifest-folder/program.json", PROGRAM);

    // A project with a leading space is trimmed and listed together with the user scope.
    auto listed = collect_pipeline_programs(agent.system, scoped(std::nullopt, " " + project()));
    ASSERT_TRUE(listed) << listed.error();
    const std::string user = (agent.config_dir / "pipelines").string();
    // Entries are ordered by name ignoring case: Alpha, alpha, array, beta, nameless, with the
    // user entry before the project one in the Alpha/alpha tie. `steps` is the length of the list,
    // or 0 when it is not a list. A missing description becomes "".
    EXPECT_EQ(
        contract::to_compact_json(*listed),
        "["
        R"({"id":"upper","scope":"user","path":")" +
            user +
            R"(/upper","name":"Alpha","description":"D","steps":0,"importedAt":"t","sourcePath":"/s","compatibility":"compatible"},)"
            R"({"id":"lower","scope":"project","path":")" +
            project() +
            R"(/.ruvo/pipelines/lower","name":"alpha","description":"","steps":1,"importedAt":"t","sourcePath":"/s","compatibility":"compatible"},)"
            R"({"id":"array","scope":"user","path":")" +
            user +
            R"(/array","name":"array","description":"","steps":0,"importedAt":null,"sourcePath":null,"compatibility":"unknown"},)"
            R"({"id":"beta","scope":"user","path":")" +
            user +
            R"(/beta","name":"beta","description":"","steps":3,"importedAt":"t","sourcePath":"/s","compatibility":"compatible"},)"
            R"({"id":"nameless","scope":"user","path":")" +
            user +
            R"(/nameless","name":"nameless","description":"","steps":0,"importedAt":null,"sourcePath":null,"compatibility":"unknown"})"
            "]");

    // With an absent or blank project, only the four user entries are listed.
    for (const auto& blank : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
        auto user_only = collect_pipeline_programs(agent.system, scoped(std::nullopt, blank));
        ASSERT_TRUE(user_only) << user_only.error();
        EXPECT_EQ(user_only->size(), 4u);
    }
    // A nonexistent project folder fails the whole listing instead of falling back to the user
    // scope.
    auto bad_project =
        collect_pipeline_programs(agent.system, scoped(std::nullopt, (tree / "gone").string()));
    ASSERT_FALSE(bad_project);
    EXPECT_TRUE(bad_project.error().starts_with("não foi possível validar a pasta do projeto: "));
}

TEST_F(PipelineScopes, RemovesOnlyValidIdsOfExistingFolders) {
    installed("agent-config/pipelines/fix-bug", PROGRAM);
    tree.file("agent-config/pipelines/plain-file", "x");
    // The same slug rules as step ids apply here. "../x" is refused as an invalid id before any
    // path is built, and a leading space is not trimmed.
    const std::string invalid[] = {"Fix-it", "-x",   "x-",      std::string(65, 'a'),
                                   "",       "../x", " fix-bug"};
    for (const auto& id : invalid) {
        EXPECT_EQ(remove_installed_pipeline_program(agent.system, removal(id)),
                  std::unexpected(std::string(INVALID_PROGRAM_ID_TEXT)))
            << id;
    }
    // Only folders count as programs, so a plain file of that name is "not found" like a missing
    // one.
    for (const std::string id : {"missing", "plain-file"}) {
        EXPECT_EQ(remove_installed_pipeline_program(agent.system, removal(id)),
                  std::unexpected(std::string(PROGRAM_NOT_FOUND_TEXT)))
            << id;
    }
    // The scope is validated even when the id is valid, and the check is case-sensitive.
    EXPECT_EQ(remove_installed_pipeline_program(agent.system, removal("fix-bug", "User")),
              std::unexpected(std::string(INVALID_SCOPE_TEXT)));
    auto removed = remove_installed_pipeline_program(agent.system, removal("fix-bug", "user"));
    ASSERT_TRUE(removed) << removed.error();
    // On success the removed folder's path is returned, and the sibling plain file is left alone.
    EXPECT_EQ(*removed, (agent.config_dir / "pipelines/fix-bug").string());
    EXPECT_FALSE(fs::exists(agent.config_dir / "pipelines/fix-bug"));
    EXPECT_TRUE(fs::exists(agent.config_dir / "pipelines/plain-file"));
}

TEST_F(PipelineScopes, ProjectLinksLeadingOutAreRefusedAndLinksInsideWork) {
    tree.file("src/fix.json", PROGRAM);
    installed("outside/pipelines/fix-bug", PROGRAM);
    // `.ruvo` is linked to a folder outside the project; the second program is then installed
    // through the outside path.
    tree.link("proj/.ruvo", tree / "outside");
    installed("outside/pipelines/other", PROGRAM);
    // The snapshot lets the test show that refused operations change nothing outside the project.
    const auto outside_with_other = snapshot(tree / "outside");

    const auto unsafe = std::unexpected(std::string(PROJECT_PIPELINES_UNSAFE_TEXT));
    // Import and removal both give the same refusal and leave the outside folder as it was.
    EXPECT_EQ(import_pipeline_from_source(host, project_import(project())), unsafe);
    EXPECT_EQ(
        remove_installed_pipeline_program(agent.system, removal("fix-bug", "project", project())),
        unsafe);
    EXPECT_EQ(snapshot(tree / "outside"), outside_with_other);

    // .ruvo/pipelines itself linked out.
    fs::remove(tree / "proj/.ruvo");
    // Second layout: `.ruvo` is a real folder, but `pipelines` inside it links out; this is
    // refused the same way.
    tree.folder("proj/.ruvo").link("proj/.ruvo/pipelines", tree / "outside/pipelines");
    EXPECT_EQ(import_pipeline_from_source(host, project_import(project())), unsafe);
    EXPECT_EQ(
        remove_installed_pipeline_program(agent.system, removal("fix-bug", "project", project())),
        unsafe);
    EXPECT_EQ(snapshot(tree / "outside"), outside_with_other);

    // A link that stays inside the project is followed.
    fs::remove(tree / "proj/.ruvo/pipelines");
    fs::remove(tree / "proj/.ruvo");
    // A relative link resolved inside the project is followed: the import lands in kept/pipelines.
    tree.folder("proj/kept").link("proj/.ruvo", "kept");
    auto imported = import_pipeline_from_source(host, project_import(" " + project()));
    ASSERT_TRUE(imported) << imported.error();
    // The reported target keeps the `.ruvo` path rather than the resolved `kept` path.
    EXPECT_EQ(imported->targetPath, project() + "/.ruvo/pipelines");
    EXPECT_TRUE(fs::is_regular_file(tree / "proj/kept/pipelines/fix-bug/program.json"));
    // The manifest written on import records the project scope.
    auto manifest = contract::parse_json_text([&] {
        std::ifstream in(tree / "proj/kept/pipelines/fix-bug/manifest.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["scope"], "project");
    auto listed = collect_pipeline_programs(agent.system, scoped(std::nullopt, project()));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(0).scope, "project");
    auto removed =
        remove_installed_pipeline_program(agent.system, removal("fix-bug", "project", project()));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(tree / "proj/kept/pipelines/fix-bug"));
    EXPECT_EQ(snapshot(tree / "outside"), outside_with_other);
}

// The link inside the program folder is removed itself; the folder it points to, and its file,
// survive.
TEST_F(PipelineScopes, RemovalDeletesLinksInsideAProgramWithoutFollowingThem) {
    installed("agent-config/pipelines/fix-bug", PROGRAM);
    tree.file("precious/keep.txt", "x")
        .link("agent-config/pipelines/fix-bug/escape", tree / "precious");
    auto removed = remove_installed_pipeline_program(agent.system, removal("fix-bug"));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(fs::exists(tree / "precious/keep.txt"));
}

#if VELMO_TEST_HOOKS
TEST_F(PipelineScopes, AFailedRemovalSaysSo) {
    installed("agent-config/pipelines/fix-bug", PROGRAM);
    // The first unlink fails with EACCES, and reset runs before the assertion so later tests see
    // normal calls.
    platform::fault_seam::fail_nth("unlink", 1, EACCES);
    auto failed = remove_installed_pipeline_program(agent.system, removal("fix-bug"));
    platform::fault_seam::reset();
    // The system error is turned into a Portuguese text after the fixed prefix.
    EXPECT_EQ(failed, std::unexpected(
                          std::string("não foi possível remover o programa: permissão negada")));
}
#endif

}  // namespace
}  // namespace velmo::pipelines
