// The built-in Brivo pack: its carried table, the private cache it is written to once and
// reused from, every way that cache can be unsafe or differ from the table, and the road the
// page takes through the preview and the import.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "contract/json.hpp"
#include "platform/process.hpp"
#include "skill_commands.hpp"
#include "skills/skills.hpp"

namespace velmo::skills {
namespace {

namespace fs = std::filesystem;

using testing::file_bytes;
using testing::snapshot;

// The pack name the reply carries; the preview test also expects it as the manifest's name.
constexpr std::string_view PACK_NAME = "Dev Team Kit Brivo — Produto e Engenharia";

// If the carried table fails to parse, the failure is recorded and an empty map is returned, so
// the calling test goes on instead of stopping.
BrivoPackMap carried_map() {
    auto map = brivo_pack_map(velmo_brivo_pack_files());
    EXPECT_TRUE(map) << map.error();
    return map.value_or(BrivoPackMap{});
}

// Inode and modification time of every item below `root`: a call that wrote nothing leaves them.
std::map<std::string, std::pair<ino_t, std::int64_t>> identities(const fs::path& root) {
    std::map<std::string, std::pair<ino_t, std::int64_t>> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        struct stat info {};
        // lstat describes a link itself rather than its target. An entry that cannot be read is
        // skipped instead of failing the walk.
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        // The key is the path relative to root. The time is in nanoseconds: 2 s and 5 ns become
        // 2000000005, so a rewrite within the same second still shows.
        out[fs::relative(it->path(), root).string()] = {
            info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
    }
    return out;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so a folder compares directly with 0700.
    return info.st_mode & 07777;
}

TEST(BrivoPackTable, CarriedTableIsAValidPack) {
    const auto files = velmo_brivo_pack_files();
    ASSERT_FALSE(files.empty());
    // Strictly ascending paths: the table is sorted and has no path twice.
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
    const BrivoPackMap map = carried_map();
    EXPECT_EQ(map.size(), files.size());
    // A file in a hidden folder is carried too.
    EXPECT_TRUE(map.contains("02-ui-ux-design/scripts/.bot/.tool-usage.json"));
    // The manifest keeps its CRLF line ends through checkouts and the build.
    const std::string_view manifest = map.at("velmo-skill-pack.json");
    EXPECT_NE(manifest.find("{\r\n  \"schema\": 1,\r\n"), std::string_view::npos);
    // The first LF comes right after the first CR, so the first line end really is CRLF and not a
    // lone LF.
    EXPECT_EQ(manifest.find("\n"), manifest.find("\r\n") + 1);
}

// The build carries every file of packs/ unchanged, hidden ones included, and nothing else.
TEST(BrivoPackTable, CarriedFilesAreThoseOfThePacksFolder) {
    // Both carried packs are checked against their source folders under VELMO_PACKS_DIR.
    const std::vector<std::pair<fs::path, std::span<const assets::EmbeddedFile>>> packs = {
        {fs::path(VELMO_PACKS_DIR) / "brivo-dev-team", velmo_brivo_pack_files()},
        {fs::path(VELMO_PACKS_DIR) / "velmo-development-quality",
         velmo_development_quality_pack_files()}};
    for (const auto& [folder, files] : packs) {
        std::map<std::string, std::string> on_disk;
        // Only regular files are counted. generic_string uses '/' as separator, as the table's
        // paths do.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                on_disk[fs::relative(entry.path(), folder).generic_string()] =
                    file_bytes(entry.path());
        std::map<std::string, std::string> carried;
        for (const auto& file : files) carried[std::string(file.path)] = std::string(file.bytes);
        // Comparing the maps checks the set of names and every file's bytes at once.
        EXPECT_EQ(carried, on_disk) << folder;
    }
}

TEST(BrivoPackTable, BrokenTablesAreRefused) {
    const std::string big(52u * 1024u * 1024u, 'x');  // twice is above 100 MiB
    using F = assets::EmbeddedFile;
    // The three required files head every case but the last two, so the one extra entry is the
    // only defect in each case.
    const F license{"LICENSE", "l"}, notice{"NOTICE", "n"}, manifest{"velmo-skill-pack.json", "{}"};
    struct Case {
        std::vector<F> files;
        std::string_view expected;
    };
    // In order: absolute path, ".." that climbs above the pack, leading "./", empty level, empty
    // path, the same path twice, a total above the size limit, NOTICE missing, and the manifest
    // only in a subfolder.
    const std::vector<Case> cases = {
        {{license, notice, manifest, {"/etc/passwd", "x"}}, BRIVO_INVALID_PATH_TEXT},
        {{license, notice, manifest, {"a/../../x", "x"}}, BRIVO_INVALID_PATH_TEXT},
        {{license, notice, manifest, {"./a", "x"}}, BRIVO_INVALID_PATH_TEXT},
        {{license, notice, manifest, {"a//b", "x"}}, BRIVO_INVALID_PATH_TEXT},
        {{license, notice, manifest, {"", "x"}}, BRIVO_INVALID_PATH_TEXT},
        {{license, notice, manifest, {"a/b", "x"}, {"a/b", "y"}}, BRIVO_DUPLICATE_TEXT},
        {{license, notice, manifest, {"a", big}, {"b", big}}, PACK_TOO_LARGE_TEXT},
        {{license, manifest}, BRIVO_REQUIRED_FILES_TEXT},
        {{license, notice, {"sub/velmo-skill-pack.json", "{}"}}, BRIVO_REQUIRED_FILES_TEXT},
    };
    for (const auto& c : cases) {
        auto map = brivo_pack_map(c.files);
        // The last entry's path labels the case, since that entry is the defect in most cases.
        ASSERT_FALSE(map) << c.files.back().path;
        EXPECT_EQ(map.error(), c.expected) << c.files.back().path;
    }
}

// The manifest's sourceRevision is the git tree of the pack's other files, so it cannot go stale.
TEST(BrivoPackTable, SourceRevisionIsTheGitTreeOfThePack) {
    testing::SkillTree tree;
    const fs::path repo = tree / "repo";
    std::string revision;
    for (const auto& file : velmo_brivo_pack_files()) {
        // The manifest is read for its revision but not written into the repository; only the
        // other files make up the tree that is hashed.
        if (file.path == PACK_MANIFEST_FILE) {
            auto manifest = contract::read_json_text<contract::SkillPackManifest>(file.bytes);
            ASSERT_TRUE(manifest) << manifest.error();
            revision = manifest->sourceRevision.value_or("");
            continue;
        }
        tree.file("repo/" + std::string(file.path), std::string(file.bytes));
    }
    auto git = [&](std::vector<std::string> args) {
        platform::Command run;
        run.program = "git";
        run.args = {"-C", repo.string()};
        run.args.insert(run.args.end(), args.begin(), args.end());
        // Fixed PATH, a HOME inside the tree, and no system or global git configuration, so no
        // local git settings change what is staged and hashed.
        run.env =
            platform::Environment(platform::Environment::Map{{"PATH", "/usr/bin:/bin"},
                                                             {"HOME", tree.root().string()},
                                                             {"GIT_CONFIG_NOSYSTEM", "1"},
                                                             {"GIT_CONFIG_GLOBAL", "/dev/null"}});
        auto result = platform::run_capture(run, {});
        // A failed git call is recorded as a test failure and yields empty output, which the
        // length check below then rejects.
        EXPECT_TRUE(result && result->status.success()) << (result ? result->stderr_text : "");
        return result ? result->stdout_text : std::string();
    };
    git({"init", "-q"});
    git({"add", "-A"});
    std::string tree_id = git({"write-tree"});
    while (!tree_id.empty() && tree_id.back() == '\n') tree_id.pop_back();
    // write-tree prints the tree id followed by a newline; with the newline stripped, the id is
    // expected to be 40 characters.
    ASSERT_EQ(tree_id.size(), 40u);
    // The revision is the tree id with a "git:" prefix.
    EXPECT_EQ(revision, "git:" + tree_id);
}

class BrivoPack : public testing::SkillCommandTest {
  protected:
    BrivoPack() {
        // HOME and XDG_CACHE_HOME both point inside the tree, so every cache path the tests check
        // lies under tree/cache.
        environment = platform::Environment(
            platform::Environment::Map{{"PATH", "/usr/bin:/bin"},
                                       {"HOME", (tree / "home").string()},
                                       {"XDG_CACHE_HOME", (tree / "cache").string()}});
    }
    testing::FaultSeamGuard seam;
    harness::Answer prepare(const std::string& args = "{}") {
        return invoke("prepare_builtin_brivo_skill_pack", args);
    }
    // The exact reply text, keys in order, with the folder's path not escaped; the test paths need
    // no escaping.
    static std::string reply(const fs::path& folder) {
        return R"({"sourcePath":")" + folder.string() + R"(","packName":")" +
               std::string(PACK_NAME) + "\"}";
    }
    fs::path base() const { return tree / "cache/app.velmo.desktop"; }
    fs::path packs() const { return base() / "skill-packs"; }
    fs::path cache() const { return packs() / "brivo-dev-team-1.0.0"; }
    fs::path alternative() const {
        // The alternative folder's name depends only on the carried table: the first 16 characters
        // of its digest, so it is the same on every call.
        return packs() / ("brivo-dev-team-1.0.0-" + brivo_pack_digest(carried_map()).substr(0, 16));
    }
    // Names in the packs folder other than the cache folders: staging leftovers.
    std::vector<std::string> staging_leftovers() const {
        std::vector<std::string> found;
        // Before the first call the packs folder may not exist yet; that counts as no leftovers.
        if (!fs::exists(packs())) return found;
        for (const auto& entry : fs::directory_iterator(packs()))
            if (entry.path().filename().string().starts_with(".brivo-dev-team-1.0.0.staging-"))
                found.push_back(entry.path().filename().string());
        return found;
    }
};

TEST_F(BrivoPack, FirstCallWritesThePackAndLaterCallsReuseIt) {
    // Any keys sent are ignored.
    auto first = prepare(R"({"request":{"x":1},"y":null})");
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.text, reply(cache()));
    EXPECT_EQ(mode_of(base()), 0700u);
    EXPECT_EQ(mode_of(packs()), 0700u);
    for (const auto& file : velmo_brivo_pack_files())
        EXPECT_EQ(file_bytes(cache() / std::string(file.path)), file.bytes) << file.path;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(cache()))
        files += entry.is_regular_file();
    // Counting regular files shows no file beyond the table was written.
    EXPECT_EQ(files, velmo_brivo_pack_files().size());

    const auto before = identities(base());
    auto second = prepare();
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.text, reply(cache()));
    // The second call reused the cache: no item was replaced or touched, going by inode and
    // modification time.
    EXPECT_EQ(identities(base()), before);

    // An extra empty folder still verifies.
    fs::create_directories(cache() / "02-ui-ux-design/vazia");
    const auto with_folder = identities(base());
    auto third = prepare();
    EXPECT_EQ(third.text, reply(cache()));
    EXPECT_EQ(identities(base()), with_folder);
}

TEST_F(BrivoPack, ACacheThatDiffersIsKeptAndTheAlternativeIsUsed) {
    const std::string skill = "01-po-feature-spec/SKILL.md";
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> tamper;
    };
    const std::vector<Case> cases = {
        {"one byte changed",
         [&](const fs::path& c) {
             // Overwrites the byte at offset 10 in place, so the file keeps its size and only its
             // content differs.
             std::fstream f(c / skill, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(10);
             f.put('#');
         }},
        {"a file deleted", [&](const fs::path& c) { fs::remove(c / "NOTICE"); }},
        {"a file added", [](const fs::path& c) { std::ofstream(c / "extra.md") << "x"; }},
        {"an empty file added", [](const fs::path& c) { std::ofstream(c / "LICENSE.txt"); }},
        {"a link inside",
         [&](const fs::path& c) {
             fs::rename(c / skill, c / "moved.md");
             // The link reaches the same bytes under the old name, yet the cache is still treated
             // as differing.
             fs::create_symlink(c / "moved.md", c / skill);
         }},
        {"a FIFO inside",
         [](const fs::path& c) { ASSERT_EQ(::mkfifo((c / "fila").c_str(), 0600), 0); }},
        {"a folder writable by the group",
         [](const fs::path& c) {
             fs::permissions(c / "03-backend-api", fs::perms::group_write, fs::perm_options::add);
         }},
        {"a file in the cache folder's place",
         [](const fs::path& c) {
             // The whole cache folder is replaced by a regular file of the same name.
             fs::remove_all(c);
             std::ofstream(c) << "x";
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from no cache, and the first call writes a correct cache for it to
        // tamper with.
        fs::remove_all(tree / "cache");
        ASSERT_TRUE(prepare().ok) << c.label;
        c.tamper(cache());
        const auto kept = snapshot(packs());
        auto answer = testing::within_watchdog([&] { return prepare(); });
        ASSERT_TRUE(answer.ok) << c.label << ": " << answer.text;
        EXPECT_EQ(answer.text, reply(alternative())) << c.label;
        // Everything that was there stays as it was; only the alternative folder is new.
        const auto now = snapshot(packs());
        // Every item present after tampering is still there: the differing cache is left as it
        // was, not repaired or removed.
        for (const auto& item : kept)
            EXPECT_NE(std::find(now.begin(), now.end(), item), now.end()) << c.label << item;
        const auto before = identities(packs());
        // A further call picks the alternative again without writing anything and leaves no
        // staging folder.
        auto again = prepare();
        EXPECT_EQ(again.text, reply(alternative())) << c.label;
        EXPECT_EQ(identities(packs()), before) << c.label;
        EXPECT_TRUE(staging_leftovers().empty()) << c.label;
    }

    // The alternative folder tampered too: both stay as they are.
    std::ofstream(alternative() / "extra.md") << "x";
    const auto both = snapshot(packs());
    auto refused = prepare();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, BRIVO_ALTERNATIVE_INCONSISTENT_TEXT);
    // When both folders differ, the call fails and the packs folder is left exactly as it was.
    EXPECT_EQ(snapshot(packs()), both);
}

TEST_F(BrivoPack, AnUnsafeCacheLocationIsRefused) {
    const std::string unsafe(BRIVO_CACHE_UNSAFE_TEXT);
    struct Case {
        const char* label;
        std::function<void()> setup;
    };
    const std::vector<Case> cases = {
        {"cache base is a file", [&] { tree.file("cache/app.velmo.desktop", "x"); }},
        {"skill-packs is a link",
         [&] {
             tree.folder("elsewhere");
             // The link target is made owner-only, so the link itself is the only defect in this
             // case.
             fs::permissions(tree / "elsewhere", fs::perms::owner_all);
             fs::create_directories(base());
             fs::permissions(base(), fs::perms::owner_all);
             fs::create_symlink(tree / "elsewhere", packs());
         }},
        {"skill-packs is a dangling link",
         [&] {
             fs::create_directories(base());
             fs::create_symlink(tree / "gone", packs());
         }},
        {"packs folder writable by its group",
         [&] {
             fs::create_directories(packs());
             // Group write on the packs folder alone is enough to refuse it.
             fs::permissions(packs(), fs::perms::owner_all | fs::perms::group_all);
         }},
        {"cache base writable by others",
         [&] {
             fs::create_directories(base());
             fs::permissions(base(), fs::perms::all);
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(tree / "cache");
        // elsewhere is removed between cases as well, since the link case makes it.
        fs::remove_all(tree / "elsewhere");
        c.setup();
        // Snapshot of the whole cache tree: a refused call may not create, change or remove
        // anything there.
        const auto before = snapshot(tree / "cache");
        auto answer = prepare();
        EXPECT_FALSE(answer.ok) << c.label;
        EXPECT_EQ(answer.text, unsafe) << c.label;
        EXPECT_EQ(snapshot(tree / "cache"), before) << c.label;
    }

    // No home folder and no cache variable: no cache folder can be named.
    environment = platform::Environment(platform::Environment::Map{{"PATH", "/usr/bin:/bin"}});
    auto homeless = prepare();
    EXPECT_FALSE(homeless.ok);
    // The fixed prefix is joined to the cause reported when no cache folder can be named.
    EXPECT_EQ(homeless.text,
              "não foi possível preparar o cache local do pack Brivo: home folder is unknown");
}

// Folders owned by another user: only root can make them.
TEST_F(BrivoPack, FoldersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    const uid_t nobody = 65534;
    ASSERT_TRUE(prepare().ok);
    // The cache folder of another user does not verify; its packs folder is refused outright.
    ASSERT_EQ(::chown(cache().c_str(), nobody, nobody), 0);
    auto other_cache = prepare();
    ASSERT_TRUE(other_cache.ok) << other_cache.text;
    EXPECT_EQ(other_cache.text, reply(alternative()));
    // The packs folder owned by another user is refused outright as unsafe, and nothing changes.
    ASSERT_EQ(::chown(packs().c_str(), nobody, nobody), 0);
    const auto before = snapshot(packs());
    auto other_packs = prepare();
    EXPECT_FALSE(other_packs.ok);
    EXPECT_EQ(other_packs.text, BRIVO_CACHE_UNSAFE_TEXT);
    EXPECT_EQ(snapshot(packs()), before);
}

#if VELMO_TEST_HOOKS
TEST_F(BrivoPack, AFailedWriteLeavesNoStagingAndTheNextCallSucceeds) {
    struct Case {
        const char* operation;
        int nth;
        int err;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"write", 30, ENOSPC,
         "não foi possível finalizar um arquivo do pack Brivo: sem espaço livre no disco"},
        {"create", 5, EDQUOT,
         "não foi possível gravar um arquivo do pack Brivo: cota de disco esgotada"},
        {"rename", 1, EIO,
         "não foi possível publicar o cache local do pack Brivo: erro de leitura ou gravação no "
         "dispositivo"},
    };
    for (const auto& c : cases) {
        // The seam is reset between cases, so each case's count starts from zero.
        platform::fault_seam::reset();
        platform::fault_seam::fail_nth(c.operation, c.nth, c.err);
        auto answer = prepare();
        EXPECT_FALSE(answer.ok) << c.operation;
        EXPECT_EQ(answer.text, c.expected) << c.operation;
        EXPECT_TRUE(staging_leftovers().empty()) << c.operation;
        // symlink_status treats a dangling link at the cache path as present too, so nothing at
        // all may be left there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(cache()))) << c.operation;
    }
    platform::fault_seam::reset();
    auto retried = prepare();
    // Once the seam no longer fails, the same call writes the cache normally.
    EXPECT_EQ(retried.text, reply(cache()));
}
#endif

// A real full disk: a 64 KiB file system mounted at the packs folder.
TEST_F(BrivoPack, AFullDiskLeavesNoStagingAndALargerDiskSucceeds) {
    fs::create_directories(packs());
    // The cache base and packs folder are made owner-only before mounting, so the location passes
    // its safety checks and the write itself is what runs out of space.
    fs::permissions(base(), fs::perms::owner_all);
    fs::permissions(packs(), fs::perms::owner_all);
    // Mounting needs privileges, so the test is skipped where the mount is refused.
    if (::mount("velmo-test", packs().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "no rights to mount a small file system";
    auto full = prepare();
    // The snapshot is taken before unmounting, because after a detached unmount the path shows the
    // underlying folder instead.
    const auto left = snapshot(packs());
    ::umount2(packs().c_str(), MNT_DETACH);
    EXPECT_FALSE(full.ok);
    // Whichever step runs out of space first, a folder, a file's creation or its final write, may
    // report the failure.
    EXPECT_TRUE(full.text.starts_with("não foi possível finalizar um arquivo do pack Brivo: ") ||
                full.text.starts_with("não foi possível gravar um arquivo do pack Brivo: ") ||
                full.text.starts_with("não foi possível criar uma pasta do pack Brivo: "))
        << full.text;
    EXPECT_TRUE(left.empty());
    // After unmounting, the same call writes the cache on the underlying disk.
    auto larger = prepare();
    EXPECT_EQ(larger.text, reply(cache()));
}

// The road the page takes: prepare, preview, import all eighteen.
TEST_F(BrivoPack, PreparedPackPreviewsAndImportsLikeAnyPack) {
    auto prepared = prepare();
    ASSERT_TRUE(prepared.ok) << prepared.text;
    // The manifest is read from the carried table, the same bytes the cache was written from.
    auto manifest = contract::read_json_text<contract::SkillPackManifest>(
        carried_map().at(std::string(PACK_MANIFEST_FILE)));
    ASSERT_TRUE(manifest) << manifest.error();

    const std::string source = cache().string();
    auto previewed = invoke("preview_skill_import", R"({"request":{"binary":")" + agent.binary +
                                                        R"(","sourcePath":")" + source + "\"}}");
    ASSERT_TRUE(previewed.ok) << previewed.text;
    auto preview = contract::read_json_text<SkillImportPreview>(previewed.text);
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_TRUE(preview->pack);
    EXPECT_EQ(preview->pack->id, BRIVO_PACK_ID);
    EXPECT_EQ(preview->pack->version, BRIVO_PACK_VERSION);
    EXPECT_EQ(preview->pack->name, PACK_NAME);
    EXPECT_EQ(preview->pack->sourceRevision, manifest->sourceRevision);
    std::vector<std::string> folders;
    for (const auto& candidate : preview->candidates) {
        folders.push_back(candidate.folderName);
        EXPECT_TRUE(candidate.compatible) << candidate.folderName;
        // A warning, if one is present, is printed with its text.
        EXPECT_FALSE(candidate.warning) << candidate.folderName << ": " << *candidate.warning;
        EXPECT_EQ(candidate.sourceLicenseFiles, (std::vector<std::string>{"LICENSE", "NOTICE"}));
        EXPECT_FALSE(candidate.description.empty()) << candidate.folderName;
    }
    // Candidates come in the order the manifest lists its skill folders.
    EXPECT_EQ(folders, manifest->skillFolders);
    EXPECT_EQ(folders.size(), 18u);

    ImportSkillsRequest request;
    request.sourcePath = source;
    request.binary = agent.binary;
    request.folderNames = folders;
    for (const auto& candidate : preview->candidates)
        request.expectedSha256[candidate.folderName] = candidate.sha256.value_or("");
    // The pack lock hash from the preview goes back too, and the listing below expects it on each
    // installed skill.
    request.expectedPackLockSha256 = preview->pack->lockSha256;
    auto imported =
        invoke("import_skills", R"({"request":)" + contract::to_compact_json(request) + "}");
    ASSERT_TRUE(imported.ok) << imported.text;
    auto listed = invoke("list_ruvo_skills", R"({"request":{"binary":")" + agent.binary + "\"}}");
    ASSERT_TRUE(listed.ok) << listed.text;
    auto skills = contract::read_json_text<std::vector<InstalledSkill>>(listed.text);
    ASSERT_TRUE(skills) << skills.error();
    std::set<std::string> installed;
    for (const auto& skill : *skills) {
        installed.insert(skill.folderName);
        ASSERT_TRUE(skill.pack) << skill.folderName;
        EXPECT_EQ(skill.pack->id, BRIVO_PACK_ID);
        EXPECT_EQ(skill.pack->lockSha256, preview->pack->lockSha256);
    }
    // Comparing sets shows that every listed skill is one of the pack's folders and that all of
    // them were installed.
    EXPECT_EQ(installed, std::set<std::string>(folders.begin(), folders.end()));

    // Every skill folder the Builder's role instructions name is among them.
    const std::string prompts = file_bytes(VELMO_WORKER_PROMPTS);
    // Two digits, a hyphen, then lowercase letters and hyphens, starting and ending with a letter,
    // between word boundaries: for example "01-po-feature-spec".
    const std::regex folder_name(R"(\b\d\d-[a-z][a-z-]*[a-z]\b)");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(prompts.begin(), prompts.end(), folder_name);
         it != std::sregex_iterator(); ++it)
        named.insert(it->str());
    // At least ten distinct names are expected, so a pattern that stopped matching could not pass
    // the loop below with nothing to check.
    EXPECT_GE(named.size(), 10u);
    for (const auto& name : named) EXPECT_TRUE(installed.contains(name)) << name;
}

}  // namespace
}  // namespace velmo::skills
