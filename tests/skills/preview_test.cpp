// The import preview as the bridge calls it (byte-exact replies and failure texts, nothing
// written), the eight installed statuses from real folders, and the change summary.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "skill_commands.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using harness::Answer;
using testing::SkillTree;
using testing::snapshot;
using testing::within_watchdog;

// Builds a SKILL.md with front matter, then a body. The description defaults to "d", which is why
// most expected candidates carry "d".
std::string skill_md(const std::string& name, const std::string& description = "d") {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n# corpo\n";
}

// folders is spliced between the brackets unescaped, so callers pass already-quoted JSON names,
// e.g. R"("zeta","alpha")". The id defaults to "pack", matching pack_json and install.
std::string manifest_text(const std::string& folders, const std::string& version = "1.0.0",
                          const std::string& id = "pack") {
    return R"({"schema":1,"id":")" + id + R"(","name":"Pack","version":")" + version +
           R"(","description":"Um pack","skillFolders":[)" + folders + "]}";
}

// Gives a JSON string or null. Nothing is escaped, so it suits only values without quotes or
// backslashes.
std::string quoted(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "null";
}

// Builds a JSON array of strings without escaping, e.g. {"a","b"} gives ["a","b"] and {} gives [].
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + items[i] + "\"";
    return out + "]";
}

// One expected candidate, written in the reply's field order.
struct Want {
    // Sets the five leading fields. compatible defaults to true and status to "new"; the optional
    // fields stay null and the lists empty.
    Want(std::string n, std::string d, std::string folder, bool c = true,
         std::string status = "new")
        : name(std::move(n)),
          description(std::move(d)),
          folderName(std::move(folder)),
          compatible(c),
          updateStatus(std::move(status)) {}
    std::string name;
    std::string description;
    std::string folderName;
    bool compatible;
    std::string updateStatus;
    std::optional<std::string> installedVersion;
    std::optional<std::string> expectedInstalledSha256;
    std::optional<std::string> warning;
    std::optional<std::string> sha256;
    // Raw JSON spliced into the reply, so its default is the literal text null rather than an
    // empty string.
    std::string changeSummary = "null";
    std::vector<std::string> licenseFiles;
    std::vector<std::string> sourceLicenseFiles;
};

// Writes the fields in the reply's order with no white space, because replies are compared as
// whole strings. alreadyInstalled is derived: it is false only when updateStatus is "new".
std::string json(const Want& w) {
    return R"({"name":")" + w.name + R"(","description":")" + w.description +
           R"(","folderName":")" + w.folderName + R"(","compatible":)" +
           (w.compatible ? "true" : "false") + R"(,"alreadyInstalled":)" +
           (w.updateStatus == "new" ? "false" : "true") + R"(,"updateStatus":")" + w.updateStatus +
           R"(","installedVersion":)" + quoted(w.installedVersion) +
           R"(,"expectedInstalledSha256":)" + quoted(w.expectedInstalledSha256) + R"(,"warning":)" +
           quoted(w.warning) + R"(,"sha256":)" + quoted(w.sha256) + R"(,"changeSummary":)" +
           w.changeSummary + R"(,"licenseFiles":)" + list(w.licenseFiles) +
           R"(,"sourceLicenseFiles":)" + list(w.sourceLicenseFiles) + "}";
}

// On a scan failure it records a failed expectation and returns an empty string, so the test goes
// on and the mismatch shows in the reply comparison.
std::string tree_digest(const fs::path& folder) {
    auto scan = scan_skill_tree(folder);
    EXPECT_TRUE(scan) << scan.error();
    return scan ? scan->treeSha256 : std::string();
}

// The import digest of a skill of `root`, as the preview computes it.
std::string import_digest(const fs::path& folder, const fs::path& root) {
    // Unlike tree_digest, this folds in the licence documents found from root, so a skill inside a
    // pack or repository gets a different digest.
    auto scan = scan_skill_tree(folder);
    EXPECT_TRUE(scan) << scan.error();
    return skill_import_digest(scan->treeSha256,
                               collect_source_documents(folder, root, scan->licenseFiles));
}

// Installs `source` as `target` the way an import leaves it (until the import itself exists): a
// copy of the tree plus a schema-2 provenance file naming `pack_id` and `version`.
void install(const fs::path& source, const fs::path& target, const std::string& import_sha256,
             const std::string& pack_id = "pack", const std::string& version = "1.0.0") {
    // The parent is created first so copy can create target. copy_symlinks copies links as links
    // instead of following them.
    fs::create_directories(target.parent_path());
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The installed copy's digest is stored as installedTreeSha256, which the status check later
    // compares against the folder's current digest.
    auto digest = installed_tree_digest(target);
    ASSERT_TRUE(digest) << digest.error();
    SkillImportProvenance provenance;
    provenance.sha256 = import_sha256;
    provenance.sourceName = "origem";
    provenance.importedAtUnix = 1'700'000'000;
    provenance.licenseFiles = digest->licenseFiles;
    SkillPackDetails pack;
    pack.id = pack_id;
    pack.name = "Pack";
    pack.version = version;
    pack.lockSha256 = std::string(64, '0');
    provenance.pack = pack;
    provenance.installedTreeSha256 = digest->treeSha256;
    ASSERT_TRUE(write_skill_provenance(target, provenance));
}

// Fixture that builds preview requests and expected replies as raw JSON text.
class SkillPreview : public testing::SkillCommandTest {
  public:
    // more is spliced right after sourcePath's closing quote, so it must begin with a comma, e.g.
    // R"(,"scope":"project")".
    Answer preview(const std::string& source, const std::string& more = "") {
        return invoke("preview_skill_import", R"({"request":{"binary":")" + agent.binary +
                                                  R"(","sourcePath":")" + source + "\"" + more +
                                                  "}}");
    }
    // pack is raw JSON, "null" when there is no manifest. targetPath defaults to the agent's
    // skills folder.
    std::string reply(const fs::path& source, const std::string& pack,
                      const std::vector<Want>& candidates) {
        std::string out = R"({"sourcePath":")" + source.string() + R"(","targetPath":")" +
                          agent.skills_dir().string() + R"(","pack":)" + pack +
                          R"(,"candidates":[)";
        for (std::size_t i = 0; i < candidates.size(); ++i)
            out += (i ? "," : "") + json(candidates[i]);
        return out + "]}";
    }
    // The pack object the reply carries when a manifest exists. sourceRevision is null and the
    // lists are empty because manifest_text never sets them.
    std::string pack_json(const std::string& lock, const std::string& version = "1.0.0") {
        return R"({"id":"pack","name":"Pack","version":")" + version +
               R"(","description":"Um pack","sourceRevision":null,"dependencies":[],"executables":[],"capabilities":[],"lockSha256":")" +
               lock + "\"}";
    }
    // Computes the lock without the preview: it scans the source for skill names, reads the
    // manifest against them, then takes the lock from check_pack_size.
    std::string lock_of(const fs::path& root) {
        auto skills = scan_skill_source(root);
        EXPECT_TRUE(skills);
        std::vector<std::string> names;
        for (const auto& s : *skills) names.push_back(s.name);
        auto manifest = read_skill_pack_manifest(root, names);
        EXPECT_TRUE(manifest && *manifest);
        auto lock = check_pack_size(root, *manifest, *skills);
        EXPECT_TRUE(lock && *lock);
        return (*lock)->lockSha256;
    }
};

// When the source folder itself holds SKILL.md, it is the only candidate, with folderName ".". The
// nested "inner" skill is not offered.
TEST_F(SkillPreview, AChosenSkillFolderIsTheOneCandidateDot) {
    tree.skill("src/my-skill", skill_md("Minha skill", "faz algo"))
        .file("src/my-skill/LICENSE", "MIT")
        .skill("src/my-skill/inner", skill_md("ignorada"));
    const fs::path root = tree / "src/my-skill";
    auto answer = within_watchdog([&] { return preview(root.string()); });
    ASSERT_TRUE(answer.ok) << answer.text;
    Want want{"Minha skill", "faz algo", "."};
    // No manifest and no repository, so the expected digest is the plain tree digest.
    want.sha256 = tree_digest(root);
    want.licenseFiles = {"LICENSE"};
    EXPECT_EQ(answer.text, reply(root, "null", {want}));
    EXPECT_FALSE(fs::exists(agent.skills_dir()));  // not even the target folder is created
}

// Excluded from the candidates are: a folder with only a disabled SKILL.md, an empty folder, a
// SKILL.md.txt file, a linked folder, a folder whose SKILL.md is a link, and the root LICENSE.
TEST_F(SkillPreview, AFolderOfSkillsListsItsSkillFoldersByName) {
    tree.skill("src/beta", skill_md("Beta"))
        .skill("src/Alpha", skill_md("Alpha"))
        .skill("src/alpha2", "sem front matter")
        .file("src/disabled/SKILL.md.ruvo-disabled", skill_md("off"))
        .folder("src/empty")
        .file("src/SKILL.md.txt", "x")
        .link("src/linked", tree / "src/beta")
        .link("src/linkmd/SKILL.md", tree / "src/beta/SKILL.md")
        .file("src/LICENSE", "not a document: no repository, no manifest");
    // Each offered skill gets its own COPYING, so none carries a no-licence warning.
    for (const char* name : {"beta", "Alpha", "alpha2"})
        tree.file(std::string("src/") + name + "/COPYING", "c");
    const fs::path root = tree / "src";
    const auto before = snapshot(root);
    auto answer = preview(root.string());
    ASSERT_TRUE(answer.ok) << answer.text;
    std::vector<Want> wants;
    for (auto [name, folder] :
         {std::pair{"Alpha", "Alpha"}, std::pair{"alpha2", "alpha2"}, std::pair{"Beta", "beta"}}) {
        // alpha2 has no front matter: its name falls back to the folder name, its description is
        // empty, and it stays compatible.
        Want w{name, std::string(folder) == "alpha2" ? "" : "d", folder};
        w.sha256 = tree_digest(root / folder);
        w.licenseFiles = {"COPYING"};
        wants.push_back(w);
    }
    EXPECT_EQ(answer.text, reply(root, "null", wants));
    // Nothing under the source changed, and no configuration folder was created.
    EXPECT_EQ(snapshot(root), before);
    EXPECT_FALSE(fs::exists(agent.config_dir));
}

// The declared folders come in manifest order, zeta before alpha, and the undeclared folder is
// left out.
TEST_F(SkillPreview, APackGivesTheDeclaredSkillsInManifestOrderWithTheLock) {
    tree.file("pack/velmo-skill-pack.json", manifest_text(R"("zeta","alpha")"))
        .file("pack/LICENSE", "Apache")
        .file("pack/NOTICE", "aviso")
        .skill("pack/alpha", skill_md("Alpha"))
        .skill("pack/zeta", skill_md("Zeta"))
        .file("pack/zeta/notice.txt", "own notice keeps NOTICE out")
        .skill("pack/undeclared", skill_md("Fora"));
    const fs::path root = tree / "pack";
    auto answer = preview(root.string());
    ASSERT_TRUE(answer.ok) << answer.text;
    Want zeta{"Zeta", "d", "zeta"};
    // Inside a pack, the digest folds in the root's LICENSE and NOTICE. The check below confirms
    // it differs from the bare tree digest.
    zeta.sha256 = import_digest(root / "zeta", root);
    zeta.licenseFiles = {"notice.txt"};
    zeta.sourceLicenseFiles = {"LICENSE", "NOTICE"};
    Want alpha{"Alpha", "d", "alpha"};
    alpha.sha256 = import_digest(root / "alpha", root);
    alpha.sourceLicenseFiles = {"LICENSE", "NOTICE"};
    EXPECT_NE(*alpha.sha256, tree_digest(root / "alpha"));
    // The preview's lock from its candidates equals the lock computed straight from the source.
    EXPECT_EQ(answer.text, reply(root, pack_json(lock_of(root)), {zeta, alpha}));
}

// Without a manifest, each problem becomes a warning on its candidate with compatible false,
// instead of failing the whole preview.
TEST_F(SkillPreview, SkillProblemsBecomeWarningsWithoutAManifest) {
    tree.skill("src/my skill", skill_md("Com espaço"))
        .file("src/my skill/LICENSE", "l")
        .skill("src/linked", skill_md("Ligada"))
        .link("src/linked/guide.md", tree / "src/my skill/LICENSE")
        .skill("src/notice-only", skill_md("Aviso"))
        .file("src/notice-only/NOTICE", "n")
        .skill("src/broken", "\xff\xfe")
        .fifo("src/broken/pipe")
        .skill("src/bad\xff", skill_md("Ruim"));
    const fs::path root = tree / "src";
    auto answer = within_watchdog([&] { return preview(root.string()); });
    ASSERT_TRUE(answer.ok) << answer.text;
    // The name falls back to the folder name and the description is empty. There is no sha256,
    // because the tree cannot be scanned.
    Want broken{"broken", "", "broken", false};
    broken.warning = std::string(TREE_SPECIAL_ITEM_TEXT);  // the tree's text replaces SKILL.md's
    Want linked{"Ligada", "d", "linked", false};
    linked.warning = std::string(TREE_LINK_TEXT);
    // A space in the folder name makes the skill unsupported, yet its digest and licence are still
    // reported.
    Want spaced{"Com espaço", "d", "my skill", false, "unmanaged"};
    spaced.warning = std::string(UNSUPPORTED_FOLDER_NAME_TEXT);
    spaced.sha256 = tree_digest(root / "my skill");
    spaced.licenseFiles = {"LICENSE"};
    // A NOTICE alone is listed as a licence file, but the skill still gets the no-licence warning
    // while staying compatible.
    Want notice{"Aviso", "d", "notice-only"};
    notice.warning = std::string(NO_LICENSE_TEXT);
    notice.sha256 = tree_digest(root / "notice-only");
    notice.licenseFiles = {"NOTICE"};
    // A folder name that is not UTF-8 is shown lossily and cannot be imported.
    Want bad{"Ruim", "d", "bad\xEF\xBF\xBD", false, "unmanaged"};
    bad.warning = std::string(UNSUPPORTED_FOLDER_NAME_TEXT);
    bad.sha256 = tree_digest(root / "bad\xff");
    // Expected order: bad, broken, linked, my skill, notice-only.
    EXPECT_EQ(answer.text, reply(root, "null", {bad, broken, linked, spaced, notice}));
}

// A .git folder marks the repository top, so its LICENSE becomes a source licence document. Unlike
// the previous test, notice-only then carries no warning, and its digest is the import digest.
TEST_F(SkillPreview, ARepositoryTopLendsItsLicence) {
    tree.folder("repo/.git")
        .file("repo/LICENSE", "MIT")
        .skill("repo/notice-only", skill_md("Aviso"))
        .file("repo/notice-only/NOTICE", "n");
    const fs::path root = tree / "repo";
    auto answer = preview(root.string());
    ASSERT_TRUE(answer.ok) << answer.text;
    Want notice{"Aviso", "d", "notice-only"};
    notice.sha256 = import_digest(root / "notice-only", root);
    notice.licenseFiles = {"NOTICE"};
    notice.sourceLicenseFiles = {"LICENSE"};
    EXPECT_EQ(answer.text, reply(root, "null", {notice}));
}

// With a manifest, a declared skill that cannot be scanned fails the whole preview, naming its
// folder, even though "other" is fine.
TEST_F(SkillPreview, ADeclaredSkillThatCannotBeScannedFailsThePack) {
    tree.file("pack/velmo-skill-pack.json", manifest_text(R"("linked")"))
        .skill("pack/linked", skill_md("Ligada"))
        .file("pack/LICENSE", "l")
        .link("pack/linked/guide.md", tree / "pack/LICENSE")
        .skill("pack/other", skill_md("Outra"));
    auto failed = preview((tree / "pack").string());
    EXPECT_EQ(failed, (Answer{false, text::fill(PACK_SKILL_UNVERIFIED_TEXT, "linked")}));
}

TEST_F(SkillPreview, DeclaredSkillsAboveOneHundredMegabytesFail) {
    // 100 skills with empty SKILL.md files, each joined by the 1 MiB LICENSE of the pack root.
    std::string folders;
    for (int i = 0; i < 100; ++i) {
        tree.file("pack/s" + std::to_string(i) + "/SKILL.md", "");
        folders += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
    }
    // A sparse LICENSE of MAX_SOURCE_DOCUMENT_BYTES counts once per declared skill: 100 of them
    // with empty SKILL.md files are accepted. Adding the single byte "x" to s42 pushes the total
    // over the limit.
    tree.sparse("pack/LICENSE", MAX_SOURCE_DOCUMENT_BYTES)
        .file("pack/velmo-skill-pack.json", manifest_text(folders));
    auto accepted = preview((tree / "pack").string());
    ASSERT_TRUE(accepted.ok) << accepted.text;
    tree.file("pack/s42/SKILL.md", "x");
    EXPECT_EQ(preview((tree / "pack").string()), (Answer{false, std::string(PACK_TOO_LARGE_TEXT)}));
}

// Each request stops at the first failing check, so this order shows which check runs first.
TEST_F(SkillPreview, WholeCallFailuresComeInOrder) {
    tree.skill("home/skills-src/s", skill_md("S")).file("plain-file", "x");
    tree.skill("src/s", skill_md("S"))
        .file("src/velmo-skill-pack.json", manifest_text(R"("missing")"));
    // Surrounding spaces are trimmed and ~ resolves to the fixture's home, tree/home, as the
    // sourcePath in the reply shows.
    auto from_home = preview("  ~/skills-src ");
    ASSERT_TRUE(from_home.ok) << from_home.text;
    EXPECT_NE(from_home.text.find(R"("sourcePath":")" + (tree / "home/skills-src").string()),
              std::string::npos);

    const std::string missing = (tree / "nowhere").string();
    // A missing path gives the path joined with the system's text for ENOENT.
    EXPECT_EQ(preview(missing),
              (Answer{false, text::fill(PREVIEW_SOURCE_INVALID_TEXT,
                                        missing + ": " + text::system_error_text(ENOENT))}));
    EXPECT_EQ(preview((tree / "plain-file").string()),
              (Answer{false, std::string(PREVIEW_SOURCE_NOT_FOLDER_TEXT)}));
    // The scope is resolved before the source is scanned (whose manifest would fail).
    EXPECT_EQ(preview((tree / "src").string(), R"(,"scope":"project")"),
              (Answer{false, std::string(PROJECT_REQUIRED_TEXT)}));
    EXPECT_EQ(preview((tree / "src").string(), R"(,"scope":"team")"),
              (Answer{false, std::string(INVALID_SCOPE_TEXT)}));
    // Only with a valid scope does the scan reach the manifest, which declares "missing", a folder
    // that does not exist.
    EXPECT_EQ(preview((tree / "src").string()),
              (Answer{false, text::fill(MANIFEST_FOLDER_NOT_FOUND_TEXT, "missing")}));
}

// Project scope moves targetPath to projectPath/.ruvo/skills, and the preview still does not
// create it.
TEST_F(SkillPreview, TheProjectScopeTargetsTheProjectSkillsFolder) {
    tree.skill("src/s", skill_md("S")).file("src/s/LICENSE", "l").folder("project");
    const fs::path project = tree / "project";
    auto answer = preview((tree / "src").string(),
                          R"(,"scope":"project","projectPath":")" + project.string() + "\"");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_NE(answer.text.find(R"("targetPath":")" + (project / ".ruvo/skills").string() + "\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(project / ".ruvo"));
}

// ---------------------------------------------------------------- installed status

class SkillPreviewStatus : public SkillPreview {
  public:
    // A pack with one declared skill s holding a LICENSE and refs/a.md. sha is its import digest,
    // the one a preview would offer.
    SkillPreviewStatus() {
        tree.file("pack/velmo-skill-pack.json", manifest_text(R"("s")"))
            .skill("pack/s", skill_md("S"))
            .file("pack/s/LICENSE", "l")
            .file("pack/s/refs/a.md", "a");
        sha = import_digest(tree / "pack/s", tree / "pack");
    }
    fs::path installed() const { return agent.skills_dir() / "s"; }
    // Calls skill_update_status directly with the incoming pack id, version and digest.
    SkillUpdateStatus status(std::optional<std::string> pack_id = "pack",
                             std::optional<std::string> version = "1.0.0") {
        return skill_update_status(installed(), pack_id, version, sha);
    }
    std::string sha;
};

TEST_F(SkillPreviewStatus, TheEightStatusesFromRealFolders) {
    struct Case {
        std::string what;
        std::function<void(SkillPreviewStatus&)> setup;
        std::optional<std::string> pack_id;
        std::optional<std::string> version;
        std::string_view status;
        std::optional<std::string> installed_version;
        bool expected_digest;
    };
    // An exact install recording sha, pack "pack" and version "1.0.0".
    auto fresh = [](SkillPreviewStatus& t) { install(t.tree / "pack/s", t.installed(), t.sha); };
    auto provenance_path = [](SkillPreviewStatus& t) { return t.installed() / PROVENANCE_FILE; };
    // Replaces the first match of from in the provenance file, and fails if it is absent. The file
    // is then removed and rewritten through the tree at its path relative to the tree root.
    auto rewrite_provenance = [&](SkillPreviewStatus& t, const std::string& from,
                                  const std::string& to) {
        std::ifstream in(provenance_path(t));
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
        fs::remove(provenance_path(t));
        t.tree.file(fs::relative(provenance_path(t), t.tree.root()).string(), text);
    };
    // expected_digest true means the installed tree's digest is reported; that happens only for
    // current and update-available.
    const std::vector<Case> cases = {
        {"nothing installed", [](SkillPreviewStatus&) {}, "pack", "1.0.0", "new", {}, false},
        {"unchanged", fresh, "pack", "1.0.0", "current", "1.0.0", true},
        {"a byte added",
         [&](SkillPreviewStatus& t) {
             fresh(t);
             std::ofstream(t.installed() / "refs/a.md", std::ios::app) << "!";
         },
         "pack", "1.0.0", "local-changes", "1.0.0", false},
        {"a file removed",
         [&](SkillPreviewStatus& t) {
             fresh(t);
             fs::remove(t.installed() / "refs/a.md");
         },
         "pack", "1.0.0", "local-changes", "1.0.0", false},
        {"provenance removed",
         [&](SkillPreviewStatus& t) {
             fresh(t);
             fs::remove(provenance_path(t));
         },
         "pack",
         "1.0.0",
         "unmanaged",
         {},
         false},
        {"schema 1",
         [&](SkillPreviewStatus& t) {
             fresh(t);
             rewrite_provenance(t, "\"schema\": 2", "\"schema\": 1");
         },
         "pack", "1.0.0", "legacy", "1.0.0", false},
        {"schema 3",
         [&](SkillPreviewStatus& t) {
             fresh(t);
             rewrite_provenance(t, "\"schema\": 2", "\"schema\": 3");
         },
         "pack",
         "1.0.0",
         "unmanaged",
         {},
         false},
        {"another pack id", fresh, "other", "1.0.0", "different-pack", "1.0.0", false},
        {"no incoming pack", fresh, std::nullopt, std::nullopt, "different-pack", "1.0.0", false},
        {"a file with the skill's name",
         [](SkillPreviewStatus& t) {
             t.tree.file(fs::relative(t.installed(), t.tree.root()).string(), "x");
         },
         "pack",
         "1.0.0",
         "unmanaged",
         {},
         false},
        {"a link with the skill's name",
         [](SkillPreviewStatus& t) {
             install(t.tree / "pack/s", t.tree / "elsewhere/s", t.sha);
             t.tree.link(fs::relative(t.installed(), t.tree.root()).string(),
                         t.tree / "elsewhere/s");
         },
         "pack",
         "1.0.0",
         "unmanaged",
         {},
         false},
        {"a bumped version", fresh, "pack", "1.1.0", "update-available", "1.0.0", true},
        {"a version with spaces", fresh, "pack", " 1.0.0", "update-available", "1.0.0", true},
        {"an upper-case recorded digest",
         [](SkillPreviewStatus& t) {
             std::string upper = t.sha;
             for (char& c : upper) c = static_cast<char>(std::toupper(c));
             install(t.tree / "pack/s", t.installed(), upper);
         },
         "pack", "1.0.0", "update-available", "1.0.0", true},
        {"disabled after the import",
         [&](SkillPreviewStatus& t) {
             fresh(t);
             fs::rename(t.installed() / "SKILL.md", t.installed() / DISABLED_SKILL_FILE);
         },
         "pack", "1.0.0", "current", "1.0.0", true},
    };
    // Both folders are removed before each setup so no case inherits another's files. The results
    // are ignored because the folders may not exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)platform::remove_tree(agent.skills_dir());
        (void)platform::remove_tree(tree / "elsewhere");
        c.setup(*this);
        auto got = within_watchdog([&] { return status(c.pack_id, c.version); });
        EXPECT_EQ(got.updateStatus, c.status);
        EXPECT_EQ(got.installedVersion, c.installed_version);
        if (c.expected_digest)
            EXPECT_EQ(got.expectedInstalledSha256, tree_digest(installed()));
        else
            EXPECT_EQ(got.expectedInstalledSha256, std::nullopt);
    }
}

#if VELMO_TEST_HOOKS
// The first stat failing leaves the folder uninspectable: unverified with no version. The first
// list failing happens after the provenance is read: version 1.0.0 but no digest.
TEST_F(SkillPreviewStatus, UnverifiedWhenTheFolderOrItsTreeCannotBeRead) {
    install(tree / "pack/s", installed(), sha);
    platform::fault_seam::fail_nth("stat", 1, EACCES);
    auto uninspectable = status();
    platform::fault_seam::fail_nth("list", 1, EIO);
    auto unscannable = status();
    platform::fault_seam::reset();
    EXPECT_EQ(uninspectable.updateStatus, "unverified");
    EXPECT_EQ(uninspectable.installedVersion, std::nullopt);
    EXPECT_EQ(unscannable.updateStatus, "unverified");
    EXPECT_EQ(unscannable.installedVersion, "1.0.0");
    EXPECT_EQ(unscannable.expectedInstalledSha256, std::nullopt);
}
#endif

TEST_F(SkillPreviewStatus, AnUpdateShowsWhatItWouldChange) {
    install(tree / "pack/s", installed(), sha);
    // The source moves on: one file changed, one removed, twelve added, a new version.
    tree.file("pack/s/SKILL.md", skill_md("S", "nova"));
    fs::remove(tree / "pack/s/refs/a.md");
    // Names run from 10.md to 21.md, all two digits, so byte order matches numeric order.
    for (int i = 0; i < 12; ++i) tree.file("pack/s/new/" + std::to_string(i + 10) + ".md", "n");
    tree.file("pack/velmo-skill-pack.json", manifest_text(R"("s")", "2.0.0"));
    const fs::path root = tree / "pack";
    const auto before = std::pair(snapshot(root), snapshot(agent.config_dir));
    auto answer = preview(root.string());
    ASSERT_TRUE(answer.ok) << answer.text;
    Want want{"S", "nova", "s", true, "update-available"};
    want.installedVersion = "1.0.0";
    want.expectedInstalledSha256 = tree_digest(installed());
    want.sha256 = import_digest(root / "s", root);
    want.licenseFiles = {"LICENSE"};
    // 14 changes in all. The eight lines shown are the first in path byte order: SKILL.md, then
    // new/10.md to new/16.md. refs/a.md sorts later, so it is counted but not listed.
    want.changeSummary =
        R"({"addedCount":12,"changedCount":1,"removedCount":1,"files":["~ SKILL.md",)"
        R"("+ new/10.md","+ new/11.md","+ new/12.md","+ new/13.md","+ new/14.md","+ new/15.md",)"
        R"("+ new/16.md"]})";
    EXPECT_EQ(answer.text, reply(root, pack_json(lock_of(root), "2.0.0"), {want}));
    // Neither the source nor the configuration folder changed.
    EXPECT_EQ(std::pair(snapshot(root), snapshot(agent.config_dir)), before);
}

// All changes are counted, but at most eight lines are listed, sorted by key bytes, each with a
// changed, removed or added marker.
TEST(SkillPreviewSummary, CountsEveryKeyAndShowsEightLines) {
    // b is unchanged and not counted, c changes from 2 to 9, gone is removed, and n10 to n21 are
    // added. After c and gone, only n10 to n15 fit in the eight lines.
    std::map<std::string, std::string> installed = {{"b", "1"}, {"c", "2"}, {"gone", "3"}};
    std::map<std::string, std::string> incoming = {{"b", "1"}, {"c", "9"}};
    for (int i = 0; i < 12; ++i) incoming["n" + std::to_string(i + 10)] = "x";
    auto summary = summarize_skill_changes(installed, incoming);
    EXPECT_EQ(summary.addedCount, 12u);
    EXPECT_EQ(summary.changedCount, 1u);
    EXPECT_EQ(summary.removedCount, 1u);
    EXPECT_EQ(summary.files, (std::vector<std::string>{"~ c", "\xE2\x88\x92 gone", "+ n10", "+ n11",
                                                       "+ n12", "+ n13", "+ n14", "+ n15"}));
    auto same = summarize_skill_changes(installed, installed);
    EXPECT_EQ(same.addedCount + same.changedCount + same.removedCount, 0u);
    EXPECT_TRUE(same.files.empty());
    // Byte order: "B" sorts before "a".
    auto order = summarize_skill_changes({{"a", "1"}}, {{"B", "1"}});
    EXPECT_EQ(order.files, (std::vector<std::string>{"+ B", "\xE2\x88\x92 a"}));
}

}  // namespace
}  // namespace velmo::skills
