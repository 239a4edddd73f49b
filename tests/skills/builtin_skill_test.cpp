// The built-in development-quality skill: its carried manifest and text, the install into both
// scopes through the command, and every item that may already hold its name, which stays as it
// was.
#include <gtest/gtest.h>

#include <sstream>

#include "contract/json.hpp"
#include "ruvo/discovery.hpp"
#include "skill_commands.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::file_bytes;
using testing::snapshot;

std::vector<std::string> lines_of(std::string_view text) {
    // Splits on LF with getline: "a\nb\n" gives {"a", "b"}, since a final line end adds no empty
    // line.
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(BuiltinSkillContent, CarriedManifestAndTextAreTheFixedOnes) {
    const BuiltinSkillContent content = development_quality_content();
    // The exact byte count pins the manifest, so any edit to it fails here.
    EXPECT_EQ(content.manifest.size(), 542u);
    auto manifest = contract::read_json_text<BuiltinSkillPackManifest>(content.manifest);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->name, "Desenvolvimento com qualidade");
    EXPECT_TRUE(manifest->requiresNewSession);

    ASSERT_FALSE(content.skill_md.empty());
    EXPECT_EQ(content.skill_md.back(), '\n');
    // The skill text ends with LF and holds no CR, so its lines are plain LF lines.
    EXPECT_EQ(content.skill_md.find('\r'), std::string_view::npos);
    const auto lines = lines_of(content.skill_md);
    // At least nine lines are needed before the first nine are sliced off for comparison.
    ASSERT_GE(lines.size(), 9u);
    const std::vector<std::string> head = {
        "---",
        "name: velmo-development-quality",
        "description: Orienta auditoria, implementação, usabilidade, validação e uso seletivo de "
        "IA em mudanças de software.",
        "metadata:",
        "  version: 1.0.0",
        "---",
        "",
        "# Desenvolvimento com qualidade",
        ""};
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), head);
    std::vector<std::string> headings;
    // Any line that starts with '#' counts as a heading, so the text holds exactly these five, in
    // this order.
    for (const auto& line : lines)
        if (line.starts_with("#")) headings.push_back(line);
    EXPECT_EQ(headings,
              (std::vector<std::string>{"# Desenvolvimento com qualidade", "## Antes de mudar",
                                        "## Implementar e revisar",
                                        "## Skills, memória e subagentes", "## Encerramento"}));
}

// Broken built-in content is refused before anything touches the disk.
TEST(BuiltinSkillContent, BrokenContentIsRefusedBeforeAnyWrite) {
    testing::SkillTree tree;
    const std::string good(development_quality_content().manifest);
    const std::string md(development_quality_content().skill_md);
    // Replaces the first match in the good manifest; a pattern that is not found is flagged as a
    // failure.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string manifest;
        std::string skill_md;
        std::string expected;
    };
    const std::string unsafe(BUILTIN_MANIFEST_UNSAFE_TEXT);
    // A parse error keeps the parser's message and position. Fields with wrong values give the
    // unsafe text, and a SKILL.md with another name or above MAX_SKILL_MD_BYTES gives the
    // incomplete text.
    const std::vector<Case> cases = {
        {"{", md,
         "manifesto interno do pack Velmo inválido: EOF while parsing an object at line 1 "
         "column 1"},
        {replaced("\"requiresNewSession\": true", "\"requiresNewSession\": 1"), md,
         "manifesto interno do pack Velmo inválido: invalid type: integer `1`, expected a "
         "boolean at line 12 column 0"},
        {replaced("\"schema\": 1", "\"schema\": 2"), md, unsafe},
        {replaced("\"id\": \"velmo-development-quality\"", "\"id\": \"outro\""), md, unsafe},
        {replaced("\"version\": \"1.0.0\"", "\"version\": \" \\t \""), md, unsafe},
        {replaced("[\"velmo-development-quality\"]", "[\"velmo-development-quality\", \"b\"]"), md,
         unsafe},
        {replaced("[\"velmo-development-quality\"]", "[]"), md, unsafe},
        {replaced("\"dependencies\": []", "\"dependencies\": [\"python\"]"), md, unsafe},
        {replaced("\"executables\": []", "\"executables\": [\"x.sh\"]"), md, unsafe},
        {good, "---\nname: outra\n---\n", std::string(BUILTIN_SKILL_INCOMPLETE_TEXT)},
        {good, md + std::string(MAX_SKILL_MD_BYTES, 'x'),
         std::string(BUILTIN_SKILL_INCOMPLETE_TEXT)},
    };
    // A scope with no project and no subfolder whose folder, config/skills, does not exist yet.
    const ScopeFolder scope{tree / "config/skills", std::nullopt, {}};
    for (const auto& c : cases) {
        auto installed = install_development_quality_skill(scope, {c.manifest, c.skill_md});
        ASSERT_FALSE(installed) << c.manifest;
        EXPECT_EQ(installed.error(), c.expected) << c.manifest;
    }
    // The tree is still empty: no refused content created the skills folder or its parents.
    EXPECT_TRUE(snapshot(tree.root()).empty());
}

class BuiltinSkillInstall : public testing::SkillCommandTest {
  protected:
    testing::FaultSeamGuard seam;
    // projectPath is only sent when a project is given, which the no-project case at the end of
    // the first test relies on.
    harness::Answer install(const std::string& scope, const std::string& project = {}) {
        std::string request =
            R"({"request":{"binary":")" + agent.binary + R"(","scope":")" + scope + "\"";
        if (!project.empty()) request += R"(,"projectPath":")" + project + "\"";
        return invoke("install_builtin_development_skill", request + "}}");
    }
    // installed and alreadyInstalled are always opposite; requiresNewSession is true in every
    // reply.
    static std::string reply(const fs::path& skill_path, std::string_view scope, bool installed) {
        return R"({"packName":"Desenvolvimento com qualidade","skillFolder":"velmo-development-quality","scope":")" +
               std::string(scope) + R"(","skillPath":")" + skill_path.string() +
               R"(","installed":)" + (installed ? "true" : "false") + R"(,"alreadyInstalled":)" +
               (installed ? "false" : "true") + R"(,"requiresNewSession":true})";
    }
    // Temporary install folders are named with this prefix inside the skills folder.
    std::vector<std::string> leftovers(const fs::path& skills_dir) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(skills_dir))
            if (entry.path().filename().string().starts_with(
                    ".velmo-development-quality.installing-"))
                found.push_back(entry.path().filename().string());
        return found;
    }
};

TEST_F(BuiltinSkillInstall, InstallsOnceIntoEitherScopeAndIsListed) {
    const fs::path user_skill = agent.skills_dir() / DEVELOPMENT_SKILL_FOLDER;
    auto first = install("user");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.text, reply(user_skill, "user", true));
    EXPECT_EQ(file_bytes(user_skill / "SKILL.md"), development_quality_content().skill_md);
    EXPECT_EQ(snapshot(user_skill).size(), 1u);  // no provenance, no backup
    const auto before = snapshot(agent.skills_dir());
    auto second = install("user");
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.text, reply(user_skill, "user", false));
    // The second call reports the skill as already installed and changes nothing in the skills
    // folder.
    EXPECT_EQ(snapshot(agent.skills_dir()), before);

    auto listed = invoke("list_ruvo_skills", R"({"request":{"binary":")" + agent.binary + "\"}}");
    ASSERT_TRUE(listed.ok) << listed.text;
    // The listing shows the name and description taken from the skill's front matter, in the user
    // scope.
    EXPECT_NE(
        listed.text.find(
            R"({"name":"velmo-development-quality","description":"Orienta auditoria, implementação, usabilidade, validação e uso seletivo de IA em mudanças de software.","folderName":"velmo-development-quality","scope":"user")"),
        std::string::npos)
        << listed.text;

    // The project scope: the skills folder and its parents are made beneath the project.
    tree.folder("project");
    const fs::path project_skill = tree / "project/.ruvo/skills/velmo-development-quality";
    auto project = install("project", (tree / "project").string());
    ASSERT_TRUE(project.ok) << project.text;
    EXPECT_EQ(project.text, reply(project_skill, "project", true));
    EXPECT_EQ(file_bytes(project_skill / "SKILL.md"), development_quality_content().skill_md);

    // The project scope without a project path is refused with its own text.
    auto no_project = install("project");
    EXPECT_FALSE(no_project.ok);
    EXPECT_EQ(no_project.text, PROJECT_REQUIRED_TEXT);
}

// A folder the agent reports that is not absolute would put the skill under whatever folder the
// application runs in: refused, and nothing is written there or in the tree.
TEST_F(BuiltinSkillInstall, RelativeConfigFolderFromTheAgentIsRefused) {
    // A plain relative name, a bare "~", a quoted "~/.ruvo", and a blank line. Only the blank
    // answer counts as missing; the others are reported as invalid.
    for (const std::string answer : {"velmo-relative-config\n", "~\n", "\"~/.ruvo\"\n", "\n"}) {
        testing::FakeAgent relative(tree, answer);
        auto installed = install("user");
        EXPECT_FALSE(installed.ok) << answer;
        EXPECT_EQ(installed.text,
                  answer == "\n" ? ruvo::CONFIG_DIR_MISSING_TEXT : ruvo::CONFIG_DIR_INVALID_TEXT)
            << answer;
        // These paths are relative to the test's working folder, so nothing may appear there
        // either.
        EXPECT_FALSE(fs::exists("velmo-relative-config")) << answer;
        EXPECT_FALSE(fs::exists("~")) << answer;
    }
    EXPECT_FALSE(fs::exists(agent.skills_dir()));
}

TEST_F(BuiltinSkillInstall, WhatAlreadyHoldsTheNameStaysAsItWas) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> setup;  // gets the skill folder's path
        std::string expected;                        // "" : already installed
    };
    const std::string item(BUILTIN_ITEM_EXISTS_TEXT);
    const std::string folder(BUILTIN_FOLDER_EXISTS_TEXT);
    // Files and links that hold the name give one text, a dangling link another, a folder whose
    // SKILL.md is missing or not a file a third. An edited SKILL.md, or only a disabled one,
    // counts as already installed and is left alone.
    const std::vector<Case> cases = {
        {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, item},
        {"link to a folder",
         [&](const fs::path& p) {
             tree.folder("elsewhere");
             fs::create_symlink(tree / "elsewhere", p);
         },
         item},
        {"link to a file",
         [&](const fs::path& p) {
             tree.file("elsewhere.txt", "x");
             fs::create_symlink(tree / "elsewhere.txt", p);
         },
         item},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(tree / "gone", p); },
         "não foi possível concluir a instalação da skill: o arquivo ou pasta já existe"},
        {"SKILL.md is a folder", [](const fs::path& p) { fs::create_directories(p / "SKILL.md"); },
         folder},
        {"SKILL.md is a link",
         [&](const fs::path& p) {
             tree.file("elsewhere.md", "---\nname: x\n---\n");
             fs::create_directories(p);
             fs::create_symlink(tree / "elsewhere.md", p / "SKILL.md");
         },
         folder},
        {"empty folder", [](const fs::path& p) { fs::create_directories(p); }, folder},
        {"edited skill",
         [](const fs::path& p) {
             fs::create_directories(p);
             std::ofstream(p / "SKILL.md") << "editado pelo usuário";
         },
         ""},
        {"disabled skill",
         [](const fs::path& p) {
             fs::create_directories(p);
             std::ofstream(p / "SKILL.md.ruvo-disabled") << "desativada";
         },
         ""},
    };
    for (const auto& c : cases) {
        // The skills folder is made fresh for each case, so the snapshot shows only what the case
        // set up.
        fs::remove_all(agent.skills_dir());
        fs::create_directories(agent.skills_dir());
        const fs::path skill = agent.skills_dir() / DEVELOPMENT_SKILL_FOLDER;
        c.setup(skill);
        const auto before = snapshot(agent.skills_dir());
        auto answer = install("user");
        if (c.expected.empty()) {
            ASSERT_TRUE(answer.ok) << c.label << ": " << answer.text;
            EXPECT_EQ(answer.text, reply(skill, "user", false)) << c.label;
        } else {
            EXPECT_FALSE(answer.ok) << c.label;
            EXPECT_EQ(answer.text, c.expected) << c.label;
        }
        // Whether the call succeeds or fails, the skills folder is left exactly as the case set it
        // up.
        EXPECT_EQ(snapshot(agent.skills_dir()), before) << c.label;
    }

    // The skills folder cannot be made: its parent is a file.
    fs::remove_all(agent.config_dir);
    // With the config folder removed, a regular file is placed in the tree instead, and the
    // install fails while preparing the skills folder.
    tree.file("agent-config", "x");
    auto blocked = install("user");
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.text.starts_with("não foi possível preparar a pasta de skills do Ruvo: "))
        << blocked.text;
}

#if VELMO_TEST_HOOKS
TEST_F(BuiltinSkillInstall, FailedWriteOrRenameLeavesNoTemporaryFolder) {
    struct Case {
        const char* operation;
        int err;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"rename", EIO,
         "não foi possível concluir a instalação da skill: erro de leitura ou gravação no "
         "dispositivo"},
        {"write", ENOSPC, "não foi possível gravar a skill do Velmo: sem espaço livre no disco"},
        {"create", EACCES, "não foi possível gravar a skill do Velmo: permissão negada"},
        {"mkdir", EACCES, "não foi possível preparar a instalação da skill: permissão negada"},
    };
    // The skills folder is made up front, so the snapshot after each failed call has a folder to
    // read.
    fs::create_directories(agent.skills_dir());
    for (const auto& c : cases) {
        platform::fault_seam::reset();
        // The first call of that operation fails, so the install stops at its first attempt of
        // that step.
        platform::fault_seam::fail_nth(c.operation, 1, c.err);
        auto answer = install("user");
        EXPECT_FALSE(answer.ok) << c.operation;
        EXPECT_EQ(answer.text, c.expected) << c.operation;
        // The skills folder is empty again: no temporary folder and no partial skill is left
        // behind.
        EXPECT_TRUE(snapshot(agent.skills_dir()).empty()) << c.operation;
    }
    platform::fault_seam::reset();
    auto retried = install("user");
    ASSERT_TRUE(retried.ok) << retried.text;
    // After a successful retry, no temporary folder is left beside the installed skill.
    EXPECT_TRUE(leftovers(agent.skills_dir()).empty());
}
#endif

}  // namespace
}  // namespace velmo::skills
