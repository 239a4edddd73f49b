// Import, safe update and rollback on real folders: every failure leaves the skills folder and
// the backup folder exactly as they were (snapshots before and after), and a successful round
// trip returns to the starting trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <latch>

#include "contract/json.hpp"
#include "import_fixture.hpp"
#include "skill_commands.hpp"
#include "skills/skills.hpp"
#include "text/system_error.hpp"
#include "text/unicode.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::manifest_text;
using testing::skill_md;
using testing::SkillImportBase;
using testing::snapshot;

using SkillImport = SkillImportBase;
using SkillUpdate = SkillImportBase;
using SkillRollback = SkillImportBase;

// No folder names are chosen, and the source "nowhere" does not exist. The refusal is about the
// empty selection rather than the missing source, so the selection is checked first.
TEST_F(SkillImport, EmptySelectionCreatesNothing) {
    ImportSkillsRequest request;
    request.sourcePath = (tree / "nowhere").string();
    request.binary = agent.binary;
    auto result = import(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IMPORT_NOTHING_CHOSEN_TEXT);
    // Nothing is created, not even the target skills folder.
    EXPECT_FALSE(fs::exists(agent.skills_dir()));
}

TEST_F(SkillImport, NewSkillsLandWithProvenanceAndDocuments) {
    write_pack({"alpha", "beta"}, "1.0.0");
    // Plants provenance files in the source: one at the skill's top level and one in a subfolder.
    tree.file("pack/alpha/.velmo-skill-import.json", "{}")
        .file("pack/alpha/sub/.velmo-skill-import.json", "x");
    auto seen = preview();
    // request_for copies the preview's pack lock and per-skill digests, so the import confirms
    // exactly what the preview showed.
    auto result = import(request_for(seen, {"alpha", "beta"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->imported, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(result->targetPath, agent.skills_dir().string());
    // The provenance records the digest the preview reported, the pack lock, and LICENSE as the
    // licence file copied from the source.
    auto provenance = read_skill_provenance(agent.skills_dir() / "alpha");
    ASSERT_TRUE(provenance);
    EXPECT_EQ(provenance->sha256, *seen.candidates[0].sha256);
    ASSERT_TRUE(provenance->pack);
    EXPECT_EQ(provenance->pack->lockSha256, seen.pack->lockSha256);
    EXPECT_EQ(provenance->licenseFiles, std::vector<std::string>{"LICENSE"});
    // The top provenance of the source is not copied; one in a subfolder is.
    EXPECT_TRUE(fs::exists(agent.skills_dir() / "alpha/sub/.velmo-skill-import.json"));
    // The installed tree digest stored in the provenance matches a fresh digest of the installed
    // folder. Later previews, updates and rollbacks compare against this value.
    auto digest = installed_tree_digest(agent.skills_dir() / "alpha");
    ASSERT_TRUE(digest);
    EXPECT_EQ(*provenance->installedTreeSha256, digest->treeSha256);
    // The preview now answers "current".
    EXPECT_EQ(preview().candidates[0].updateStatus, "current");
}

TEST_F(SkillImport, RefusalsBeforeAnythingIsCopied) {
    write_pack({"alpha"}, "1.0.0");
    // "single/my skill" is a single-skill source whose folder name has a space in it. "loose"
    // holds skills with no pack manifest.
    tree.skill("single/my skill", skill_md("s")).skill("loose/ok", skill_md("ok"));
    auto seen = preview();
    struct Case {
        std::string name;
        std::function<void(ImportSkillsRequest&)> change;
        std::string text;
    };
    // Each case changes a fresh request built from the same preview, so exactly one condition
    // differs from a valid request.
    std::vector<Case> cases = {
        {"not in pack",
         [](auto& r) {
             // zeta is not among the manifest's skillFolders, so the whole request is refused even
             // though alpha is valid.
             r.folderNames = {"alpha", "zeta"};
         },
         "a skill “zeta” não pertence ao pack declarado"},
        {"no lock", [](auto& r) { r.expectedPackLockSha256.reset(); },
         std::string(IMPORT_CONFIRM_PACK_TEXT)},
        {"other lock", [](auto& r) { r.expectedPackLockSha256 = std::string(64, 'a'); },
         std::string(IMPORT_PACK_CHANGED_TEXT)},
        {"upper-case lock passes, digest differs",
         [](auto& r) {
             // Upper-casing the lock still passes, so the lock comparison ignores case. The
             // failure then comes from alpha's wrong digest. The installed digest, by contrast, is
             // compared exactly (see InstalledDigestIsComparedExactly).
             for (auto& c : *r.expectedPackLockSha256) c = static_cast<char>(std::toupper(c));
             r.expectedSha256["alpha"] = std::string(64, 'b');
         },
         "importação interrompida: alpha: " + std::string(IMPORT_SKILL_CHANGED_TEXT)},
        {"single skill with a space",
         [&](auto& r) {
             // The folder name "." selects the source folder itself as a single skill. A name with
             // a space must be renamed before import.
             r.sourcePath = (tree / "single/my skill").string();
             r.expectedPackLockSha256.reset();
             r.folderNames = {"."};
         },
         std::string(IMPORT_RENAME_SOURCE_TEXT)},
        {"lock without manifest",
         [&](auto& r) {
             // The source has no manifest, but the request still carries the pack lock from the
             // preview, so the pack it confirmed is gone.
             r.sourcePath = (tree / "loose").string();
             r.folderNames = {"ok"};
         },
         std::string(IMPORT_MANIFEST_GONE_TEXT)},
        {"gone from source",
         [&](auto& r) {
             // No lock is sent and the chosen skill does not exist in the source, so the check
             // fails on the missing folder.
             r.sourcePath = (tree / "loose").string();
             r.expectedPackLockSha256.reset();
             r.folderNames = {"gone"};
         },
         "a skill `gone` não está mais na pasta de origem"},
    };
    // One snapshot before all cases: no refusal may create alpha or touch the backup folder.
    auto before = state();
    for (const auto& c : cases) {
        auto request = request_for(seen, {"alpha"});
        c.change(request);
        auto result = import(request);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.text) << c.name;
        EXPECT_FALSE(fs::exists(agent.skills_dir() / "alpha")) << c.name;
    }
    // Only the target skills folder itself may have appeared.
    auto after = state();
    // Only the entry for the folder itself is dropped. Anything created inside it would still have
    // a path starting with "skills/" and would fail the comparison.
    std::erase_if(after, [](const auto& item) { return item.path == "skills"; });
    EXPECT_EQ(before, after);
}

// The source's licence, added to a skill of 256 files, passes the file limit: the call fails
// and the folder it made is removed again.
TEST_F(SkillImport, DocumentsPastTheFileLimitUndoTheCall) {
    // The skill gets SKILL.md, and the source root gets a LICENSE that the import adds to the
    // skill as a document.
    tree.skill("src/s", skill_md("s")).file("src/LICENSE", "licença").folder("src/.git");
    // i runs from 1 to 255, adding 255 files. With SKILL.md that makes 256, so adding LICENSE
    // passes the limit.
    for (int i = 1; i < 256; ++i) tree.file("src/s/f" + std::to_string(i), "x");
    // The skills folder exists beforehand, so the state comparison shows that the skill folder the
    // call made was removed, not merely left absent.
    tree.folder("agent-config/skills");
    auto before = state();
    ImportSkillsRequest request;
    request.sourcePath = (tree / "src").string();
    request.binary = agent.binary;
    request.folderNames = {"s"};
    auto result = import(request);
    ASSERT_FALSE(result);
    // text::fill places the skill name and the limit reason into the interrupted-import template.
    EXPECT_EQ(result.error(),
              text::fill(IMPORT_INTERRUPTED_TEXT, "s", IMPORT_DOCUMENT_LIMITS_TEXT));
    EXPECT_EQ(before, state());
}

TEST_F(SkillImport, SameNewNameTwiceIsImportedThenSkipped) {
    write_pack({"alpha"}, "1.0.0");
    // The second "alpha" finds the first already installed and is skipped. Repeating a name does
    // not fail the call.
    auto result = import(request_for(preview(), {"alpha", "alpha"}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->imported, std::vector<std::string>{"alpha"});
    EXPECT_EQ(result->skipped, std::vector<std::string>{"alpha"});
}

TEST_F(SkillImport, DestinationThatIsALinkOrFileIsNeverCopiedInto) {
    write_pack({"alpha", "beta"}, "1.0.0");
    // alpha's destination is a dangling link and beta's is a regular file.
    tree.folder("agent-config/skills").dangling("agent-config/skills/alpha");
    tree.file("agent-config/skills/beta", "a file");
    auto seen = preview();
    auto before = state();
    // The preview gives no installed digests for these destinations, so both are treated as new.
    // Both are skipped, and nothing is written through the link or into the file.
    auto skipped = import(request_for(seen, {"alpha", "beta"}));
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(skipped->skipped, (std::vector<std::string>{"alpha", "beta"}));
    auto request = request_for(seen, {"beta", "alpha"});
    // Supplying an installed digest turns alpha into an update. Since alpha's destination is a
    // link, the update is refused. beta comes first and is only skipped, so the folders still
    // match the snapshot.
    request.expectedInstalledSha256["alpha"] = std::string(64, 'a');
    auto refused = import(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "atualização interrompida: alpha: " + std::string(UPDATE_INSTALLED_UNSAFE_TEXT));
    EXPECT_EQ(before, state());
}

TEST_F(SkillImport, ThirdFailingUndoesNewAndUpdatedSkills) {
    // b and c are installed at 1.0.0, while a is new, so the failing call below mixes a creation
    // with updates.
    write_pack({"a", "b", "c"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"b", "c"})));
    write_pack({"a", "b", "c"}, "2.0.0", "v2");
    // The extra file changes c's installed tree, so it no longer matches its recorded digest.
    tree.file("agent-config/skills/c/local.txt", "edited");  // c now has local changes
    auto seen = preview();
    auto before = state();
    auto request = request_for(seen, {"a", "b", "c"});
    request.expectedInstalledSha256["c"] = std::string(64, 'a');
    // a is created and b updated before c fails. The undo must remove a, put b back at 1.0.0 and
    // leave the backup folder empty.
    auto result = import(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "atualização interrompida: c: " + std::string(UPDATE_LOCAL_CHANGES_TEXT));
    // The backup folder that b's update made stays, empty.
    expect_as_before(before);
}

TEST_F(SkillImport, SkillCreatedThenUpdatedByAFailedCallDoesNotSurvive) {
    write_pack({"a", "z"}, "1.0.0");
    auto seen = preview();
    // The digest the new copy of "a" will have, as the front end can predict it.
    ASSERT_TRUE(import(request_for(seen, {"a"})));
    // The predicted digest comes from a real import of the same source. Removing that copy and the
    // backup folder then restores the starting state.
    std::string predicted = *read_skill_provenance(agent.skills_dir() / "a")->installedTreeSha256;
    fs::remove_all(agent.skills_dir() / "a");
    fs::remove_all(agent.config_dir / BACKUP_FOLDER);
    tree.skill("agent-config/skills/z", "not imported");  // z fails: no provenance
    auto before = state();
    // The first "a" creates the skill. The second, with the predicted installed digest, updates
    // the copy just made. z then fails, and a must not survive either step.
    auto request = request_for(seen, {"a", "a", "z"});
    request.expectedInstalledSha256["a"] = predicted;
    request.expectedInstalledSha256["z"] = std::string(64, 'a');
    auto result = import(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "atualização interrompida: z: " + std::string(UPDATE_NO_PROVENANCE_TEXT));
    EXPECT_FALSE(fs::exists(agent.skills_dir() / "a"));
    expect_as_before(before);
}

TEST_F(SkillUpdate, RoundTripKeepsOneCopyAndRollsBackBothWays) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    // Disabled before the update: it stays disabled throughout.
    fs::rename(agent.skills_dir() / "s/SKILL.md", agent.skills_dir() / "s/SKILL.md.ruvo-disabled");
    auto v1 = snapshot(agent.skills_dir() / "s");

    write_pack({"s"}, "2.0.0", "v2");
    auto seen = preview();
    // The preview compares the installed copy with the new source and reports that an update is
    // available.
    ASSERT_EQ(seen.candidates[0].updateStatus, "update-available");
    auto updated = import(request_for(seen, {"s"}));
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->updated, std::vector<std::string>{"s"});
    auto v2 = snapshot(agent.skills_dir() / "s");
    EXPECT_NE(v1, v2);
    EXPECT_TRUE(fs::exists(agent.skills_dir() / "s/SKILL.md.ruvo-disabled"));
    EXPECT_FALSE(fs::exists(agent.skills_dir() / "s/SKILL.md"));
    // skill_backup_dir gives the backup folder and the previous_dir that holds a skill's kept
    // copy. Here that copy is v1, still disabled.
    auto location = skill_backup_dir(agent.skills_dir(), "s");
    EXPECT_EQ(snapshot(location.previous_dir), v1);
    EXPECT_TRUE(leftovers().empty());

    // Field order: binary, scope, project, folder name.
    RollbackRuvoSkillRequest back{agent.binary, "user", std::nullopt, "s"};
    // The first rollback installs v1 and reports its version. The second reports 2.0.0 and leaves
    // v1 kept again, so each rollback exchanges the two copies rather than discarding one.
    auto first = rollback_skill(agent.system, back);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->version, "1.0.0");
    EXPECT_EQ(snapshot(agent.skills_dir() / "s"), v1);
    auto second = rollback_skill(agent.system, back);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->version, "2.0.0");
    EXPECT_EQ(snapshot(agent.skills_dir() / "s"), v2);
    EXPECT_EQ(snapshot(location.previous_dir), v1);
    // No staging, old or swap folders are left after the two exchanges.
    EXPECT_TRUE(leftovers().empty());
}

// The project scope: the skills folder and the backup folder are made inside the project, and a
// backup folder reached through a link that leads out of the project is refused without writing
// there, while a link that stays inside is the project's own folder.
TEST_F(SkillUpdate, ProjectScopeKeepsBackupsInsideTheProject) {
    tree.folder("project");
    const std::string project = (tree / "project").string();
    // Sets the project scope and path on a request built by request_for, which has neither.
    auto in_project = [&](ImportSkillsRequest request) {
        request.scope = "project";
        request.projectPath = project;
        return request;
    };
    write_pack({"s"}, "1.0.0");
    // The preview is also given the project, so the candidates it reports come from the project's
    // skills folder.
    ASSERT_TRUE(import(in_project(request_for(preview("pack", project), {"s"}))));
    write_pack({"s"}, "2.0.0", "v2");
    auto updated = import(in_project(request_for(preview("pack", project), {"s"})));
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->updated, std::vector<std::string>{"s"});
    auto location = skill_backup_dir(tree / "project/.ruvo/skills", "s");
    // The backup folder sits next to the project's skills folder, inside project/.ruvo.
    EXPECT_EQ(location.backup_dir, tree / "project/.ruvo" / BACKUP_FOLDER);
    EXPECT_TRUE(fs::is_directory(location.previous_dir));
    auto back = rollback_skill(agent.system, {agent.binary, "project", project, "s"});
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->version, "1.0.0");

    // outside is empty. outside2 already contains a backup folder.
    tree.folder("outside").folder("outside2/" + std::string(BACKUP_FOLDER));
    // Both projects' .ruvo are links that lead out of their project: p-out to a folder without a
    // backup folder, p-out2 to one that already has it.
    tree.link("p-out/.ruvo", tree / "outside").link("p-out2/.ruvo", tree / "outside2");
    // The relative target "real" resolves inside p-in.
    tree.folder("p-in/real").link("p-in/.ruvo", "real");
    auto backups = [&](const std::string& p) { return tree / p / ".ruvo" / BACKUP_FOLDER; };
    // Preparing p-out fails, and outside stays empty, so no backup folder is created through the
    // link.
    auto out = prepare_rollback_root(backups("p-out"), tree / "p-out");
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("não foi possível preparar o rollback da skill: "))
        << out.error();
    EXPECT_TRUE(fs::is_empty(tree / "outside"));
    auto out2 = prepare_rollback_root(backups("p-out2"), tree / "p-out2");
    ASSERT_FALSE(out2);
    // When the backup folder already exists outside the project, the refusal is
    // PROJECT_SKILLS_UNSAFE_TEXT.
    EXPECT_EQ(out2.error(), PROJECT_SKILLS_UNSAFE_TEXT);
    auto inside = prepare_rollback_root(backups("p-in"), tree / "p-in");
    ASSERT_TRUE(inside) << inside.error();
    // Through the inside link, the backup folder is created in p-in/real.
    EXPECT_TRUE(fs::is_directory(tree / "p-in/real" / BACKUP_FOLDER));
}

// A tmpfs mounted at the skills folder: the installed version cannot be renamed into the backup
// folder on the other file system, so the update fails at that step and nothing is lost.
TEST_F(SkillUpdate, SkillsFolderOnAnotherFileSystemLosesNothing) {
    tree.folder("agent-config/skills");
    const std::string mount_point = agent.skills_dir().string();
    // Mounting needs privileges the test may not have, so the test is skipped instead of failing.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // The destructor detaches the tmpfs however the test ends, including after a failed ASSERT.
    // MNT_DETACH also works while files are still open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    write_pack({"s"}, "1.0.0");
    // The installed copy lives on the tmpfs, while the backup folder is under agent-config on the
    // original file system. Moving the copy there is a rename across file systems, which gives
    // EXDEV.
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "2.0.0", "v2");
    auto seen = preview();
    auto before = state();
    auto result = import(request_for(seen, {"s"}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "atualização interrompida: s: " +
                  text::fill(UPDATE_KEEP_FAILED_TEXT, text::system_error_text(EXDEV)));
    expect_as_before(before);
}

// An immutable backup folder (chattr +i): neither the staging folder of an update nor the
// temporary folder of a rollback can be made in it; both fail at that step and nothing is lost.
TEST_F(SkillUpdate, ImmutableBackupFolderLosesNothing) {
    // Three versions are imported, so the backup folder already exists and holds a kept copy
    // before it is made immutable.
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "2.0.0", "v2");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "3.0.0", "v3");
    auto seen = preview();
    const fs::path backups = agent.config_dir / BACKUP_FOLDER;
    // Toggles FS_IMMUTABLE_FL with ioctl. Returns false if the folder cannot be opened or its
    // flags cannot be read or set, for example on a file system without the flag or without the
    // needed capability.
    auto set_immutable = [&](bool on) {
        platform::UniqueFd fd(::open(backups.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    };
    if (!set_immutable(true))
        GTEST_SKIP() << "cannot make a folder immutable here: " << std::strerror(errno);
    // The destructor clears the flag again, even when an assertion ends the test early, so the
    // fixture's tree can still be removed.
    struct Mutable {
        std::function<bool(bool)> set;
        ~Mutable() { set(false); }
    } restore{set_immutable};
    auto before = state();
    // The update fails with EPERM where it creates its staging folder inside the backup folder.
    auto updated = import(request_for(seen, {"s"}));
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(),
              "atualização interrompida: s: " +
                  text::fill(COPY_FOLDER_FAILED_TEXT, text::system_error_text(EPERM)));
    EXPECT_EQ(before, state());
    // With the same folder, the rollback fails at its prepare step with the same cause, and the
    // state is still unchanged.
    auto rolled = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, "s"});
    ASSERT_FALSE(rolled);
    EXPECT_EQ(rolled.error(),
              text::fill(ROLLBACK_PREPARE_FAILED_TEXT, text::system_error_text(EPERM)));
    EXPECT_EQ(before, state());
}

TEST_F(SkillUpdate, InstalledDigestIsComparedExactly) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "2.0.0", "v2");
    auto request = request_for(preview(), {"s"});
    // The upper-cased installed digest is refused as changed since the preview. The pack lock at
    // the top of the file, by contrast, ignores case.
    for (auto& c : request.expectedInstalledSha256["s"]) c = static_cast<char>(std::toupper(c));
    auto before = state();
    auto result = import(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "atualização interrompida: s: " + std::string(UPDATE_CHANGED_SINCE_PREVIEW_TEXT));
    EXPECT_EQ(before, state());
}

TEST_F(SkillUpdate, SecondUpdateFailingRestoresBothSkillsAndKeptCopies) {
    write_pack({"a", "b"}, "1.0.0");
    // Two earlier imports leave a and b at 2.0.0, each with a kept 1.0.0 copy.
    ASSERT_TRUE(import(request_for(preview(), {"a", "b"})));
    write_pack({"a", "b"}, "2.0.0", "v2");
    ASSERT_TRUE(import(request_for(preview(), {"a", "b"})));
    write_pack({"a", "b"}, "3.0.0", "v3");
    auto seen = preview();
    auto before = state();
    auto request = request_for(seen, {"a", "b"});
    // a's update completes first. b then fails, so the undo must reinstall a's 2.0.0 and put back
    // its kept 1.0.0, leaving the state equal to the snapshot.
    request.expectedInstalledSha256["b"] = std::string(64, 'f');
    auto result = import(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "atualização interrompida: b: " + std::string(UPDATE_CHANGED_SINCE_PREVIEW_TEXT));
    EXPECT_EQ(before, state());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(SkillUpdate, KeptCopyOrBackupFolderThatIsNotAFolderIsPreserved) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "2.0.0", "v2");
    auto seen = preview();
    auto location = skill_backup_dir(agent.skills_dir(), "s");
    tree.folder("elsewhere");
    fs::create_directories(location.backup_dir);
    // The kept-copy place is a link to another folder. The update refuses to move anything into or
    // out of it.
    fs::create_symlink(tree / "elsewhere", location.previous_dir);
    auto before = state();
    auto linked = import(request_for(seen, {"s"}));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(),
              "atualização interrompida: s: " + std::string(UPDATE_PREVIOUS_UNSAFE_TEXT));
    EXPECT_EQ(before, state());

    fs::remove(location.previous_dir);
    fs::remove(location.backup_dir);
    // The backup folder's path is a regular file, so the update cannot place anything there and
    // refuses.
    tree.file("agent-config/" + std::string(BACKUP_FOLDER), "file");
    before = state();
    auto file = import(request_for(seen, {"s"}));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "atualização interrompida: s: " + std::string(BACKUP_UNSAFE_TEXT));
    EXPECT_EQ(before, state());
}

#if VELMO_TEST_HOOKS
// Each failing operation of an update with an earlier kept copy: the call is undone and both
// folders are as they were.
TEST_F(SkillUpdate, EveryFailingStepLeavesTheFoldersAsTheyWere) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "2.0.0", "v2");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "3.0.0", "v3");
    auto seen = preview();
    auto before = state();
    struct Row {
        std::string operation;
        int nth;
        std::string starts;
    };
    // Each row names an operation, the occurrence to fail and the message prefix. The four rename
    // rows give four different messages, so an update with an earlier kept copy renames four times
    // in a fixed order, and any one failing is undone.
    const std::vector<Row> rows = {
        {"mkdir", 1, "atualização interrompida: s: não foi possível criar a pasta da skill"},
        {"create", 1, "atualização interrompida: s: não foi possível copiar um arquivo"},
        {"write", 1, "atualização interrompida: s: não foi possível copiar um arquivo"},
        {"rename", 1, "atualização interrompida: s: não foi possível finalizar o registro"},
        {"rename", 2,
         "atualização interrompida: s: não foi possível preservar o rollback anterior"},
        {"rename", 3, "atualização interrompida: s: não foi possível criar o rollback da skill"},
        {"rename", 4,
         "atualização interrompida: s: atualização interrompida e versão anterior restaurada"},
    };
    for (const auto& row : rows) {
        // Resetting before arming restarts the operation counts, so the nth occurrence is counted
        // within this row's call only.
        platform::fault_seam::reset();
        platform::fault_seam::fail_nth(row.operation, row.nth, EXDEV);
        auto result = import(request_for(seen, {"s"}));
        platform::fault_seam::reset();
        ASSERT_FALSE(result) << row.operation << row.nth;
        EXPECT_TRUE(result.error().starts_with(row.starts)) << result.error();
        EXPECT_EQ(before, state()) << row.operation << row.nth;
        // Neither the stage, old nor swap folders may survive a failed step.
        EXPECT_TRUE(leftovers().empty()) << row.operation << row.nth;
    }
}

// Each failing operation while the second of two new skills is made (its folder, a copied file,
// a source document, its provenance): the first is removed again and nothing of the call stays.
TEST_F(SkillImport, EveryFailingStepOfANewSkillUndoesTheCall) {
    write_pack({"a", "b"}, "1.0.0");
    tree.folder("agent-config/skills");
    auto seen = preview();
    auto before = state();
    const std::string cause = text::system_error_text(EXDEV);
    // Builds the expected text: the step's failure text filled with EXDEV's cause, nested in the
    // interrupted-import text for b.
    auto in_b = [&](std::string_view text) {
        return text::fill(IMPORT_INTERRUPTED_TEXT, "b", text::fill(text, cause));
    };
    // Per skill: its staging holder and folder (mkdir, mkdir), SKILL.md (create, write), LICENSE
    // as a source document (create, write), the provenance file (create, write, rename), the move
    // into place (rename).
    const std::vector<std::tuple<std::string, int, std::string>> rows = {
        {"mkdir", 3, in_b(COPY_FOLDER_FAILED_TEXT)},
        {"mkdir", 4, in_b(COPY_FOLDER_FAILED_TEXT)},
        {"create", 4, in_b(COPY_FILE_FAILED_TEXT)},
        {"write", 4, in_b(COPY_FILE_FAILED_TEXT)},
        {"create", 5, in_b(IMPORT_DOCUMENT_CREATE_TEXT)},
        {"write", 5, in_b(IMPORT_DOCUMENT_WRITE_TEXT)},
        {"create", 6, in_b(PROVENANCE_WRITE_FAILED_TEXT)},
        {"write", 6, in_b(PROVENANCE_WRITE_FAILED_TEXT)},
        {"rename", 3, in_b(PROVENANCE_RENAME_FAILED_TEXT)},
        {"rename", 4, in_b(COPY_FOLDER_FAILED_TEXT)},
    };
    // The counts run across both skills. a uses mkdir 1–2, create and write 1–3 and rename 1–2, so
    // b's steps are mkdir 3–4, create and write 4–6 and rename 3–4, matching the rows.
    for (const auto& [operation, nth, text] : rows) {
        platform::fault_seam::reset();
        platform::fault_seam::fail_nth(operation, nth, EXDEV);
        auto result = import(request_for(seen, {"a", "b"}));
        platform::fault_seam::reset();
        ASSERT_FALSE(result) << operation << nth;
        EXPECT_EQ(result.error(), text) << operation << nth;
        EXPECT_EQ(before, state()) << operation << nth;
    }
}

// Undo steps that fail are passed over: the reply names only the failure that made the call
// undo, the item whose removal failed stays as far as it could not be removed, and the journal
// goes on with the earlier items.
TEST_F(SkillImport, FailedUndoStepsArePassedOver) {
    struct Row {
        std::vector<std::string> order;
        std::string operation;
        int nth;  // the undo's first: b's staging holder is removed once before it
    };
    // a is an update, b a new skill, c fails its digest check; the undo walks back from c.
    const std::vector<Row> rows = {
        {{"b", "a", "c"}, "unlink", 1},
        {{"b", "a", "c"}, "rmdir", 2},
        {{"a", "b", "c"}, "unlink", 1},
        {{"a", "b", "c"}, "rmdir", 2},
    };
    // Each row starts from an empty agent config: a is imported at 1.0.0, then the pack moves to
    // 2.0.0, so a becomes an update and b a new skill.
    for (const auto& row : rows) {
        const std::string label = row.order[0] + " " + row.operation;
        fs::remove_all(agent.config_dir);
        write_pack({"a", "b", "c"}, "1.0.0");
        ASSERT_TRUE(import(request_for(preview(), {"a"})));
        auto a_before = snapshot(agent.skills_dir() / "a");
        write_pack({"a", "b", "c"}, "2.0.0", "v2");
        auto request = request_for(preview(), row.order);
        // c's wrong digest makes c fail after a and b are done, so the undo runs over both.
        request.expectedSha256["c"] = std::string(64, 'b');
        // EIO fails the nth unlink or rmdir. Because of the holder removal counted in the field
        // comment, these fall on the undo's first step.
        platform::fault_seam::fail_nth(row.operation, row.nth, EIO);
        auto result = import(request);
        platform::fault_seam::reset();
        ASSERT_FALSE(result) << label;
        // The reply names only c's failure, not the undo step that failed.
        EXPECT_EQ(result.error(),
                  text::fill(IMPORT_INTERRUPTED_TEXT, "c", IMPORT_SKILL_CHANGED_TEXT))
            << label;
        auto kept = skill_backup_dir(agent.skills_dir(), "a").previous_dir;
        // The undo walks back from the end of the order, so with b first it reaches a first.
        if (row.order[0] == "b") {
            // a's restore failed first: the rest of its new version stays in place and the old
            // version stays as the kept copy; b is still removed.
            EXPECT_TRUE(fs::exists(agent.skills_dir() / "a")) << label;
            EXPECT_NE(snapshot(agent.skills_dir() / "a"), a_before) << label;
            EXPECT_EQ(snapshot(kept), a_before) << label;
            EXPECT_FALSE(fs::exists(agent.skills_dir() / "b")) << label;
        } else {
            // b's removal failed first: what could not be removed stays; a is still restored.
            EXPECT_TRUE(fs::exists(agent.skills_dir() / "b")) << label;
            EXPECT_FALSE(fs::exists(agent.skills_dir() / "b" / PROVENANCE_FILE) &&
                         fs::exists(agent.skills_dir() / "b/SKILL.md"))
                << label;
            EXPECT_EQ(snapshot(agent.skills_dir() / "a"), a_before) << label;
            // The kept copy is gone because the restore moved it back into place.
            EXPECT_FALSE(fs::exists(kept)) << label;
        }
        EXPECT_TRUE(leftovers().empty()) << label;
    }
}

// A rename of the exchange fails: both versions are back where they were.
TEST_F(SkillRollback, FailingRenameLeavesBothVersions) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    write_pack({"s"}, "2.0.0", "v2");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    auto before = state();
    // The rollback's exchange makes three renames. Each row fails one of them, and each must leave
    // both versions where they were.
    const std::vector<std::pair<int, std::string>> rows = {
        {1, "não foi possível preparar a reversão: "},
        {2, "não foi possível restaurar a versão anterior: "},
        {3, "não foi possível concluir a reversão: "},
    };
    for (const auto& [nth, starts] : rows) {
        platform::fault_seam::reset();
        platform::fault_seam::fail_nth("rename", nth, EXDEV);
        auto result = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, "s"});
        platform::fault_seam::reset();
        ASSERT_FALSE(result) << nth;
        EXPECT_TRUE(result.error().starts_with(starts)) << result.error();
        EXPECT_EQ(before, state()) << nth;
    }
}

// The source changes after the last copy and before the final check: nothing of the call stays.
TEST_F(SkillImport, PackChangedBeforeTheFinalCheckUndoesTheCall) {
    write_pack({"a", "b"}, "1.0.0");
    // b is installed at 1.0.0 while a is new, so the undo covers both a creation and an update.
    ASSERT_TRUE(import(request_for(preview(), {"b"})));
    write_pack({"a", "b"}, "2.0.0", "v2");
    auto seen = preview();
    auto before = state();
    // on_step runs the callback when the code reaches the named step. Here a file is added to the
    // source just before the final check, so the pack no longer matches what was copied.
    platform::fault_seam::on_step("skills:before-recheck",
                                  [&] { tree.file("pack/b/extra.md", "changed"); });
    auto result = import(request_for(seen, {"a", "b"}));
    platform::fault_seam::reset();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), IMPORT_PACK_CHANGED_DURING_TEXT);
    expect_as_before(before);
}

// The new version cannot move in and the automatic restore fails too (a folder appears at the
// installed place just before the swap): the old version stays as the kept copy and the text
// names both causes and where it is.
TEST_F(SkillUpdate, FailedRestoreSaysWhereTheOldVersionIs) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    auto v1 = snapshot(agent.skills_dir() / "s");
    write_pack({"s"}, "2.0.0", "v2");
    auto seen = preview();
    // At the swap step, an empty folder is created where the installed version stood. Moving the
    // new version in fails, and so does the restore, both with "already exists".
    platform::fault_seam::on_step("skills:update-swap",
                                  [&] { fs::create_directory(agent.skills_dir() / "s"); });
    auto result = import(request_for(seen, {"s"}));
    platform::fault_seam::reset();
    ASSERT_FALSE(result);
    auto location = skill_backup_dir(agent.skills_dir(), "s");
    // The text gives both causes and ends with the path of previous_dir, where the old version
    // remains.
    EXPECT_EQ(
        result.error(),
        "atualização interrompida: s: atualização interrompida (o arquivo ou pasta já existe); a "
        "restauração automática também falhou (o arquivo ou pasta já existe). A versão anterior "
        "permanece "
        "em " +
            location.previous_dir.string());
    EXPECT_EQ(snapshot(location.previous_dir), v1);
    // The folder made by the callback is still there and still empty.
    EXPECT_TRUE(fs::is_empty(agent.skills_dir() / "s"));
    EXPECT_TRUE(leftovers().empty());
}
#endif

TEST_F(SkillRollback, RefusesWithoutTwoVerifiedVersions) {
    // Invalid names are refused the same way rollback's sibling calls refuse them.
    for (const std::string& name :
         std::vector<std::string>{".", "..", "a b", std::string(101, 'a')}) {
        auto result = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, name});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), INVALID_FOLDER_NAME_TEXT);
    }
    tree.skill("agent-config/skills/hand", "x");
    // A skill made by hand has no import provenance, so there is no current version to roll back.
    auto hand = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, "hand"});
    ASSERT_FALSE(hand);
    EXPECT_EQ(hand.error(), ROLLBACK_NO_CURRENT_TEXT);

    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    // After a single import there is no previous version. The backup folder exists at this point.
    auto once = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, "s"});
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error(), ROLLBACK_NO_PREVIOUS_TEXT);
    EXPECT_TRUE(fs::is_directory(agent.config_dir / BACKUP_FOLDER));

    write_pack({"s"}, "2.0.0", "v2");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    // The local edit changes the installed tree's digest, so the rollback refuses and changes
    // nothing.
    tree.file("agent-config/skills/s/edit.txt", "local");
    auto before = state();
    auto edited = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, "s"});
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), ROLLBACK_CURRENT_CHANGED_TEXT);
    EXPECT_EQ(before, state());
}

TEST_F(SkillRollback, KeptCopyThatIsALinkIsNeverMovedIn) {
    write_pack({"s"}, "1.0.0");
    ASSERT_TRUE(import(request_for(preview(), {"s"})));
    auto location = skill_backup_dir(agent.skills_dir(), "s");
    // A complete, valid skill elsewhere, planted as the kept copy through a link.
    fs::copy(agent.skills_dir() / "s", tree / "planted", fs::copy_options::recursive);
    fs::create_directories(location.backup_dir);
    fs::create_symlink(tree / "planted", location.previous_dir);
    auto before = state();
    auto result = rollback_skill(agent.system, {agent.binary, "user", std::nullopt, "s"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UPDATE_PREVIOUS_UNSAFE_TEXT);
    EXPECT_EQ(before, state());
}

class SkillImportCommands : public testing::SkillCommandTest {};

TEST_F(SkillImportCommands, ImportAndRollbackAnswerTheirShapes) {
    tree.skill("src/one", skill_md("one"));
    // invoke sends a command name with its JSON arguments and replies with an ok flag and text.
    auto imported = invoke("import_skills", R"({"request":{"sourcePath":")" +
                                                (tree / "src").string() + R"(","binary":")" +
                                                agent.binary + R"(","folderNames":["one"]}})");
    ASSERT_TRUE(imported.ok) << imported.text;
    // The reply is compared as exact text, which fixes both the field order and the empty arrays.
    EXPECT_EQ(imported.text, R"({"imported":["one"],"updated":[],"skipped":[],"targetPath":")" +
                                 agent.skills_dir().string() + "\"}");
    auto rollback = invoke("rollback_ruvo_skill", R"({"request":{"binary":")" + agent.binary +
                                                      R"(","scope":"user","folderName":"one"}})");
    EXPECT_FALSE(rollback.ok);
    // A refused command replies with the error text as is.
    EXPECT_EQ(rollback.text, ROLLBACK_NO_PREVIOUS_TEXT);
}

// The whole path through the commands: import, listing, preview, a new pack version, update and
// two rollbacks. A skill disabled after its import stays disabled, and the trees come back to
// the versions they started from.
TEST_F(SkillImportCommands, ImportUpdateAndTwoRollbacksThroughTheCommands) {
    // Sends `request` as the command's argument and reads the reply as R; a rejection is a failure.
    auto call = [&]<class R>(std::string_view name, const auto& request, std::type_identity<R>) {
        // The request is serialised and wrapped as the "request" member, the same shape the raw
        // invocations in this file use.
        auto answer = invoke(name, R"({"request":)" + contract::to_compact_json(request) + "}");
        EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
        // A failed answer is read as "null", so the read fails and value_or returns a default R.
        // The test goes on and reports later mismatches too.
        auto reply = contract::read_json_text<R>(answer.ok ? answer.text : "null");
        EXPECT_TRUE(reply) << name << ": " << answer.text;
        return reply.value_or(R{});
    };
    // Shadows the fixture's write_pack with a single skill "s" whose body varies by version.
    auto write_pack = [&](const std::string& version, const std::string& body) {
        tree.skill("pack/s", skill_md("s") + body)
            .file("pack/velmo-skill-pack.json", manifest_text(R"("s")", version))
            .file("pack/LICENSE", "licença");
    };
    SkillImportPreviewRequest to_preview{(tree / "pack").string(), agent.binary, std::nullopt,
                                         std::nullopt};
    // Copies the preview's lock and digest, and the installed digest only when the preview gives
    // one, which happens once s is installed.
    auto import_request = [&](const SkillImportPreview& seen) {
        ImportSkillsRequest request;
        request.sourcePath = to_preview.sourcePath;
        request.binary = agent.binary;
        request.folderNames = {"s"};
        request.expectedPackLockSha256 = seen.pack->lockSha256;
        request.expectedSha256["s"] = *seen.candidates.at(0).sha256;
        if (seen.candidates.at(0).expectedInstalledSha256)
            request.expectedInstalledSha256["s"] = *seen.candidates[0].expectedInstalledSha256;
        return request;
    };
    // Expects exactly one listed skill and returns a default one when none is listed, so later
    // checks fail instead of crashing.
    auto listed_s = [&] {
        auto listed = call("list_ruvo_skills", ListRuvoSkillsRequest{agent.binary, std::nullopt},
                           std::type_identity<std::vector<InstalledSkill>>{});
        EXPECT_EQ(listed.size(), 1u);
        return listed.empty() ? InstalledSkill{} : listed[0];
    };
    const fs::path installed = agent.skills_dir() / "s";
    const fs::path kept = skill_backup_dir(agent.skills_dir(), "s").previous_dir;
    // On failure, returns the error text as the value, so a failed digest shows up in the
    // comparison output.
    auto digest_of = [](const fs::path& folder) {
        auto digest = installed_tree_digest(folder);
        return digest ? digest->treeSha256 : digest.error();
    };

    write_pack("1.0.0", "v1");
    auto seen = call("preview_skill_import", to_preview, std::type_identity<SkillImportPreview>{});
    ASSERT_TRUE(seen.pack);
    auto imported =
        call("import_skills", import_request(seen), std::type_identity<ImportSkillsResult>{});
    EXPECT_EQ(imported.imported, std::vector<std::string>{"s"});
    auto listed = listed_s();
    EXPECT_TRUE(listed.imported);
    EXPECT_EQ(listed.importSource, "pack");
    EXPECT_EQ(listed.licenseFiles, std::vector<std::string>{"LICENSE"});
    ASSERT_TRUE(listed.pack);
    EXPECT_EQ(listed.pack->version, "1.0.0");
    // After the first import there is nothing to roll back to.
    EXPECT_FALSE(listed.rollbackAvailable);
    seen = call("preview_skill_import", to_preview, std::type_identity<SkillImportPreview>{});
    EXPECT_EQ(seen.candidates.at(0).updateStatus, "current");

    auto disabled =
        invoke("set_ruvo_skill_enabled", R"({"request":)" +
                                             contract::to_compact_json(SetRuvoSkillEnabledRequest{
                                                 agent.binary, std::nullopt, "s", "user", false}) +
                                             "}");
    ASSERT_TRUE(disabled.ok) << disabled.text;
    // Taken after disabling: this is the state the first rollback must bring back.
    const std::string v1 = digest_of(installed);

    write_pack("2.0.0", "v2");
    seen = call("preview_skill_import", to_preview, std::type_identity<SkillImportPreview>{});
    EXPECT_EQ(seen.candidates.at(0).updateStatus, "update-available");
    auto updated =
        call("import_skills", import_request(seen), std::type_identity<ImportSkillsResult>{});
    EXPECT_EQ(updated.updated, std::vector<std::string>{"s"});
    const std::string v2 = digest_of(installed);
    EXPECT_NE(v1, v2);
    // The kept copy has v1's digest, so the update moved the disabled version aside intact.
    EXPECT_EQ(digest_of(kept), v1);
    listed = listed_s();
    EXPECT_FALSE(listed.enabled);
    EXPECT_TRUE(listed.rollbackAvailable);
    EXPECT_EQ(listed.rollbackVersion, "1.0.0");

    RollbackRuvoSkillRequest back{agent.binary, "user", std::nullopt, "s"};
    auto first = call("rollback_ruvo_skill", back, std::type_identity<SkillRollbackResult>{});
    EXPECT_EQ(first.version, "1.0.0");
    EXPECT_EQ(digest_of(installed), v1);
    // After the first rollback, v1 is installed and v2 is kept. The second rollback swaps them
    // back.
    EXPECT_EQ(digest_of(kept), v2);
    EXPECT_FALSE(listed_s().enabled);
    auto second = call("rollback_ruvo_skill", back, std::type_identity<SkillRollbackResult>{});
    EXPECT_EQ(second.version, "2.0.0");
    EXPECT_EQ(digest_of(installed), v2);
    EXPECT_EQ(digest_of(kept), v1);
    listed = listed_s();
    EXPECT_FALSE(listed.enabled);
    // rollbackVersion reports the kept copy's version, which is 1.0.0 again after the second
    // exchange.
    EXPECT_EQ(listed.rollbackVersion, "1.0.0");
}

#if VELMO_TEST_HOOKS
// Two imports of the same new skill and a listing, all started while the first import is halfway
// through its copy: they run one after the other, so the second finds the skill installed and
// skips it, and the listing sees it imported.
TEST_F(SkillImportCommands, ImportsAndListingsRunOneAfterTheOther) {
    tree.skill("src/one", skill_md("one"));
    // inside is released when the first import reaches the copy step. release holds it there until
    // the other commands have started.
    std::latch inside(1);
    std::latch release(1);
    int copies = 0;
    // copies counts every pass through the step, but only the first one blocks.
    platform::fault_seam::on_step("skills:copied", [&] {
        if (++copies > 1) return;
        inside.count_down();
        release.wait();
    });
    const std::string args = R"({"request":{"sourcePath":")" + (tree / "src").string() +
                             R"(","binary":")" + agent.binary + R"(","folderNames":["one"]}})";
    // start runs the command without waiting and returns a future of its answer.
    auto first = start("import_skills", args);
    // Waiting here makes sure the second import and the listing are started while the first is
    // stopped mid-copy.
    inside.wait();
    auto second = start("import_skills", args);
    auto listed = start("list_ruvo_skills", R"({"request":{"binary":")" + agent.binary + "\"}}");
    release.count_down();
    auto first_answer = first.get();
    auto second_answer = second.get();
    auto listed_answer = listed.get();
    platform::fault_seam::reset();
    ASSERT_TRUE(first_answer.ok) << first_answer.text;
    EXPECT_NE(first_answer.text.find(R"("imported":["one"])"), std::string::npos);
    ASSERT_TRUE(second_answer.ok) << second_answer.text;
    EXPECT_NE(second_answer.text.find(R"("skipped":["one"])"), std::string::npos);
    // Exactly one copy ran, so the second import skipped the skill without copying.
    EXPECT_EQ(copies, 1);
    ASSERT_TRUE(listed_answer.ok) << listed_answer.text;
    EXPECT_NE(listed_answer.text.find(R"("imported":true)"), std::string::npos)
        << listed_answer.text;
}
#endif

}  // namespace
}  // namespace velmo::skills
