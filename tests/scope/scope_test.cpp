// The project folder opened from its text, the scope switch and the scope folder made level by
// level beneath the project, on real folders and links.
#include "scope/scope.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "skill_tree.hpp"
#include "text/unicode.hpp"

namespace velmo::scope {
namespace {

namespace fs = std::filesystem;

using skills::testing::SkillTree;

// The areas' texts are the patterns filled at compile time, byte for byte.
static_assert(area_text<INVALID_SCOPE, "skills"> == "escopo de skills inválido");
// The argument is placed inside the pattern, here before the end of the sentence, so the filled
// text is not simply the pattern with the argument appended.
static_assert(area_text<PROJECT_UNSAFE, ".ruvo"> ==
              "a pasta .ruvo do projeto não é uma pasta local segura");

// Plain texts let each expected failure below be written literally; only the second has a {} slot,
// which open_project fills with the cause, as the text::fill rows show.
constexpr ProjectTexts TEXTS{"blank", "unresolved: {}", "unreachable", "not a folder"};
// The project texts are nested in the scope texts: a project scope with no project text fails with
// "blank", the first project text.
constexpr ScopeTexts SCOPE_TEXTS{TEXTS, "bad scope", "unsafe"};

TEST(ProjectFolder, OpensTheCanonicalFolderOrSaysWhyNot) {
    SkillTree tree;
    // One tree serves every row: a nested folder so "sub/.." has something to step out of, a
    // regular file for the not-a-folder row, a link back to proj and a link to the root folder.
    tree.folder("proj/sub").file("plain", "x").link("to-proj", "proj").link("to-root", "/");
    const std::string proj = (tree / "proj").string();
    struct Row {
        std::string text;
        std::string expected;  // the stored text, or the failure
        bool ok;
    };
    // The expected failure for this row is whatever platform::canonical_path reports for the same
    // bytes, so the test does not fix the wording of that error.
    const std::string nul = proj + std::string(1, '\0');
    // Every success expects the same canonical text: ASCII and ideographic spaces around it are
    // trimmed, a trailing slash and "sub/.." are folded, and a link is resolved. "~" is not
    // expanded, and the root is refused whether it is named directly or reached by a link.
    const Row rows[] = {
        {" \t" + proj + "\u3000", proj, true},
        {proj + "/", proj, true},
        {proj + "/sub/..", proj, true},
        {(tree / "to-proj").string(), proj, true},
        {"", "blank", false},
        {" \t ", "blank", false},
        {"proj", text::fill("unresolved: {}", NOT_ABSOLUTE_CAUSE), false},
        {"~/proj", text::fill("unresolved: {}", NOT_ABSOLUTE_CAUSE), false},
        {(tree / "to-root").string(), text::fill("unresolved: {}", ROOT_FOLDER_CAUSE), false},
        {"/", text::fill("unresolved: {}", ROOT_FOLDER_CAUSE), false},
        {nul, "unresolved: " + platform::canonical_path(nul).error(), false},
        {(tree / "missing").string(),
         "unresolved: " + platform::canonical_path(tree / "missing").error(), false},
        {(tree / "plain").string(), "not a folder", false},
    };
    for (const Row& row : rows) {
        // Some row texts hold a NUL byte, so the trace text is passed through to_valid_utf8 first.
        SCOPED_TRACE(text::to_valid_utf8(row.text));
        auto opened = open_project(row.text, TEXTS);
        // On a mismatch this prints whichever side came back, the opened text or the error.
        ASSERT_EQ(opened.has_value(), row.ok) << (opened ? opened->text : opened.error());
        if (!row.ok) {
            EXPECT_EQ(opened.error(), row.expected);
            continue;
        }
        EXPECT_EQ(opened->text, row.expected);
        EXPECT_EQ(opened->path, fs::path(row.expected));
        // The descriptor is the project folder itself.
        auto status = platform::status_of(opened->fd.get());
        ASSERT_TRUE(status);
        // The descriptor's inode is compared with the inode reached by path from the working
        // folder. This holds even in the link row, where the input text names the link and not
        // proj.
        EXPECT_EQ(status->inode, platform::status_at(AT_FDCWD, proj)->inode);
    }
}

TEST(AgentScopes, ResolveByteForByteAndAskForTheUserFolderOnlyWhenChosen) {
    SkillTree tree;
    tree.folder("proj");
    int asked = 0;
    // Counts its calls, so the test can show that only the user scope asks for the user folder.
    UserFolder user = [&]() -> Result<fs::path> {
        ++asked;
        return tree / "config";
    };
    // Wrong case, a leading space, empty text and a trailing space are all refused. Unlike the
    // project text, the scope name is not trimmed.
    for (std::string_view bad : {"User", " user", "", "project "}) {
        auto refused =
            resolve_agent_scope(bad, (tree / "proj").string(), ".ruvo/x", SCOPE_TEXTS, user);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "bad scope");
    }
    auto project =
        resolve_agent_scope("project", (tree / "proj").string(), ".ruvo/x", SCOPE_TEXTS, user);
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(project->folder, tree / "proj/.ruvo/x");
    EXPECT_EQ(project->subfolder, ".ruvo/x");
    // Resolving a project scope never called the user folder callback.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(resolve_agent_scope("project", std::nullopt, ".ruvo/x", SCOPE_TEXTS, user).error(),
              "blank");

    // In the user scope the result is the callback's folder as is: ".ruvo/x" is not appended and
    // no project is needed.
    auto chosen = resolve_agent_scope("user", std::nullopt, ".ruvo/x", SCOPE_TEXTS, user);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->folder, tree / "config");
    EXPECT_FALSE(chosen->project);
    EXPECT_EQ(asked, 1);
    // The callback's own error text comes back unchanged, in place of any of SCOPE_TEXTS.
    UserFolder failing = []() -> Result<fs::path> { return std::unexpected("no agent"); };
    EXPECT_EQ(resolve_agent_scope("user", std::nullopt, "", SCOPE_TEXTS, failing).error(),
              "no agent");
}

TEST(ScopeFolders, AreMadeLevelByLevelBeneathTheProjectAndNeverThroughALinkOut) {
    SkillTree tree;
    tree.folder("proj").folder("outside");
    UserFolder user = [&]() -> Result<fs::path> { return tree / "config/a/b"; };
    // Resolves the project scope again on each call, so each open_scope_folder call below gets a
    // fresh scope.
    auto project = [&] {
        auto scope =
            resolve_agent_scope("project", (tree / "proj").string(), ".ruvo/x", SCOPE_TEXTS, user);
        EXPECT_TRUE(scope) << scope.error();
        return std::move(*scope);
    };

    // Missing levels: not made without `create`, made with it.
    auto missing = open_scope_folder(project(), "", false);
    ASSERT_FALSE(missing);
    // Without create, the missing .ruvo level is reported as ENOENT and nothing is made.
    EXPECT_EQ(missing.error().code, ENOENT);
    ASSERT_TRUE(open_scope_folder(project(), "deeper", true));
    EXPECT_TRUE(fs::is_directory(tree / "proj/.ruvo/x/deeper"));

    // A link that stays inside is followed.
    fs::remove_all(tree / "proj/.ruvo");
    // .ruvo becomes a relative link to proj/kept, a folder that is still inside the project.
    tree.folder("proj/kept").link("proj/.ruvo", "kept");
    ASSERT_TRUE(open_scope_folder(project(), "", true));
    EXPECT_TRUE(fs::is_directory(tree / "proj/kept/x"));

    // Links that lead out, and "..", fail; nothing is made outside.
    const fs::path outs[] = {tree / "outside", "../outside"};
    for (const fs::path& target : outs) {
        // Only the link is removed; the folder it pointed to stays.
        fs::remove(tree / "proj/.ruvo");
        tree.link("proj/.ruvo", target);
        auto refused = open_scope_folder(project(), "", true);
        ASSERT_FALSE(refused) << target;
        EXPECT_TRUE(leads_out(refused.error())) << refused.error().text;
    }
    fs::remove(tree / "proj/.ruvo");
    // Read as text, proj/.ruvo/x/../../outside lands on proj/outside, which is still inside the
    // project. It is refused anyway, so a ".." level counts as leading out wherever it ends.
    auto up = open_scope_folder(project(), "../../outside", true);
    ASSERT_FALSE(up);
    EXPECT_TRUE(leads_out(up.error()));
    // None of the refused calls made anything in the folder outside the project.
    EXPECT_TRUE(fs::is_empty(tree / "outside"));

    // The user scope's folders are the user's own: made by path.
    auto user_scope = resolve_agent_scope("user", std::nullopt, "", SCOPE_TEXTS, user);
    ASSERT_TRUE(user_scope);
    // config/a/b does not exist before this call; with create, every missing level down to c is
    // made.
    ASSERT_TRUE(open_scope_folder(*user_scope, "c", true));
    EXPECT_TRUE(fs::is_directory(tree / "config/a/b/c"));
}

}  // namespace
}  // namespace velmo::scope
